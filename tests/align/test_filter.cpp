// tests/align/test_filter.cpp: column filters, the mask row, splice-form collapsing and the
// masking of low-scoring segments, on small made-up alignments and on the real ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "align/back_trans.h"
#include "align/filter.h"
#include "align/seq_align.h"
#include "align_util.h"
#include "common/capture.h"

namespace {

std::vector<std::string> rows(const SeqAlign *ma) {
  std::vector<std::string> r;
  for (int i = 0; i < ma->n; ++i) r.push_back(row_text(ma, i));
  return r;
}

std::vector<std::string> names(const SeqAlign *ma) {
  std::vector<std::string> r;
  for (int i = 0; i < ma->n; ++i) r.push_back(ma->name[i]);
  return r;
}

// FASTA text of sequences named s0, s1, ... with the given residues.
std::string fasta(const std::vector<std::string> &seqs) {
  std::string t;
  for (size_t i = 0; i < seqs.size(); ++i) t += ">s" + std::to_string(i) + "\n" + seqs[i] + "\n";
  return t;
}

AlignPtr real_alignment(const char *file) {
  FilePtr f(std::fopen((std::string(QN_TEST_DATA) + "/align/" + file).c_str(), "r"));
  EXPECT_TRUE(f);
  return AlignPtr(f ? ma_load_alignment(f.get(), 0, -1) : nullptr);
}

TEST(AlignFilter, MaskRowKeepsItsResidueColumns) {
  struct Case {
    const char *what;
    const char *text;
    int applied;
    std::vector<std::string> names, rows;
  };
  const Case cases[] = {
      {"no mask row: nothing changes", ">a\nAC-D\n>b\nACE-\n", 0, {"a", "b"}, {"AC-D", "ACE-"}},
      {"the last of two mask rows decides; both leave",
       ">MASKSEQ\nA---\n>a\nACDE\n>MASKSEQ\n-CD-\n>b\nFGHI\n", 1, {"a", "b"}, {"CD", "GH"}},
      {"the name must match exactly", ">maskseq\n-A\n>MASKSEQ1\n-A\n>MASKSEQ\n-A\n", 1, {"maskseq", "MASKSEQ1"},
       {"A", "A"}},
      {"a mask of gaps leaves no column", ">a\nAC\n>MASKSEQ\n--\n", 1, {"a"}, {""}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Built record by record: the readers would drop a repeated name.
    AlignPtr ma(ma_new());
    ma->len = -1;  // as a reader starts
    std::string text = c.text;
    for (size_t at = text.find('>'); at != std::string::npos;) {
      size_t nl = text.find('\n', at), next = text.find('>', nl);
      std::string name = text.substr(at + 1, nl - at - 1);
      std::string seq = text.substr(nl + 1, (next == std::string::npos ? text.size() : next) - nl - 2);
      ma_add_to_ma(ma.get(), seq.c_str(), static_cast<int>(seq.size()), name.c_str(), nullptr);
      at = next;
    }
    EXPECT_EQ(ma_apply_maskseq(ma.get()), c.applied);
    EXPECT_EQ(names(ma.get()), c.names);
    EXPECT_EQ(rows(ma.get()), c.rows);
    EXPECT_EQ(ma->len, static_cast<int>(c.rows[0].size()));
  }
}

TEST(AlignFilter, AllGapColumnsGo) {
  struct Case {
    const char *text;
    int is_nucl, removed;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {">a\n-A--C\n>b\n-G-TC\n", 1, 2, {"A-C", "GTC"}},
      {">a\n-K--W\n>b\n-M-XW\n", 0, 2, {"K-W", "MXW"}},
      {">a\nAC\n>b\nGT\n", 1, 0, {"AC", "GT"}},
      {">a\n---\n>b\n---\n", 0, 3, {"", ""}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    AlignPtr ma = load_text(c.text, c.is_nucl, 0);
    EXPECT_EQ(ma_filter_gap_columns(ma.get()), c.removed);
    EXPECT_EQ(rows(ma.get()), c.rows);
  }
}

// Cut-off c keeps exactly the columns scoring at least c; below 1 only the all-gap columns go.
TEST(AlignFilter, QualityCutoffsOnRealAlignments) {
  for (const char *file : {"rem2_17mammals_protein.aln", "pkinase_PF00069_seed.fasta"}) {
    for (int cutoff : {-3, 0, 1, 10, 15, 60}) {
      SCOPED_TRACE(std::string(file) + " cut-off " + std::to_string(cutoff));
      AlignPtr ma = real_alignment(file);
      ASSERT_TRUE(ma);
      AlignPtr orig = real_alignment(file);
      QualityPtr q(ma_column_quality(ma.get()));
      std::vector<int> kept;
      for (int j = 0; j < orig->len; ++j) {
        bool all_gap = true;
        for (int i = 0; i < orig->n; ++i) all_gap = all_gap && orig->seq[i][j] == MA_AA_GAP;
        if (cutoff < 1 ? !all_gap : q->score[j] >= cutoff) kept.push_back(j);
      }
      std::vector<int> kept_scores;
      for (int j : kept) kept_scores.push_back(q->score[j]);
      ma_filter(ma.get(), 0, cutoff, 0);
      ASSERT_EQ(ma->len, static_cast<int>(kept.size()));
      for (int i = 0; i < ma->n; ++i)
        for (size_t t = 0; t < kept.size(); ++t) ASSERT_EQ(ma->seq[i][t], orig->seq[i][kept[t]]) << i << " " << t;
      if (cutoff >= 1) {
        EXPECT_LT(ma->len, orig->len);  // these alignments do have poor columns
        ma_filter_by_quality(orig.get(), q.get(), cutoff);
        EXPECT_EQ(std::vector<int>(q->score, q->score + q->len), kept_scores);  // scores follow their columns
      }
    }
  }
}

// Three splice forms of one gene: the first form with the best score survives, whatever the
// order; forms of other genes and sequences without a gene are never removed.
TEST(AlignFilter, CollapseKeepsTheBestSpliceForm) {
  // "good" agrees with the consensus everywhere, "poor" has unknown residues in half the columns.
  const std::string good = "MKTAYIAKQRQISFVKSHFSRQ", poor = "MKTAYIAKQRXXXXXXXXXXXX";
  const std::string other = "MKTAYIAKQRQISFVKSHFSRE";
  struct Case {
    const char *what;
    std::vector<std::pair<std::string, std::string>> seqs;  // description, residues
    std::vector<std::string> survivors;
  };
  const Case cases[] = {
      {"scores 5, 7, 7: the second survives",
       {{"G1", poor}, {"G1", good}, {"G1", good}, {"", other}, {"", other}, {"", other}},
       {"s1", "s3", "s4", "s5"}},
      {"forms of two genes interleaved",
       {{"G1 x", good}, {"G2", poor}, {"G1 y", poor}, {"G2", good}, {"", other}},
       {"s0", "s3", "s4"}},
      {"no shared gene: nothing goes", {{"A", poor}, {"B", poor}, {"", good}}, {"s0", "s1", "s2"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string text;
    for (size_t i = 0; i < c.seqs.size(); ++i)
      text += ">s" + std::to_string(i) + " " + c.seqs[i].first + "\n" + c.seqs[i].second + "\n";
    AlignPtr ma = load_text(text, 0, 0);
    ASSERT_EQ(ma->n, static_cast<int>(c.seqs.size()));
    if (c.seqs.size() == 6) {  // the first case: scores low, high, high
      QualityPtr q(ma_column_quality(ma.get()));
      ASSERT_LT(q->seq_score[0], q->seq_score[1]);
      ASSERT_EQ(q->seq_score[1], q->seq_score[2]);
    }
    ma_filter(ma.get(), 1, 0, 0);
    EXPECT_EQ(names(ma.get()), c.survivors);
    AlignPtr kept = load_text(text, 0, 0);
    ma_filter(kept.get(), 0, 0, 0);
    EXPECT_EQ(kept->n, static_cast<int>(c.seqs.size())) << "collapsing off keeps every form";
  }
}

// The REM2 protein alignment back-translated onto its coding sequences: a real codon alignment.
AlignPtr rem2_codons() {
  AlignPtr aa = real_alignment("rem2_17mammals_protein.aln");
  FilePtr nt(std::fopen((std::string(QN_TEST_DATA) + "/align/rem2_17mammals_cds.fasta").c_str(), "r"));
  EXPECT_TRUE(aa && nt);
  DiagCapture quiet;
  return AlignPtr(aa && nt ? ma_back_trans(aa.get(), nt.get(), 0.9f) : nullptr);
}

// Nucleotide alignments are judged on their translation and keep their reading frame.
TEST(AlignFilter, NucleotidePathWorksCodonByCodon) {
  AlignPtr nt = rem2_codons();
  ASSERT_TRUE(nt);
  ASSERT_GT(nt->n, 10);
  for (int cutoff : {0, 10, 15}) {
    SCOPED_TRACE(cutoff);
    AlignPtr copy = load_text(ma_fasta_text(nt.get()), 1, 0);
    AlignPtr aa(ma_trans_align(copy.get(), 1));
    ASSERT_TRUE(aa);
    QualityPtr q(ma_column_quality(aa.get()));
    std::vector<int> kept;  // amino-acid columns that stay
    for (int j = 0; j < aa->len; ++j) {
      bool all_gap = true;
      for (int i = 0; i < aa->n; ++i) all_gap = all_gap && aa->seq[i][j] == MA_AA_GAP;
      if (cutoff < 1 ? !all_gap : q->score[j] >= cutoff) kept.push_back(j);
    }
    ma_filter(copy.get(), 0, cutoff, 0);
    ASSERT_EQ(copy->len, 3 * static_cast<int>(kept.size()));
    for (int i = 0; i < copy->n; ++i)
      for (size_t t = 0; t < kept.size(); ++t)
        for (int r = 0; r < 3; ++r)
          ASSERT_EQ(copy->seq[i][3 * t + r], nt->seq[i][3 * kept[t] + r]) << i << " codon " << t;
    AlignPtr again(ma_trans_align(copy.get(), 1));
    EXPECT_TRUE(again) << "the frame is kept";
  }
}

TEST(AlignFilter, UntranslatableNucleotidesAreLeftAlone) {
  struct Case {
    const char *what, *text;
  };
  const Case cases[] = {
      {"length not a multiple of 3", ">a\nATGAA\n>b\nATGAC\n>c\nATGAG\n"},
      {"a codon split by a gap", ">a\nATG-AA\n>b\nATGAAA\n>c\nATGAAG\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    AlignPtr ma = load_text(c.text, 1, 0);
    std::vector<std::string> before = rows(ma.get());
    DiagCapture diag;
    ma_filter(ma.get(), 1, 15, 1);
    EXPECT_EQ(rows(ma.get()), before);
    EXPECT_NE(diag.text().find("[ma_nucl_filter] fail to translate a nucleotide alignment. Filtering abort.\n"),
              std::string::npos)
        << diag.text();
  }
}

// Sequence 0 of a 40-column alignment against three others of all A: its residue W scores
// 1 + BLOSUM62(W, A) = -2 per other sequence, A scores +5, a gap 0. Each pattern marks what
// sequence 0 holds; the expected text is sequence 0 after masking.
TEST(AlignFilter, LowScoringSegmentsBecomeX) {
  struct Case {
    const char *what;
    std::string seq0, masked;
  };
  const std::string A4 = "AAAA";
  auto rep = [](char c, int n) { return std::string(static_cast<size_t>(n), c); };
  const Case cases[] = {
      // Positions 5 ... 20 low: the stretch starts one before, at 4.
      {"low over 5..20", rep('A', 4) + rep('W', 16) + rep('A', 20), rep('A', 3) + rep('X', 17) + rep('A', 20)},
      {"a low run of 9 from position 1 stays", rep('W', 9) + rep('A', 31), rep('W', 9) + rep('A', 31)},
      {"a low run of 9 later is masked with the position before it", rep('A', 10) + rep('W', 9) + rep('A', 21),
       rep('A', 9) + rep('X', 10) + rep('A', 21)},
      {"a low run of 8 later is too short", rep('A', 10) + rep('W', 8) + rep('A', 22),
       rep('A', 10) + rep('W', 8) + rep('A', 22)},
      {"gaps in the stretch are kept and leave too few residues", rep('A', 10) + "W-WWWWWWW" + rep('A', 21),
       rep('A', 10) + "W-WWWWWWW" + rep('A', 21)},
      {"gaps stay gaps inside a masked stretch", rep('A', 10) + "WW-WWWWWWWW" + rep('A', 19),
       rep('A', 9) + "XXX-XXXXXXXX" + rep('A', 19)},
      {"a run still open at the end stays", rep('A', 25) + rep('W', 15), rep('A', 25) + rep('W', 15)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(c.seq0.size(), 40u);
    std::string others = rep('A', 40);
    AlignPtr aa = load_text(fasta({c.seq0, others, others, others}), 0, 0);
    // The matching codons: W is TGG, A is GCT, a gap ---.
    std::string nt_text;
    for (int i = 0; i < 4; ++i) {
      nt_text += ">s" + std::to_string(i) + "\n";
      for (char r : row_text(aa.get(), i)) nt_text += r == 'W' ? "TGG" : r == 'A' ? "GCT" : "---";
      nt_text += "\n";
    }
    AlignPtr nt = load_text(nt_text, 1, 0);
    std::vector<float> w(4, 0.25f);
    mask_one_seq(aa.get(), nt.get(), 0, w);
    EXPECT_EQ(row_text(aa.get(), 0), c.masked);
    for (int i = 1; i < 4; ++i) EXPECT_EQ(row_text(aa.get(), i), others);
    std::string codons;
    for (char r : c.masked) codons += r == 'X' ? "NNN" : r == 'W' ? "TGG" : r == 'A' ? "GCT" : "---";
    EXPECT_EQ(row_text(nt.get(), 0), codons);
  }
}

TEST(AlignFilter, MaskScoresWeighTheOtherSequences) {
  AlignPtr aa = load_text(fasta({"AW-", "AAA", "WW-", "AAA"}), 0, 0);
  // w' = 1000 w / (1 - w_0): 200, 300, 500 for sequences 1, 2, 3.
  std::vector<float> w = {0.5f, 0.1f, 0.15f, 0.25f};
  std::vector<int> s = ma_mask_scores(aa.get(), 0, w);
  // Column 0, A against A, W, A: 200 * 5 + 300 * (1 - 3) + 500 * 5; column 1, W against A, W, A:
  // 200 * (1 - 3) + 300 * 12 + 500 * (1 - 3); column 2 is a gap of sequence 0.
  EXPECT_EQ(s, (std::vector<int>{200 * 5 - 300 * 2 + 500 * 5, -200 * 2 + 300 * 12 - 500 * 2, 0}));
  // Sequence 1 in column 2: sequences 0 and 2 have gaps there and do not count.
  std::vector<int> s1 = ma_mask_scores(aa.get(), 1, w);
  int w3 = static_cast<int>(0.25 / 0.9 * 1000 + 0.5);
  EXPECT_EQ(s1[2], w3 * 5);
}

TEST(AlignFilter, InconsistentNucleotidesAreSkipped) {
  std::string seq0 = std::string(4, 'A') + std::string(16, 'W') + std::string(20, 'A');
  std::string others(40, 'A');
  AlignPtr aa = load_text(fasta({seq0, others, others}), 0, 0);
  AlignPtr nt = load_text(fasta({"GCTGCT", "GCTGCT", "GCTGCT"}), 1, 0);
  DiagCapture diag;
  mask_one_seq(aa.get(), nt.get(), 0, std::vector<float>(3, 1.0f / 3));
  EXPECT_EQ(diag.text(), "[mask_one_seq] 'ma_nt' is inconsistent with 'ma'. 'ma_nt' is skipped.\n");
  EXPECT_EQ(row_text(aa.get(), 0).substr(3, 17), std::string(17, 'X'));
  EXPECT_EQ(row_text(nt.get(), 0), "GCTGCT");
}

// The tree weights share each branch among the leaves below it and sum to 1. Identical
// sequences give a tree without length: every sequence then weighs the same, and masking has
// finite scores to work with.
TEST(AlignFilter, TreeWeights) {
  struct Case {
    const char *what;
    std::vector<std::string> seqs;
  };
  const std::string a = "MKTAYIAKQRQISFVKSHFSRQ";
  const Case cases[] = {
      {"identical sequences", {a, a, a, a}},
      {"one sequence", {a}},
      {"no comparable column", {"XXXX", "----", "XX-X"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    AlignPtr ma = load_text(fasta(c.seqs), 0, 0);
    std::vector<float> w = ma_tree_weights(ma.get());
    ASSERT_EQ(w.size(), c.seqs.size());
    for (float x : w) EXPECT_FLOAT_EQ(x, 1.0f / static_cast<float>(c.seqs.size()));
    std::vector<std::string> before = rows(ma.get());
    ma_mask_lss(ma.get(), nullptr);
    EXPECT_EQ(rows(ma.get()), before);
  }
  // A real alignment: positive weights summing to 1, and the two near-identical primates share
  // their branch, so each weighs less than a lone distant sequence.
  AlignPtr rem2 = real_alignment("rem2_17mammals_protein.aln");
  std::vector<float> w = ma_tree_weights(rem2.get());
  ASSERT_EQ(static_cast<int>(w.size()), rem2->n);
  EXPECT_NEAR(std::accumulate(w.begin(), w.end(), 0.0), 1.0, 1e-5);  // float weights
  for (float x : w) EXPECT_GT(x, 0.0f);
  std::vector<std::string> n = names(rem2.get());
  auto weight = [&](const char *name) { return w[std::find(n.begin(), n.end(), name) - n.begin()]; };
  EXPECT_LT(weight("REM2_HUMAN"), weight("REM2_ORNAN"));
  AlignPtr empty(ma_new());
  EXPECT_TRUE(ma_tree_weights(empty.get()).empty());
}

// Masking a real alignment changes residues into X only, never gaps, and a codon alignment is
// masked codon by codon in step with its translation.
TEST(AlignFilter, MaskingRealAlignments) {
  AlignPtr aa = real_alignment("pkinase_PF00069_seed.fasta");
  AlignPtr orig = real_alignment("pkinase_PF00069_seed.fasta");
  ma_mask_lss(aa.get(), nullptr);
  int masked = 0;
  for (int i = 0; i < aa->n; ++i)
    for (int j = 0; j < aa->len; ++j) {
      uint8_t was = orig->seq[i][j], now = aa->seq[i][j];
      if (was == now) continue;
      ASSERT_EQ(now, MA_AA_X);
      ASSERT_NE(was, MA_AA_GAP);
      ++masked;
    }
  EXPECT_GT(masked, 0);

  // REM2 is conserved enough to have no low-scoring segment: one sequence gets a stretch of 20
  // tryptophan codons where the others agree, which must be masked and nothing else.
  AlignPtr nt = rem2_codons();
  ASSERT_TRUE(nt);
  ma_filter_gap_columns(nt.get());
  const int row = 3, from = 100, to = 120;
  for (int j = from; j < to; ++j) std::memcpy(nt->seq[row] + 3 * j, "\3\1\1", 3);  // TGG
  AlignPtr plain = load_text(ma_fasta_text(nt.get()), 1, 0);
  ma_nucl_filter(nt.get(), 0, 0, 1);
  ASSERT_EQ(nt->len, plain->len);
  AlignPtr t(ma_trans_align(nt.get(), 1));
  ASSERT_TRUE(t);
  std::vector<int> masked_at;
  for (int i = 0; i < nt->n; ++i)
    for (int j = 0; j < t->len; ++j) {
      const uint8_t *a = nt->seq[i] + 3 * j, *b = plain->seq[i] + 3 * j;
      if (a[0] == b[0] && a[1] == b[1] && a[2] == b[2]) continue;
      ASSERT_TRUE(a[0] == MA_NT_N && a[1] == MA_NT_N && a[2] == MA_NT_N) << i << " " << j;
      ASSERT_EQ(t->seq[i][j], MA_AA_X);
      ASSERT_EQ(i, row);
      masked_at.push_back(j);
    }
  ASSERT_FALSE(masked_at.empty());
  EXPECT_LE(masked_at.front(), from);
  EXPECT_GE(masked_at.back(), to - 1);
}

TEST(AlignFilter, AlignmentsOfTwoAreNeverMasked) {
  std::string seq0 = std::string(4, 'A') + std::string(16, 'W') + std::string(20, 'A');
  AlignPtr ma = load_text(fasta({seq0, std::string(40, 'A')}), 0, 0);
  ma_mask_lss(ma.get(), nullptr);
  EXPECT_EQ(row_text(ma.get(), 0), seq0);
}

}  // namespace
