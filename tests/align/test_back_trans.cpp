// tests/align/test_back_trans.cpp: protein-to-DNA alignment with frameshifts, codon rows, and
// back-translation of whole alignments, small and real.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "align/back_trans.h"
#include "align_util.h"
#include "common/capture.h"

namespace {

struct RowCase {
  const char *what;
  const char *row;
  const char *nt;
  const char *codons;
  int identity;
  uint32_t flags;
  std::vector<AlnStepKind> kinds;  // path in alignment order; empty: not checked
};

const RowCase kRows[] = {
    {"gap column", "M-K", "ATGAAA", "ATG---AAA", 100, 0, {ALN_MATCH, ALN_MATCH}},
    {"exact", "MKWV", "ATGAAATGGGTT", "ATGAAATGGGTT", 100, 0, {}},
    {"inserted codon before the last residue ends the local alignment", "MKWV", "ATGAAATGGCCCGTT",
     "ATGAAATGGXXX", 75, BT_EARLY_END, {}},
    {"one extra base", "MKWWHWWC", "ATGAAATGGTGGACATTGGTGGTGC", "ATGAAATGGTGGCATTGGTGGTGC", 89, BT_FRAMESHIFT,
     {ALN_MATCH, ALN_MATCH, ALN_MATCH, ALN_MATCH, ALN_SHIFT1, ALN_MATCH, ALN_MATCH, ALN_MATCH, ALN_MATCH}},
    {"extra codon dropped", "MKWWWWC", "ATGAAATGGTGGCCCTGGTGGTGC", "ATGAAATGGTGGTGGTGGTGC", 88, BT_NO_RESIDUE,
     {ALN_MATCH, ALN_MATCH, ALN_MATCH, ALN_MATCH, ALN_CODON, ALN_MATCH, ALN_MATCH, ALN_MATCH}},
    {"missing codon", "MKWWHWWC", "ATGAAATGGTGGTGGTGGTGC", "ATGAAATGGTGGXXXTGGTGGTGC", 88, BT_NO_CODON,
     {ALN_MATCH, ALN_MATCH, ALN_MATCH, ALN_MATCH, ALN_RESIDUE, ALN_MATCH, ALN_MATCH, ALN_MATCH}},
    {"stop column", "MK*W", "ATGAAATGG", "ATGAAA***TGG", 100, 0, {}},
    {"first residue without codon", "FMKWV", "ATGAAATGGGTT", "XXXATGAAATGGGTT", 80, BT_LATE_START, {}},
    {"letters kept as written, gaps in the DNA ignored", "MK", "at-g.aaa\n", "atgaaa", 100, 0, {}},
    {"unknown bases match an X residue", "MXW", "ATGNNNTGG", "ATGNNNTGG", 100, 0, {}},
    {"no coding at all", "WWW", "CCCCCCCCC", "XXXXXXXXX", 0, BT_LATE_START | BT_EARLY_END, {ALN_START}},
    {"empty DNA", "MK", "", "XXXXXX", 0, BT_LATE_START | BT_EARLY_END, {ALN_START}},
    {"all-gap row", "---", "ATG", "---------", 0, BT_LATE_START, {ALN_START}},
};

TEST(BackTransRow, CodonRowsFlagsAndIdentity) {
  for (const RowCase &c : kRows) {
    SCOPED_TRACE(c.what);
    std::string codons;
    uint32_t rep = ma_codon_row(c.row, c.nt, &codons);
    EXPECT_EQ(codons, c.codons);
    EXPECT_EQ(static_cast<int>(rep & 0xff), c.identity);
    EXPECT_EQ(rep & 0xff00, c.flags);
    if (c.kinds.empty()) continue;
    std::vector<uint8_t> aa, nt;
    for (const char *p = c.row; *p; ++p)
      if (std::isalpha(static_cast<unsigned char>(*p))) aa.push_back(ma_aa_table[static_cast<unsigned char>(*p)]);
    for (const char *p = c.nt; *p; ++p)
      if (std::isalpha(static_cast<unsigned char>(*p))) nt.push_back(ma_nt_table[static_cast<unsigned char>(*p)]);
    std::vector<AlnStep> path;
    int n = aln_nt2aa(nt.data(), static_cast<int>(nt.size()), aa.data(), static_cast<int>(aa.size()),
                      &aln_param_nt2aa, &path);
    ASSERT_EQ(n, static_cast<int>(path.size()));
    std::vector<AlnStepKind> kinds;
    for (const AlnStep &s : path) kinds.push_back(s.kind);
    EXPECT_EQ(kinds, c.kinds);
  }
}

TEST(BackTransRow, PathPositionsWalkBothSequences) {
  // MKWWHWWC against one extra base: matches end at nucleotides 3, 6, 9, 12; the shift skips 13.
  const char *nt = "ATGAAATGGTGGACATTGGTGGTGC";
  std::vector<uint8_t> n, a;
  for (const char *p = nt; *p; ++p) n.push_back(ma_nt_table[static_cast<unsigned char>(*p)]);
  for (const char *p = "MKWWHWWC"; *p; ++p) a.push_back(ma_aa_table[static_cast<unsigned char>(*p)]);
  std::vector<AlnStep> path;
  aln_nt2aa(n.data(), static_cast<int>(n.size()), a.data(), static_cast<int>(a.size()), &aln_param_nt2aa, &path);
  std::vector<std::pair<int, int>> ij;
  for (const AlnStep &s : path) ij.push_back({s.i, s.j});
  std::vector<std::pair<int, int>> want = {{1, 3}, {2, 6}, {3, 9}, {4, 12}, {4, 13}, {5, 16}, {6, 19}, {7, 22}, {8, 25}};
  EXPECT_EQ(ij, want);
}

AlignPtr back_translate(const std::string &aa_fasta, const std::string &nt_fasta, float t, std::string *diag) {
  AlignPtr aa = load_text(aa_fasta, 0, 0);
  FilePtr nt = text_stream(nt_fasta);
  DiagCapture cap;
  AlignPtr r(ma_back_trans(aa.get(), nt.get(), t));
  *diag = cap.text();
  return r;
}

TEST(BackTrans, AcceptsRejectsAndReports) {
  struct Case {
    const char *what;
    std::string aa, nt;
    float threshold;
    std::vector<std::pair<std::string, std::string>> out;  // name, residues
    std::string diag;
  } cases[] = {
      {"89% is rejected at 0.9", ">s\nMKWWHWWC\n", ">s\nATGAAATGGTGGACATTGGTGGTGC\n", 0.9f, {},
       "<ma_back_trans_core> poor nt2aa alignment for s (89% < 90%)\n"},
      {"89% passes at 0.85 with the frameshift flaw", ">s\nMKWWHWWC\n", ">s\nATGAAATGGTGGACATTGGTGGTGC\n", 0.85f,
       {{"s", "ATGAAATGGTGGCATTGGTGGTGC"}}, "<ma_back_trans_core> flaw code 400 for sequence s\n"},
      {"90% is accepted at 0.9", ">s\nFMKWVMKWVM\n", ">s\nATGAAATGGGTTATGAAATGGGTTATG\n", 0.9f,
       {{"s", "NNNATGAAATGGGTTATGAAATGGGTTATG"}}, "<ma_back_trans_core> flaw code 800 for sequence s\n"},
      {"missing sequence, order kept", ">a\nMK--\n>gone\nMK-W\n>b\nM-KW\n",
       ">b\nATGAAATGG\n>a\nATGAAA\n", 0.9f, {{"a", "ATGAAA------"}, {"b", "ATG---AAATGG"}},
       "<ma_back_trans_core> fail to find sequence gone\n"},
      {"a later DNA record replaces an earlier one", ">a\nMK\n", ">a\nCCCCCC\n>a\nATGAAA\n", 0.9f,
       {{"a", "ATGAAA"}}, ""},
      {"nothing accepted", ">a\nWW\n", ">a\nCCCCCC\n", 0.9f, {}, "<ma_back_trans_core> poor nt2aa alignment for a (0% < 90%)\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string diag;
    AlignPtr r = back_translate(c.aa, c.nt, c.threshold, &diag);
    ASSERT_TRUE(r);
    EXPECT_EQ(diag, c.diag);
    EXPECT_EQ(r->is_nucl, 1);
    ASSERT_EQ(r->n, static_cast<int>(c.out.size()));
    for (int i = 0; i < r->n; ++i) {
      EXPECT_EQ(r->name[i], c.out[static_cast<size_t>(i)].first);
      EXPECT_EQ(r->len, static_cast<int>(c.out[static_cast<size_t>(i)].second.size()));
      EXPECT_EQ(row_text(r.get(), i), c.out[static_cast<size_t>(i)].second);
    }
  }
}

TEST(BackTrans, KeepsGeneAndCommentAndLeavesTheProteinAlone) {
  AlignPtr aa = load_text(">a GENE1 kinase domain\nM-K\n>b\nMK-\n", 0, 0);
  std::string before = ma_fasta_text(aa.get());
  FilePtr nt = text_stream(">a\natgaaa\n>b\nATGAAA\n");
  AlignPtr r(ma_back_trans(aa.get(), nt.get(), 0.9f));
  ASSERT_EQ(r->n, 2);
  EXPECT_STREQ(r->gene[0], "GENE1");
  EXPECT_STREQ(r->comment[0], "GENE1 kinase domain");
  EXPECT_EQ(r->gene[1], nullptr);
  EXPECT_EQ(row_text(r.get(), 0), "ATG---AAA");
  EXPECT_EQ(row_text(r.get(), 1), "ATGAAA---");
  EXPECT_EQ(ma_fasta_text(aa.get()), before);
}

// Real coding sequences of 17 mammals: the codon alignment translates back to the protein
// alignment column for column, from the FASTA and from the CLUSTAL W copy alike.
TEST(BackTrans, RealRem2CodonAlignmentTranslatesToTheProteins) {
  std::string cds = read_data("align/rem2_17mammals_cds.fasta");
  ASSERT_FALSE(cds.empty());
  for (const char *file : {"align/rem2_17mammals_protein.fasta", "align/rem2_17mammals_protein.aln"}) {
    SCOPED_TRACE(file);
    AlignPtr aa = load_text(read_data(file), 0, -1);
    ASSERT_TRUE(aa);
    ASSERT_EQ(aa->n, 17);
    FilePtr nt = text_stream(cds);
    DiagCapture diag;
    AlignPtr codon(ma_back_trans(aa.get(), nt.get(), 0.9f));
    EXPECT_EQ(diag.text(), "");
    ASSERT_EQ(codon->n, aa->n);
    ASSERT_EQ(codon->len, 3 * aa->len);
    AlignPtr back(ma_trans_align(codon.get(), 1));
    ASSERT_TRUE(back);
    for (int i = 0; i < aa->n; ++i) {
      EXPECT_STREQ(codon->name[i], aa->name[i]);
      EXPECT_EQ(row_text(back.get(), i), row_text(aa.get(), i)) << aa->name[i];
    }
  }
}

}  // namespace

namespace {

// A fixed linear congruential generator: every run draws the same cases.
struct Lcg {
  uint32_t state;
  uint32_t operator()(uint32_t n) {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) % n;
  }
};

void expect_same_path(const std::vector<AlnStep> &got, const std::vector<AlnStep> &want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t k = 0; k < want.size(); ++k) {
    EXPECT_EQ(got[k].kind, want[k].kind) << "step " << k;
    EXPECT_EQ(got[k].i, want[k].i) << "step " << k;
    EXPECT_EQ(got[k].j, want[k].j) << "step " << k;
  }
}

}  // namespace

namespace {

// Coding sequences with the defects real data have: substitutions, lost and extra bases,
// extra codons, unknown bases; and unrelated pairs. The fast alignment must find exactly the
// path of the plain recurrence, tie-breaking included.
TEST(BackTransRow, FastAlignmentAgreesWithThePlainRecurrence) {
  Lcg rnd{12345};
  for (int trial = 0; trial < 3000; ++trial) {
    SCOPED_TRACE(trial);
    int m = 1 + static_cast<int>(rnd(40));
    std::vector<uint8_t> aa, nt;
    bool related = rnd(4) != 0;
    for (int i = 0; i < m; ++i) {
      aa.push_back(static_cast<uint8_t>(rnd(10) == 0 ? rnd(22) : rnd(20)));
      if (!related) continue;
      int codon = static_cast<int>(rnd(64));
      for (int k = 0; k < 200; ++k) {  // a codon for the residue, when one exists
        if (ma_codon_to_aa[codon] == aa.back()) break;
        codon = static_cast<int>(rnd(64));
      }
      for (int p = 0; p < 3; ++p) nt.push_back(static_cast<uint8_t>(codon >> (4 - 2 * p) & 3));
      switch (rnd(12)) {
        case 0: nt.pop_back(); break;                                       // lost base
        case 1: nt.push_back(static_cast<uint8_t>(rnd(4))); break;          // extra base
        case 2: for (int p = 0; p < 3; ++p) nt.push_back(static_cast<uint8_t>(rnd(4))); break;
        case 3: nt.back() = static_cast<uint8_t>(rnd(5)); break;            // substitution or N
        case 4: nt.resize(nt.size() - 3); break;                            // lost codon
        default: break;
      }
    }
    if (!related)
      for (int k = static_cast<int>(rnd(120)); k > 0; --k) nt.push_back(static_cast<uint8_t>(rnd(5)));
    std::vector<AlnStep> fast, plain;
    int nf = aln_nt2aa(nt.data(), static_cast<int>(nt.size()), aa.data(), m, &aln_param_nt2aa, &fast);
    int np = aln_nt2aa_plain(nt.data(), static_cast<int>(nt.size()), aa.data(), m, &aln_param_nt2aa, &plain);
    ASSERT_EQ(nf, np);
    expect_same_path(fast, plain);
    if (HasFailure()) return;  // one trial's report is enough
  }
}

}  // namespace

namespace {

// Many pairs of mixed sizes aligned together give each pair the path it gets alone, in batches
// of every fill (one pair, a partial batch, several batches) and with empty proteins or DNA.
// A random protein of len residues and a coding sequence for it with a few frameshifts, stray
// bases and extra codons.
void mutated_pair(Lcg &rnd, int len, std::vector<uint8_t> *a, std::vector<uint8_t> *d) {
  for (int i = 0; i < len; ++i) {
    a->push_back(static_cast<uint8_t>(rnd(20)));
    int codon = static_cast<int>(rnd(64));
    for (int k = 0; k < 200 && ma_codon_to_aa[codon] != a->back(); ++k) codon = static_cast<int>(rnd(64));
    for (int p = 0; p < 3; ++p) d->push_back(static_cast<uint8_t>(codon >> (4 - 2 * p) & 3));
    if (rnd(10) == 0) d->push_back(static_cast<uint8_t>(rnd(5)));
    if (rnd(10) == 0) d->pop_back();
    if (rnd(15) == 0) d->insert(d->end(), {2, 2, 2});
  }
}

// aln_nt2aa_many on the pairs against the plain recurrence one pair at a time.
void expect_batch_agrees(const std::vector<std::vector<uint8_t>> &aa, const std::vector<std::vector<uint8_t>> &nt) {
  const size_t n = aa.size();
  std::vector<const uint8_t *> aap, ntp;
  std::vector<int> m, L;
  for (size_t s = 0; s < n; ++s) {
    aap.push_back(aa[s].data()), ntp.push_back(nt[s].data());
    m.push_back(static_cast<int>(aa[s].size())), L.push_back(static_cast<int>(nt[s].size()));
  }
  std::vector<std::vector<AlnStep>> many(n);
  aln_nt2aa_many(static_cast<int>(n), ntp.data(), L.data(), aap.data(), m.data(), &aln_param_nt2aa, many.data());
  for (size_t s = 0; s < n; ++s) {
    SCOPED_TRACE(s);
    std::vector<AlnStep> one;
    aln_nt2aa_plain(ntp[s], L[s], aap[s], m[s], &aln_param_nt2aa, &one);
    expect_same_path(many[s], one);
  }
}

TEST(BackTransRow, BatchedAlignmentsAgreeWithOneAtATime) {
  Lcg rnd{777};
  for (int n : {1, 2, 7, 8, 9, 23}) {
    SCOPED_TRACE(n);
    std::vector<std::vector<uint8_t>> aa(static_cast<size_t>(n)), nt(static_cast<size_t>(n));
    for (int s = 0; s < n; ++s) {
      mutated_pair(rnd, static_cast<int>(rnd(60)), &aa[static_cast<size_t>(s)], &nt[static_cast<size_t>(s)]);
      if (rnd(8) == 0) nt[static_cast<size_t>(s)].clear();
    }
    expect_batch_agrees(aa, nt);
  }
}

// A batch's tables are as large as its largest pair: with two long proteins among short ones,
// the sixteen lanes' origins would pass the batch's memory budget, so they are recomputed block
// by block of rows while the paths are followed; paths cross many blocks, end in different ones,
// or find nothing at all.
TEST(BackTransRow, LongProteinsInABatchKeepTheirPaths) {
  Lcg rnd{4242};
  std::vector<std::vector<uint8_t>> aa(14), nt(14);
  for (size_t s = 0; s < aa.size(); ++s) mutated_pair(rnd, s < 2 ? 1200 : 40 + 7 * static_cast<int>(s), &aa[s], &nt[s]);
  aa[13].assign(30, 17);   // W against AAA codons (K): nothing scores above 0
  nt[13].assign(90, MA_NT_A);
  expect_batch_agrees(aa, nt);
}

}  // namespace

namespace {

// A batch holding one protein whose score passes the 16-bit range (3000 W, 11 each) still finds
// its full-length path, beside short pairs.
TEST(BackTransRow, HighScoringBatchKeepsExactScores) {
  const int n = 12, long_m = 3000;
  std::vector<std::vector<uint8_t>> aa(n), nt(n);
  for (int s = 0; s < n; ++s) {
    int m = s == 5 ? long_m : 30 + s;
    for (int i = 0; i < m; ++i) {
      aa[static_cast<size_t>(s)].push_back(17);                           // W
      nt[static_cast<size_t>(s)].insert(nt[static_cast<size_t>(s)].end(), {3, 1, 1});  // TGG
    }
  }
  std::vector<const uint8_t *> aap, ntp;
  std::vector<int> m, L;
  for (int s = 0; s < n; ++s) {
    aap.push_back(aa[static_cast<size_t>(s)].data()), ntp.push_back(nt[static_cast<size_t>(s)].data());
    m.push_back(static_cast<int>(aa[static_cast<size_t>(s)].size()));
    L.push_back(static_cast<int>(nt[static_cast<size_t>(s)].size()));
  }
  std::vector<std::vector<AlnStep>> paths(n);
  aln_nt2aa_many(n, ntp.data(), L.data(), aap.data(), m.data(), &aln_param_nt2aa, paths.data());
  for (int s = 0; s < n; ++s) {
    SCOPED_TRACE(s);
    const std::vector<AlnStep> &p = paths[static_cast<size_t>(s)];
    ASSERT_EQ(static_cast<int>(p.size()), m[static_cast<size_t>(s)]);
    EXPECT_EQ(p.front().i, 1);
    EXPECT_EQ(p.back().i, m[static_cast<size_t>(s)]);
    EXPECT_EQ(p.back().j, L[static_cast<size_t>(s)]);
    for (const AlnStep &st : p) ASSERT_EQ(st.kind, ALN_MATCH);
  }
}

}  // namespace
