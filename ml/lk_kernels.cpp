// ml/lk_kernels.cpp: pattern x category x state loops of the likelihood engine.
//
// The loops are written once as templates on the number of states: with 4 or 20 known at
// compile time the state loops become straight vector code. Each entry point is cloned for AVX2
// (with fused multiply-add) and for the baseline x86-64 instruction set and picks the right one
// at load time, so the binary runs on any x86-64 processor. Contraction into fused multiply-adds
// is allowed in this file only; it moves the last bits of a value, identically on every run.
#include "ml/lk_kernels.h"

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "ml/ml_const.h"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__)
#define ML_VECTOR_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define ML_VECTOR_CLONES
#endif
#define ML_INLINE inline __attribute__((always_inline))

namespace {

constexpr int kMaxStates = 64;

// (P f)[i] = sum_j P[i][j] f[j], with the transposed matrix so that the loop over i is
// contiguous; a tip with a known state just selects that column.
template <int NS>
ML_INLINE void mat_vec(int ns_rt, const double *__restrict pt, const double *__restrict f, int tip,
                       double *__restrict v) {
  const int ns = NS > 0 ? NS : ns_rt;
  if (tip >= 0) {
    const double *col = pt + tip * ns;
    for (int i = 0; i < ns; ++i) v[i] = col[i];
    return;
  }
  if constexpr (NS == 4) {
    // four columns at once: one vector multiply-add per column
    const double f0 = f[0], f1 = f[1], f2 = f[2], f3 = f[3];
    for (int i = 0; i < 4; ++i) v[i] = pt[i] * f0 + pt[4 + i] * f1 + pt[8 + i] * f2 + pt[12 + i] * f3;
  } else {
    for (int i = 0; i < ns; ++i) v[i] = pt[i] * f[0];
#pragma GCC unroll 4
    for (int j = 1; j < ns; ++j) {
      const double fj = f[j];
      const double *row = pt + j * ns;
      for (int i = 0; i < ns; ++i) v[i] += row[i] * fj;
    }
  }
}

template <int NS>
ML_INLINE int partial_loop(const MlPartialJob &jb, int *bad) {
  const int ns = NS > 0 ? NS : jb.n_states;
  const int nc = jb.n_cat;
  const size_t block = static_cast<size_t>(nc) * static_cast<size_t>(ns);
  const size_t mat = static_cast<size_t>(ns) * static_cast<size_t>(ns);
  double va[NS > 0 ? NS : kMaxStates], vb[NS > 0 ? NS : kMaxStates];
  for (int s = jb.first; s < jb.last; ++s) {
    if (jb.weight && jb.weight[s] == 0) continue;
    const size_t off = static_cast<size_t>(s) * block;
    const int ta = jb.a.tip ? jb.a.tip[s] : -1, tb = jb.b.tip ? jb.b.tip[s] : -1;
    double *out = jb.out + off;
    // the largest value per state over the categories, then over the states: no serial chain
    double mxv[NS > 0 ? NS : kMaxStates];
    for (int i = 0; i < ns; ++i) mxv[i] = MDBL_MIN;
    for (int c = 0; c < nc; ++c) {
      mat_vec<NS>(ns, jb.a.pt + c * mat, jb.a.f + off + static_cast<size_t>(c) * ns, ta, va);
      mat_vec<NS>(ns, jb.b.pt + c * mat, jb.b.f + off + static_cast<size_t>(c) * ns, tb, vb);
      double *o = out + static_cast<size_t>(c) * ns;
      for (int i = 0; i < ns; ++i) {
        const double x = va[i] * vb[i];
        o[i] = x;
        mxv[i] = x > mxv[i] ? x : mxv[i];
      }
    }
    double mx = MDBL_MIN;
    for (int i = 0; i < ns; ++i) mx = mxv[i] > mx ? mxv[i] : mx;
    double scale = jb.a.scale[s] + jb.b.scale[s];
    // Keep the largest value of a pattern within [1e-50, 1e50]: its logarithm moves to the
    // scale, so deep trees neither underflow nor overflow.
    if (mx < ML_SCALE_MIN || mx > 1.0 / ML_SCALE_MIN) {
      if (!(mx > 0)) {
        *bad = s;
        return 1;
      }
      if (!(mx <= DBL_MAX)) {
        *bad = s;
        return 2;
      }
      for (size_t k = 0; k < block; ++k) out[k] /= mx;
      scale += std::log(mx);
    }
    jb.out_scale[s] = scale;
  }
  return 0;
}

// The pattern's log-likelihood from its likelihood lk at the edge (before the scales), with the
// invariable-sites component; false when it is not above -DBL_MAX.
ML_INLINE bool site_term(const MlEdgeJob &jb, int s, double lk) {
  const double sigma = jb.scl[s] + jb.scr[s];
  double lnl;
  if (!jb.invar) {
    lnl = std::log(lk) + sigma;
  } else if (jb.invariant[s] > -0.5) {
    if (sigma != 0) lk *= std::exp(sigma);
    lnl = std::log(jb.p_invar * jb.pi[jb.invariant[s]] + (1 - jb.p_invar) * lk);
  } else {
    lnl = std::log(lk * (1 - jb.p_invar)) + sigma;
  }
  jb.site_lnl[s] = lnl;
  if (!(lnl >= -DBL_MAX)) return false;
  jb.site_lnl_w[s] = lnl * jb.weight[s];
  return true;
}

template <int NS>
ML_INLINE int edge_loop(const MlEdgeJob &jb) {
  const int ns = NS > 0 ? NS : jb.n_states;
  const int nc = jb.n_cat;
  const size_t block = static_cast<size_t>(nc) * static_cast<size_t>(ns);
  const size_t mat = static_cast<size_t>(ns) * static_cast<size_t>(ns);
  double u[NS > 0 ? NS : kMaxStates], v[NS > 0 ? NS : kMaxStates];
  for (int s = jb.first; s < jb.last; ++s) {
    if (jb.weight[s] < MDBL_MIN) {
      jb.site_lnl[s] = 0;
      jb.site_lnl_w[s] = 1;
      continue;
    }
    const size_t off = static_cast<size_t>(s) * block;
    const int t = jb.tip_right ? jb.tip_right[s] : -1;
    double lk = 0;
    for (int c = 0; c < nc; ++c) {
      const double *pl = jb.pl + off + static_cast<size_t>(c) * ns;
      for (int i = 0; i < ns; ++i) u[i] = jb.pi[i] * pl[i];
      double sc = 0;
      if (t >= 0) {
        // the right end is a tip with a known state: only column t of P counts
        const double *col = jb.pt + c * mat + static_cast<size_t>(t) * ns;
        for (int i = 0; i < ns; ++i) sc += u[i] * col[i];
      } else {
        const double *p = jb.pmat + c * mat;
        const double *pr = jb.pr + off + static_cast<size_t>(c) * ns;
        for (int j = 0; j < ns; ++j) v[j] = u[0] * p[j];
        for (int i = 1; i < ns; ++i) {
          const double ui = u[i];
          const double *row = p + static_cast<size_t>(i) * ns;
          for (int j = 0; j < ns; ++j) v[j] += ui * row[j];
        }
        for (int j = 0; j < ns; ++j) sc += v[j] * pr[j];
      }
      lk += jb.cat_prob[c] * sc;
    }
    if (!site_term(jb, s, lk)) return s;
  }
  return -1;
}

// Four doubles as one value: the partial and matrix rows of 4 and 20 states are whole vectors,
// kept in registers (copies through memory would stall on store forwarding).
typedef double V4 __attribute__((vector_size(32)));

ML_INLINE V4 load4(const double *p) {
  V4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
ML_INLINE void store4(double *p, V4 v) { std::memcpy(p, &v, sizeof v); }
ML_INLINE V4 splat4(double x) { return V4{x, x, x, x}; }
ML_INLINE V4 max4(V4 a, V4 b) { return a > b ? a : b; }
ML_INLINE double hmax4(V4 v) {
  double a = v[0] > v[1] ? v[0] : v[1], b = v[2] > v[3] ? v[2] : v[3];
  return a > b ? a : b;
}

// (P f) for 4 states from the transposed matrix; a tip with a known state is one column.
ML_INLINE V4 mat_vec4(const double *pt, const double *f, int tip) {
  if (tip >= 0) return load4(pt + 4 * tip);
  return load4(pt) * splat4(f[0]) + load4(pt + 4) * splat4(f[1]) + load4(pt + 8) * splat4(f[2]) +
         load4(pt + 12) * splat4(f[3]);
}

// The same for 20 states: five vectors, one multiply-add each per column, the accumulators named
// so that they stay in registers.
ML_INLINE void mat_vec20(const double *pt, const double *f, int tip, V4 *v) {
  if (tip >= 0) {
    const double *col = pt + 20 * tip;
    v[0] = load4(col), v[1] = load4(col + 4), v[2] = load4(col + 8), v[3] = load4(col + 12), v[4] = load4(col + 16);
    return;
  }
  V4 f0 = splat4(f[0]);
  V4 a0 = load4(pt) * f0, a1 = load4(pt + 4) * f0, a2 = load4(pt + 8) * f0, a3 = load4(pt + 12) * f0,
     a4 = load4(pt + 16) * f0;
  for (int j = 1; j < 20; ++j) {
    const V4 fj = splat4(f[j]);
    const double *row = pt + 20 * j;
    a0 += load4(row) * fj;
    a1 += load4(row + 4) * fj;
    a2 += load4(row + 8) * fj;
    a3 += load4(row + 12) * fj;
    a4 += load4(row + 16) * fj;
  }
  v[0] = a0, v[1] = a1, v[2] = a2, v[3] = a3, v[4] = a4;
}

// Rescales the pattern's block when its largest value left [1e-50, 1e50]; 0 or the failure code.
ML_INLINE int rescale(double mx, double *out, size_t block, double *scale) {
  if (mx >= ML_SCALE_MIN && mx <= 1.0 / ML_SCALE_MIN) return 0;
  if (!(mx > 0)) return 1;
  if (!(mx <= DBL_MAX)) return 2;
  for (size_t k = 0; k < block; ++k) out[k] /= mx;
  *scale += std::log(mx);
  return 0;
}

// Partials of 4 or 20 states: NS / 4 vectors per category.
template <int NS>
ML_INLINE int partial_vec(const MlPartialJob &jb, int *bad) {
  constexpr int NV = NS / 4;
  const int nc = jb.n_cat;
  const size_t block = static_cast<size_t>(nc) * NS;
  for (int s = jb.first; s < jb.last; ++s) {
    if (jb.weight && jb.weight[s] == 0) continue;
    const size_t off = static_cast<size_t>(s) * block;
    const int ta = jb.a.tip ? jb.a.tip[s] : -1, tb = jb.b.tip ? jb.b.tip[s] : -1;
    double *out = jb.out + off;
    V4 mx = splat4(MDBL_MIN);
    for (int c = 0; c < nc; ++c) {
      const size_t at = off + static_cast<size_t>(c) * NS;
      V4 va[NV], vb[NV];
      if constexpr (NS == 4) {
        va[0] = mat_vec4(jb.a.pt + 16 * c, jb.a.f + at, ta);
        vb[0] = mat_vec4(jb.b.pt + 16 * c, jb.b.f + at, tb);
      } else {
        mat_vec20(jb.a.pt + 400 * c, jb.a.f + at, ta, va);
        mat_vec20(jb.b.pt + 400 * c, jb.b.f + at, tb, vb);
      }
      for (int k = 0; k < NV; ++k) {
        const V4 x = va[k] * vb[k];
        store4(out + NS * c + 4 * k, x);
        mx = max4(mx, x);
      }
    }
    double scale = jb.a.scale[s] + jb.b.scale[s];
    if (int rc = rescale(hmax4(mx), out, block, &scale)) {
      *bad = s;
      return rc;
    }
    jb.out_scale[s] = scale;
  }
  return 0;
}

template <int NS>
ML_INLINE void mat_vec_n(const double *pt, const double *f, int tip, V4 *v) {
  if constexpr (NS == 4)
    v[0] = mat_vec4(pt, f, tip);
  else
    mat_vec20(pt, f, tip, v);
}

template <int NS>
ML_INLINE int partial_pair_vec(const MlPairJob &jb, int *bad) {
  constexpr int NV = NS / 4;
  const int nc = jb.n_cat;
  const size_t block = static_cast<size_t>(nc) * NS;
  for (int s = jb.first; s < jb.last; ++s) {
    const size_t off = static_cast<size_t>(s) * block;
    const int ta = jb.a.tip ? jb.a.tip[s] : -1, t1 = jb.b1.tip ? jb.b1.tip[s] : -1,
              t2 = jb.b2.tip ? jb.b2.tip[s] : -1;
    double *o1 = jb.out1 + off, *o2 = jb.out2 + off;
    V4 mx1 = splat4(MDBL_MIN), mx2 = mx1;
    for (int c = 0; c < nc; ++c) {
      const size_t at = off + static_cast<size_t>(c) * NS;
      V4 va[NV], v1[NV], v2[NV];
      mat_vec_n<NS>(jb.a.pt + NS * NS * c, jb.a.f + at, ta, va);
      mat_vec_n<NS>(jb.b1.pt + NS * NS * c, jb.b1.f + at, t1, v1);
      mat_vec_n<NS>(jb.b2.pt + NS * NS * c, jb.b2.f + at, t2, v2);
      for (int k = 0; k < NV; ++k) {
        const V4 x1 = va[k] * v2[k], x2 = va[k] * v1[k];
        store4(o1 + NS * c + 4 * k, x1);
        store4(o2 + NS * c + 4 * k, x2);
        mx1 = max4(mx1, x1);
        mx2 = max4(mx2, x2);
      }
    }
    double scale1 = jb.a.scale[s] + jb.b2.scale[s], scale2 = jb.a.scale[s] + jb.b1.scale[s];
    int rc = rescale(hmax4(mx1), o1, block, &scale1);
    if (!rc) rc = rescale(hmax4(mx2), o2, block, &scale2);
    if (rc) {
      *bad = s;
      return rc;
    }
    jb.out_scale1[s] = scale1;
    jb.out_scale2[s] = scale2;
  }
  return 0;
}

// At the edge: L = sum_c w_c sum_i pi_i left_i (P right)_i, the inner sums kept as vectors.
ML_INLINE int edge_loop4(const MlEdgeJob &jb) {
  const int nc = jb.n_cat;
  const V4 pi = load4(jb.pi);
  for (int s = jb.first; s < jb.last; ++s) {
    if (jb.weight[s] < MDBL_MIN) {
      jb.site_lnl[s] = 0;
      jb.site_lnl_w[s] = 1;
      continue;
    }
    const size_t off = static_cast<size_t>(s) * static_cast<size_t>(nc) * 4;
    const int t = jb.tip_right ? jb.tip_right[s] : -1;
    V4 acc = splat4(0);
    for (int c = 0; c < nc; ++c) {
      const size_t at = off + static_cast<size_t>(c) * 4;
      acc += splat4(jb.cat_prob[c]) * pi * load4(jb.pl + at) * mat_vec4(jb.pt + 16 * c, jb.pr + at, t);
    }
    if (!site_term(jb, s, (acc[0] + acc[1]) + (acc[2] + acc[3]))) return s;
  }
  return -1;
}

ML_INLINE int edge_loop20(const MlEdgeJob &jb) {
  const int nc = jb.n_cat;
  V4 pi[5], v[5];
  for (int k = 0; k < 5; ++k) pi[k] = load4(jb.pi + 4 * k);
  for (int s = jb.first; s < jb.last; ++s) {
    if (jb.weight[s] < MDBL_MIN) {
      jb.site_lnl[s] = 0;
      jb.site_lnl_w[s] = 1;
      continue;
    }
    const size_t off = static_cast<size_t>(s) * static_cast<size_t>(nc) * 20;
    const int t = jb.tip_right ? jb.tip_right[s] : -1;
    V4 acc = splat4(0);
    for (int c = 0; c < nc; ++c) {
      const size_t at = off + static_cast<size_t>(c) * 20;
      mat_vec20(jb.pt + 400 * c, jb.pr + at, t, v);
      const double *pl = jb.pl + at;
      V4 sum = pi[0] * load4(pl) * v[0] + pi[1] * load4(pl + 4) * v[1] + pi[2] * load4(pl + 8) * v[2] +
               pi[3] * load4(pl + 12) * v[3] + pi[4] * load4(pl + 16) * v[4];
      acc += splat4(jb.cat_prob[c]) * sum;
    }
    if (!site_term(jb, s, (acc[0] + acc[1]) + (acc[2] + acc[3]))) return s;
  }
  return -1;
}

template <int NS>
ML_INLINE void project_loop(const MlEdgeJob &jb, const double *__restrict V, const double *__restrict Vi,
                            double *__restrict diag, double *__restrict coef) {
  const int ns = NS > 0 ? NS : jb.n_states;
  const int nc = jb.n_cat;
  double a[NS > 0 ? NS : kMaxStates], u[NS > 0 ? NS : kMaxStates];
  for (int s = jb.first; s < jb.last; ++s) {
    if (jb.weight[s] < MDBL_MIN) continue;
    const int t = jb.tip_right ? jb.tip_right[s] : -1;
    for (int c = 0; c < nc; ++c) {
      const size_t at = (static_cast<size_t>(s) * nc + c) * ns;
      const double *pl = jb.pl + at, *pr = jb.pr + at;
      for (int i = 0; i < ns; ++i) u[i] = jb.pi[i] * pl[i];
      for (int k = 0; k < ns; ++k) a[k] = 0;
      for (int i = 0; i < ns; ++i) {
        const double ui = u[i];
        const double *row = V + static_cast<size_t>(i) * ns;
        for (int k = 0; k < ns; ++k) a[k] += ui * row[k];
      }
      double d = 0;
      double *out = coef + at;
      if (t >= 0) {
        // a tip with a known state: right is the indicator of t
        d = u[t];
        for (int k = 0; k < ns; ++k) out[k] = a[k] * Vi[static_cast<size_t>(k) * ns + t];
      } else {
        for (int i = 0; i < ns; ++i) d += u[i] * pr[i];
        for (int k = 0; k < ns; ++k) {
          const double *row = Vi + static_cast<size_t>(k) * ns;
          double b = 0;
          for (int j = 0; j < ns; ++j) b += row[j] * pr[j];
          out[k] = a[k] * b;
        }
      }
      diag[static_cast<size_t>(s) * nc + c] = d;
    }
  }
}

template <int NS>
ML_INLINE int projected_loop(const MlEdgeJob &jb, const double *__restrict diag, const double *__restrict coef,
                             const double *__restrict g) {
  const int ns = NS > 0 ? NS : jb.n_states;
  const int nc = jb.n_cat;
  for (int s = jb.first; s < jb.last; ++s) {
    if (jb.weight[s] < MDBL_MIN) {
      jb.site_lnl[s] = 0;
      jb.site_lnl_w[s] = 1;
      continue;
    }
    double lk = 0;
    for (int c = 0; c < nc; ++c) {
      const size_t at = (static_cast<size_t>(s) * nc + c) * ns;
      const double *cf = coef + at, *gc = g + static_cast<size_t>(c) * ns;
      double sc = 0;
      for (int k = 0; k < ns; ++k) sc += cf[k] * gc[k];
      lk += jb.cat_prob[c] * (diag[static_cast<size_t>(s) * nc + c] + sc);
    }
    if (!site_term(jb, s, lk)) return s;
  }
  return -1;
}

ML_VECTOR_CLONES void project_4(const MlEdgeJob &jb, const double *V, const double *Vi, double *d, double *c) {
  project_loop<4>(jb, V, Vi, d, c);
}
ML_VECTOR_CLONES void project_20(const MlEdgeJob &jb, const double *V, const double *Vi, double *d, double *c) {
  project_loop<20>(jb, V, Vi, d, c);
}
ML_VECTOR_CLONES void project_any(const MlEdgeJob &jb, const double *V, const double *Vi, double *d, double *c) {
  project_loop<0>(jb, V, Vi, d, c);
}
ML_VECTOR_CLONES int projected_4(const MlEdgeJob &jb, const double *d, const double *c, const double *g) {
  return projected_loop<4>(jb, d, c, g);
}
ML_VECTOR_CLONES int projected_20(const MlEdgeJob &jb, const double *d, const double *c, const double *g) {
  return projected_loop<20>(jb, d, c, g);
}
ML_VECTOR_CLONES int projected_any(const MlEdgeJob &jb, const double *d, const double *c, const double *g) {
  return projected_loop<0>(jb, d, c, g);
}

ML_VECTOR_CLONES int partial_4(const MlPartialJob &jb, int *bad) { return partial_vec<4>(jb, bad); }
ML_VECTOR_CLONES int partial_20(const MlPartialJob &jb, int *bad) { return partial_vec<20>(jb, bad); }
ML_VECTOR_CLONES int partial_any(const MlPartialJob &jb, int *bad) { return partial_loop<0>(jb, bad); }
ML_VECTOR_CLONES int pair_4(const MlPairJob &jb, int *bad) { return partial_pair_vec<4>(jb, bad); }
ML_VECTOR_CLONES int pair_20(const MlPairJob &jb, int *bad) { return partial_pair_vec<20>(jb, bad); }
ML_VECTOR_CLONES int edge_4(const MlEdgeJob &jb) { return edge_loop4(jb); }
ML_VECTOR_CLONES int edge_20(const MlEdgeJob &jb) { return edge_loop20(jb); }
ML_VECTOR_CLONES int edge_any(const MlEdgeJob &jb) { return edge_loop<0>(jb); }

}  // namespace

int ml_kernel_partial(const MlPartialJob &job, int *bad) {
  switch (job.n_states) {
    case 4: return partial_4(job, bad);
    case 20: return partial_20(job, bad);
    default: return partial_any(job, bad);
  }
}

int ml_kernel_partial_pair(const MlPairJob &job, int *bad) {
  if (job.n_states == 4) return pair_4(job, bad);
  if (job.n_states == 20) return pair_20(job, bad);
  // other state counts: the two updates one after the other
  MlPartialJob one{job.n_states, job.n_cat, job.first, job.last, job.a, job.b2, job.out1, job.out_scale1, nullptr};
  if (int rc = ml_kernel_partial(one, bad)) return rc;
  one.b = job.b1;
  one.out = job.out2;
  one.out_scale = job.out_scale2;
  return ml_kernel_partial(one, bad);
}

void ml_kernel_edge_project(const MlEdgeJob &job, const double *V, const double *Vi, double *diag, double *coef) {
  switch (job.n_states) {
    case 4: return project_4(job, V, Vi, diag, coef);
    case 20: return project_20(job, V, Vi, diag, coef);
    default: return project_any(job, V, Vi, diag, coef);
  }
}

int ml_kernel_edge_projected(const MlEdgeJob &job, const double *diag, const double *coef, const double *g) {
  switch (job.n_states) {
    case 4: return projected_4(job, diag, coef, g);
    case 20: return projected_20(job, diag, coef, g);
    default: return projected_any(job, diag, coef, g);
  }
}

int ml_kernel_partial_plain(const MlPartialJob &job, int *bad) { return partial_loop<0>(job, bad); }

int ml_kernel_edge_plain(const MlEdgeJob &job) { return edge_loop<0>(job); }

int ml_kernel_edge(const MlEdgeJob &job) {
  switch (job.n_states) {
    case 4: return edge_4(job);
    case 20: return edge_20(job);
    default: return edge_any(job);
  }
}
