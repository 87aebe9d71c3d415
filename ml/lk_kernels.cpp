// ml/lk_kernels.cpp: pattern x category x state loops of the likelihood engine.
//
// The vector loops (ml/lk_kernels.inc) are written for 4 and 20 states, known at compile time so
// that the state loops become straight vector code, and compiled three times: for the baseline
// x86-64 instruction set, for AVX2 with fused multiply-adds and for AVX-512. The best set the
// processor runs is chosen once at start-up, so the binary runs on any x86-64 processor.
// Contraction into fused multiply-adds is allowed in this file only; it moves the last bits of a
// value, identically on every run. Other state counts take the plain loops.
#include "ml/lk_kernels.h"

#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "ml/ml_const.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif
// The AVX2 and AVX-512 sets need GCC's target pragmas.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define ML_VECTOR_SETS 1
#else
#define ML_VECTOR_SETS 0
#endif
#define ML_INLINE inline __attribute__((always_inline))

namespace {

constexpr int kMaxStates = 64;

struct MlKernelSet {
  int (*partial)(const MlPartialJob &, int *);
  int (*edge)(const MlEdgeJob &);
  int (*sweep)(const MlSweep &, int, int, int *);
  void (*project)(const MlEdgeJob &, const double *, const double *, double *, double *);
  int (*projected)(const MlEdgeJob &, const double *, const double *, const double *);
};

}  // namespace

namespace ml_isa0 {
namespace {
#define ML_ISA 0
#include "ml/lk_kernels.inc"
#undef ML_ISA
}  // namespace
}  // namespace ml_isa0

#if ML_VECTOR_SETS
#pragma GCC push_options
#pragma GCC target("arch=x86-64-v3")
namespace ml_isa1 {
namespace {
#define ML_ISA 1
#include "ml/lk_kernels.inc"
#undef ML_ISA
}  // namespace
}  // namespace ml_isa1
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("arch=x86-64-v4")
namespace ml_isa2 {
namespace {
#define ML_ISA 2
#include "ml/lk_kernels.inc"
#undef ML_ISA
}  // namespace
}  // namespace ml_isa2
#pragma GCC pop_options
#endif

namespace {

// ---- plain loops: any number of states, P read as [cat][i][j]

// (P f)[i] = sum_j P[i][j] f[j]; a tip with a known state selects column t.
void plain_mat_vec(int ns, const double *p, const double *f, int t, double *v) {
  for (int i = 0; i < ns; ++i) {
    const double *row = p + static_cast<size_t>(i) * ns;
    if (t >= 0) {
      v[i] = row[t];
      continue;
    }
    double x = 0;
    for (int j = 0; j < ns; ++j) x += row[j] * f[j];
    v[i] = x;
  }
}

int plain_rescale(double mx, double *out, size_t block, double *scale) {
  if (mx >= ML_SCALE_MIN && mx <= 1.0 / ML_SCALE_MIN) return 0;
  if (!(mx > 0)) return 1;
  if (!(mx <= DBL_MAX)) return 2;
  for (size_t k = 0; k < block; ++k) out[k] /= mx;
  *scale += std::log(mx);
  return 0;
}

int plain_partial(const MlPartialJob &jb, int *bad) {
  const int ns = jb.n_states, nc = jb.n_cat;
  const size_t block = static_cast<size_t>(nc) * ns, mat = static_cast<size_t>(ns) * ns;
  double va[kMaxStates], vb[kMaxStates];
  for (int s = jb.first; s < jb.last; ++s) {
    if (jb.weight && jb.weight[s] == 0) continue;
    const size_t off = static_cast<size_t>(s) * block;
    const int ta = jb.a.tip ? jb.a.tip[s] : -1, tb = jb.b.tip ? jb.b.tip[s] : -1;
    double *out = jb.out + off;
    double mx = MDBL_MIN;
    for (int c = 0; c < nc; ++c) {
      plain_mat_vec(ns, jb.a.pmat + c * mat, jb.a.f + off + static_cast<size_t>(c) * ns, ta, va);
      plain_mat_vec(ns, jb.b.pmat + c * mat, jb.b.f + off + static_cast<size_t>(c) * ns, tb, vb);
      for (int i = 0; i < ns; ++i) {
        const double x = va[i] * vb[i];
        out[c * ns + i] = x;
        mx = x > mx ? x : mx;
      }
    }
    double scale = jb.a.scale[s] + jb.b.scale[s];
    if (int rc = plain_rescale(mx, out, block, &scale)) {
      *bad = s;
      return rc;
    }
    jb.out_scale[s] = scale;
  }
  return 0;
}

bool plain_site_term(const MlEdgeJob &jb, int s, double lk) {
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

int plain_edge(const MlEdgeJob &jb) {
  const int ns = jb.n_states, nc = jb.n_cat;
  const size_t block = static_cast<size_t>(nc) * ns, mat = static_cast<size_t>(ns) * ns;
  double v[kMaxStates];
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
      const size_t at = off + static_cast<size_t>(c) * ns;
      plain_mat_vec(ns, jb.pmat + c * mat, jb.pr + at, t, v);
      double sc = 0;
      for (int i = 0; i < ns; ++i) sc += jb.pi[i] * jb.pl[at + i] * v[i];
      lk += jb.cat_prob[c] * sc;
    }
    if (!plain_site_term(jb, s, lk)) return s;
  }
  return -1;
}

// Other state counts: row j of category c's transposed matrix at (c * ns + j) * ns.
int plain_sweep_out(const MlSweep &sw, const MlSweepOut &o, double *tmp, double m, double scale, int s, size_t off,
                    size_t qo) {
  const int ns = sw.n_states, nc = sw.n_cat;
  const size_t block = static_cast<size_t>(nc) * ns;
  if (int rc = plain_rescale(m, tmp, block, &scale)) return rc;
  std::memcpy(o.partial + off, tmp, block * sizeof(double));
  o.scale[s] = scale;
  if (!o.pt) return 0;
  for (int c = 0; c < nc; ++c)
    for (int i = 0; i < ns; ++i) {
      double x = 0;
      for (int j = 0; j < ns; ++j) x += o.pt[(static_cast<size_t>(c) * ns + j) * ns + i] * tmp[c * ns + j];
      o.q[qo + static_cast<size_t>(c) * ns + i] = x;
    }
  return 0;
}

void plain_sweep_in(const MlSweep &sw, const MlSweepIn &in, int s, size_t off, size_t qo, double *v) {
  const int ns = sw.n_states, nc = sw.n_cat;
  const size_t block = static_cast<size_t>(nc) * ns;
  if (in.q) {
    std::memcpy(v, in.q + qo, block * sizeof(double));
    return;
  }
  const int t = in.tip[s];
  for (int c = 0; c < nc; ++c)
    for (int i = 0; i < ns; ++i) {
      const double *col = in.pt + static_cast<size_t>(c) * ns * ns + i;
      double x = 0;
      if (t >= 0) {
        x = col[static_cast<size_t>(t) * ns];
      } else {
        for (int j = 0; j < ns; ++j) x += col[static_cast<size_t>(j) * ns] * in.f[off + static_cast<size_t>(c) * ns + j];
      }
      v[c * ns + i] = x;
    }
}

int plain_sweep(const MlSweep &sw, int first, int last, int *bad) {
  const size_t block = static_cast<size_t>(sw.n_cat) * sw.n_states;
  double a[kMaxStates * 8], b1[kMaxStates * 8], b2[kMaxStates * 8];
  double *tmp1 = sw.tmp, *tmp2 = sw.tmp + block;
  for (int k = 0; k < sw.n_steps; ++k) {
    const MlSweepStep &st = sw.steps[k];
    const bool pair = st.n_out == 2;
    for (int s = first; s < last; ++s) {
      const size_t off = static_cast<size_t>(s) * block, qo = static_cast<size_t>(s - first) * block;
      plain_sweep_in(sw, st.in[0], s, off, qo, a);
      plain_sweep_in(sw, st.in[1], s, off, qo, b1);
      if (pair) plain_sweep_in(sw, st.in[2], s, off, qo, b2);
      double m1 = MDBL_MIN, m2 = MDBL_MIN;
      for (size_t x = 0; x < block; ++x) {
        tmp1[x] = a[x] * (pair ? b2[x] : b1[x]);
        m1 = tmp1[x] > m1 ? tmp1[x] : m1;
        if (pair) {
          tmp2[x] = a[x] * b1[x];
          m2 = tmp2[x] > m2 ? tmp2[x] : m2;
        }
      }
      auto sc = [s](const MlSweepIn &in) { return in.scale ? in.scale[s] : 0.0; };
      int rc = plain_sweep_out(sw, st.out[0], tmp1, m1, sc(st.in[0]) + sc(pair ? st.in[2] : st.in[1]), s, off, qo);
      if (!rc && pair) rc = plain_sweep_out(sw, st.out[1], tmp2, m2, sc(st.in[0]) + sc(st.in[1]), s, off, qo);
      if (rc) {
        *bad = s;
        return rc;
      }
    }
  }
  return 0;
}

// ---- choice of the instruction set

int detect_isa() {
#if ML_VECTOR_SETS
  __builtin_cpu_init();
  if (__builtin_cpu_supports("x86-64-v4")) return 2;
  if (__builtin_cpu_supports("x86-64-v3")) return 1;
#endif
  return 0;
}

int isa_max() {
  static const int max = detect_isa();
  return max;
}

std::atomic<int> &isa_now() {
  static std::atomic<int> now{isa_max()};
  return now;
}

const MlKernelSet *kernels() {
#if ML_VECTOR_SETS
  switch (isa_now().load(std::memory_order_relaxed)) {
    case 2: return &ml_isa2::kSet;
    case 1: return &ml_isa1::kSet;
    default: break;
  }
#endif
  return &ml_isa0::kSet;
}

bool vector_states(int ns) { return ns == 4 || ns == 20; }

}  // namespace

int ml_kernel_isa_max() { return isa_max(); }
int ml_kernel_isa() { return isa_now().load(std::memory_order_relaxed); }
int ml_kernel_set_isa(int isa) {
  int v = isa < 0 ? 0 : isa > isa_max() ? isa_max() : isa;
  isa_now().store(v, std::memory_order_relaxed);
  return v;
}

size_t ml_kernel_pt_size(int n_states, int n_cat) {
  const size_t nc = static_cast<size_t>(n_cat);
  if (n_states == 4) return nc * 16;
  if (n_states == 20) return nc * (480 + 400);
  return nc * static_cast<size_t>(n_states) * static_cast<size_t>(n_states);
}

void ml_kernel_transpose(int n_states, int n_cat, const double *pmat, double *pt) {
  const int ns = n_states;
  const size_t mat = static_cast<size_t>(ns) * static_cast<size_t>(ns);
  for (int c = 0; c < n_cat; ++c) {
    // where row j of the transposed matrix of category c begins (the padding of 20-state rows is
    // never read)
    size_t base, row;
    if (ns == 4) {
      base = static_cast<size_t>(c) * 4, row = static_cast<size_t>(n_cat) * 4;
    } else if (ns == 20) {
      base = static_cast<size_t>(c) * 480, row = 24;
    } else {
      base = static_cast<size_t>(c) * mat, row = static_cast<size_t>(ns);
    }
    const double *p = pmat + c * mat;
    for (int j = 0; j < ns; ++j) {
      double *r = pt + base + static_cast<size_t>(j) * row;
      for (int i = 0; i < ns; ++i) r[i] = p[i * ns + j];
    }
    if (ns == 20) {
      // column t of every category together: [t][cat][i], the same values as row t above
      double *cols = pt + static_cast<size_t>(n_cat) * 480;
      for (int t = 0; t < 20; ++t) std::memcpy(cols + (static_cast<size_t>(t) * n_cat + c) * 20, pt + base + t * 24, 20 * sizeof(double));
    }
  }
}

int ml_kernel_partial(const MlPartialJob &job, int *bad) {
  if (vector_states(job.n_states)) return kernels()->partial(job, bad);
  return plain_partial(job, bad);
}

int ml_kernel_edge(const MlEdgeJob &job) {
  if (vector_states(job.n_states)) return kernels()->edge(job);
  return plain_edge(job);
}

int ml_kernel_sweep(const MlSweep &sweep, int first, int last, int *bad) {
  if (!vector_states(sweep.n_states)) return plain_sweep(sweep, first, last, bad);
  int rc = kernels()->sweep(sweep, first, last, bad);
#if defined(__x86_64__)
  if (sweep.stream) _mm_sfence();  // the streamed partials are in memory before anyone reads them
#endif
  return rc;
}

void ml_kernel_edge_project(const MlEdgeJob &job, const double *V, const double *Vi, double *diag, double *coef) {
  kernels()->project(job, V, Vi, diag, coef);
}

int ml_kernel_edge_projected(const MlEdgeJob &job, const double *diag, const double *coef, const double *g) {
  return kernels()->projected(job, diag, coef, g);
}

int ml_kernel_partial_plain(const MlPartialJob &job, int *bad) { return plain_partial(job, bad); }

int ml_kernel_edge_plain(const MlEdgeJob &job) { return plain_edge(job); }
