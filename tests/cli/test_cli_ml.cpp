// tests/cli/test_cli_ml.cpp: the ml subcommand, run as a user would.
#include "cli/cli_fixture.h"

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/read_file.h"
#include "species/order.h"
#include "tree/nh_read.h"
#include "tree/tree.h"

namespace {

using CliMl = CliTest;

TEST_F(CliMl, EvaluatesTheGivenTree) {
  std::string nt = data("ml/nt12.fasta"), tree = data("ml/nt12.true.nwk");
  // no quality filter and no segment masking: the data as the peers saw it
  CliRun r = run("ml --nucl --model HKY --kappa 4 --alpha 0.5 --cats 4 --cutoff 0 --no-lss --tree '" + tree +
                 "' --evaluate '" + nt + "'");
  ASSERT_EQ(r.status, 0) << r.err;
  // IQ-TREE 2.0.7 and PAML 4.9j: -3437.4921 (tests/data/ml)
  EXPECT_NEAR(std::atof(nhx_value(r.out, "Loglk").c_str()), -3437.4921, 1e-3);
  EXPECT_EQ(nhx_value(r.out, "RatioCons"), "0.000000");
  EXPECT_EQ(nhx_value(r.out, "LoglkSpec"), "0.000000");
  TreePtr t(tr_parse_string(r.out.c_str()));
  ASSERT_TRUE(t);
  EXPECT_EQ(t->n_leaf, 12);

  // amino acids to a file; the default filter keeps what passes the quality cut-off 11
  r = run("ml --aa --model JTT --tree '" + data("ml/aa10.true.nwk") + "' --evaluate -o out.nhx '" + data("ml/aa10.fasta") + "'");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_LT(std::atof(nhx_value(read("out.nhx"), "Loglk").c_str()), 0);
}

TEST_F(CliMl, RefusalsAndEngineErrors) {
  std::string nt = data("ml/nt12.fasta"), tree = data("ml/nt12.true.nwk");
  struct Case {
    const char *what;
    std::string args;
    int status;
    std::string err;  // substring of stderr
  } cases[] = {
      {"search, gamma shape 1e-7", "ml --alpha 0.0000001 --cats 4 '" + nt + "'", 1, "Alpha must be a positive number"},
      {"gamma shape 0", "ml --alpha 0 --cats 4 --tree '" + tree + "' --evaluate '" + nt + "'", 1,
       "Alpha must be a positive number"},
      {"unknown model", "ml --model hky --tree '" + tree + "' --evaluate '" + nt + "'", 1, "Unknown model"},
      {"not a number", "ml --kappa four --evaluate '" + nt + "'", 2, "[quillon] --kappa must be a number or e, not 'four'"},
      {"missing tree file", "ml --tree nothere.nwk --evaluate '" + nt + "'", 1, "nothere.nwk"},
      {"three sequences", "ml --evaluate -", 1, "at least 4 sequences"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    CliRun r = run(c.args, ">a\nACGT\n>b\nACGA\n>c\nACGG\n");
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

// Without --evaluate: a search from the BIONJ tree, or the given tree's topology kept with its
// lengths and parameters optimised. No progress line when standard error is not a terminal.
TEST_F(CliMl, SearchesOrOptimisesTheGivenTree) {
  std::string nt = data("ml/nt12.fasta"), tree = data("ml/nt12.true.nwk");
  const std::string opts = "ml --alpha e --cats 4 --cutoff 0 --no-lss ";
  CliRun given = run("ml --kappa 4 --alpha 0.5 --cats 4 --cutoff 0 --no-lss --tree '" + tree + "' --evaluate '" + nt + "'");
  CliRun opt = run(opts + "--tree '" + tree + "' '" + nt + "'");
  CliRun search = run(opts + "'" + nt + "'");
  for (const CliRun *r : {&given, &opt, &search}) {
    ASSERT_EQ(r->status, 0) << r->err;
    EXPECT_EQ(r->err.find("round"), std::string::npos) << r->err;
    EXPECT_EQ(nhx_value(r->out, "RatioCons"), "0.000000");
  }
  double lk_given = std::atof(nhx_value(given.out, "Loglk").c_str());
  double lk_opt = std::atof(nhx_value(opt.out, "Loglk").c_str());
  double lk_search = std::atof(nhx_value(search.out, "Loglk").c_str());
  // kappa and alpha estimated from 4.0 and 2.0 do better than the simulation's values held fixed
  EXPECT_GT(lk_opt, lk_given);
  EXPECT_GE(lk_search, lk_opt - 1e-3);
  TreePtr t(tr_parse_string(qn_read_file(tree).c_str())), o(tr_parse_string(opt.out.c_str()));
  ASSERT_TRUE(t && o);
  EXPECT_EQ(tr_compare_tree(t.get(), o.get(), 0), tr_compare_tree(t.get(), t.get(), 0));
}

// Standard output carries the tree and nothing else, whatever the engine says on the way (here
// its warning about a ratio that no F84 model has with these frequencies) and with a bootstrap.
TEST_F(CliMl, StandardOutputCarriesTheTreeAlone) {
  const std::string skewed =
      ">s1\nAAAAAAAAAAAAAACAAAAAAAAGAAAAAAATAAAAAAAAAACAAAAAAAAAAAAAAAAGAAAAAATAAAAAAAAAAAA\n"
      ">s2\nAAAAAAAAAAAAAACAAAAAAAAGAAAAAAATAAAAAAAAAACAAAAAAAAAAAAAAAAGAAAAAATAAAAAAAACAAA\n"
      ">s3\nAAAAAAAAAAAAGACAAAAAAAAGAAAAAAATAAAAAAAAAACAAAAAAAAAAAAAAAAGAAAAAATAAAAAAAAAAAA\n"
      ">s4\nAAAAAAAAAAAAAACAAAAAAAAGAAAAAAATAAAAAAAAAACAAAAAAAAAAAAAAAAGAAAAAATAAAAATAAAAAA\n"
      ">s5\nAAAAAAAAAAAAAACAAAAAAAAGAAAAAAATAAAAAAGAAACAAAAAAAAAAAAAAAAGAAAAAATAAAAAAAAAAAA\n"
      ">s6\nAAAAAAAAAAAAAACAAAAAAAAGAAAAAAATAAAAAAAAAACAAAAAAAAAAAAAAAAGAAAAAATAAAAAAAAAAGA\n";
  struct Case {
    const char *what, *args, *err;
  } cases[] = {
      {"F84 ratio raised", "ml --model F84 --kappa 0.2 --cutoff 0 --no-lss -", "\n. WARNING: This transition/transversion ratio"},
      {"bootstrap", "ml --boot 2 --seed 3 --cutoff 0 --no-lss -", "Non parametric bootstrap analysis"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    CliRun r = run(c.args, skewed);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_EQ(r.out.substr(0, 1), "(") << r.out;
    EXPECT_EQ(r.out.find("WARNING"), std::string::npos);
    TreePtr t(tr_parse_string(r.out.c_str()));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->n_leaf, 6);
  }
}

// Names that hold a delimiter of tree text or a quote come back exactly, from the search and
// from a given tree, and in the bootstrap trees.
TEST_F(CliMl, NamesSpecialInTreeText) {
  const std::string names[] = {"a:b", "c(d)", "e'f", "g,h", "i;j", "k=l"};
  const char *rows[] = {"ACGTTGCAAGCTTACGGATCCATGCAAGTCCGTAGCTAGGCTAACGTTAGC", "ACGTTGCAAGCTTACGGATCGATGCAAGTCCGTAGCTTGGCTAACGTTAGC",
                        "ACGATGCAAGCTAACGGATCCATGCTAGTCCGTAGCTAGGCAAACGTTAGC", "ACGTTGCTAGCTTACCGATCCATGCAAGTACGTAGGTAGGCTAACGTAAGC",
                        "TCGTTGCAAGGTTACGGATGCATGCAAGTCCCTAGCTAGGCTTACGTTACC", "ACGTAGCAACCTTACGGATCCTTGCAAGACCGTAGCTAGCCTAACGATAGC"};
  std::string fasta;
  for (int i = 0; i < 6; ++i) fasta += ">" + names[i] + "\n" + rows[i] + "\n";
  write("q.fa", fasta);
  auto leaves = [](const std::string &text) {
    TreePtr t(tr_parse_string(text.c_str()));
    std::vector<std::string> v;
    if (t)
      for (TreeNode *n : tr_node_list(t.get()))
        if (n->n_child == 0) v.push_back(n->name);
    std::sort(v.begin(), v.end());
    return v;
  };
  std::vector<std::string> want(names, names + 6);
  std::sort(want.begin(), want.end());
  CliRun search = run("ml --cutoff 0 --no-lss -o found.nhx --boot 2 --seed 1 q.fa");
  ASSERT_EQ(search.status, 0) << search.err;
  EXPECT_EQ(leaves(read("found.nhx")), want);
  const std::string boot = read("_phyml_boot_trees.txt");
  size_t line_end = boot.find('\n');
  ASSERT_NE(line_end, std::string::npos) << boot;
  EXPECT_EQ(leaves(boot.substr(0, line_end)), want);
  CliRun given = run("ml --cutoff 0 --no-lss --tree found.nhx q.fa");
  ASSERT_EQ(given.status, 0) << given.err;
  EXPECT_EQ(leaves(given.out), want);
  TreePtr a(tr_parse_string(read("found.nhx").c_str())), b(tr_parse_string(given.out.c_str()));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(tr_compare_tree(a.get(), b.get(), 0), tr_compare_tree(a.get(), a.get(), 0));
}

// On a terminal, standard error shows the round and log-likelihood of the run as it goes (script
// from util-linux gives the program a pseudo-terminal and copies what it shows).
TEST_F(CliMl, ProgressLineOnATerminal) {
  const std::string cmd = "cd '" + dir_ + "' && script -qec \"'" QUILLON_BIN "' ml --cutoff 0 --no-lss -o out.nhx '" +
                          data("ml/nt12.fasta") + "'\" /dev/null < /dev/null > tty.txt 2>&1";
  int rc = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << read("tty.txt");
  const std::string shown = read("tty.txt");
  EXPECT_NE(shown.find("[quillon ml] search, round 1: log-likelihood -"), std::string::npos) << shown;
  EXPECT_NE(shown.find("\r[quillon ml] search, round 2:"), std::string::npos) << shown;  // rewritten in place
  EXPECT_LT(std::atof(nhx_value(read("out.nhx"), "Loglk").c_str()), 0);
}

}  // namespace
