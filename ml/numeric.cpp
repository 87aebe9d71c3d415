// ml/numeric.cpp: eigen decomposition, inversion, gamma functions and quantiles of the engine.
#include "ml/numeric.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "ml/ml_print.h"
// ---------------------------------------------------------------------------------------------
// Real eigen decomposition: balance, eliminate to Hessenberg form, shifted QR, back-substitute.

namespace {

// Rows and columns scaled by powers of 2 until their off-diagonal norms are close (Parlett and
// Reinsch). Powers of 2 keep the scaling exact. a becomes D^-1 a D with D = diag(scale).
void balance(double *a, int n, double *scale) {
  const double radix = 2.0, sqrdx = radix * radix;
  for (int i = 0; i < n; i++) scale[i] = 1.0;
  bool done = false;
  while (!done) {
    done = true;
    for (int i = 0; i < n; i++) {
      double r = 0, c = 0;
      for (int j = 0; j < n; j++)
        if (j != i) {
          c += std::fabs(a[j * n + i]);
          r += std::fabs(a[i * n + j]);
        }
      if (c == 0 || r == 0) continue;
      double g = r / radix, f = 1.0, s = c + r;
      while (c < g) {
        f *= radix;
        c *= sqrdx;
      }
      g = r * radix;
      while (c > g) {
        f /= radix;
        c /= sqrdx;
      }
      if ((c + r) / f < 0.95 * s) {
        done = false;
        g = 1.0 / f;
        scale[i] *= f;
        for (int j = 0; j < n; j++) a[i * n + j] *= g;
        for (int j = 0; j < n; j++) a[j * n + i] *= f;
      }
    }
  }
}

// Upper Hessenberg form by stabilised elementary similarity transformations (Gaussian elimination
// with row interchanges). The multipliers stay below the subdiagonal and perm[m] records the row
// swapped into row m, for accumulate_hessenberg (row numbers held as doubles, exactly).
void hessenberg(double *a, int n, double *perm) {
  for (int m = 1; m < n - 1; m++) {
    double x = 0;
    int piv = m;
    for (int j = m; j < n; j++)
      if (std::fabs(a[j * n + m - 1]) > std::fabs(x)) {
        x = a[j * n + m - 1];
        piv = j;
      }
    perm[m] = piv;
    if (piv != m) {
      for (int j = m - 1; j < n; j++) std::swap(a[piv * n + j], a[m * n + j]);
      for (int j = 0; j < n; j++) std::swap(a[j * n + piv], a[j * n + m]);
    }
    if (x == 0) continue;
    for (int i = m + 1; i < n; i++) {
      double y = a[i * n + m - 1];
      if (y == 0) continue;
      y /= x;
      a[i * n + m - 1] = y;
      for (int j = m; j < n; j++) a[i * n + j] -= y * a[m * n + j];
      for (int j = 0; j < n; j++) a[j * n + m] += y * a[j * n + i];
    }
  }
}

// The product of the transformations of hessenberg() into z, so that a = z h z^-1.
void accumulate_hessenberg(const double *a, int n, const double *perm, double *z) {
  for (int i = 0; i < n * n; i++) z[i] = 0;
  for (int i = 0; i < n; i++) z[i * n + i] = 1.0;
  for (int mp = n - 2; mp >= 1; mp--) {
    for (int i = mp + 1; i < n; i++) z[i * n + mp] = a[i * n + mp - 1];
    int i = static_cast<int>(perm[mp]);
    if (i == mp) continue;
    for (int j = mp; j < n; j++) {
      z[mp * n + j] = z[i * n + j];
      z[i * n + j] = 0;
    }
    z[i * n + mp] = 1.0;
  }
}

// (xr + i xi) / (yr + i yi), scaled so that neither part overflows.
void cdiv(double xr, double xi, double yr, double yi, double *cr, double *ci) {
  if (std::fabs(yr) > std::fabs(yi)) {
    double r = yi / yr, d = yr + r * yi;
    *cr = (xr + r * xi) / d;
    *ci = (xi - r * xr) / d;
  } else {
    double r = yr / yi, d = yi + r * yr;
    *cr = (r * xr + xi) / d;
    *ci = (r * xi - xr) / d;
  }
}

// Eigenvalues (d + i e) of the upper Hessenberg matrix h by the Francis double-shift QR algorithm
// and, when v is not null (holding the transformations that produced h), the eigenvectors of the
// original matrix in v: a real eigenvalue k has its vector in column k; a complex pair k, k + 1
// (e[k] > 0) has the real part of the vector of d[k] + i e[k] in column k and its imaginary part
// in column k + 1. h is destroyed. Returns false when an eigenvalue needs more than
// kMaxIter iterations.
bool hessenberg_qr(double *h, int nn, double *d, double *e, double *v) {
  constexpr int kMaxIter = 100;
  const double eps = std::ldexp(1.0, -52);
  auto H = [h, nn](int i, int j) -> double & { return h[i * nn + j]; };
  auto V = [v, nn](int i, int j) -> double & { return v[i * nn + j]; };
  double exshift = 0, p = 0, q = 0, r = 0, s = 0, z = 0, t, w, x, y;

  double norm = 0;
  for (int i = 0; i < nn; i++)
    for (int j = std::max(i - 1, 0); j < nn; j++) norm += std::fabs(H(i, j));

  int n = nn - 1, iter = 0;
  while (n >= 0) {
    // A negligible subdiagonal entry splits the matrix.
    int l = n;
    while (l > 0) {
      s = std::fabs(H(l - 1, l - 1)) + std::fabs(H(l, l));
      if (s == 0) s = norm;
      if (std::fabs(H(l, l - 1)) <= eps * s) break;  // <=: a zero matrix deflates at once
      l--;
    }
    if (l == n) {  // one root
      H(n, n) += exshift;
      d[n] = H(n, n);
      e[n] = 0;
      n--;
      iter = 0;
    } else if (l == n - 1) {  // two roots
      w = H(n, n - 1) * H(n - 1, n);
      p = (H(n - 1, n - 1) - H(n, n)) / 2.0;
      q = p * p + w;
      z = std::sqrt(std::fabs(q));
      H(n, n) += exshift;
      H(n - 1, n - 1) += exshift;
      x = H(n, n);
      if (q >= 0) {  // real pair: rotate the 2 x 2 block to triangular form
        z = p >= 0 ? p + z : p - z;
        d[n - 1] = x + z;
        d[n] = z != 0 ? x - w / z : d[n - 1];
        e[n - 1] = e[n] = 0;
        x = H(n, n - 1);
        s = std::fabs(x) + std::fabs(z);
        p = x / s;
        q = z / s;
        r = std::sqrt(p * p + q * q);
        p /= r;
        q /= r;
        for (int j = n - 1; j < nn; j++) {
          z = H(n - 1, j);
          H(n - 1, j) = q * z + p * H(n, j);
          H(n, j) = q * H(n, j) - p * z;
        }
        for (int i = 0; i <= n; i++) {
          z = H(i, n - 1);
          H(i, n - 1) = q * z + p * H(i, n);
          H(i, n) = q * H(i, n) - p * z;
        }
        if (v)
          for (int i = 0; i < nn; i++) {
            z = V(i, n - 1);
            V(i, n - 1) = q * z + p * V(i, n);
            V(i, n) = q * V(i, n) - p * z;
          }
      } else {  // complex pair
        d[n - 1] = d[n] = x + p;
        e[n - 1] = z;
        e[n] = -z;
      }
      n -= 2;
      iter = 0;
    } else {
      if (++iter > kMaxIter) return false;
      x = H(n, n);
      y = w = 0;
      if (l < n) {
        y = H(n - 1, n - 1);
        w = H(n, n - 1) * H(n - 1, n);
      }
      // Exceptional shifts break the cycles that a fixed shift can fall into.
      if (iter == 10) {
        exshift += x;
        for (int i = 0; i <= n; i++) H(i, i) -= x;
        s = std::fabs(H(n, n - 1)) + std::fabs(H(n - 1, n - 2));
        x = y = 0.75 * s;
        w = -0.4375 * s * s;
      }
      if (iter == 30) {
        s = (y - x) / 2.0;
        s = s * s + w;
        if (s > 0) {
          s = std::sqrt(s);
          if (y < x) s = -s;
          s = x - w / ((y - x) / 2.0 + s);
          for (int i = 0; i <= n; i++) H(i, i) -= s;
          exshift += s;
          x = y = w = 0.964;
        }
      }
      // Two consecutive small subdiagonal entries: start the double step there.
      int m = n - 2;
      while (m >= l) {
        z = H(m, m);
        r = x - z;
        s = y - z;
        p = (r * s - w) / H(m + 1, m) + H(m, m + 1);
        q = H(m + 1, m + 1) - z - r - s;
        r = H(m + 2, m + 1);
        s = std::fabs(p) + std::fabs(q) + std::fabs(r);
        p /= s;
        q /= s;
        r /= s;
        if (m == l) break;
        if (std::fabs(H(m, m - 1)) * (std::fabs(q) + std::fabs(r)) <
            eps * (std::fabs(p) * (std::fabs(H(m - 1, m - 1)) + std::fabs(z) + std::fabs(H(m + 1, m + 1)))))
          break;
        m--;
      }
      for (int i = m + 2; i <= n; i++) {
        H(i, i - 2) = 0;
        if (i > m + 2) H(i, i - 3) = 0;
      }
      // Double QR step on rows l..n and columns m..n.
      for (int k = m; k <= n - 1; k++) {
        bool notlast = k != n - 1;
        if (k != m) {
          p = H(k, k - 1);
          q = H(k + 1, k - 1);
          r = notlast ? H(k + 2, k - 1) : 0.0;
          x = std::fabs(p) + std::fabs(q) + std::fabs(r);
          if (x == 0) continue;
          p /= x;
          q /= x;
          r /= x;
        }
        s = std::sqrt(p * p + q * q + r * r);
        if (p < 0) s = -s;
        if (s == 0) continue;
        if (k != m)
          H(k, k - 1) = -s * x;
        else if (l != m)
          H(k, k - 1) = -H(k, k - 1);
        p += s;
        x = p / s;
        y = q / s;
        z = r / s;
        q /= p;
        r /= p;
        for (int j = k; j < nn; j++) {
          p = H(k, j) + q * H(k + 1, j);
          if (notlast) {
            p += r * H(k + 2, j);
            H(k + 2, j) -= p * z;
          }
          H(k, j) -= p * x;
          H(k + 1, j) -= p * y;
        }
        // The same reflection on the columns k .. k + 2 of h and of the accumulated v.
        auto reflect_columns = [&](double *M, int last_row) {
          for (int i = 0; i <= last_row; i++) {
            double *row = M + i * nn;
            double c = x * row[k] + y * row[k + 1];
            if (notlast) {
              c += z * row[k + 2];
              row[k + 2] -= c * r;
            }
            row[k] -= c;
            row[k + 1] -= c * q;
          }
        };
        reflect_columns(h, std::min(n, k + 3));
        if (v) reflect_columns(v, nn - 1);
      }
    }
  }
  if (!v || norm == 0) return true;

  // Back-substitution for the eigenvectors of the (quasi-)triangular form.
  for (n = nn - 1; n >= 0; n--) {
    p = d[n];
    q = e[n];
    if (q == 0) {  // real vector
      int l = n;
      H(n, n) = 1.0;
      for (int i = n - 1; i >= 0; i--) {
        w = H(i, i) - p;
        r = 0;
        for (int j = l; j <= n; j++) r += H(i, j) * H(j, n);
        if (e[i] < 0) {
          z = w;
          s = r;
          continue;
        }
        l = i;
        if (e[i] == 0) {
          H(i, n) = w != 0 ? -r / w : -r / (eps * norm);
        } else {
          x = H(i, i + 1);
          y = H(i + 1, i);
          q = (d[i] - p) * (d[i] - p) + e[i] * e[i];
          t = (x * s - z * r) / q;
          H(i, n) = t;
          H(i + 1, n) = std::fabs(x) > std::fabs(z) ? (-r - w * t) / x : (-s - y * t) / z;
        }
        t = std::fabs(H(i, n));
        if ((eps * t) * t > 1)  // keep the components from overflowing
          for (int j = i; j <= n; j++) H(j, n) /= t;
      }
    } else if (q < 0) {  // complex vector, as the pair n - 1, n
      int l = n - 1;
      if (std::fabs(H(n, n - 1)) > std::fabs(H(n - 1, n))) {
        H(n - 1, n - 1) = q / H(n, n - 1);
        H(n - 1, n) = -(H(n, n) - p) / H(n, n - 1);
      } else {
        cdiv(0.0, -H(n - 1, n), H(n - 1, n - 1) - p, q, &H(n - 1, n - 1), &H(n - 1, n));
      }
      H(n, n - 1) = 0;
      H(n, n) = 1.0;
      for (int i = n - 2; i >= 0; i--) {
        double ra = 0, sa = 0;
        for (int j = l; j <= n; j++) {
          ra += H(i, j) * H(j, n - 1);
          sa += H(i, j) * H(j, n);
        }
        w = H(i, i) - p;
        if (e[i] < 0) {
          z = w;
          r = ra;
          s = sa;
          continue;
        }
        l = i;
        if (e[i] == 0) {
          cdiv(-ra, -sa, w, q, &H(i, n - 1), &H(i, n));
        } else {
          x = H(i, i + 1);
          y = H(i + 1, i);
          double vr = (d[i] - p) * (d[i] - p) + e[i] * e[i] - q * q;
          double vi = (d[i] - p) * 2.0 * q;
          if (vr == 0 && vi == 0)
            vr = eps * norm * (std::fabs(w) + std::fabs(q) + std::fabs(x) + std::fabs(y) + std::fabs(z));
          cdiv(x * r - z * ra + q * sa, x * s - z * sa - q * ra, vr, vi, &H(i, n - 1), &H(i, n));
          if (std::fabs(x) > std::fabs(z) + std::fabs(q)) {
            H(i + 1, n - 1) = (-ra - w * H(i, n - 1) + q * H(i, n)) / x;
            H(i + 1, n) = (-sa - w * H(i, n) - q * H(i, n - 1)) / x;
          } else {
            cdiv(-r - y * H(i, n - 1), -s - y * H(i, n), z, q, &H(i + 1, n - 1), &H(i + 1, n));
          }
        }
        t = std::max(std::fabs(H(i, n - 1)), std::fabs(H(i, n)));
        if ((eps * t) * t > 1)
          for (int j = i; j <= n; j++) {
            H(j, n - 1) /= t;
            H(j, n) /= t;
          }
      }
    }
  }
  // Vectors of the original matrix: v times the triangular form's vectors.
  for (int j = nn - 1; j >= 0; j--)
    for (int i = 0; i < nn; i++) {
      z = 0;
      for (int k = 0; k <= j; k++) z += V(i, k) * H(k, j);
      V(i, j) = z;
    }
  return true;
}

}  // namespace

int ml_eigen(int job, double *A, int n, double *wr, double *wi, double *vr, double *vi, double *work) {
  double *scale = work, *perm = work + n;
  for (int i = 0; i < n; i++) perm[i] = i;

  balance(A, n, scale);
  hessenberg(A, n, perm);
  const bool vectors = job == 1 && vr && vi;
  if (vectors) accumulate_hessenberg(A, n, perm, vr);
  // Only the Hessenberg part takes part in the QR iteration: clear the stored multipliers.
  for (int i = 2; i < n; i++)
    for (int j = 0; j < i - 1; j++) A[i * n + j] = 0;
  if (!hessenberg_qr(A, n, wr, wi, vectors ? vr : nullptr)) return -1;

  if (vectors) {
    // Undo the balancing; then split complex pairs into real and imaginary parts per column.
    for (int i = 0; i < n; i++)
      for (int j = 0; j < n; j++) vr[i * n + j] *= scale[i];
    for (int i = 0; i < n * n; i++) vi[i] = 0;
    for (int k = 0; k < n; k++) {
      if (wi[k] <= 0 || k + 1 >= n) continue;
      for (int i = 0; i < n; i++) {
        double re = vr[i * n + k], im = vr[i * n + k + 1];
        vr[i * n + k + 1] = re;
        vi[i * n + k] = im;
        vi[i * n + k + 1] = -im;
      }
      k++;
    }
  }

  // Decreasing real parts; a stable insertion sort keeps complex pairs together.
  for (int k = 1; k < n; k++) {
    for (int j = k; j > 0 && wr[j] > wr[j - 1]; j--) {
      std::swap(wr[j], wr[j - 1]);
      std::swap(wi[j], wi[j - 1]);
      if (vectors)
        for (int i = 0; i < n; i++) {
          std::swap(vr[i * n + j], vr[i * n + j - 1]);
          std::swap(vi[i * n + j], vi[i * n + j - 1]);
        }
    }
  }

  const double not_real = std::sqrt(std::ldexp(1.0, -39));
  for (int k = 0; k < n; k++)
    if (std::fabs(wi[k]) > not_real) return 1;
  return 0;
}

// ---------------------------------------------------------------------------------------------

int ml_matinv(double *x, int n, int m) {
  std::vector<int> swapped(static_cast<size_t>(n));
  for (int i = 0; i < n; i++) {
    double big = 0;
    int piv = i;
    for (int j = i; j < n; j++)
      if (std::fabs(x[j * m + i]) > big) {
        big = std::fabs(x[j * m + i]);
        piv = j;
      }
    if (big < 1e-20) {
      ml_print_out("\nDet becomes zero at %3d!\t\n", i + 1);
      return -1;
    }
    swapped[static_cast<size_t>(i)] = piv;
    if (piv != i)
      for (int j = 0; j < n; j++) std::swap(x[i * m + j], x[piv * m + j]);
    double inv = 1.0 / x[i * m + i];
    x[i * m + i] = 1.0;
    for (int j = 0; j < n; j++) x[i * m + j] *= inv;
    for (int r = 0; r < n; r++) {
      if (r == i) continue;
      double f = x[r * m + i];
      if (f == 0) continue;
      x[r * m + i] = 0;
      for (int j = 0; j < n; j++) x[r * m + j] -= f * x[i * m + j];
    }
  }
  // Row interchanges of the matrix are column interchanges of its inverse, in reverse order.
  for (int i = n - 1; i >= 0; i--) {
    int piv = swapped[static_cast<size_t>(i)];
    if (piv != i)
      for (int r = 0; r < n; r++) std::swap(x[r * m + i], x[r * m + piv]);
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------

double ml_log_gamma(double x) {
  double f = 0;
  if (x < 7) {
    // ln Gamma(x) = ln Gamma(x + k) - ln(x (x + 1) ... (x + k - 1)): the series needs x >= 7.
    double prod = 1, z = x;
    while (z < 7) {
      prod *= z;
      z += 1;
    }
    x = z;
    f = -std::log(prod);
  }
  double z = 1.0 / (x * x);
  return f + (x - 0.5) * std::log(x) - x + 0.918938533204673 +
         (((-0.000595238095238 * z + 0.000793650793651) * z - 0.002777777777778) * z + 0.083333333333333) / x;
}

double IncompleteGamma(double x, double alpha, double ln_gamma_alpha) {
  const double accurate = 1e-8, overflow = 1e30;
  if (x == 0) return 0;
  if (!(x > 0) || !(alpha > 0)) return -1;  // also NaN
  if (std::isinf(x)) return 1;
  double factor = std::exp(alpha * std::log(x) - x - ln_gamma_alpha);
  if (x <= 1 || x < alpha) {
    // Series: P = x^a e^-x / Gamma(a + 1) * (1 + x/(a+1) + x^2/((a+1)(a+2)) + ...).
    double gin = 1, term = 1, rn = alpha;
    do {
      rn += 1;
      term *= x / rn;
      gin += term;
    } while (term > accurate);
    return gin * factor / alpha;
  }
  // Continued fraction for the upper tail Q, evaluated by its convergents pn[4] / pn[5].
  double a = 1 - alpha, b = a + x + 1, term = 0;
  double pn[6] = {1, x, x + 1, x * b, 0, 0};
  double gin = pn[2] / pn[3];
  for (;;) {
    a += 1;
    b += 2;
    term += 1;
    double an = a * term;
    for (int i = 0; i < 2; i++) pn[i + 4] = b * pn[i + 2] - an * pn[i];
    if (pn[5] != 0) {
      double rn = pn[4] / pn[5], dif = std::fabs(gin - rn);
      if (dif <= accurate && dif <= accurate * rn) return 1 - factor * rn;
      gin = rn;
    }
    for (int i = 0; i < 4; i++) pn[i] = pn[i + 2];
    if (std::fabs(pn[4]) >= overflow)  // rescale the recurrences before they overflow
      for (int i = 0; i < 4; i++) pn[i] /= overflow;
  }
}

double ml_normal_quantile(double p) {
  const double a0 = -0.322232431088, a1 = -1.0, a2 = -0.342242088547, a3 = -0.0204231210245,
               a4 = -0.453642210148e-4;
  const double b0 = 0.0993484626060, b1 = 0.588581570495, b2 = 0.531103462366, b3 = 0.103537752850,
               b4 = 0.38560700634e-2;
  double p1 = p < 0.5 ? p : 1 - p;
  if (!(p1 >= 1e-20)) return -9999;
  double y = std::sqrt(std::log(1 / (p1 * p1)));
  double z = y + ((((y * a4 + a3) * y + a2) * y + a1) * y + a0) / ((((y * b4 + b3) * y + b2) * y + b1) * y + b0);
  return p < 0.5 ? -z : z;
}

double ml_chi2_quantile(double p, double v) {
  const double e = 0.5e-6, aa = 0.6931471805;  // aa = ln 2
  // Both iterations converge in a few rounds; the cap only bounds a pathological argument.
  constexpr int kMaxRounds = 1000;
  if (!(p >= 0.000002 && p <= 0.999998 && v > 0)) return -1;
  double g = ml_log_gamma(v / 2);
  double xx = v / 2, c = xx - 1, ch;
  if (v < -1.24 * std::log(p)) {
    // Small degrees of freedom: invert the leading term of the series.
    ch = std::pow(p * xx * std::exp(g + xx * aa), 1 / xx);
    if (ch - e < 0) return ch;
  } else if (v > 0.32) {
    // Wilson and Hilferty's cube-root approximation.
    double x = ml_normal_quantile(p), p1 = 0.222222 / v;
    ch = v * std::pow(x * std::sqrt(p1) + 1 - p1, 3.0);
    if (ch > 2.2 * v + 6) ch = -2 * (std::log(1 - p) - c * std::log(0.5 * ch) + g);
  } else {
    ch = 0.4;
    double a = std::log(1 - p), q;
    int rounds = 0;
    do {
      q = ch;
      double p1 = 1 + ch * (4.67 + ch), p2 = ch * (6.73 + ch * (6.66 + ch));
      double t = -0.5 + (4.67 + 2 * ch) / p1 - (6.73 + ch * (13.32 + 3 * ch)) / p2;
      ch -= (1 - std::exp(a + g + 0.5 * ch + c * aa) * p2 / p1) / t;
    } while (std::fabs(q / ch - 1) - 0.01 > 0 && ++rounds < kMaxRounds);
  }
  // Seven-term Taylor series refinement.
  double q;
  int rounds = 0;
  do {
    q = ch;
    double p1 = 0.5 * ch;
    double t = IncompleteGamma(p1, xx, g);
    if (t < 0) {
      ml_print("\nerr IncompleteGamma");  // the diagnostic stream, standard error by default
      return -1;
    }
    double p2 = p - t;
    t = p2 * std::exp(xx * aa + g + p1 - c * std::log(ch));
    double b = t / ch, a = 0.5 * t - b * c;
    double s1 = (210 + a * (140 + a * (105 + a * (84 + a * (70 + 60 * a))))) / 420;
    double s2 = (420 + a * (735 + a * (966 + a * (1141 + 1278 * a)))) / 2520;
    double s3 = (210 + a * (462 + a * (707 + 932 * a))) / 2520;
    double s4 = (252 + a * (672 + 1182 * a) + c * (294 + a * (889 + 1740 * a))) / 5040;
    double s5 = (84 + 264 * a + c * (175 + 606 * a)) / 2520;
    double s6 = (120 + c * (346 + 127 * c)) / 5040;
    ch += t * (1 + 0.5 * t * s1 - b * c * (s1 - b * (s2 - b * (s3 - b * (s4 - b * (s5 - b * s6))))));
  } while (std::fabs(q / ch - 1) > e && ++rounds < kMaxRounds);
  return ch;
}

int ml_discrete_gamma(double *prob, double *rate, double alpha, double beta, int K, int median) {
  if (K < 1) return -1;
  for (int i = 0; i < K; i++) prob[i] = 1.0 / K;
  if (K == 1) {
    rate[0] = 1.0;
    return 0;
  }
  const double mean = alpha / beta;
  if (median) {
    double sum = 0;
    for (int i = 0; i < K; i++) {
      double q = ml_chi2_quantile((2.0 * i + 1) / (2.0 * K), 2 * alpha);
      if (q < 0) return -1;
      rate[i] = q / (2 * beta);
      sum += rate[i];
    }
    for (int i = 0; i < K; i++) rate[i] *= mean * K / sum;
    return 0;
  }
  // Mean of each category: with cut points c_i, the mean of X over [c_{i-1}, c_i] is
  // (alpha / beta) P(alpha + 1, beta c) evaluated between the cuts, times K for probability 1/K.
  // rate[] holds the cut points until it is overwritten from the front.
  const double lg = ml_log_gamma(alpha + 1);
  for (int i = 0; i < K - 1; i++) {
    double q = ml_chi2_quantile((i + 1.0) / K, 2 * alpha);
    if (q < 0) return -1;
    rate[i] = IncompleteGamma(q / (2 * beta) * beta, alpha + 1, lg);
    if (rate[i] < 0) return -1;
  }
  double prev = 0;
  for (int i = 0; i < K - 1; i++) {
    double cut = rate[i];
    rate[i] = (cut - prev) * mean * K;
    prev = cut;
  }
  rate[K - 1] = (1 - prev) * mean * K;
  return 0;
}
