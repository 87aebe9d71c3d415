// tests/cli/test_cli_ml_boot.cpp: "quillon ml" with bootstrap replicates, threads and guidance.
#include "cli/cli_fixture.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>

#include "common/read_file.h"

namespace {

using CliMlBoot = CliTest;

// The first n sequences and columns of nt12, as a FASTA text.
std::string nt12_part(int n, int columns) {
  std::ifstream in(std::string(QN_TEST_DATA) + "/ml/nt12.fasta");
  std::string line, out, seq;
  int count = 0;
  // Ends the current record: its residues, joined from all their lines, are cut to the wanted
  // columns and written as one line. With nothing gathered it does nothing, so the first header
  // adds no blank line. A sequence shorter than the limit is written whole.
  auto flush = [&]() {
    if (!seq.empty()) out += seq.substr(0, static_cast<size_t>(columns)) + "\n";
    seq.clear();
  };
  while (std::getline(in, line)) {
    // Skipped so that line[0] below always exists.
    if (line.empty()) continue;
    if (line[0] == '>') {
      // The previous sequence has to be written before the next header is added or the loop is
      // left.
      flush();
      // With n = 8 the ninth header raises the count to 9 and stops the loop; the eighth sequence
      // has just been written.
      if (++count > n) break;
      out += line + "\n";
    } else {
      seq += line;
    }
  }
  // If the file ended before record n + 1, the last sequence is still waiting. After the break the
  // count is n + 1 and nothing is pending.
  if (count <= n) flush();
  return out;
}

}  // namespace

// A seed repeats a bootstrap run byte for byte - result, both files, progress - and so does
// any number of threads.
TEST_F(CliMlBoot, SeedAndThreadsGiveTheSameBytes) {
  const std::string aln = put("nt8.fasta", nt12_part(8, 200));
  // What one run leaves behind: its exit status and streams, and the texts of the two bootstrap
  // files.
  struct Output {
    CliRun r;
    std::string trees, stats;
  };
  auto boot = [&](const std::string &extra, int seed = 7) {
    Output o{run("ml --boot 12 --seed " + std::to_string(seed) + " --cats 2 --alpha e --cutoff 0 --no-lss " + extra + " '" + aln + "'"),
             "", ""};
    // Read right after the run, because the next run writes to the same two file names.
    o.trees = read("_phyml_boot_trees.txt");
    o.stats = read("_phyml_boot_stats.txt");
    return o;
  };
  // The same seed with no thread option and with 1, 4 and 0 threads. The first run is the
  // reference for the other three.
  Output one = boot(""), again = boot("--threads 1"), four = boot("--threads 4"), all = boot("--threads 0");
  ASSERT_EQ(one.r.status, 0) << one.r.err;
  // The progress text has ten dots to a line: 12 replicates give a full line ending in 10/12 and a
  // line of two dots ending in 12/12.
  EXPECT_NE(one.r.err.find("\n\n. Non parametric bootstrap analysis \n\n  [..........] 10/12\n  [..] 12/12\n "),
            std::string::npos)
      << one.r.err;
  // The brackets hold the prefix, which is empty because no --boot-prefix was given.
  EXPECT_NE(one.stats.find(". Sequence file : []\n"), std::string::npos);
  EXPECT_NE(one.stats.find("\n  #12\t8   \t"), std::string::npos);
  for (const Output *o : {&again, &four, &all}) {
    EXPECT_EQ(o->r.status, 0);
    EXPECT_EQ(o->r.out, one.r.out);
    EXPECT_EQ(o->r.err, one.r.err);
    EXPECT_EQ(o->trees, one.trees);
    EXPECT_EQ(o->stats, one.stats);
  }
  // A different seed must change the replicate trees. Otherwise the equalities above could hold
  // because the seed is ignored.
  Output other = boot("", 8);
  EXPECT_EQ(other.r.status, 0);
  EXPECT_NE(other.trees, one.trees);
}

TEST_F(CliMlBoot, PrefixNamesTheFiles) {
  const std::string aln = put("nt5.fasta", nt12_part(5, 120));
  CliRun r = run("ml --boot 3 --seed 1 --kappa 4 --boot-prefix run1 --cutoff 0 --no-lss -o tree.nhx '" + aln + "'");
  ASSERT_EQ(r.status, 0) << r.err;
  // With a prefix the files under the default name must not appear.
  EXPECT_EQ(read("_phyml_boot_trees.txt"), "<missing>");
  const std::string stats = read("run1_phyml_boot_stats.txt");
  EXPECT_EQ(stats.compare(0, 27, ". Sequence file : [run1]\n\n."), 0) << stats;
  int lines = 0;
  // Each replicate tree takes one line, so 3 replicates give 3 newlines.
  for (char c : read("run1_phyml_boot_trees.txt")) lines += c == '\n';
  EXPECT_EQ(lines, 3);
  // the replicate counts are the result's internal labels
  EXPECT_NE(read("tree.nhx").find(")3:"), std::string::npos) << read("tree.nhx");
}

TEST_F(CliMlBoot, GuidanceTreesAndTheirProbabilities) {
  const std::string aln = data("ml/nt12.fasta"), tree = data("ml/nt12.true.nwk");
  // With --evaluate and fixed parameters the sequence likelihood is the same in every run, so
  // differences come from the added guidance alone. The trailing space lets each check append its
  // options.
  const std::string eval = "ml --kappa 4 --alpha 0.5 --cats 4 --cutoff 0 --no-lss --evaluate --tree '" + tree + "' '" + aln + "' ";
  CliRun plain = run(eval);
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(nhx_value(plain.out, "LoglkSpec"), "0.000000");

  // the built-in species tree (--species last, without a file) and one of the user's
  CliRun builtin = run(eval + "--species");
  ASSERT_EQ(builtin.status, 0) << builtin.err;
  const double spec = std::atof(nhx_value(builtin.out, "LoglkSpec").c_str());
  EXPECT_LT(spec, 0);
  // The species term is added to the sequence log-likelihood. The values are printed with six
  // decimals, so three rounding errors of up to 0.5e-6 each fit within 2e-6.
  EXPECT_NEAR(std::atof(nhx_value(builtin.out, "Loglk").c_str()), std::atof(nhx_value(plain.out, "Loglk").c_str()) + spec, 2e-6);
  const std::string small = put("spec.nwk", "((((HUMAN*,PANTR*),MACMU*),(MOUSE*,RAT*)),BOVIN*,CANFA*,CHICK*,XENTR*,BRARE*,TETNG*,FUGRU*);");
  CliRun user = run(eval + "--p-dup 0.3 --species '" + small + "'");
  ASSERT_EQ(user.status, 0) << user.err;
  EXPECT_LT(std::atof(nhx_value(user.out, "LoglkSpec").c_str()), 0);
  // Another species tree and another duplication probability must give another value, which shows
  // that the user's settings are used.
  EXPECT_NE(nhx_value(user.out, "LoglkSpec"), nhx_value(builtin.out, "LoglkSpec"));

  // a constraint tree: every branch it lacks costs ln((1 - p)/p)
  const std::string cons = put("cons.nwk", "((g1_HUMAN,g2_PANTR),(g4_MOUSE,g5_RAT),g8_CHICK,(g3_MACMU,g9_XENTR));");
  CliRun c1 = run(eval + "--cons '" + cons + "'"), c2 = run(eval + "--cons '" + cons + "' --p-incons 0.2");
  ASSERT_EQ(c1.status, 0) << c1.err;
  ASSERT_EQ(c2.status, 0) << c2.err;
  // Dividing by the cost of one branch gives the number of constraint branches the tree lacks. The
  // first run uses the default probability 0.01, or ln(0.01/0.99) = -4.595 a branch; the second
  // uses 0.2, or ln(0.25) = -1.386.
  const double k1 = std::atof(nhx_value(c1.out, "RatioCons").c_str()) / std::log(0.01 / 0.99);
  const double k2 = std::atof(nhx_value(c2.out, "RatioCons").c_str()) / std::log(0.2 / 0.8);
  EXPECT_GE(k1, 1);
  // The quotient must be a whole number, and the same for both probabilities, because only the
  // cost of a branch changes and not the number of branches.
  EXPECT_NEAR(k1, std::round(k1), 1e-5);
  EXPECT_NEAR(k1, k2, 1e-5);

  // probabilities outside (0, 1) and unreadable trees are refused
  for (const char *bad : {"--p-dup 0", "--p-loss-spec 1", "--p-loss-dup -0.1", "--p-incons 1.5"}) {
    // The limits 0 and 1 themselves are refused, as are values beyond them. This is an option
    // error with status 2, while the unreadable tree files below give status 1.
    CliRun r = run(eval + "--species " + bad);
    EXPECT_EQ(r.status, 2) << bad;
    EXPECT_NE(r.err.find("strictly between 0 and 1"), std::string::npos) << bad << ": " << r.err;
  }
  EXPECT_EQ(run(eval + "--species no-such-file.nwk").status, 1);
  EXPECT_EQ(run(eval + "--cons no-such-file.nwk").status, 1);
}

// On a gene family simulated with one duplication, the search guided by the species tree needs no
// more duplications ("quillon root" marks them D=Y) than the plain search.
TEST_F(CliMlBoot, SpeciesGuidedSearchNeedsNoMoreDuplications) {
  const std::string aln = data("ml/family/fam20.fasta");
  const std::string ml = "ml --kappa 4 --cutoff 0 --no-lss '" + aln + "' ";
  CliRun plain = run(ml + "-o plain.nhx"), guided = run(ml + "-o guided.nhx --species");
  ASSERT_EQ(plain.status, 0) << plain.err;
  ASSERT_EQ(guided.status, 0) << guided.err;
  // Zero here and a negative value in the next check show that only the second search used the
  // species tree.
  EXPECT_EQ(nhx_value(read("plain.nhx"), "LoglkSpec"), "0.000000");
  EXPECT_LT(std::atof(nhx_value(read("guided.nhx"), "LoglkSpec").c_str()), 0);
  // Roots the tree with the program itself and counts the D=Y marks in its output, one for each
  // duplication.
  auto duplications = [&](const std::string &file) {
    CliRun r = run("root " + file);
    EXPECT_EQ(r.status, 0) << r.err;
    int n = 0;
    for (size_t at = r.out.find("D=Y"); at != std::string::npos; at = r.out.find("D=Y", at + 1)) ++n;
    return n;
  };
  const int d_plain = duplications("plain.nhx"), d_guided = duplications("guided.nhx");
  EXPECT_LE(d_guided, d_plain);
  // The family was simulated with a duplication, so a count of zero would mean that the marks were
  // not found.
  EXPECT_GE(d_guided, 1);
  // Puts both counts in the test report; it has no effect on the result.
  RecordProperty("duplications", std::to_string(d_plain) + " plain, " + std::to_string(d_guided) + " guided");
}
