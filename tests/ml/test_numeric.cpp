// tests/ml/test_numeric.cpp: the ML engine's numerical routines, against Boost.Math and against
// the defining equations (A v = lambda v, x x^-1 = I).
#include <gtest/gtest.h>

#include <boost/math/distributions/chi_squared.hpp>
#include <boost/math/distributions/gamma.hpp>
#include <boost/math/distributions/normal.hpp>
#include <boost/math/special_functions/gamma.hpp>
#include <cmath>
#include <complex>
#include <cstdint>
#include <string>
#include <vector>

#include "ml/ml_fixture.h"
#include "ml/numeric.h"

namespace {

using cplx = std::complex<double>;

// Uniform in [-1, 1), the same numbers on every run.
double symmetric_unit(MlLcg &g) { return 2 * g.unit() - 1; }

TEST(MlNumeric, LogGammaAgreesWithBoost) {
  const double xs[] = {1e-8, 1e-3, 0.1, 0.5, 1, 1.5, 2, 2.5, 3.7, 6.5, 6.999, 7, 7.5, 10, 50, 171.3, 1e3, 1e8};
  for (double x : xs) {
    SCOPED_TRACE(x);
    double ref = boost::math::lgamma(x);
    // The first omitted Stirling term at the shifted argument 7 is 1/(1188 * 7^9) ~ 2.1e-11; for
    // large x only the rounding of (x - 0.5) ln x is left.
    EXPECT_NEAR(ml_log_gamma(x), ref, 2.5e-11 + 1e-15 * std::fabs(ref));
  }
}

TEST(MlNumeric, IncompleteGammaAgreesWithBoost) {
  const double alphas[] = {0.01, 0.05, 0.1, 0.5, 1, 2, 5, 10, 50, 200, 1000};
  const double scale[] = {0.001, 0.01, 0.1, 0.5, 0.9, 1.0, 1.1, 2, 5, 10};
  for (double a : alphas)
    for (double f : scale)
      for (double x : {a * f, 3 * f}) {  // around the shape and around x = 1, both branches
        SCOPED_TRACE("alpha " + std::to_string(a) + " x " + std::to_string(x));
        // AS 32 stops its series and continued fraction at changes below 1e-8.
        EXPECT_NEAR(IncompleteGamma(x, a, ml_log_gamma(a)), boost::math::gamma_p(a, x), 1e-8);
      }
}

TEST(MlNumeric, IncompleteGammaOutsideItsDomain) {
  struct Case {
    double x, alpha, want;
  };
  const Case cases[] = {{0, 2, 0}, {-1, 2, -1}, {1, 0, -1}, {1, -0.5, -1}, {NAN, 1, -1}, {INFINITY, 3, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + " " + std::to_string(c.alpha));
    EXPECT_EQ(IncompleteGamma(c.x, c.alpha, 0.0), c.want);
  }
}

TEST(MlNumeric, Chi2QuantileAgreesWithBoost) {
  const double vs[] = {0.01, 0.05, 0.1, 0.2, 0.32, 0.33, 0.5, 1, 2, 4, 10, 30, 100, 1000, 1e4};
  const double ps[] = {2e-6, 1e-4, 0.01, 0.05, 0.25, 0.5, 0.75, 0.95, 0.99, 0.999, 0.99999, 0.999998};
  int compared = 0;
  for (double v : vs)
    for (double p : ps) {
      SCOPED_TRACE("v " + std::to_string(v) + " p " + std::to_string(p));
      boost::math::chi_squared dist(v);
      double ref = boost::math::quantile(dist, p), got = ml_chi2_quantile(p, v);
      if (ref < 1e-300) {  // both underflow for tiny v and p
        EXPECT_LT(got, 1e-300);
        continue;
      }
      compared++;
      // AS 91 stops at a relative change of 5e-7; the incomplete gamma ratio it inverts is good
      // to 1e-8, which also bounds the error in probability.
      EXPECT_NEAR(got, ref, 1e-6 * ref);
      EXPECT_NEAR(boost::math::cdf(dist, got), p, 1e-8);
    }
  EXPECT_GT(compared, 150);  // the underflow branch must not swallow the grid
}

TEST(MlNumeric, Chi2QuantileLimits) {
  struct Case {
    double p, v;
  };
  const Case outside[] = {{0.000001, 1}, {0.000001, 4}, {0.000001, 100}, {0.9999985, 4}, {1, 2},
                          {0.5, 0},      {0.5, -1},     {-0.1, 3},       {NAN, 2}};
  for (const Case &c : outside) {
    SCOPED_TRACE(std::to_string(c.p) + " " + std::to_string(c.v));
    EXPECT_EQ(ml_chi2_quantile(c.p, c.v), -1);
  }
  // Just inside the limits a quantile comes back.
  EXPECT_GT(ml_chi2_quantile(0.000002, 4), 0);
  EXPECT_GT(ml_chi2_quantile(0.999998, 4), 0);
}

TEST(MlNumeric, NormalQuantileAgreesWithBoost) {
  const double ps[] = {1e-19, 1e-10, 1e-6, 1e-3, 0.01, 0.1, 0.3, 0.5, 0.7, 0.9, 0.99, 1 - 1e-6};
  boost::math::normal dist;
  for (double p : ps) {
    SCOPED_TRACE(p);
    // Odeh and Evans give AS 70 as accurate to about 1.5e-8.
    EXPECT_NEAR(ml_normal_quantile(p), boost::math::quantile(dist, p), 2e-8);
  }
  EXPECT_EQ(ml_normal_quantile(1e-21), -9999);
  EXPECT_EQ(ml_normal_quantile(0), -9999);
  EXPECT_EQ(ml_normal_quantile(1), -9999);
}

// Mean rate of each of K equal-probability categories of Gamma(alpha, rate beta), from Boost's
// quantiles and incomplete gamma ratio: E[X; X in (a, b)] = (alpha / beta) (P(alpha+1, beta b) -
// P(alpha+1, beta a)).
std::vector<double> boost_mean_rates(double alpha, double beta, int K) {
  boost::math::gamma_distribution<double> g(alpha, 1 / beta);
  std::vector<double> r;
  double prev = 0;
  for (int i = 0; i < K; i++) {
    double cut = i == K - 1 ? 1.0 : boost::math::gamma_p(alpha + 1, beta * boost::math::quantile(g, (i + 1.0) / K));
    r.push_back((cut - prev) * alpha / beta * K);
    prev = cut;
  }
  return r;
}

TEST(MlNumeric, DiscreteGammaMeanRates) {
  const double alphas[] = {0.05, 0.2, 0.5, 1, 2, 10, 100};
  for (int K : {2, 4, 8})
    for (double a : alphas) {
      SCOPED_TRACE("K " + std::to_string(K) + " alpha " + std::to_string(a));
      std::vector<double> prob(static_cast<size_t>(K)), rate(static_cast<size_t>(K));
      ASSERT_EQ(ml_discrete_gamma(prob.data(), rate.data(), a, a, K, 0), 0);
      std::vector<double> ref = boost_mean_rates(a, a, K);
      double mean = 0;
      for (int i = 0; i < K; i++) {
        EXPECT_DOUBLE_EQ(prob[static_cast<size_t>(i)], 1.0 / K);
        if (i > 0) {
          EXPECT_GT(rate[static_cast<size_t>(i)], rate[static_cast<size_t>(i - 1)]);
        }
        // Cut points good to 1e-6 relative, ratios to 1e-8: the rates to about 1e-6.
        EXPECT_NEAR(rate[static_cast<size_t>(i)], ref[static_cast<size_t>(i)], 2e-6 * (1 + ref[static_cast<size_t>(i)]));
        mean += rate[static_cast<size_t>(i)] / K;
      }
      EXPECT_NEAR(mean, 1.0, 1e-12);  // the category means telescope to alpha / beta exactly
    }
}

TEST(MlNumeric, DiscreteGammaSpecialCases) {
  double prob[4], rate[4];
  ASSERT_EQ(ml_discrete_gamma(prob, rate, 0.7, 0.7, 1, 0), 0);
  EXPECT_EQ(rate[0], 1.0);
  EXPECT_EQ(prob[0], 1.0);
  // Rate beta other than alpha: the mean is alpha / beta.
  ASSERT_EQ(ml_discrete_gamma(prob, rate, 2.0, 0.5, 4, 0), 0);
  EXPECT_NEAR((rate[0] + rate[1] + rate[2] + rate[3]) / 4, 4.0, 1e-12);
  // Median method: medians of the categories, scaled to mean alpha / beta.
  ASSERT_EQ(ml_discrete_gamma(prob, rate, 0.5, 0.5, 4, 1), 0);
  boost::math::gamma_distribution<double> g(0.5, 2.0);
  double med[4], sum = 0;
  for (int i = 0; i < 4; i++) sum += med[i] = boost::math::quantile(g, (2 * i + 1) / 8.0);
  for (int i = 0; i < 4; i++) EXPECT_NEAR(rate[i], med[i] * 4 / sum, 1e-6 * (1 + rate[i]));
  // A shape that is not positive gives no rates.
  EXPECT_EQ(ml_discrete_gamma(prob, rate, 0.0, 0.0, 4, 0), -1);
  EXPECT_EQ(ml_discrete_gamma(prob, rate, -1.0, -1.0, 4, 0), -1);
}

// ----------------------------------------------------------------------------------------------

struct EigenResult {
  int status;
  std::vector<double> wr, wi, vr, vi;
};

EigenResult eigen_of(std::vector<double> a, int n) {
  EigenResult r{0, std::vector<double>(n), std::vector<double>(n), std::vector<double>(n * n),
                std::vector<double>(n * n)};
  std::vector<double> work(2 * n);
  r.status = ml_eigen(1, a.data(), n, r.wr.data(), r.wi.data(), r.vr.data(), r.vi.data(), work.data());
  return r;
}

// max over k of |A v_k - lambda_k v_k| / (|A| |v_k|), in complex arithmetic.
double eigen_residual(const std::vector<double> &a, int n, const EigenResult &r) {
  double anorm = 0, worst = 0;
  for (double x : a) anorm = std::max(anorm, std::fabs(x));
  for (int k = 0; k < n; k++) {
    cplx lam(r.wr[k], r.wi[k]);
    double vnorm = 0, res = 0;
    for (int i = 0; i < n; i++) vnorm = std::max(vnorm, std::abs(cplx(r.vr[i * n + k], r.vi[i * n + k])));
    for (int i = 0; i < n; i++) {
      cplx s = 0;
      for (int j = 0; j < n; j++) s += a[i * n + j] * cplx(r.vr[j * n + k], r.vi[j * n + k]);
      res = std::max(res, std::abs(s - lam * cplx(r.vr[i * n + k], r.vi[i * n + k])));
    }
    EXPECT_GT(vnorm, 0) << "eigenvector " << k << " is zero";
    worst = std::max(worst, res / (anorm * n * vnorm));
  }
  return worst;
}

TEST(MlEigen, GeneralMatricesSatisfyAvEqualsLambdaV) {
  struct Case {
    const char *what;
    int n;
    uint64_t seed;
    double spread;  // entries scaled by up to 10^spread, so that balancing has work to do
    bool symmetric;
  };
  const Case cases[] = {{"2x2", 2, 1, 0, false},     {"5x5", 5, 2, 0, false},         {"20x20", 20, 3, 0, false},
                        {"symmetric 20", 20, 4, 0, true}, {"badly scaled 8", 8, 5, 6, false}, {"40x40", 40, 6, 0, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    MlLcg g(c.seed);
    const int n = c.n;
    std::vector<double> a(static_cast<size_t>(n * n)), d(static_cast<size_t>(n));
    for (double &x : d) x = std::pow(10.0, c.spread * symmetric_unit(g));
    for (int i = 0; i < n; i++)
      for (int j = 0; j < n; j++) a[i * n + j] = symmetric_unit(g) * d[i] / d[j];  // similar to a plain matrix
    if (c.symmetric)
      for (int i = 0; i < n; i++)
        for (int j = 0; j < i; j++) a[i * n + j] = a[j * n + i];
    EigenResult r = eigen_of(a, n);
    bool complex_found = false;
    for (int k = 0; k < n; k++) complex_found |= std::fabs(r.wi[k]) > 1e-6;
    EXPECT_EQ(r.status, complex_found ? 1 : 0);
    if (c.symmetric) {
      EXPECT_FALSE(complex_found);
    }
    EXPECT_LT(eigen_residual(a, n, r), 1e-12);
    for (int k = 1; k < n; k++) EXPECT_GE(r.wr[k - 1], r.wr[k]) << "not sorted at " << k;
    // Eigenvalues are invariant: their sum is the trace.
    double trace = 0, sum = 0;
    for (int i = 0; i < n; i++) trace += a[i * n + i], sum += r.wr[i];
    EXPECT_NEAR(sum, trace, 1e-10 * n * (1 + std::fabs(trace)));
  }
}

TEST(MlEigen, KnownSpectra) {
  // A rotation: eigenvalues +-i, not real.
  EigenResult rot = eigen_of({0, -1, 1, 0}, 2);
  EXPECT_EQ(rot.status, 1);
  EXPECT_NEAR(rot.wr[0], 0, 1e-15);
  EXPECT_NEAR(std::fabs(rot.wi[0]), 1, 1e-15);
  EXPECT_NEAR(rot.wi[0], -rot.wi[1], 1e-15);
  // Upper triangular: the diagonal, sorted decreasing.
  EigenResult tri = eigen_of({1, 5, -2, 0, 0, -3, 0, 0, 4}, 3);
  EXPECT_EQ(tri.status, 0);
  EXPECT_NEAR(tri.wr[0], 4, 1e-14);
  EXPECT_NEAR(tri.wr[1], 1, 1e-14);
  EXPECT_NEAR(tri.wr[2], 0, 1e-14);
  // A 1 x 1 matrix and the zero matrix.
  EigenResult one = eigen_of({-2.5}, 1);
  EXPECT_EQ(one.status, 0);
  EXPECT_EQ(one.wr[0], -2.5);
  EXPECT_NE(one.vr[0], 0);
  EigenResult zero = eigen_of(std::vector<double>(9, 0.0), 3);
  EXPECT_EQ(zero.status, 0);
  for (double w : zero.wr) EXPECT_EQ(w, 0);
  // Imaginary parts just below the threshold sqrt(2^-39) ~ 1.35e-6 still count as real.
  const double b = 1e-6;
  EigenResult near = eigen_of({1, b, -b, 1}, 2);
  EXPECT_EQ(near.status, 0);
  EigenResult over = eigen_of({1, 2e-6, -2e-6, 1}, 2);
  EXPECT_EQ(over.status, 1);
}

// ----------------------------------------------------------------------------------------------

TEST(MlMatinv, InverseTimesMatrixIsIdentity) {
  for (int n : {1, 2, 4, 20}) {
    SCOPED_TRACE(n);
    MlLcg g(static_cast<uint64_t>(100 + n));
    const int m = n + 3;  // rows wider than the matrix: the padding must stay untouched
    std::vector<double> a(static_cast<size_t>(n * m), 7.0);
    for (int i = 0; i < n; i++)
      for (int j = 0; j < n; j++) a[i * m + j] = symmetric_unit(g) + (i == j && n == 1 ? 2 : 0);
    std::vector<double> inv = a;
    ASSERT_EQ(ml_matinv(inv.data(), n, m), 0);
    for (int i = 0; i < n; i++) {
      for (int j = 0; j < n; j++) {
        double s = 0;
        for (int k = 0; k < n; k++) s += a[i * m + k] * inv[k * m + j];
        EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-11);
      }
      for (int j = n; j < m; j++) EXPECT_EQ(inv[i * m + j], 7.0);
    }
  }
}

TEST(MlMatinv, SingularMatrixIsReported) {
  struct Case {
    std::vector<double> a;
    int n;
    const char *message;
  };
  const Case cases[] = {
      {{1, 2, 2, 4}, 2, "\nDet becomes zero at   2!\t\n"},
      {{0, 0, 0, 1}, 2, "\nDet becomes zero at   1!\t\n"},
      {{1, 0, 0, 0, 1, 0, 1, 1, 0}, 3, "\nDet becomes zero at   3!\t\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<double> a = c.a;
    testing::internal::CaptureStdout();
    int status = ml_matinv(a.data(), c.n, c.n);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message);
    EXPECT_EQ(status, -1);
  }
}

}  // namespace
