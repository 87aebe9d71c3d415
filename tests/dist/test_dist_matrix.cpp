// tests/dist/test_dist_matrix.cpp: mismatch, Kimura, JTT and Nei-Gojobori distances, the fill
// rules for incomparable pairs, and column resampling.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "align/align_util.h"
#include "common/capture.h"
#include "common/qrand.h"
#include "dist/dist_internal.h"
#include "dist/dist_matrix.h"

namespace {

AlignPtr protein(const std::string &fasta) { return load_text(fasta, 0, 0); }

// Two sequences of n residues: the first all A, the second differing in the first d columns.
std::string pair_with_mismatches(int n, int d) {
  return ">x\n" + std::string(n, 'A') + "\n>y\n" + std::string(d, 'W') + std::string(n - d, 'A') + "\n";
}

float dist_of(const SeqAlign *ma, int type, int i = 1, int j = 0) {
  DistMatrixPtr m(ma_new_dist(ma));
  DistContext *c = ma_new_dist_context(type);
  ma_cal_dist(m.get(), ma, 0, c);
  ma_free_dist_context(c);
  return m->dist[i * m->n + j];
}

void expect_complete(const DistMatrix *m) {
  for (int i = 0; i < m->n; ++i) {
    EXPECT_EQ(m->dist[i * m->n + i], 0.0f) << "diagonal " << i;
    for (int j = 0; j < i; ++j) EXPECT_EQ(m->dist[i * m->n + j], m->dist[j * m->n + i]) << i << "," << j;
  }
}

struct Codon {
  AlignPtr nt, codon;
};
Codon codon_alignment(const std::string &fasta) {
  Codon c;
  c.nt = load_text(fasta, 1, 0);
  c.codon.reset(ma_trans_align(c.nt.get(), 0));
  return c;
}

}  // namespace

TEST(DistTypes, NamesAndCodes) {
  const char *names[] = {"mm", "kimura", "jtt", "dn", "ds", "dm", "ntmm"};
  for (int t = 1; t <= 7; ++t) {
    EXPECT_EQ(ma_dist_type_from_name(names[t - 1]), t);
    EXPECT_STREQ(ma_dist_type_name(t), names[t - 1]);
  }
  EXPECT_EQ(ma_dist_type_from_name("JTT"), 0);
  EXPECT_EQ(ma_dist_type_from_name(nullptr), 0);
  EXPECT_EQ(ma_dist_type_name(8), nullptr);
}

struct MismatchCase {
  const char *what;
  std::string fasta;
  int type;
  double want;
  double tol;       // float storage of the result
  int stop_at = -1;  // column of the first sequence set to a stop (FASTA text cannot carry one)
};

TEST(DistMismatch, ProportionsAndKimura) {
  const MismatchCase cases[] = {
      {"one of four differs", ">a\nACDE\n>b\nACDF\n", MA_DIST_MM, 0.25, 1e-7},
      {"Kimura closed form", ">a\nACDE\n>b\nACDF\n", MA_DIST_KIMURA, -std::log(1 - 0.25 - 0.0125), 1e-6},
      {"Kimura of 0.25 as published", ">a\nACDE\n>b\nACDF\n", MA_DIST_KIMURA, 0.30449, 1e-5},
      {"gap, X and stop columns are left out", ">a\nAC-XDEAW\n>b\nACDDDFWW\n", MA_DIST_MM, 1.0 / 5, 1e-7, 6},
      {"identical", ">a\nACDE\n>b\nACDE\n", MA_DIST_KIMURA, 0, 0},
      {"just below the table", pair_with_mismatches(100, 74), MA_DIST_KIMURA, -std::log(1 - 0.74 - 0.2 * 0.74 * 0.74),
       1e-6},
      {"table entry 0 at 0.75", pair_with_mismatches(100, 75), MA_DIST_KIMURA, 1.95, 1e-6},
      {"table entry 50 at 0.80", pair_with_mismatches(100, 80), MA_DIST_KIMURA, 2.46, 1e-6},
      {"table entry 180 at 0.93", pair_with_mismatches(100, 93), MA_DIST_KIMURA, 9.88, 1e-6},
      {"capped above 0.93", pair_with_mismatches(100, 95), MA_DIST_KIMURA, 10, 0},
      {"the cap is not applied without Kimura", pair_with_mismatches(100, 95), MA_DIST_MM, 0.95, 1e-7},
  };
  for (const MismatchCase &c : cases) {
    SCOPED_TRACE(c.what);
    AlignPtr ma = protein(c.fasta);
    ASSERT_EQ(ma->n, 2);
    if (c.stop_at >= 0) ma->seq[0][c.stop_at] = MA_AA_STOP;
    DistMatrixPtr m(ma_new_dist(ma.get()));
    DistContext *ctx = ma_new_dist_context(c.type);
    ma_cal_dist(m.get(), ma.get(), 0, ctx);
    ma_free_dist_context(ctx);
    EXPECT_NEAR(m->dist[1 * 2 + 0], c.want, c.tol);
    EXPECT_FALSE(std::signbit(m->dist[1 * 2 + 0]));  // no -0 for identical sequences
    expect_complete(m.get());
  }
}

TEST(DistMismatch, NucleotidesOfACodonAlignment) {
  // ntmm reads the codon alignment's source, so one changed base of three is 1/3, not 1/1.
  Codon c = codon_alignment(">a\nAAA\n>b\nAAG\n");
  ASSERT_TRUE(c.codon);
  EXPECT_NEAR(dist_of(c.codon.get(), MA_DIST_NTMM), 1.0 / 3, 1e-7);
  // Kimura's correction is for proteins only: on nucleotides it is the plain proportion.
  DistMatrixPtr m(ma_new_dist(c.codon.get()));
  ma_mismatch_dist(m.get(), c.codon.get(), 0, 1, nullptr);
  EXPECT_NEAR(m->dist[2], 1.0 / 3, 1e-7);
  // N and gaps in the nucleotides are left out.
  Codon g = codon_alignment(">a\nAANTTT---\n>b\nAAGTTCAAA\n");
  ASSERT_TRUE(g.codon);
  EXPECT_NEAR(dist_of(g.codon.get(), MA_DIST_NTMM), 1.0 / 5, 1e-7);
}

TEST(DistMismatch, PairsWithoutComparableColumns) {
  struct FillCase {
    const char *what, *fasta;
    std::vector<float> want;  // row-major
  };
  const FillCase cases[] = {
      {"twice the largest", ">a\nAAAA\n>b\nAAAW\n>c\n----\n", {0, 0.25f, 0.5f, 0.25f, 0, 0.5f, 0.5f, 0.5f, 0}},
      {"none comparable", ">a\nAA--\n>b\n--AA\n", {0, -2, -2, 0}},
      {"only the gap-free columns count", ">a\nA-A-\n>b\n-W-W\n>c\nAWAA\n", {0, 1, 0, 1, 0, 0.5f, 0, 0.5f, 0}},
  };
  for (const FillCase &c : cases) {
    SCOPED_TRACE(c.what);
    AlignPtr ma = protein(c.fasta);
    DistMatrixPtr m(ma_new_dist(ma.get()));
    ma_mismatch_dist(m.get(), ma.get(), 0, 0, nullptr);
    std::vector<float> got(m->dist, m->dist + m->n * m->n);
    EXPECT_EQ(got, c.want);
  }
}

TEST(DistMismatch, GivenColumnsLeaveTheMatrixUnfinished) {
  AlignPtr ma = protein(">a\nAC\n>b\nAW\n>c\n--\n");
  DistMatrixPtr m(ma_new_dist(ma.get()));
  const int columns[] = {1, 1};  // column 1 twice
  ma_mismatch_dist(m.get(), ma.get(), 0, 0, columns);
  std::vector<float> got(m->dist, m->dist + 9);
  EXPECT_EQ(got, (std::vector<float>{-1, 1, -1, 1, -1, -1, -1, -1, -1}));
}

TEST(DistResample, ColumnListsAreSeededDrawsWithinRange) {
  const int len = 50;
  std::vector<int> plain(len), a(len), b(len), c(len);
  ma_column_index(len, 0, plain.data());
  for (int i = 0; i < len; ++i) EXPECT_EQ(plain[i], i);
  qn_srand(7);
  ma_column_index(len, 1, a.data());
  ma_column_index(len, 1, c.data());
  qn_srand(7);
  ma_column_index(len, 1, b.data());
  EXPECT_EQ(a, b);      // the same seed repeats the draw
  EXPECT_NE(a, c);      // successive replicates differ
  EXPECT_NE(a, plain);  // and differ from the original columns
  std::vector<bool> seen(len);
  for (int k : a) {
    ASSERT_GE(k, 0);
    ASSERT_LT(k, len);
    seen[k] = true;
  }
  // Drawing with replacement leaves about a third of the columns out; the whole range is reached.
  int distinct = static_cast<int>(std::count(seen.begin(), seen.end(), true));
  EXPECT_LT(distinct, len);
  EXPECT_GT(distinct, len / 3);
}

TEST(DistResample, ResampledMatrixIsTheMatrixOfTheDrawnColumns) {
  const std::string fasta = ">a\nACDEFGHIKLMNPQRSTVWY\n>b\nACDEFGHIKLANPQRSWVWA\n>c\nWCDEF-HIKLMNPXRSTVWY\n>d\nAAAAFGHIKAMNPQRSTVWY\n";
  AlignPtr ma = protein(fasta);
  for (int type : {MA_DIST_MM, MA_DIST_KIMURA, MA_DIST_JTT}) {
    SCOPED_TRACE(type);
    qn_srand(12345);
    std::vector<int> cols(static_cast<size_t>(ma->len));
    ma_column_index(ma->len, 1, cols.data());
    // The alignment made of the drawn columns, computed without resampling.
    std::string drawn;
    for (int i = 0; i < ma->n; ++i) {
      drawn += ">" + std::string(ma->name[i]) + "\n";
      std::string row = row_text(ma.get(), i);
      for (int k : cols) drawn += row[k];
      drawn += "\n";
    }
    AlignPtr re = protein(drawn);
    DistMatrixPtr want(ma_new_dist(re.get())), got(ma_new_dist(ma.get()));
    DistContext *c = ma_new_dist_context(type);
    ma_cal_dist(want.get(), re.get(), 0, c);
    qn_srand(12345);
    ma_cal_dist(got.get(), ma.get(), 1, c);
    ma_free_dist_context(c);
    for (int k = 0; k < ma->n * ma->n; ++k) EXPECT_FLOAT_EQ(got->dist[k], want->dist[k]) << k;
  }
}

TEST(DistJtt, AgreesWithProtdist) {
  // PHYLIP 3.697 protdist, JTT (its default model):
  //   printf 'Y\n' | /usr/lib/phylip/bin/protdist   on the same 8 x 280 alignment in PHYLIP format.
  // protdist 3.697 uses a later decomposition of JTT (Tillier & Spencer) with its own scaling; its
  // distances are a steady 0.27-0.28% below those of the older per-PAM table used here, so the
  // agreement asked for is 0.5%, which a wrong time scale, search bracket or column set would break.
  const double protdist[8][8] = {
      {0.000000, 0.086133, 0.086239, 0.062838, 0.074583, 0.179939, 0.181862, 0.234766},
      {0.086133, 0.000000, 0.025411, 0.094009, 0.107220, 0.216189, 0.239654, 0.264446},
      {0.086239, 0.025411, 0.000000, 0.089684, 0.098816, 0.220864, 0.220732, 0.248757},
      {0.062838, 0.094009, 0.089684, 0.000000, 0.059138, 0.172647, 0.195153, 0.251994},
      {0.074583, 0.107220, 0.098816, 0.059138, 0.000000, 0.195598, 0.196271, 0.250536},
      {0.179939, 0.216189, 0.220864, 0.172647, 0.195598, 0.000000, 0.312430, 0.358120},
      {0.181862, 0.239654, 0.220732, 0.195153, 0.196271, 0.312430, 0.000000, 0.236110},
      {0.234766, 0.264446, 0.248757, 0.251994, 0.250536, 0.358120, 0.236110, 0.000000}};
  AlignPtr ma = protein(read_data("dist/rem2_8x280_protein.fasta"));
  ASSERT_EQ(ma->n, 8);
  ASSERT_EQ(ma->len, 280);
  DistMatrixPtr m(ma_new_dist(ma.get()));
  DistContext *c = ma_new_dist_context(MA_DIST_JTT);
  EXPECT_DOUBLE_EQ(c->time_scale, 0.01);
  ma_cal_dist(m.get(), ma.get(), 0, c);
  ma_free_dist_context(c);
  expect_complete(m.get());
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < i; ++j) EXPECT_NEAR(m->dist[i * 8 + j] / protdist[i][j], 1.0027, 0.0025) << i << "," << j;
}

TEST(DistJtt, EdgeCases) {
  DistContext *c = ma_new_dist_context(MA_DIST_JTT);
  {
    SCOPED_TRACE("identical sequences: the search starts at the Kimura distance 0 and stays there");
    AlignPtr ma = protein(">a\nACDEFGHIKLMNPQRSTVWY\n>b\nACDEFGHIKLMNPQRSTVWY\n");
    DistMatrixPtr m(ma_new_dist(ma.get()));
    ma_jtt_dist(m.get(), ma.get(), 0, c);
    EXPECT_EQ(m->dist[2], 0.0f);
    EXPECT_FALSE(std::signbit(m->dist[2]));  // printed as 0.000000, not -0.000000
  }
  {
    SCOPED_TRACE("more differences, larger distance, and above the Kimura start when far apart");
    float last = 0;
    for (int d : {2, 5, 10, 15}) {
      AlignPtr ma = protein(">a\nACDEFGHIKLMNPQRSTVWY\n>b\n" + std::string("WYVTSRQPNMLKIHGFEDCA").substr(0, d) +
                            std::string("ACDEFGHIKLMNPQRSTVWY").substr(d) + "\n");
      DistMatrixPtr m(ma_new_dist(ma.get()));
      ma_jtt_dist(m.get(), ma.get(), 0, c);
      EXPECT_GT(m->dist[2], last) << d;
      last = m->dist[2];
    }
  }
  {
    SCOPED_TRACE("no comparable column anywhere: -20 x time scale");
    AlignPtr ma = protein(">a\nAA--\n>b\n--AA\n>c\nXXXX\n");
    DistMatrixPtr m(ma_new_dist(ma.get()));
    ma_jtt_dist(m.get(), ma.get(), 0, c);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) EXPECT_FLOAT_EQ(m->dist[i * 3 + j], i == j ? 0.0f : -0.2f);
  }
  {
    SCOPED_TRACE("an incomparable pair gets twice the largest distance");
    AlignPtr ma = protein(">a\nACDEFGHIKL----------\n>b\nACDEFGHIKW----------\n>c\n----------MNPQRSTVWY\n");
    DistMatrixPtr m(ma_new_dist(ma.get()));
    ma_jtt_dist(m.get(), ma.get(), 0, c);
    EXPECT_GT(m->dist[1 * 3 + 0], 0);
    EXPECT_FLOAT_EQ(m->dist[2 * 3 + 0], 2 * m->dist[1 * 3 + 0]);
    EXPECT_FLOAT_EQ(m->dist[2 * 3 + 1], 2 * m->dist[1 * 3 + 0]);
  }
  ma_free_dist_context(c);
}

namespace {

// Protein families for the JTT forms to agree on. evolve: sequences down a random tree, each
// branch replacing a residue with chance 0.02 ... 0.02 + spread, a gapped stretch in one sequence
// of four and a few X; unrelated: every residue drawn afresh, so the searches run to the top of
// the bracket.
std::string jtt_family(unsigned seed, int n, int len, double spread, bool unrelated) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0, 1);
  const char *letters = "ARNDCQEGHILKMFPSTWYV";
  std::vector<std::string> pool(1, std::string(static_cast<size_t>(len), 'A'));
  for (char &c : pool[0]) c = letters[rng() % 20];
  while (static_cast<int>(pool.size()) < n) {
    std::string child = pool[rng() % pool.size()];
    double p = unrelated ? 1.0 : 0.02 + spread * u(rng);
    for (char &c : child)
      if (u(rng) < p) c = letters[rng() % 20];
    pool.push_back(child);
  }
  std::string fasta;
  for (int i = 0; i < n; ++i) {
    std::string &s = pool[static_cast<size_t>(i)];
    if (!unrelated && i % 4 == 1) {
      size_t at = rng() % static_cast<unsigned>(len), span = 1 + rng() % static_cast<unsigned>(len / 3);
      for (size_t k = at; k < at + span && k < s.size(); ++k) s[k] = '-';
    }
    if (!unrelated && i % 7 == 3) s[rng() % s.size()] = 'X';
    fasta += ">s" + std::to_string(i) + "\n" + s + "\n";
  }
  return fasta;
}

std::string bits_of(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%a", v);
  return buf;
}

}  // namespace

TEST(DistJtt, BatchedSearchGivesThePlainMatrixBitForBit) {
  // The batched search reorders the work of many pairs, not the arithmetic of any: every entry
  // must have the bits of the plain search, with 16- and (where the processor has them) 32-byte
  // vectors, on the original columns and on resampled ones.
  std::string family = jtt_family(5, 23, 300, 0.4, false);
  // An all-gap sequence (pairs with nothing to compare, filled afterwards) and a repeated one
  // (Kimura start 0).
  family += ">gaps\n" + std::string(300, '-') + "\n>again\n" + family.substr(family.find('\n') + 1, 300) + "\n";
  struct Case {
    const char *what;
    std::string fasta;
  };
  const Case cases[] = {
      {"rem2 8 x 280", read_data("dist/rem2_8x280_protein.fasta")},
      {"rem2 17 x 367 with gaps", read_data("align/rem2_17mammals_protein.fasta")},
      {"generated family with gaps, X, an empty and a repeated sequence", family},
      {"unrelated sequences", jtt_family(6, 9, 150, 0, true)},
      {"close sequences of 3000 columns", jtt_family(7, 6, 3000, 0.05, false)},
  };
  DistContext *c = ma_new_dist_context(MA_DIST_JTT);
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    AlignPtr ma = protein(k.fasta);
    ASSERT_GT(ma->n, 1);
    for (unsigned seed : {0u, 1u, 99u}) {  // 0: the original columns
      SCOPED_TRACE(seed);
      auto run = [&](int form) {
        DistMatrixPtr m(ma_new_dist(ma.get()));
        qn_srand(seed);
        if (form < 0)
          ma_jtt_dist_plain(m.get(), ma.get(), seed != 0, c);
        else
          ma_jtt_dist_batched(m.get(), ma.get(), seed != 0, c, form);
        return std::vector<float>(m->dist, m->dist + static_cast<size_t>(m->n) * m->n);
      };
      std::vector<float> plain = run(-1);
      EXPECT_GT(*std::max_element(plain.begin(), plain.end()), 0.0f);
      for (int wide : {0, 1}) {
        std::vector<float> batched = run(wide);
        for (size_t e = 0; e < plain.size(); ++e)
          ASSERT_EQ(bits_of(batched[e]), bits_of(plain[e])) << "wide " << wide << ", entry " << e;
      }
    }
  }
  ma_free_dist_context(c);
}

TEST(DistJtt, BatchedLikelihoodIsThePlainOneBitForBit) {
  // The matrix test above sees the searches only through single-precision results, which a
  // change in the last bit of a likelihood seldom reaches; here the likelihoods themselves, four
  // pairs at a time with a shorter batch at the end, from close to far beyond the search bracket.
  std::string family = jtt_family(5, 23, 300, 0.4, false) + ">gaps\n" + std::string(300, '-') + "\n";
  const std::string fastas[] = {read_data("align/rem2_17mammals_protein.fasta"), family,
                                jtt_family(6, 9, 150, 0, true)};
  const double points[] = {0, 1e-3, 0.37, 4.2, 25, 180, 900, 5000};  // PAM
  DistContext *c = ma_new_dist_context(MA_DIST_JTT);
  for (const std::string &fasta : fastas) {
    AlignPtr ma = protein(fasta);
    std::vector<int> index(static_cast<size_t>(ma->len));
    ma_column_index(ma->len, 0, index.data());
    ResidueRows rows = ma_residue_rows(ma.get(), index.data(), ma->len, 19);
    std::vector<int> pair;
    std::vector<double> x;
    for (int i = 1; i < ma->n; ++i)
      for (int j = 0; j < i; ++j) {
        int compared, differ;
        ma_count_pair(rows.row(i), rows.row(j), rows.stride, &compared, &differ);
        if (compared == 0) continue;
        pair.push_back(i), pair.push_back(j);
        x.push_back(points[(i * 3 + j) % 8]);
      }
    if (x.size() % 4 == 0) pair.resize(pair.size() - 2), x.pop_back();  // so that the last batch is short
    int n = static_cast<int>(x.size());
    std::vector<double> plain(x.size()), batched(x.size());
    ma_jtt_minus_log10_lk(c, rows, ma->len, pair.data(), x.data(), n, -1, plain.data());
    for (int wide : {0, 1}) {
      ma_jtt_minus_log10_lk(c, rows, ma->len, pair.data(), x.data(), n, wide, batched.data());
      for (int q = 0; q < n; ++q) {
        ASSERT_EQ(bits_of(batched[q]), bits_of(plain[q])) << "wide " << wide << ", pair " << pair[2 * q] << "," << pair[2 * q + 1]
                                << " at " << x[q] << " PAM";
      }
    }
  }
  ma_free_dist_context(c);
}

namespace {
int codon_code(const char *c) {
  return 16 * ma_nt_table[static_cast<uint8_t>(c[0])] + 4 * ma_nt_table[static_cast<uint8_t>(c[1])] +
         ma_nt_table[static_cast<uint8_t>(c[2])];
}
}  // namespace

TEST(DistNg86, Tables) {
  DiagCapture diag;
  ma_ng86_init();
  const NG86Tables *t = ma_ng86_tables();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(diag.text(), "");  // the standard code never leaves a pair without a stop-free path
  struct Sites {
    const char *codon;
    float s;
  };
  const Sites sites[] = {{"AGA", 0.83333f}, {"AAA", 0.33333f}, {"AAG", 0.33333f}, {"TGG", 0.0f},
                         {"CTG", 1.33333f}, {"GGG", 1.0f},     {"TAA", 0.0f},     {"TGA", 0.0f}};
  for (const Sites &s : sites) EXPECT_FLOAT_EQ(t->syn_sites[codon_code(s.codon)], s.s) << s.codon;
  struct Diff {
    const char *x, *y;
    float sd, nd;
  };
  const Diff diffs[] = {
      {"AAA", "AAG", 1, 0},      // one synonymous step
      {"AAA", "AAC", 0, 1},      // K -> N
      {"CCC", "CAA", 0.5f, 1.5f},  // via CAC (H): 0 + 2; via CCA (P): 1 + 1
      {"TTA", "CGA", 1, 1},      // the order through TGA (stop) is left out: only via CTA (L)
      {"AAA", "AAA", 0, 0},
      {"AAA", "TAA", 0, 0},      // a stop codon takes no part
  };
  for (const Diff &d : diffs) {
    SCOPED_TRACE(std::string(d.x) + " " + d.y);
    int x = codon_code(d.x), y = codon_code(d.y);
    EXPECT_FLOAT_EQ(t->sd[x * 64 + y], d.sd);
    EXPECT_FLOAT_EQ(t->nd[x * 64 + y], d.nd);
    EXPECT_FLOAT_EQ(t->sd[y * 64 + x], d.sd);
  }
  // Every path has one step per differing position.
  for (int x = 0; x < 64; ++x)
    for (int y = 0; y < 64; ++y) {
      if (x == y || ma_codon_to_aa[x] == MA_AA_STOP || ma_codon_to_aa[y] == MA_AA_STOP) continue;
      int diff = ((x >> 4) != (y >> 4)) + ((x >> 2 & 3) != (y >> 2 & 3)) + ((x & 3) != (y & 3));
      ASSERT_NEAR(t->sd[x * 64 + y] + t->nd[x * 64 + y], diff, 1e-6) << x << " " << y;
    }
  ma_ng86_free();
  EXPECT_EQ(ma_ng86_tables(), nullptr);
}

TEST(DistNg86, Proportions) {
  struct Case {
    const char *what, *fasta;
    int type;
    double want, tol;
  };
  const Case cases[] = {
      {"AAA/AAG: pS = 1 / 0.33333", ">a\nAAA\n>b\nAAG\n", MA_DIST_DS, 1 / 0.33333, 1e-4},
      {"AAA/AAG: pN = 0", ">a\nAAA\n>b\nAAG\n", MA_DIST_DN, 0, 0},
      // S = (0.33333 + 0.33333 + 1 + 1) / 2 = 1.33333, N = 6 - S; one non-synonymous difference.
      {"two codons, pN", ">a\nAAAGGG\n>b\nAACGGG\n", MA_DIST_DN, 1 / (6 - 1.33333), 1e-5},
      {"two codons, pS", ">a\nAAAGGG\n>b\nAACGGG\n", MA_DIST_DS, 0, 0},
      {"a stop codon removes its column", ">a\nAAATAA\n>b\nAAGAAA\n", MA_DIST_DS, 1 / 0.33333, 1e-4},
      {"a codon with N removes its column", ">a\nAAAANA\n>b\nAAGAAA\n", MA_DIST_DS, 1 / 0.33333, 1e-4},
      {"a gap codon removes its column", ">a\nAAA---\n>b\nAAGAAA\n", MA_DIST_DS, 1 / 0.33333, 1e-4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Codon a = codon_alignment(c.fasta);
    ASSERT_TRUE(a.codon);
    EXPECT_NEAR(dist_of(a.codon.get(), c.type), c.want, c.tol);
  }
}

TEST(DistNg86, MergeTypeFillsBothMatricesAndFillRules) {
  Codon a = codon_alignment(">a\nAAAGGG\n>b\nAAGGGC\n>c\nAACGGT\n>d\n------\n");
  ASSERT_TRUE(a.codon);
  DistMatrixPtr ms(ma_new_dist(a.codon.get())), mn(ma_new_dist(a.codon.get()));
  DistMatrixPtr ds(ma_new_dist(a.codon.get())), dn(ma_new_dist(a.codon.get()));
  ma_ng86_dist(ms.get(), a.codon.get(), 0, MA_DIST_DM, mn.get());
  ma_ng86_dist(ds.get(), a.codon.get(), 0, MA_DIST_DS, nullptr);
  ma_ng86_dist(dn.get(), a.codon.get(), 0, MA_DIST_DN, nullptr);
  std::vector<float> vs(ms->dist, ms->dist + 16), vn(mn->dist, mn->dist + 16);
  EXPECT_EQ(vs, std::vector<float>(ds->dist, ds->dist + 16));
  EXPECT_EQ(vn, std::vector<float>(dn->dist, dn->dist + 16));
  expect_complete(ms.get());
  expect_complete(mn.get());
  // Row d has no sense codon: twice the largest of each kind.
  float big_s = 0, big_n = 0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) big_s = std::max(big_s, vs[i * 4 + j]), big_n = std::max(big_n, vn[i * 4 + j]);
  EXPECT_GT(big_s, 0);
  EXPECT_GT(big_n, 0);
  for (int j = 0; j < 3; ++j) {
    EXPECT_FLOAT_EQ(vs[3 * 4 + j], 2 * big_s);
    EXPECT_FLOAT_EQ(vn[3 * 4 + j], 2 * big_n);
  }
  // Type 6 through the dispatcher gives the synonymous matrix.
  EXPECT_FLOAT_EQ(dist_of(a.codon.get(), MA_DIST_DM, 1, 0), vs[1 * 4 + 0]);
  // Nothing comparable: -2.
  Codon none = codon_alignment(">a\nAAA---\n>b\n---AAA\n");
  EXPECT_FLOAT_EQ(dist_of(none.codon.get(), MA_DIST_DN), -2.0f);
}
