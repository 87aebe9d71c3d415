// tests/common/test_brent.cpp: the Brent minimiser shared by the JTT distance and the ML engine.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "common/brent.h"

namespace {

struct BrentCase {
  const char *what;
  std::function<double(double)> f;
  double ax, bx, cx, tol, minimum;
  double slack;  // how far from the minimum the stopping rule may leave x
};

// Functions with a known minimum inside the bracket: a parabola (one parabolic step lands on
// it), a skewed function, a kink where golden-section steps must do the work, and a flat
// quartic whose value barely changes over the last interval. For the smooth ones x ends within
// 2 * (tol * |x| + 1e-10) of the minimum.
TEST(Brent, FindsTheMinimumWithinTolerance) {
  const BrentCase cases[] = {
      {"parabola", [](double x) { return (x - 2) * (x - 2); }, 0, 1, 5, 1e-8, 2, 1e-7},
      {"x - log x", [](double x) { return x - std::log(x); }, 0.1, 0.5, 9, 1e-8, 1, 1e-7},
      {"|x| kink", [](double x) { return std::fabs(x + 0.3); }, -1, 0, 1, 1e-8, -0.3, 1e-7},
      {"flat quartic", [](double x) { return std::pow(x - 0.999, 4); }, 0, 0.9, 1.5, 1e-6, 0.999, 2e-2},
  };
  for (const BrentCase &c : cases) {
    SCOPED_TRACE(c.what);
    double x = 0;
    int calls = 0;
    auto counted = [&](double t) {
      ++calls;
      return c.f(t);
    };
    EXPECT_TRUE(qn_brent_minimum(c.ax, c.bx, c.cx, c.tol, 100, counted, &x));
    EXPECT_NEAR(x, c.minimum, c.slack);
    EXPECT_LE(calls, 101);
    EXPECT_GT(x, std::fmin(c.ax, c.cx));
    EXPECT_LT(x, std::fmax(c.ax, c.cx));
  }
}

// Out of iterations: false, and the best point of the trials made so far.
TEST(Brent, RunsOutOfIterationsWithTheBestPointSoFar) {
  double best = 1e300, best_x = 0, x = 0;
  auto f = [&](double t) {
    double v = std::exp(t) - 2 * t;  // minimum at ln 2
    if (v < best) best = v, best_x = t;
    return v;
  };
  EXPECT_FALSE(qn_brent_minimum(-3, 0, 3, 1e-12, 3, f, &x));
  EXPECT_EQ(x, best_x);
  EXPECT_TRUE(qn_brent_minimum(-3, 0, 3, 1e-9, 100, f, &x));
  EXPECT_NEAR(x, std::log(2.0), 1e-6);
}

}  // namespace
