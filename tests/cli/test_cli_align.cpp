// tests/cli/test_cli_align.cpp: the aln and backtrans subcommands, run as a user would.
#include "cli/cli_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "align/seq_align.h"
#include "common/read_file.h"

namespace {

using CliAlign = CliTest;

// Reads the text with the library's own loader through an in-memory stream. The stream works
// directly on the string's buffer, which is only read because the mode is "r", and it is closed
// before returning. The caller owns the result and releases it with ma_free.
SeqAlign *parse(const std::string &text, int is_nucl) {
  std::FILE *f = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
  SeqAlign *ma = ma_load_alignment(f, is_nucl, -1);
  std::fclose(f);
  return ma;
}

// Each row gives a label, the arguments, standard input, the exit status, the expected output and
// a message. In the translation row ATG TAA --- becomes M*- and atg NNN aaa becomes MXK. AT-G-- is
// refused because its first codon mixes bases with a gap. Bad data or a missing file ends with
// status 1, a bad option or combination with status 2.
TEST_F(CliAlign, AlnConvertsAndTranslates) {
  expect_cases({
      {"FASTA to CLUSTAL W", "aln --to aln -", ">a\nMK\n>bb\nM-\n", 0,
       "CLUSTAL W (1.83) multiple sequence alignment\n\n\na  MK\nbb M-\n   *0\n", ""},
      {"CLUSTAL W read by its first byte, CRLF", "aln -", "CLUSTAL\r\n\r\na MK 2\r\nb M- 1\r\n  *\r\n", 0,
       ">a\nMK\n>b\nM-\n", ""},
      {"forced FASTA on a CLUSTAL W file finds nothing", "aln --format fasta -", "CLUSTAL\n\na MK\n", 1, "",
       "[quillon] no sequence in -"},
      {"unequal CLUSTAL W rows", "aln --format aln -", "x\na MK\nb M\n", 1, "",
       "[ma_read_aln_alignment] fail to parse ALN format."},
      {"translation", "aln --translate -", ">a cds one\nATGTAA---\n>b\natgNNNaaa\n", 0, ">a cds one\nM*-\n>b\nMXK\n",
       ""},
      {"codons keep the phase, unknown codons as NNN", "aln --codons -", ">a\nATGTNA---\n", 0, ">a\nATGNNN---\n", ""},
      {"phase error", "aln --translate -", ">a\nAT-G--\n", 1, "", "[ma_trans_align] phase error in translating a"},
      {"length not a multiple of 3", "aln --translate -", ">a\nATGA\n", 1, "",
       "[ma_trans_align] not seem to be a nucleotide alignment (4)."},
      {"missing file", "aln no_such_file.fa", "", 1, "", "[quillon] cannot open no_such_file.fa"},
      {"unknown format", "aln --format phylip -", ">a\nM\n", 2, "", "format"},
      {"translate and codons together", "aln --translate --codons -", ">a\nATG\n", 2, "", "excludes"},
  });
}

// FASTA -> ALN -> FASTA on a real alignment keeps names, order and residues; the output file is
// written whole.
TEST_F(CliAlign, RealAlignmentRoundTripThroughFiles) {
  std::string src = data("align/pkinase_PF00069_seed.fasta");
  ASSERT_EQ(run("aln --to aln '" + src + "' -o '" + path("k.aln") + "'").status, 0);
  CliRun back = run("aln '" + path("k.aln") + "'");
  ASSERT_EQ(back.status, 0);
  // Both texts go through the same loader, so the comparison is between parsed alignments and not
  // between file layouts.
  SeqAlign *a = parse(qn_read_file(src), 0), *b = parse(back.out, 0);
  ASSERT_TRUE(a && b);
  // The fixed count guards against two readings that agree only because both lost sequences.
  ASSERT_EQ(a->n, 38);
  ASSERT_EQ(b->n, a->n);
  ASSERT_EQ(b->len, a->len);
  // Rows are compared index by index, so a changed order fails too. The equal counts asserted
  // above keep the index valid in both alignments.
  for (int i = 0; i < a->n; ++i) {
    EXPECT_STREQ(b->name[i], a->name[i]);
    // The length is passed explicitly, so exactly len columns are compared whatever the row holds.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(b->seq[i]), b->len),
              std::string(reinterpret_cast<char *>(a->seq[i]), a->len));
  }
  ma_free(a);
  ma_free(b);
}

TEST_F(CliAlign, BacktransOnRealRem2) {
  std::string aa = data("align/rem2_17mammals_protein.aln"), cds = data("align/rem2_17mammals_cds.fasta");
  CliRun r = run("backtrans '" + aa + "' '" + cds + "' -o '" + path("codons.aln") + "'");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::string out = qn_read_file(path("codons.aln"));
  ASSERT_EQ(out.compare(0, 7, "CLUSTAL"), 0) << "format follows the output name";
  // The codon alignment translates back to the protein alignment.
  CliRun tr = run("aln --translate '" + path("codons.aln") + "'");
  ASSERT_EQ(tr.status, 0) << tr.err;
  // The protein file also goes through aln, so both sides are in the same output format and can be
  // compared as text.
  CliRun prot = run("aln '" + aa + "'");
  EXPECT_EQ(tr.out, prot.out);
  // Piped protein, FASTA to standard output.
  CliRun piped = run("backtrans - '" + cds + "'", qn_read_file(aa));
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.out.compare(0, 11, ">REM2_HUMAN"), 0);
}

TEST_F(CliAlign, BacktransFailures) {
  // The protein has 8 residues and needs 24 bases, but the nucleotide sequence has 25: an extra A
  // after the fourth codon shifts the reading frame for the rest. That is what pushes the match
  // down to the 89% of the first case.
  std::string aa = put("p.fa", ">s\nMKWWHWWC\n"), nt = put("n.fa", ">s\nATGAAATGGTGGACATTGGTGGTGC\n");
  struct Case {
    const char *what;
    std::string args;
    int status;
    std::string err;
  } cases[] = {
      {"89% is below the default", "backtrans '" + aa + "' '" + nt + "' -o '" + path("o.fa") + "'", 1,
       "<ma_back_trans_core> poor nt2aa alignment for s (89% < 90%)"},
      {"output over an input", "backtrans '" + aa + "' '" + nt + "' -o '" + nt + "'", 1, "must differ"},
      {"unreadable protein", "backtrans '" + nt + ".none' '" + nt + "'", 1, "cannot open"},
      {"protein file without records", "backtrans '" + path("o.fa") + "' '" + nt + "'", 1,
       "cannot read the amino acid alignment"},
      {"both on standard input", "backtrans - -", 2, "only one input"},
      {"bad threshold", "backtrans --threshold x '" + aa + "' '" + nt + "'", 2, "threshold"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Written afresh for each case, so every case starts from the same file. It is the output file
    // of the first case and the record-free protein input of the fourth.
    write("o.fa", "keep me\n");
    CliRun r = run(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_EQ(qn_read_file(path("o.fa")), "keep me\n");
    // The second case names this input as its output, so its bytes must survive the refusal.
    EXPECT_EQ(qn_read_file(nt), ">s\nATGAAATGGTGGACATTGGTGGTGC\n");
  }
  // With the limit at 85% the same 89% match is accepted, but the flaw is still reported on
  // standard error. The output has 24 bases: the extra A is dropped and CAT TGG TGG TGC follows,
  // which reads HWWC again.
  CliRun lower = run("backtrans --threshold 0.85 --to aln '" + aa + "' '" + nt + "'");
  EXPECT_EQ(lower.status, 0);
  EXPECT_NE(lower.err.find("<ma_back_trans_core> flaw code 400 for sequence s"), std::string::npos);
  EXPECT_EQ(lower.out, "CLUSTAL W (1.83) multiple sequence alignment\n\n\ns ATGAAATGGTGGCATTGGTGGTGC\n\n");
}

}  // namespace
