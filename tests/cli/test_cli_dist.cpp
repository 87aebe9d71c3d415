// tests/cli/test_cli_dist.cpp: the dist subcommand, run as a user would.
#include "cli/cli_fixture.h"

#include <string>

namespace {

using CliDist = CliTest;

// ACDE and ACDF differ in 1 of 4 columns, so p = 0.25. Kimura's correction gives -ln(1 - 0.25 -
// 0.2 * 0.0625) = 0.304489. Columns where either row has a gap do not count: AC-- against AW--
// gives 1/2, and a pair with no shared column gets 1. In the dm row both codon changes are silent
// (AAA to AAG is Lys, GGG to GGC is Gly), so the second matrix is all zero.
TEST_F(CliDist, MatricesAndErrors) {
  expect_cases({
      {"mismatch is the default", "dist -", ">a\nACDE\n>b\nACDF\n", 0,
       "2\na 0.000000 0.250000\nb 0.250000 0.000000\n", ""},
      {"Kimura", "dist --type kimura -", ">a\nACDE\n>b\nACDF\n>c\nACDE\n", 0,
       "3\na 0.000000 0.304489 0.000000\nb 0.304489 0.000000 0.304489\nc 0.000000 0.304489 0.000000\n", ""},
      {"a pair with nothing to compare", "dist -", ">a\nAC--\n>b\nAW--\n>c\n--DE\n", 0,
       "3\na 0.000000 0.500000 1.000000\nb 0.500000 0.000000 1.000000\nc 1.000000 1.000000 0.000000\n", ""},
      {"nucleotides of a codon alignment", "dist --type ntmm -", ">a\nAAA\n>b\nAAG\n", 0,
       "2\na 0.000000 0.333333\nb 0.333333 0.000000\n", ""},
      {"dm: the dS matrix, then the dN matrix", "dist --type dm -", ">a\nAAAGGG\n>b\nAAGGGC\n", 0,
       "2\na 0.000000 1.500004\nb 1.500004 0.000000\n2\na 0.000000 0.000000\nb 0.000000 0.000000\n", ""},
      {"CLUSTAL W by its first byte", "dist -", "CLUSTAL W\n\na ACDE\nb ACDF\n", 0,
       "2\na 0.000000 0.250000\nb 0.250000 0.000000\n", ""},
      {"not a codon alignment", "dist --type dn -", ">a\nAAAA\n>b\nAAGA\n", 1, "",
       "[ma_trans_align] not seem to be a nucleotide alignment (4)."},
      {"empty input", "dist -", "", 1, "", "[quillon] no sequence in -"},
      {"sequences without residues", "dist -", ">a\n>b\n", 1, "", "[quillon] - has no alignment column"},
      {"missing file", "dist no_such.fa", "", 1, "", "[quillon] cannot open no_such.fa"},
      {"unknown type", "dist --type p -", ">a\nA\n", 2, "", "--type"},
      {"seed out of range", "dist --seed -3 -", ">a\nA\n", 2, "", "--seed"},
  });
}

TEST_F(CliDist, ResamplingRepeatsWithTheSeed) {
  std::string aln = data("align/rem2_17mammals_protein.fasta");
  // The run without resampling is the reference for the resampled ones.
  CliRun plain = run("dist --type kimura '" + aln + "'");
  CliRun a = run("dist --type kimura --resample --seed 42 '" + aln + "'");
  CliRun b = run("dist --type kimura --resample --seed 42 '" + aln + "'");
  CliRun c = run("dist --type kimura --resample --seed 43 '" + aln + "'");
  ASSERT_EQ(a.status, 0) << a.err;
  EXPECT_EQ(a.out, b.out);
  EXPECT_NE(a.out, c.out);
  EXPECT_NE(a.out, plain.out);
  // The first line is the number of sequences. It shows that the equal outputs are real matrices
  // and not two empty texts.
  EXPECT_EQ(a.out.substr(0, 3), "17\n");
  // The seed alone changes nothing without --resample.
  EXPECT_EQ(run("dist --type kimura --seed 42 '" + aln + "'").out, plain.out);
}

TEST_F(CliDist, OutputFileAndFormats) {
  // The same alignment in two formats. Names, order and residues must be read alike for the
  // matrices to match byte for byte.
  std::string fasta = data("align/rem2_17mammals_protein.fasta"), aln = data("align/rem2_17mammals_protein.aln");
  CliRun f = run("dist --type jtt --format fasta '" + fasta + "'");
  ASSERT_EQ(f.status, 0) << f.err;
  CliRun a = run("dist --type jtt --format aln -o m.txt '" + aln + "'");
  ASSERT_EQ(a.status, 0) << a.err;
  EXPECT_EQ(a.out, "");
  // The file must hold exactly what the other run printed, so this covers both the format readers
  // and the -o option.
  EXPECT_EQ(read("m.txt"), f.out);
  // A failed run leaves an existing output file as it was.
  CliRun bad = run("dist -o m.txt no_such.fa");
  EXPECT_EQ(bad.status, 1);
  // m.txt still holds the matrix of the successful run above.
  EXPECT_EQ(read("m.txt"), f.out);
  EXPECT_EQ(run("dist --help").status, 0);
}

}  // namespace
