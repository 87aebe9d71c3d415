// common/brent.h: the steps of Brent's line minimisation (golden section with parabolic
// interpolation; Brent RP (1973) Algorithms for Minimization without Derivatives, ch. 5), shared
// by every one-dimensional search of the tool kit: the pairwise JTT distance, and the ML engine's
// searches over a branch length, a model parameter and a pairwise distance, which differ only in
// what they evaluate and when they stop.
#pragma once
#include <cmath>

// The bracket [a, b], the best point x, the second best w, the previous w in v, their values,
// the last step d and the step before it e.
struct QnBrent {
  static constexpr double kGoldenSection = 0.381966;  // 1 - 1/golden ratio, to six decimals
  static constexpr double kAbsEps = 1e-10;            // absolute term of the tolerance

  double a, b, x, w, v, fx, fw, fv, d = 0, e = 0;
  QnBrent(double ax, double bx, double cx, double f_bx)
      : a(ax < cx ? ax : cx), b(ax < cx ? cx : ax), x(bx), w(bx), v(bx), fx(f_bx), fw(f_bx), fv(f_bx) {}

  // True when x is within the tolerance tol (relative, plus kAbsEps) of the minimum; else the
  // next trial point, in *u.
  bool converged(double tol, double *u) {
    const double xm = 0.5 * (a + b), tol1 = tol * std::fabs(x) + kAbsEps, tol2 = 2 * tol1;
    if (std::fabs(x - xm) <= tol2 - 0.5 * (b - a)) return true;
    if (std::fabs(e) > tol1) {
      double r = (x - w) * (fx - fv), q = (x - v) * (fx - fw);
      double p = (x - v) * q - (x - w) * r;
      q = 2 * (q - r);
      if (q > 0) p = -p;
      q = std::fabs(q);
      const double e_old = e;
      e = d;
      // the parabolic step only when it falls inside the bracket and shrinks fast enough
      if (std::fabs(p) >= std::fabs(0.5 * q * e_old) || p <= q * (a - x) || p >= q * (b - x)) {
        e = x >= xm ? a - x : b - x;
        d = kGoldenSection * e;
      } else {
        d = p / q;
        const double t = x + d;
        if (t - a < tol2 || b - t < tol2) d = sign_of(tol1, xm - x);
      }
    } else {
      e = x >= xm ? a - x : b - x;
      d = kGoldenSection * e;
    }
    *u = std::fabs(d) >= tol1 ? x + d : x + sign_of(tol1, d);
    return false;
  }

  // The bracket and the three best points after the trial u with value fu.
  void update(double u, double fu) {
    if (fu <= fx) {
      if (u >= x)
        a = x;
      else
        b = x;
      v = w, fv = fw;
      w = x, fw = fx;
      x = u, fx = fu;
    } else {
      if (u < x)
        a = u;
      else
        b = u;
      if (fu <= fw || w == x) {
        v = w, fv = fw;
        w = u, fw = fu;
      } else if (fu <= fv || v == x || v == w) {
        v = u, fv = fu;
      }
    }
  }

  static double sign_of(double m, double s) { return s >= 0 ? std::fabs(m) : -std::fabs(m); }
};

// Minimises f inside the bracket (ax, bx, cx), f(bx) below f(ax) and f(cx). *xmin is the point
// found; false when max_iter trials did not reach the tolerance (*xmin is then the best so far).
template <class F>
bool qn_brent_minimum(double ax, double bx, double cx, double tol, int max_iter, F f, double *xmin) {
  QnBrent s(ax, bx, cx, f(bx));
  for (int iter = 1; iter <= max_iter; ++iter) {
    double u;
    if (s.converged(tol, &u)) {
      *xmin = s.x;
      return true;
    }
    s.update(u, f(u));
  }
  *xmin = s.x;
  return false;
}
