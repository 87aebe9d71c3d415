// ml/lk_kernels.cpp: pattern x category x state loops of the likelihood engine.
//
// The loops are written once as templates on the number of states: with 4 or 20 known at
// compile time the state loops become straight vector code. Each entry point is cloned for AVX2
// and for the baseline x86-64 instruction set and picks the right one at load time, so the
// binary runs on any x86-64 processor.
#include "ml/lk_kernels.h"

#include <cfloat>
#include <cmath>
#include <cstddef>

#include "ml/ml_const.h"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__)
#define ML_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define ML_VECTOR_CLONES
#endif
#define ML_INLINE inline __attribute__((always_inline))

namespace {

constexpr int kMaxStates = 64;

// (P f)[i] = sum_j P[i][j] f[j], with the transposed matrix so that the loop over i is
// contiguous; a tip with a known state just selects that column.
template <int NS>
ML_INLINE void mat_vec(int ns_rt, const double *pt, const double *f, int tip, double *v) {
  const int ns = NS > 0 ? NS : ns_rt;
  if (tip >= 0) {
    const double *col = pt + tip * ns;
    for (int i = 0; i < ns; ++i) v[i] = col[i];
    return;
  }
  for (int i = 0; i < ns; ++i) v[i] = pt[i] * f[0];
  for (int j = 1; j < ns; ++j) {
    const double fj = f[j];
    const double *row = pt + j * ns;
    for (int i = 0; i < ns; ++i) v[i] += row[i] * fj;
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
    double mx = MDBL_MIN;
    for (int c = 0; c < nc; ++c) {
      mat_vec<NS>(ns, jb.a.pt + c * mat, jb.a.f + off + static_cast<size_t>(c) * ns, ta, va);
      mat_vec<NS>(ns, jb.b.pt + c * mat, jb.b.f + off + static_cast<size_t>(c) * ns, tb, vb);
      double *o = out + static_cast<size_t>(c) * ns;
      for (int i = 0; i < ns; ++i) o[i] = va[i] * vb[i];
      for (int i = 0; i < ns; ++i) mx = o[i] > mx ? o[i] : mx;
    }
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
    if (!(lnl >= -DBL_MAX)) {
      jb.site_lnl[s] = lnl;
      return s;
    }
    jb.site_lnl[s] = lnl;
    jb.site_lnl_w[s] = lnl * jb.weight[s];
  }
  return -1;
}

ML_VECTOR_CLONES int partial_4(const MlPartialJob &jb, int *bad) { return partial_loop<4>(jb, bad); }
ML_VECTOR_CLONES int partial_20(const MlPartialJob &jb, int *bad) { return partial_loop<20>(jb, bad); }
ML_VECTOR_CLONES int partial_any(const MlPartialJob &jb, int *bad) { return partial_loop<0>(jb, bad); }
ML_VECTOR_CLONES int edge_4(const MlEdgeJob &jb) { return edge_loop<4>(jb); }
ML_VECTOR_CLONES int edge_20(const MlEdgeJob &jb) { return edge_loop<20>(jb); }
ML_VECTOR_CLONES int edge_any(const MlEdgeJob &jb) { return edge_loop<0>(jb); }

}  // namespace

int ml_kernel_partial(const MlPartialJob &job, int *bad) {
  switch (job.n_states) {
    case 4: return partial_4(job, bad);
    case 20: return partial_20(job, bad);
    default: return partial_any(job, bad);
  }
}

int ml_kernel_edge(const MlEdgeJob &job) {
  switch (job.n_states) {
    case 4: return edge_4(job);
    case 20: return edge_20(job);
    default: return edge_any(job);
  }
}
