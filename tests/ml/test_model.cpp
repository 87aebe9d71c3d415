// tests/ml/test_model.cpp: model names, set-up and transition probabilities of the ML engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "ml/aa_models.h"
#include "ml/ml_const.h"
#include "ml/ml_data.h"
#include "ml/ml_error.h"
#include "ml/ml_fixture.h"
#include "ml/model.h"

namespace {

// Gives each test its own model with defaults filled in. Tests change fields on the result first
// and call ml_model_alloc afterwards, because field values such as n_rate_cat and n_states must be
// in place by then.
MlModelPtr default_model() {
  MlModelPtr m(ml_new_model());
  ml_model_defaults(m.get());
  return m;
}


// One expected parse. In the table "e" leaves kappa at 4.0 and turns on optimisation where the
// model has a free ratio, while a number sets kappa and leaves both switches off. TN93 with "e" is
// the row that also switches on lambda.
struct NtNameCase {
  const char *name, *tstv;
  int code, opt_kappa, opt_lambda;
  double kappa;
};
const NtNameCase kNtNames[] = {
    {"JC69", "e", ML_JC69, 0, 0, 4.0}, {"K2P", "e", ML_K2P, 1, 0, 4.0},
    {"K2P", "2.5", ML_K2P, 0, 0, 2.5}, {"F81", "e", ML_F81, 0, 0, 4.0},
    {"HKY", "e", ML_HKY, 1, 0, 4.0},   {"F84", "0.2", ML_F84, 0, 0, 0.2},
    {"TN93", "e", ML_TN93, 1, 1, 4.0}, {"TN93", "3", ML_TN93, 0, 0, 3.0},
    {"GTR", "e", ML_GTR, 0, 0, 4.0},
};

TEST(MlModelNames, NucleotideNamesGiveCodesAndSwitches) {
  for (const NtNameCase &c : kNtNames) {
    SCOPED_TRACE(std::string(c.name) + " " + c.tstv);
    MlModelPtr m = default_model();
    std::string name;
    ml_parse_nt_model(m.get(), &name, c.name, c.tstv);
    EXPECT_EQ(m->model_code, c.code);
    EXPECT_EQ(m->n_states, 4);
    EXPECT_EQ(m->is_aa, 0);
    EXPECT_EQ(m->opt.opt_kappa, c.opt_kappa);
    EXPECT_EQ(m->opt.opt_lambda, c.opt_lambda);
    EXPECT_DOUBLE_EQ(m->kappa, c.kappa);
    EXPECT_EQ(name, c.name);
  }
}

TEST(MlModelNames, AminoAcidNamesInOrder) {
  // The order matters: position i must line up with code ML_DAYHOFF + i, so "WAG" at 3 has to give
  // ML_DAYHOFF + 3.
  const char *names[] = {"Dayhoff", "JTT", "MtREV", "WAG", "DCMut",
                         "RtREV", "CpREV", "VT", "Blosum62", "MtMam"};
  for (int i = 0; i < 10; i++) {
    SCOPED_TRACE(names[i]);
    MlModelPtr m = default_model();
    // Starts from 1 so that the 0 expected below proves the parser clears the switch, not just
    // that the default was 0.
    m->opt.opt_lambda = 1;
    std::string name;
    ml_parse_aa_model(m.get(), &name, names[i]);
    EXPECT_EQ(m->model_code, ML_DAYHOFF + i);
    EXPECT_EQ(m->n_states, 20);
    EXPECT_EQ(m->is_aa, 1);
    EXPECT_EQ(m->opt.opt_lambda, 0);
    EXPECT_EQ(name, names[i]);
  }
}

TEST(MlModelNames, RejectedNamesAndRatios) {
  struct Bad {
    bool aa;
    const char *name, *tstv, *message;
  };
  // Names are matched by exact case, so "hky" is unknown although "HKY" parses. An amino-acid name
  // is unknown to the nucleotide parser and the other way round. Text that is not a number gets
  // the same message as a ratio of zero.
  const Bad cases[] = {
      {false, "hky", "e", "\nUnknown model \n"},        {false, "HKY85", "e", "\nUnknown model \n"},
      {false, "WAG", "e", "\nUnknown model \n"},        {false, "", "e", "\nUnknown model \n"},
      {true, "wag", nullptr, "\nUnknown model name\n"}, {true, "HKY", nullptr, "\nUnknown model name\n"},
      {false, "HKY", "0", "\nThe ts/tv ratio should be a positive number\n"},
      {false, "HKY", "-1.5", "\nThe ts/tv ratio should be a positive number\n"},
      {false, "K2P", "abc", "\nThe ts/tv ratio should be a positive number\n"},
      {false, "K2P", "0.000000", "\nThe ts/tv ratio should be a positive number\n"},
  };
  for (const Bad &c : cases) {
    SCOPED_TRACE(c.name);
    MlModelPtr m = default_model();
    std::string name;
    // ml_fatal_text runs the callable and hands back the text of the fatal error it raised, so a
    // rejection can be compared as a string without ending the test program.
    std::string text = ml_fatal_text([&] {
      if (c.aa)
        ml_parse_aa_model(m.get(), &name, c.name);
      else
        ml_parse_nt_model(m.get(), &name, c.name, c.tstv);
    });
    EXPECT_EQ(text, c.message);
  }
}

TEST(MlModelRateClasses, ClassesFromCustomText) {
  struct Case {
    const char *custom;
    int n_class;
    std::vector<std::vector<int>> members;
  };
  // Equal characters put their positions in one class, and classes are numbered by first
  // appearance. In "010020" the character 0 holds positions 0, 2, 3 and 5, then 1 holds position 1
  // and 2 holds position 4. The "abcabc" row shows that the characters need not be digits.
  const Case cases[] = {
      {"000000", 1, {{0, 1, 2, 3, 4, 5}}},
      {"012345", 6, {{0}, {1}, {2}, {3}, {4}, {5}}},
      {"010020", 3, {{0, 2, 3, 5}, {1}, {4}}},
      {"abcabc", 3, {{0, 3}, {1, 4}, {2, 5}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.custom);
    MlModelPtr m = default_model();
    m->custom = c.custom;
    ml_rate_classes(m.get());
    // Must be an ASSERT: the loop below indexes the class arrays and the expected members by the
    // same k, so it may not run on a wrong count.
    ASSERT_EQ(m->n_rr_class, c.n_class);
    for (int k = 0; k < c.n_class; k++) {
      std::vector<int> got(m->rr_class[k], m->rr_class[k] + m->rr_class_size[k]);
      EXPECT_EQ(got, c.members[static_cast<size_t>(k)]) << "class " << k;
    }
  }
}

TEST(MlModelCopy, CopyOwnsItsExchangeRates) {
  MlModelPtr m = default_model();
  m->model_code = ML_GTR;
  m->gtr_rates[1] = 3.5;
  MlModelPtr c(ml_copy_model(m.get()));
  // rr holds pointers into the model's own gtr_rates. A plain memberwise copy would leave them
  // aimed at the source model, and writes through the copy would then change the original.
  for (int i = 0; i < 6; i++) EXPECT_EQ(c->rr[i], &c->gtr_rates[i]);
  EXPECT_EQ(*c->rr[1], 3.5);
  *c->rr[1] = 7.0;  // the optimiser writes through rr
  EXPECT_EQ(m->gtr_rates[1], 3.5);
}

// ---------------------------------------------------------------------------------------------
// Models set up as a run sets them up, from a small data record.

using Freqs = std::array<double, 4>;
const Freqs kEqual = {0.25, 0.25, 0.25, 0.25};
const Freqs kSkewed = {0.36, 0.27, 0.18, 0.19};  // A C G T; purines 0.54

// The specs below are brace-initialised by position, so the field order code, kappa, lambda, pi,
// rates must stay as it is. Fields left out take the defaults given here.
struct NtSpec {
  int code;
  double kappa = 4.0, lambda = 1.0;
  Freqs pi = kSkewed;
  std::array<double, 6> rates = {1, 1, 1, 1, 1, 1};  // AC AG AT CG CT GT, GTR and custom
};

// Builds a minimal record that is consistent in itself: the three pattern weights 50 + 30 + 20 add
// up to the 100 columns. The array f must hold at least n values.
MlData data_with_freqs(const double *f, int n) {
  MlData d;
  d.n_tips = 4;
  d.n_columns = 100;
  d.n_pattern = 3;
  d.invariant = {0, 2, -1};
  d.weight = {50, 30, 20};
  for (int i = 0; i < n; i++) d.freqs[static_cast<size_t>(i)] = f[i];
  return d;
}

// Builds a ready nucleotide model in the order the engine needs: parameters, allocation, then
// set-up from data. The record d ends with this function, so later calls such as ml_trans_prob
// work from the model alone.
MlModelPtr nt_model(const NtSpec &s) {
  MlModelPtr m = default_model();
  m->model_code = s.code;
  m->kappa = s.kappa;
  // Written before set-up because that is where the rate matrix of GTR and custom models is built
  // and decomposed. A rate changed later needs update_eigen and a refresh to take effect.
  for (int i = 0; i < 6; i++) m->gtr_rates[i] = s.rates[static_cast<size_t>(i)];
  ml_model_alloc(m.get());
  MlData d = data_with_freqs(s.pi.data(), 4);
  ml_model_setup(&d, m.get());
  if (s.code == ML_TN93) m->lambda = s.lambda;  // set-up starts TN93 from 1; the optimiser moves it
  return m;
}

MlModelPtr aa_model(int code) {
  MlModelPtr m = default_model();
  m->model_code = code;
  // Set before allocation so that the arrays are sized for 20 states from the start.
  m->n_states = 20;
  ml_model_alloc(m.get());
  // Uniform at 1/20 on purpose: set-up must replace these with the model's own frequencies, and a
  // leftover 0.05 is easy to tell apart.
  std::vector<double> f(20, 0.05);
  MlData d = data_with_freqs(f.data(), 20);
  ml_model_setup(&d, m.get());
  return m;
}

// Returns P(t) as a row-major square matrix: the probability of going from state i to state j is
// at i * n_states + j. The tests index it this way throughout.
std::vector<double> P_of(MlModel *m, double t) {
  std::vector<double> P(static_cast<size_t>(m->n_states * m->n_states));
  ml_trans_prob(t, m, P.data());
  return P;
}

// Largest absolute difference between two matrices, which the tests hold against one tolerance.
// The loop runs over a, so b must be at least as long.
double max_diff(const std::vector<double> &a, const std::vector<double> &b) {
  double d = 0;
  for (size_t i = 0; i < a.size(); i++) d = std::max(d, std::fabs(a[i] - b[i]));
  return d;
}

const int kAllCodes[] = {ML_JC69, ML_K2P, ML_F81, ML_HKY, ML_F84, ML_TN93, ML_GTR, ML_CUSTOM,
                         ML_DAYHOFF, ML_JTT, ML_MTREV, ML_WAG, ML_DCMUT, ML_RTREV, ML_CPREV, ML_VT,
                         ML_BLOSUM62, ML_MTMAM};

// Every model code with parameters away from any special case.
MlModelPtr any_model(int code) {
  // The amino-acid codes start at ML_DAYHOFF, so this one comparison separates the two alphabets.
  // Those models take none of the parameters below.
  if (code >= ML_DAYHOFF) return aa_model(code);
  NtSpec s{code};
  s.kappa = 2.7;
  // Reaches the model only for TN93, where nt_model puts it in after set-up.
  s.lambda = 1.6;
  s.rates = {1.5, 4.0, 0.7, 1.2, 3.5, 1.0};
  return nt_model(s);
}

// Kept in ascending order, since the JC69 test compares each matrix with the one for the time
// before it.
const double kTimes[] = {ML_LEN_MIN, 1e-4, 0.01, 0.1, 0.5, 1, 3, 10, 100};

TEST(MlTransProb, Jc69IdentityAtZeroAndUniformAtInfinity) {
  MlModelPtr m = nt_model({ML_JC69});
  std::vector<double> p0 = P_of(m.get(), 0.0);
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) EXPECT_EQ(p0[static_cast<size_t>(i * 4 + j)], i == j ? 1.0 : 0.0);
  // The distance from 0.25 shrinks as exp(-4t/3). At t = 50 that is about 1e-29, far below the
  // tolerance.
  std::vector<double> pinf = P_of(m.get(), 50.0);
  for (double x : pinf) EXPECT_NEAR(x, 0.25, 1e-15);
  // Monotone on the way: the diagonal falls, the rest rises towards 0.25.
  double prev_d = 1, prev_o = 0;
  for (double t : kTimes) {
    std::vector<double> p = P_of(m.get(), t);
    // Not strict, because at long times such as 10 and 100 the values have flattened out to 0.25
    // within rounding.
    EXPECT_LE(p[0], prev_d);
    EXPECT_GE(p[1], prev_o);
    EXPECT_DOUBLE_EQ(p[1], p[2]);  // JC69: all changes alike
    prev_d = p[0], prev_o = p[1];
  }
}

// Models that must give the same P(t): special cases of one another, and every closed form
// against the eigen route of the same rate matrix.
TEST(MlTransProb, ModelsThatCoincide) {
  // F84 from its definition: transitions at 1 + K / pi_R (purines) and 1 + K / pi_Y
  // (pyrimidines), transversions at 1, with kappa the mean of the two transition rates.
  const double pr = kSkewed[0] + kSkewed[2], py = kSkewed[1] + kSkewed[3], kappa84 = 2.2;
  // Solves for K so that the two transition rates average kappa. With 0.54 and 0.46, K = 2 * 1.2 *
  // 0.2484 = 0.59616, which gives rates 2.104 and 2.296 with mean 2.2.
  const double K = 2 * (kappa84 - 1) * pr * py;
  // TN93 takes kappa as the mean of the two transition rates and lambda as the purine rate over
  // the pyrimidine rate. For kappa 3 and lambda 1.5 the rates are 2.4 for C-T and 3.6 for A-G:
  // their mean is 3 and their ratio 1.5.
  const double tn_k = 3.0, tn_l = 1.5, tn_k2 = 2 * tn_k / (tn_l + 1), tn_k1 = tn_l * tn_k2;
  struct Pair {
    const char *what;
    NtSpec a, b;
    double tol;
  };
  // Tolerances follow the route: closed forms against each other agree to about 1e-15, closed
  // forms against the eigen route to 1e-13. JC69 and K2P entries can keep the skewed default
  // frequencies because set-up gives those models 0.25 each.
  const Pair pairs[] = {
      {"K2P kappa 1 = JC69", {ML_K2P, 1.0}, {ML_JC69}, 1e-16},
      {"HKY equal freqs = K2P", {ML_HKY, 3.0, 1, kEqual}, {ML_K2P, 3.0}, 1e-15},
      {"F81 equal freqs = JC69", {ML_F81, 1, 1, kEqual}, {ML_JC69}, 1e-15},
      {"F81 = HKY kappa 1", {ML_F81}, {ML_HKY, 1.0}, 1e-15},
      {"TN93 lambda 1 = HKY", {ML_TN93, 2.5, 1.0}, {ML_HKY, 2.5}, 1e-15},
      {"F84 with equal purines and pyrimidines = HKY", {ML_F84, 2.5, 1, kEqual}, {ML_HKY, 2.5, 1, kEqual}, 1e-15},
      {"HKY = GTR", {ML_HKY, 3.0}, {ML_GTR, 1, 1, kSkewed, {1, 3.0, 1, 1, 3.0, 1}}, 1e-13},
      {"TN93 = GTR", {ML_TN93, tn_k, tn_l}, {ML_GTR, 1, 1, kSkewed, {1, tn_k1, 1, 1, tn_k2, 1}}, 1e-13},
      {"F84 = GTR of its definition", {ML_F84, kappa84},
       {ML_GTR, 1, 1, kSkewed, {1, 1 + K / pr, 1, 1, 1 + K / py, 1}}, 1e-13},
      {"custom = GTR", {ML_CUSTOM, 1, 1, kSkewed, {1.5, 4, 0.7, 1.2, 3.5, 1}},
       {ML_GTR, 1, 1, kSkewed, {1.5, 4, 0.7, 1.2, 3.5, 1}}, 1e-15},
  };
  for (const Pair &c : pairs) {
    SCOPED_TRACE(c.what);
    // Both models are built once and then used for all times, so a call at one time must not
    // disturb the result at the next.
    MlModelPtr a = nt_model(c.a), b = nt_model(c.b);
    for (double t : kTimes) {
      SCOPED_TRACE(t);
      EXPECT_LE(max_diff(P_of(a.get(), t), P_of(b.get(), t)), c.tol);
    }
  }
}

// Checks properties that hold for any reversible Markov model, so no reference values are needed:
// entries not negative, rows summing to 1, detailed balance, composition over time and the
// long-time limit.
TEST(MlTransProb, EveryModelIsAStochasticReversibleSemigroup) {
  for (int code : kAllCodes) {
    SCOPED_TRACE(code);
    MlModelPtr m = any_model(code);
    const int ns = m->n_states;
    const std::vector<double> &pi = m->pi;
    for (double t : kTimes) {
      SCOPED_TRACE(t);
      std::vector<double> P = P_of(m.get(), t);
      for (int i = 0; i < ns; i++) {
        double row = 0;
        for (int j = 0; j < ns; j++) {
          double pij = P[static_cast<size_t>(i * ns + j)], pji = P[static_cast<size_t>(j * ns + i)];
          EXPECT_GE(pij, 0.0);
          row += pij;
          // Detailed balance: pi_i P_ij = pi_j P_ji.
          EXPECT_NEAR(pi[static_cast<size_t>(i)] * pij, pi[static_cast<size_t>(j)] * pji, 1e-14);
        }
        EXPECT_NEAR(row, 1.0, 1e-12);
      }
      // Chapman-Kolmogorov: P(t) P(t) = P(2t).
      std::vector<double> P2 = P_of(m.get(), 2 * t), PP(P.size(), 0.0);
      for (int i = 0; i < ns; i++)
        for (int k = 0; k < ns; k++)
          for (int j = 0; j < ns; j++)
            PP[static_cast<size_t>(i * ns + j)] += P[static_cast<size_t>(i * ns + k)] * P[static_cast<size_t>(k * ns + j)];
      // Two steps of length t must equal one of length 2t. This catches a wrong time scale inside
      // the exponentials, which the row sums alone would not show.
      EXPECT_LE(max_diff(PP, P2), 1e-12);
    }
    // Long branches forget the start: every row tends to the equilibrium frequencies.
    std::vector<double> Pinf = P_of(m.get(), 1000);
    for (int i = 0; i < ns; i++)
      for (int j = 0; j < ns; j++)
        EXPECT_NEAR(Pinf[static_cast<size_t>(i * ns + j)], pi[static_cast<size_t>(j)], 1e-12);
  }
}

TEST(MlTransProb, ProbabilitiesNeverReachZeroOnFlooredRoutes) {
  // Tiny frequencies and a tiny time make some entries underflow without the floor.
  NtSpec s{ML_HKY, 4.0, 1.0, {0.5 - 1e-200, 0.5, 1e-200, 0.0}};
  MlModelPtr m = nt_model(s);
  for (double x : P_of(m.get(), ML_LEN_MIN)) EXPECT_GE(x, MDBL_MIN);
  // A pair with zero exchangeability can change only through other states, so its probability over
  // the shortest time is extremely small.
  MlModelPtr w = aa_model(ML_MTMAM);  // 74 zero exchangeabilities
  for (double x : P_of(w.get(), ML_LEN_MIN)) EXPECT_GE(x, MDBL_MIN);
}

// Both derivatives are taken with respect to the length l while P is evaluated at l * r, so the
// rate enters by the chain rule: a factor r in the first and r * r in the second.
TEST(MlTransProb, DerivativesMatchFiniteDifferences) {
  for (int code : kAllCodes) {
    SCOPED_TRACE(code);
    MlModelPtr m = any_model(code);
    const size_t n2 = static_cast<size_t>(m->n_states * m->n_states);
    for (double l : {0.01, 0.3, 2.0})
      for (double r : {0.5, 1.7}) {
        SCOPED_TRACE(std::to_string(l) + " x " + std::to_string(r));
        // A compromise for both differences. A smaller step would let rounding swamp the second
        // one, where 1e-16 / 1e-10 is already 1e-6, and a larger one would add truncation error.
        // It also keeps l - h positive at the shortest length, 0.01.
        const double h = 1e-5;
        std::vector<double> lo = P_of(m.get(), (l - h) * r), mid = P_of(m.get(), l * r), hi = P_of(m.get(), (l + h) * r);
        std::vector<double> d1(n2), d2(n2);
        ml_trans_prob_d1(l, r, m.get(), d1.data());
        ml_trans_prob_d2(l, r, m.get(), d2.data());
        for (size_t k = 0; k < n2; k++) {
          // Central differences: O(h^2) truncation, rounding about 1e-16 / h and 1e-16 / h^2.
          EXPECT_NEAR(d1[k], (hi[k] - lo[k]) / (2 * h), 1e-8) << "entry " << k;
          EXPECT_NEAR(d2[k], (hi[k] - 2 * mid[k] + lo[k]) / (h * h), 2e-5) << "entry " << k;
        }
        // Rows of P sum to 1, so rows of its derivatives sum to 0.
        for (int i = 0; i < m->n_states; i++) {
          double s1 = 0, s2 = 0;
          for (int j = 0; j < m->n_states; j++) s1 += d1[static_cast<size_t>(i * m->n_states + j)], s2 += d2[static_cast<size_t>(i * m->n_states + j)];
          EXPECT_NEAR(s1, 0, 1e-12);
          EXPECT_NEAR(s2, 0, 1e-12);
        }
      }
  }
}

TEST(MlTransProb, F84RaisesAnImpossibleRatio) {
  // Purines sum to 0.3 and pyrimidines to 0.7, so the F84 purine transition rate is 1 + 1.4 *
  // (kappa - 1). It is positive only for kappa above about 0.286: 0.2662 gives -0.027, while
  // 0.29282 gives 0.0099.
  const Freqs pi = {0.15, 0.35, 0.15, 0.35};
  const char *warning =
      "\n. WARNING: This transition/transversion ratio  is impossible with these base frequencies!"
      "  The ratio is now set to 0.293\n";
  struct Case {
    double kappa;
    int opt_kappa;
    double kappa_after;
    const char *printed;
  };
  // 0.2 -> 0.22 -> 0.242 -> 0.2662 -> 0.29282: every start on that ladder ends on its last rung.
  const Case cases[] = {
      {0.2, 0, 0.29282, warning}, {0.22, 0, 0.29282, warning}, {0.2662, 0, 0.29282, warning},
      {0.29282, 0, 0.29282, ""},  {0.2, 1, 0.29282, ""},       {2.0, 0, 2.0, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.kappa) + (c.opt_kappa ? " optimised" : ""));
    MlModelPtr m = nt_model({ML_F84, c.kappa, 1, pi});
    // Set after nt_model has finished set-up, so it acts on the ml_trans_prob calls below, which
    // are where the correction and its warning happen.
    m->opt.opt_kappa = c.opt_kappa;
    std::vector<double> P(16);
    testing::internal::CaptureStdout();
    ml_trans_prob(0.1, m.get(), P.data());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
    // Shows that the correction is stored in the model itself: ml_trans_prob can change kappa, so
    // its model argument is not read-only.
    EXPECT_NEAR(m->kappa, c.kappa_after, 1e-12);
    // Once corrected the ratio is possible and stays: no second warning.
    testing::internal::CaptureStdout();
    ml_trans_prob(0.2, m.get(), P.data());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  }
  // The corrected model is the TN93 model with lambda ~ 0.0173.
  MlModelPtr f84 = nt_model({ML_F84, 0.29282, 1, pi});
  // The purine rate is 0.00995 and the pyrimidine rate 1 + 0.6 * (0.29282 - 1) = 0.5757, and their
  // ratio is 0.0173.
  EXPECT_NEAR(f84->lambda, 0.0173, 5e-5);
  MlModelPtr tn = nt_model({ML_TN93, 0.29282, f84->lambda, pi});
  EXPECT_LE(max_diff(P_of(f84.get(), 0.7), P_of(tn.get(), 0.7)), 1e-15);
}

// ---------------------------------------------------------------------------------------------

TEST(MlModelSetup, ParametersPerModel) {
  struct Case {
    int code;
    double kappa_in, kappa_out;
    bool equal_pi;
  };
  // All rows start from kappa 3. Models with no ratio of their own (JC69, F81, GTR, custom) must
  // come out with 1, the others must keep 3.
  const Case cases[] = {
      {ML_JC69, 3, 1, true},  {ML_K2P, 3, 3, true},   {ML_F81, 3, 1, false}, {ML_HKY, 3, 3, false},
      {ML_F84, 3, 3, false},  {ML_TN93, 3, 3, false}, {ML_GTR, 3, 1, false}, {ML_CUSTOM, 3, 1, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.code);
    MlModelPtr m = default_model();
    m->model_code = c.code;
    m->kappa = c.kappa_in;
    // Differs from 1 so that the reset done by set-up is visible below.
    m->lambda = 2.0;
    m->alpha = 0.8;
    m->p_invar = 0.1;
    ml_model_alloc(m.get());
    MlData d = data_with_freqs(kSkewed.data(), 4);
    ml_model_setup(&d, m.get());
    EXPECT_EQ(m->kappa, c.kappa_out);
    // Taken from the number of columns, not from the 3 patterns.
    EXPECT_EQ(m->seq_len, 100);
    for (int i = 0; i < 4; i++) EXPECT_EQ(m->pi[static_cast<size_t>(i)], c.equal_pi ? 0.25 : kSkewed[static_cast<size_t>(i)]);
    if (c.code == ML_F84) {
      // F84 derives lambda from kappa and the frequencies. Here the transition rates are 2.84 for
      // purines and 3.16 for pyrimidines, so lambda is about 0.9. Values of exactly 1 or 2 would
      // mean the derivation was skipped.
      EXPECT_GT(m->lambda, 0);
      EXPECT_NE(m->lambda, 1.0);
    } else {
      EXPECT_EQ(m->lambda, 1.0);
    }
    // Set-up saves the starting parameters, and it must do so after its own changes: for F81 the
    // saved kappa is 1, not the 3 passed in.
    EXPECT_EQ(m->kappa_saved, m->kappa);
    EXPECT_EQ(m->lambda_saved, m->lambda);
    EXPECT_EQ(m->alpha_saved, 0.8);
    EXPECT_EQ(m->p_invar_saved, 0.1);
    // Set-up gives GTR six separate rate classes by overwriting the custom text. The custom model
    // keeps its text, here still the default with one class.
    EXPECT_EQ(m->custom, c.code == ML_GTR ? "012345" : "000000");
    if (c.code == ML_GTR) {
      EXPECT_EQ(m->n_rr_class, 6);
    }
  }
}

TEST(MlModelSetup, UserFrequenciesOfTheCustomModel) {
  MlModelPtr m = default_model();
  m->model_code = ML_CUSTOM;
  const double user[4] = {0.1, 0.2, 0.3, 0.4};
  // Must be filled in before set-up, which then uses these in place of the frequencies in the data
  // record.
  std::copy(user, user + 4, m->user_pi);
  ml_model_alloc(m.get());
  MlData d = data_with_freqs(kSkewed.data(), 4);
  ml_model_setup(&d, m.get());
  for (int i = 0; i < 4; i++) EXPECT_EQ(m->pi[static_cast<size_t>(i)], user[i]);
  // Long branches reach the user's frequencies, not the data's.
  std::vector<double> P = P_of(m.get(), 1000);
  for (int j = 0; j < 4; j++) EXPECT_NEAR(P[static_cast<size_t>(j)], user[j], 1e-12);
}

TEST(MlModelSetup, InvariantFlagsKeptOnlyWithInvariableSites) {
  for (int invar : {0, 1}) {
    MlModelPtr m = default_model();
    m->invar = invar;
    ml_model_alloc(m.get());
    MlData d = data_with_freqs(kSkewed.data(), 4);
    ml_model_setup(&d, m.get());
    // Set-up writes to the caller's data record: without invariable sites it clears the flags to
    // 0. A record used this way cannot serve a later model that needs them.
    EXPECT_EQ(d.invariant, invar ? std::vector<int>({0, 2, -1}) : std::vector<int>({0, 0, 0}));
  }
}

TEST(MlModelSetup, AlphabetFollowsTheModelCode) {
  // Arrays sized for nucleotides under an amino-acid code are resized, not overrun.
  MlModelPtr m = default_model();
  // Sets the code but leaves n_states at its default, unlike aa_model, so set-up has to correct
  // the alphabet and the array sizes itself.
  m->model_code = ML_JTT;
  ml_model_alloc(m.get());
  std::vector<double> f(20, 0.05);
  MlData d = data_with_freqs(f.data(), 20);
  ml_model_setup(&d, m.get());
  EXPECT_EQ(m->n_states, 20);
  EXPECT_EQ(m->is_aa, 1);
  std::vector<double> P = P_of(m.get(), 0.2);
  // Guards the sum below, which reads the first 20 entries.
  ASSERT_EQ(P.size(), 400u);
  EXPECT_NEAR(std::accumulate(P.begin(), P.begin() + 20, 0.0), 1.0, 1e-12);
  // Code 10 lies in the amino-acid range but names no model.
  m->model_code = 10;
  EXPECT_EQ(ml_fatal_text([&] { ml_model_setup(&d, m.get()); }), "\nUnknown model name\n");
}

TEST(MlModelSetup, RateMatricesAreDecomposed) {
  std::vector<int> codes = {ML_GTR, ML_CUSTOM};
  for (int c = ML_DAYHOFF; c <= ML_MTMAM; c++) codes.push_back(c);
  for (int code : codes) {
    SCOPED_TRACE(code);
    MlModelPtr m = any_model(code);
    const int ns = m->n_states;
    const std::vector<double> &Q = m->rate_matrix, &V = m->evec, &Vi = m->evec_inv, &ev = m->eval;
    // Q: rows sum to 0, mean rate 1, pi stationary.
    double mean = 0;
    for (int i = 0; i < ns; i++) {
      double row = 0, col = 0;
      for (int j = 0; j < ns; j++) {
        row += Q[static_cast<size_t>(i * ns + j)];
        // Entry i of the product pi * Q, which is 0 for each state when pi is stationary.
        col += m->pi[static_cast<size_t>(j)] * Q[static_cast<size_t>(j * ns + i)];
        if (i != j) {
          EXPECT_GE(Q[static_cast<size_t>(i * ns + j)], 0);
        }
      }
      EXPECT_NEAR(row, 0, 1e-14);
      EXPECT_NEAR(col, 0, 1e-14);
      // The mean rate is minus the sum of pi_i * Q_ii. Holding it at 1 makes time count expected
      // changes per site, so branch lengths mean the same under different models.
      mean -= m->pi[static_cast<size_t>(i)] * Q[static_cast<size_t>(i * ns + i)];
    }
    EXPECT_NEAR(mean, 1.0, 1e-14);
    // V diag(eval) V^-1 = Q, V V^-1 = I, eigenvalues 0 > ... decreasing, exp_eval = exp(eval).
    for (int i = 0; i < ns; i++)
      for (int j = 0; j < ns; j++) {
        double q = 0, id = 0;
        for (int k = 0; k < ns; k++) {
          q += V[static_cast<size_t>(i * ns + k)] * ev[static_cast<size_t>(k)] * Vi[static_cast<size_t>(k * ns + j)];
          id += V[static_cast<size_t>(i * ns + k)] * Vi[static_cast<size_t>(k * ns + j)];
        }
        EXPECT_NEAR(q, Q[static_cast<size_t>(i * ns + j)], 1e-13);
        EXPECT_NEAR(id, i == j ? 1.0 : 0.0, 1e-12);
      }
    EXPECT_NEAR(ev[0], 0, 1e-14);
    for (int k = 1; k < ns; k++) {
      // Exactly one eigenvalue is 0, the one belonging to the equilibrium. The others must be
      // strictly negative, or the long-time limit would still depend on the starting state.
      EXPECT_LT(ev[static_cast<size_t>(k)], 0);
      EXPECT_LE(ev[static_cast<size_t>(k)], ev[static_cast<size_t>(k - 1)]);
      EXPECT_DOUBLE_EQ(m->exp_eval[static_cast<size_t>(k)], std::exp(ev[static_cast<size_t>(k)]));
    }
  }
}

TEST(MlAaModels, PublishedTables) {
  struct Case {
    int code;
    // Counted over the lower triangle, so each of the 190 pairs counts once.
    int zero_pairs;       // as the publications list them
    double r_ar, r_vy;    // R[R][A] and R[V][Y], first and last of the lower triangle
    double pi_a, pi_v;
  };
  const Case cases[] = {
      {ML_DAYHOFF, 34, 27, 28, 0.087127, 0.064718},
      {ML_JTT, 0, 58, 16, 0.076748, 0.066005},
      {ML_MTREV, 0, 23.18, 1.9, 0.072, 0.043},
      {ML_WAG, 0, 0.551571, 0.314730, 0.0866279, 0.0708956},
      {ML_DCMUT, 36, 0.267828, 0.279379, 0.087127, 0.064718},
      {ML_RTREV, 0, 34, 59, 0.0646, 0.0619},
      {ML_CPREV, 0, 105, 119, 0.0755, 0.066},
      {ML_VT, 0, 1.2412691067876198, 1.0, 0.0770764620135024, 0.0669190817443274},
      {ML_BLOSUM62, 0, 0.735790389698, 1.0, 0.074, 0.073},
      {ML_MTMAM, 74, 32, 0, 0.0692, 0.0428},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.code);
    double R[400], pi[20];
    ASSERT_EQ(ml_aa_model_tables(c.code, R, pi), 1);
    int zeros = 0;
    double sum = 0;
    for (int i = 0; i < 20; i++) {
      EXPECT_EQ(R[i * 20 + i], 0);
      for (int j = 0; j < i; j++) {
        EXPECT_EQ(R[i * 20 + j], R[j * 20 + i]);
        EXPECT_GE(R[i * 20 + j], 0);
        zeros += R[i * 20 + j] == 0;
      }
      EXPECT_GT(pi[i], 0);
      sum += pi[i];
    }
    EXPECT_EQ(zeros, c.zero_pairs);
    EXPECT_NEAR(sum, 1.0, 1.5e-6);  // published frequencies are rounded, e.g. WAG sums to 0.9999999
    // Compared exactly, since the table must deliver the constant as typed. Checking the first and
    // last entries of the triangle also reveals a shifted or transposed layout.
    EXPECT_EQ(R[1 * 20 + 0], c.r_ar);
    EXPECT_EQ(R[19 * 20 + 18], c.r_vy);
    EXPECT_EQ(pi[0], c.pi_a);
    EXPECT_EQ(pi[19], c.pi_v);
  }
  double R[400], pi[20];
  // The return value tells whether the code names an amino-acid model, and a nucleotide code gives
  // 0.
  EXPECT_EQ(ml_aa_model_tables(ML_HKY, R, pi), 0);
}

TEST(MlAaModels, ModelFrequenciesReplaceEmpiricalOnes) {
  for (int code = ML_DAYHOFF; code <= ML_MTMAM; code++) {
    SCOPED_TRACE(code);
    MlModelPtr m = aa_model(code);  // set up from data with 0.05 everywhere
    EXPECT_EQ(m->is_aa, 1);
    double R[400], pi[20], sum = 0;
    ml_aa_model_tables(code, R, pi);
    for (double f : pi) sum += f;
    // The published frequencies, rounded as published, scaled to a distribution.
    for (int i = 0; i < 20; i++) EXPECT_DOUBLE_EQ(m->pi[static_cast<size_t>(i)], pi[i] / sum);
  }
}

// ---------------------------------------------------------------------------------------------

TEST(MlModelRefresh, GammaCategoriesAndExchangeRates) {
  MlModelPtr m = default_model();
  m->model_code = ML_GTR;
  // Needed before allocation, which sizes the arrays for the gamma categories.
  m->n_rate_cat = 4;
  m->alpha = 0.5;
  ml_model_alloc(m.get());
  MlData d = data_with_freqs(kSkewed.data(), 4);
  ml_model_setup(&d, m.get());
  for (double r : m->gamma_rate) EXPECT_EQ(r, 1.0);  // set-up leaves one rate until refreshed
  const double rates[6] = {3, 8, 1.4, 2.4, 7, 2};
  std::copy(rates, rates + 6, m->gtr_rates);
  // Asks the refresh to rebuild the decomposition. Writing gtr_rates alone does not.
  m->update_eigen = 1;
  ml_model_refresh(m.get());
  double mean = 0;
  for (int c = 0; c < 4; c++) {
    mean += m->gamma_rate[static_cast<size_t>(c)] / 4;
    EXPECT_DOUBLE_EQ(m->gamma_prob[static_cast<size_t>(c)], 0.25);
    if (c) {
      EXPECT_GT(m->gamma_rate[static_cast<size_t>(c)], m->gamma_rate[static_cast<size_t>(c - 1)]);
    }
  }
  EXPECT_NEAR(mean, 1.0, 1e-12);
  // A refresh scales the rates so that the last one is 1. Dividing by 2 turns 3, 8, 1.4, 2.4, 7, 2
  // into 1.5, 4, 0.7, 1.2, 3.5, 1, the rates given to the fresh model below.
  for (int i = 0; i < 6; i++) EXPECT_DOUBLE_EQ(m->gtr_rates[i], rates[i] / 2);
  // The rebuilt decomposition is that of a model set up with the relative rates from the start.
  MlModelPtr fresh = nt_model({ML_GTR, 1, 1, kSkewed, {1.5, 4, 0.7, 1.2, 3.5, 1}});
  EXPECT_LE(max_diff(P_of(m.get(), 0.4), P_of(fresh.get(), 0.4)), 1e-13);
  // Without update_eigen the decomposition stays as it is.
  m->gtr_rates[1] = 10;
  m->update_eigen = 0;
  ml_model_refresh(m.get());
  EXPECT_LE(max_diff(P_of(m.get(), 0.4), P_of(fresh.get(), 0.4)), 1e-13);
}

TEST(MlModelRefresh, ShapeThatIsNotPositiveIsAnError) {
  // NaN is in the list because a test such as alpha <= 0 is false for it. The check has to reject
  // whatever is not greater than 0.
  for (double alpha : {0.0, -1.0, std::nan("")}) {
    MlModelPtr m = default_model();
    m->n_rate_cat = 4;
    m->alpha = alpha;
    ml_model_alloc(m.get());
    EXPECT_EQ(ml_fatal_text([&] { ml_model_refresh(m.get()); }), "\nAlpha must be a positive number\n");
  }
}

TEST(MlModelCopy, CopyGivesTheSameProbabilitiesAndIsIndependent) {
  for (int code : {ML_HKY, ML_GTR, ML_WAG, ML_MTMAM}) {
    SCOPED_TRACE(code);
    MlModelPtr m = any_model(code);
    m->n_rate_cat = 4;
    m->alpha = 0.7;
    // any_model allocated and set up the model with the default category count. Raising n_rate_cat
    // afterwards means going through allocation, set-up and refresh again, in that order.
    ml_model_alloc(m.get());
    // The pointer may come from a temporary vector. That works because data_with_freqs copies the
    // values before the full expression ends.
    MlData d = data_with_freqs(m->is_aa ? std::vector<double>(20, 0.05).data() : kSkewed.data(), m->n_states);
    ml_model_setup(&d, m.get());
    ml_model_refresh(m.get());
    MlModelPtr c(ml_copy_model(m.get()));
    EXPECT_EQ(c->gamma_rate, m->gamma_rate);
    // Exact equality: the copy takes over the same decomposition and parameters, so the same
    // arithmetic runs on both.
    EXPECT_EQ(P_of(c.get(), 0.3), P_of(m.get(), 0.3));
    c->alpha = 3;
    c->kappa = 1.1;
    // Refreshing the copy rewrites its category rates. If the two models shared storage, the
    // original's rates would change too and the last check would fail.
    ml_model_refresh(c.get());
    EXPECT_EQ(m->alpha, 0.7);
    EXPECT_NE(c->gamma_rate, m->gamma_rate);
  }
}

// ---------------------------------------------------------------------------------------------

TEST(MlError, MessagesAndAllocation) {
  EXPECT_EQ(ml_fatal_text([] { ml_fatalf("\n. Err: %s is not found in sequences data set\n", "seq_7"); }),
            "\n. Err: seq_7 is not found in sequences data set\n");
  // Long enough to overrun or be cut by a message buffer of ordinary fixed size, so the whole text
  // must come back.
  std::string long_name(5000, 'x');
  EXPECT_EQ(ml_fatal_text([&] { ml_fatalf("%s", long_name.c_str()); }), long_name);
  // A caller that stops at std::exception still sees the message.
  try {
    ml_fatal("\n. Err: unrooted tree is needed\n");
    FAIL() << "ml_fatal returned";
  } catch (const std::exception &e) {
    EXPECT_STREQ(e.what(), "\n. Err: unrooted tree is needed\n");
  }
  int *v = static_cast<int *>(ml_xcalloc(1000, sizeof(int)));
  EXPECT_TRUE(std::all_of(v, v + 1000, [](int x) { return x == 0; }));
  v = static_cast<int *>(ml_xrealloc(v, 2000 * sizeof(int)));
  // Touches the last element of the enlarged block, so a block that was not really grown can show
  // up under a memory checker.
  v[1999] = 1;
  std::free(v);
  std::free(ml_xcalloc(0, 8));  // an empty request still gives a block to free
  // The product of count and size does not fit in size_t, so this request cannot be met and must
  // end in the low-memory error instead of a small block from a wrapped size.
  EXPECT_EQ(ml_fatal_text([] { ml_xcalloc(static_cast<size_t>(-1) / 2, 4); }), "\n. Err: low memory\n");
}

}  // namespace
