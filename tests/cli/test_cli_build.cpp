// tests/cli/test_cli_build.cpp: the filter and build subcommands, run as a user would.
#include "cli/cli_fixture.h"

#include <cstdio>
#include <memory>
#include <string>

#include "align/filter.h"
#include "align/seq_align.h"
#include "common/capture.h"
#include "common/splits.h"
#include "species/sdi.h"
#include "tree/nh_read.h"

namespace {

using CliBuild = CliTest;


const char kRem2[] = "align/rem2_17mammals_protein.aln";
const char kKinases[] = "align/pkinase_PF00069_seed.fasta";

// The mask row X-XX keeps the columns under X, so MKVL becomes MVL, and the row itself is not
// written. In the collapse row a1 and a2 share the tag GENE, and a2 wins over a1 with its four X.
// In the codon row the all-gap codon goes as a unit, leaving ATGAAA. Five bases do not divide into
// codons, so that input is refused and nothing is written.
TEST_F(CliBuild, FilterCleansAsTheBuildDoes) {
  expect_cases({
      {"the mask row selects columns and leaves", "filter --no-lss --cutoff 0 -", ">MASKSEQ\nX-XX\n>a\nMKVL\n>b\nMRVL\n", 0,
       ">a\nMVL\n>b\nMVL\n", ""},
      {"--no-mask keeps it as a sequence", "filter --no-mask --no-lss --cutoff 0 -", ">MASKSEQ\nX-XX\n>a\nMKVL\n", 0,
       ">MASKSEQ\nX-XX\n>a\nMKVL\n", ""},
      {"cut-off 0 removes all-gap columns only", "filter --cutoff 0 -", ">a\n-MK-V\n>b\n-MR-V\n", 0,
       ">a\nMKV\n>b\nMRV\n", ""},
      {"splice forms collapse to the best one", "filter --collapse --cutoff 0 --no-lss -",
       ">a1 GENE\nMKVLXXXX\n>a2 GENE\nMKVLAAGG\n>b\nMKVLAAGG\n>c\nMKVLAAGW\n", 0,
       ">a2 GENE\nMKVLAAGG\n>b\nMKVLAAGG\n>c\nMKVLAAGW\n", ""},
      {"CLUSTAL W out", "filter --cutoff 0 --to aln -", ">a\nMK\n>b\nMK\n", 0,
       "CLUSTAL W (1.83) multiple sequence alignment\n\n\na MK\nb MK\n  **\n", ""},
      {"nucleotides are cleaned codon by codon", "filter --nucl --cutoff 0 -", ">a\nATG---AAA\n>b\nATG---AAG\n", 0,
       ">a\nATGAAA\n>b\nATGAAG\n", ""},
      {"nucleotides that cannot be read as codons", "filter --nucl -", ">a\nATGAA\n>b\nATGAC\n", 1, "",
       "cannot be read codon by codon; nothing written"},
      {"no sequence", "filter -", "no alignment here\n", 1, "", "[quillon] no sequence in -"},
      {"missing file", "filter no_such.fa", "", 1, "", "[quillon] cannot open no_such.fa"},
      {"unknown output format", "filter --to phylip -", ">a\nM\n", 2, "", "phylip"},
  });
}

// On a real alignment the command writes what the library's filter leaves.
TEST_F(CliBuild, FilterMatchesTheLibrary) {
  // Pairs command options with the arguments the library filter gets. The row without options pins
  // the command's defaults: cut-off 10 and lss 1.
  struct Case {
    const char *opts;
    int cutoff, lss;
  } cases[] = {{"", 10, 1}, {"--cutoff 15", 15, 1}, {"--cutoff 0 --no-lss", 0, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.opts);
    CliRun r = run(std::string("filter ") + c.opts + " '" + data(kKinases) + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    // The alignment is loaded again for every case because the mask and the filter change it in
    // place. Reusing it would filter what an earlier case had already filtered.
    std::FILE *f = std::fopen(data(kKinases).c_str(), "r");
    AlignPtr ma(ma_load_alignment(f, 0, -1));
    std::fclose(f);
    ma_apply_maskseq(ma.get());
    ma_filter(ma.get(), 0, c.cutoff, c.lss);
    EXPECT_EQ(r.out, ma_fasta_text(ma.get()));
  }
}

// The same seed gives the same bytes; the tree covers every sequence and carries supports.
TEST_F(CliBuild, BuildRepeatsExactlyWithASeed) {
  std::string args = "build --boot 30 --seed 17 '" + data(kRem2) + "'";
  // Two runs with identical arguments. Any dependence on the clock or on leftover state would show
  // up as a difference in the bytes.
  CliRun a = run(args), b = run(args);
  ASSERT_EQ(a.status, 0) << a.err;
  ASSERT_EQ(b.status, 0);
  EXPECT_EQ(a.out, b.out);
  EXPECT_EQ(a.err.find('\r'), std::string::npos) << "no progress bar when standard error is a file";
  AnnotatedTreePtr t(tr_parse_string(a.out.c_str()));
  ASSERT_TRUE(t);
  // The alignment has 17 sequences, so a lost or doubled leaf fails here.
  EXPECT_EQ(t->n_leaf, 17);
  EXPECT_NE(a.out.find(":B="), std::string::npos) << a.out;
  // S is the species field of NHX. The species of a leaf such as REM2_HUMAN has to appear as
  // HUMAN.
  EXPECT_NE(a.out.find("S=HUMAN"), std::string::npos) << a.out;
  CliRun other = run("build --boot 30 --seed 18 '" + data(kRem2) + "'");
  ASSERT_EQ(other.status, 0);
  EXPECT_NE(other.out, a.out) << "another seed draws other replicates";
}

TEST_F(CliBuild, BuildOptions) {
  std::string codons = path("rem2_codons.fa");
  // The codon types need nucleotides, so a codon alignment is made first from the protein
  // alignment and the coding sequences. The output has a bare file name, and the cases below use
  // the same bare name, so the command must run inside the test's directory.
  ASSERT_EQ(run("backtrans -o rem2_codons.fa '" + data(kRem2) + "' '" + data("align/rem2_17mammals_cds.fasta") + "'")
                .status,
            0);
  // The constraint names only 4 of the 17 sequences, so the build has to place the other 13
  // freely.
  put("cons.nh", "((REM2_HUMAN,REM2_MOUSE),REM2_RAT,REM2_BOVIN);\n");
  // The root carries the label Boreoeutheria, which the species tree case looks for in the output
  // to see that this file was used.
  put("spec.nh", "((HUMAN,MOUSE)Euarchontoglires,(BOVIN,PIG,CANFA)Laurasiatheria)Boreoeutheria;\n");
  struct Case {
    const char *what;
    std::string args;
    std::string has;  // part of the tree text
  } cases[] = {
      {"kimura, no replicates", "build --type kimura --boot 0 '" + data(kRem2) + "'", "REM2_ORNAN"},
      {"codon merge", "build --type dm --boot 2 --seed 1 rem2_codons.fa", "REM2_ORNAN"},
      {"codon synonymous", "build --type ds --boot 0 rem2_codons.fa", "REM2_ORNAN"},
      {"constraint tree", "build --boot 0 --cons cons.nh '" + data(kRem2) + "'", "(REM2_HUMAN"},
      {"own species tree", "build --boot 0 --species spec.nh '" + data(kRem2) + "'", "S=Boreoeutheria"},
      {"no masking, cut-off 0", "build --boot 0 --no-lss --cutoff 0 '" + data(kRem2) + "'", "REM2_ORNAN"},
  };
  // The substring shows that the option took effect or that a known leaf is present. Parsing the
  // output again and counting leaves shows that the tree is well formed and complete, whatever the
  // distance type.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    CliRun r = run(c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(c.has), std::string::npos) << r.out;
    AnnotatedTreePtr t(tr_parse_string(r.out.c_str()));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->n_leaf, 17);
  }
  // A constraint whose leaves name no sequence changes nothing, and the user is told.
  put("other.nh", "((HBB_HUMAN,HBB_MOUSE),HBA_HUMAN);\n");
  // The reference run differs from the next one only in the constraint, so equal output means that
  // the constraint had no influence.
  CliRun plain = run("build --boot 0 '" + data(kRem2) + "'");
  CliRun other = run("build --boot 0 --cons other.nh '" + data(kRem2) + "'");
  ASSERT_EQ(other.status, 0) << other.err;
  EXPECT_EQ(other.out, plain.out);
  EXPECT_NE(other.err.find("[quillon] other.nh: no leaf names a sequence of"), std::string::npos) << other.err;
  // The opposite check: a constraint that does name sequences must not bring the warning.
  EXPECT_EQ(run("build --boot 0 --cons cons.nh '" + data(kRem2) + "'").err.find("no leaf names"), std::string::npos);
  // The constraint's clade is in the tree, among the constraint's leaves.
  CliRun r = run("build --boot 0 --cons cons.nh '" + data(kRem2) + "'");
  AnnotatedTreePtr t(tr_parse_string(r.out.c_str()));
  ASSERT_TRUE(t);
  // The tree has 17 leaves and the constraint 4, so the split is looked up among those 4 only:
  // human and mouse on one side, rat and cow on the other. Other leaves may sit between them
  // without failing the test.
  EXPECT_TRUE(tree_splits(t.get(), {"REM2_HUMAN", "REM2_MOUSE", "REM2_RAT", "REM2_BOVIN"}, {"REM2_HUMAN", "REM2_MOUSE"}))
      << r.out;
}

TEST_F(CliBuild, BuildFailuresKeepTheOutputFile) {
  // Known contents that the loop compares after each failure.
  put("old.nhx", "(kept,tree);\n");
  put("tree.nh", "((a,b),c);\n");
  // Rows of 5 bases are equally long but not a multiple of 3, so only the codon step can refuse
  // them.
  put("odd.fa", ">a\nATGAA\n>b\nATGAC\n>c\nATGAG\n");
  // A proper FASTA alignment: its failure below comes from the forced CLUSTAL W format and not
  // from the data.
  put("seqs.fa", ">a_HUMAN\nMKVLLAGRRT\n>b_MOUSE\nMKVLLAGRRS\n>c_RAT\nMKILLAGRRT\n");
  struct Case {
    const char *what;
    std::string args;
    int status;
    std::string err;
  } cases[] = {
      {"missing alignment", "build -o old.nhx no_such.aln", 1, "[quillon] cannot open no_such.aln"},
      {"not an alignment", "build -o old.nhx tree.nh", 1, "[tr_build_tree] too few sequences to build a tree (0)"},
      {"codons of a bad length", "build --type ntmm -o old.nhx odd.fa", 1, "not seem to be a nucleotide alignment (5)"},
      {"missing constraint file", "build --cons none.nh -o old.nhx '" + data(kRem2) + "'", 1, "cannot open none.nh"},
      {"unknown type", "build --type p -o old.nhx '" + data(kRem2) + "'", 2, "--type"},
      // Read as CLUSTAL W, the residue lines of a FASTA file become sequence names without
      // residues; a tree of them would look like an answer.
      {"FASTA read as CLUSTAL W", "build --format aln -o old.nhx seqs.fa", 1,
       "[tr_build_tree] no alignment column is left after filtering"},
      {"negative replicates", "build --boot -1 -o old.nhx '" + data(kRem2) + "'", 2,
       "--boot: Value -1 not in range 0 to 2147483647"},
  };
  // Every case names old.nhx as its output. Some fail while the options are read, with status 2,
  // and others while the input is read or the tree is built, with status 1. In both the earlier
  // file must stay byte for byte.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    CliRun r = run(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_EQ(read("old.nhx"), "(kept,tree);\n");
  }
  // A successful run does replace the file, which shows that the checks above did not pass merely
  // because it could not be written. With -o nothing goes to standard output.
  CliRun ok = run("build --boot 0 -o old.nhx '" + data(kRem2) + "'");
  ASSERT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.out, "");
  EXPECT_NE(read("old.nhx").find("REM2_HUMAN"), std::string::npos);
}

// On a terminal the run draws a bar that ends at 100%.
TEST_F(CliBuild, ProgressBarOnATerminal) {
  // The script program runs the command on a pseudo-terminal, so standard error looks like a
  // terminal. Its -e option passes on the command's exit status, -q drops its own messages, and
  // /dev/null takes its log while the shell collects what is shown in tty.txt. The inner single
  // quotes protect paths with spaces. The tree goes to t.nhx, apart from the bar.
  std::string cmd = "cd '" + dir_ + "' && script -qec \"'" QUILLON_BIN "' build --boot 5 -o t.nhx '" + data(kRem2) +
                    "'\" /dev/null > tty.txt 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::string tty = read("tty.txt");
  EXPECT_NE(tty.find("] 100%"), std::string::npos) << tty;
  // The carriage return shows that the bar is redrawn on one line.
  EXPECT_NE(tty.find('\r'), std::string::npos) << tty;
  EXPECT_NE(read("t.nhx").find("REM2_HUMAN"), std::string::npos);
}

}  // namespace
