// ml/lk_kernels.h: the inner loops of the likelihood engine over patterns x categories x states.
// Internal to ml/lk.cpp (and its tests and benchmark). Each loop is compiled for the baseline
// x86-64 instruction set, for AVX2 with fused multiply-adds and for AVX-512, and the best one the
// processor runs is picked at start-up.
#pragma once
#include <cstddef>
#include <cstdint>

// The matrices of one edge as the kernels read them: P(i -> j) of every category transposed, so
// that the loop over i is contiguous, in a layout of the kernels' own (4 states: row j of every
// category after one another; 20 states: rows padded to whole cache lines, then the columns of
// each state for every category). pt_size doubles.
size_t ml_kernel_pt_size(int n_states, int n_cat);
void ml_kernel_transpose(int n_states, int n_cat, const double *pmat, double *pt);

// One side feeding a partial update: the far partial of a neighbouring edge and its matrices.
struct MlSideIn {
  const double *pt;     // the edge's matrices in the kernels' layout
  const double *pmat;   // the same as [cat][i][j] (read by the plain loops only)
  const double *f;      // far partial [pattern][cat][state]
  const double *scale;  // its scales [pattern]
  const int8_t *tip;    // tip states [pattern] when the far node is a tip, else null
};

struct MlPartialJob {
  int n_states, n_cat, first, last;  // patterns first ... last-1
  MlSideIn a, b;
  double *out;          // [pattern][cat][state]
  double *out_scale;    // [pattern]
  const double *weight; // null: every pattern; else patterns of weight 0 are skipped
};

// Returns 0, 1 when a pattern underflowed completely, 2 on overflow; *bad = that pattern.
int ml_kernel_partial(const MlPartialJob &job, int *bad);

struct MlEdgeJob {
  int n_states, n_cat, first, last;
  const double *pl, *pr;        // partials of the two sides
  const double *scl, *scr;
  const double *pmat;           // [cat][i][j]
  const double *pt;             // the same in the kernels' layout
  const int8_t *tip_right;      // tip states of the right end, or null
  const double *pi, *cat_prob;
  const double *weight;
  const int *invariant;
  int invar;
  double p_invar;
  double *site_lnl, *site_lnl_w;
};

// Site log-likelihoods of patterns first ... last-1 at one edge. Returns -1, or the first
// pattern whose log-likelihood is not above -DBL_MAX.
int ml_kernel_edge(const MlEdgeJob &job);

// Line-search trials at one edge under a model whose P(t) = I + V diag(expm1(eval t)) V^-1 (the
// eigen route): with the edge's partials fixed, every pattern's sum over the states reduces to
//   sum_i pi_i left_i right_i + sum_k a_k b_k expm1(eval_k t),
// a_k = sum_i pi_i left_i V[i][k], b_k = sum_j V^-1[k][j] right_j, so a trial costs n_states
// multiply-adds per pattern and category instead of n_states^2 and a new P. The projection fills,
// per pattern and category, the first sum into diag[pattern][cat] and a_k b_k into
// coef[pattern][cat][k] (patterns of weight 0 are left alone); V and V^-1 are row-major.
void ml_kernel_edge_project(const MlEdgeJob &job, const double *V, const double *Vi, double *diag, double *coef);
// The site terms of ml_kernel_edge from a projection, with g[cat][k] = expm1(eval_k t_cat) for
// the trial length. Same result, up to rounding (P's floor at MDBL_MIN is not applied), and the
// same return value.
int ml_kernel_edge_projected(const MlEdgeJob &job, const double *diag, const double *coef, const double *g);

// The full evaluation of a tree runs as a list of steps over blocks of patterns, so that what one
// step hands to the next stays in the cache. A step reads the products P f of its neighbouring
// edges (P the edge's matrices, f the edge's partial on the side away from the step's node) and
// writes partials, each with its own product for the step that reads it later. The products of
// a block live in the work space, indexed by pattern - first; a tip's product is looked up or
// computed where it is read.
struct MlSweepIn {
  const double *q;      // the product [pattern - first][cat][state], or null for a tip:
  const double *pt;     //   the tip's edge matrices,
  const int8_t *tip;    //   its states [pattern] and
  const double *f;      //   its vectors [pattern][cat][state]
  const double *scale;  // scales [pattern] of the partial behind the product (null: 0)
};
struct MlSweepOut {
  double *partial, *scale;  // [pattern][cat][state], [pattern]
  const double *pt;         // the output's edge: its product is kept for a later step; null: not
  double *q;                //   into [pattern - first][cat][state]
};
struct MlSweepStep {
  // 1: out[0] = in[0] * in[1]. 2: out[0] = in[0] * in[2] and out[1] = in[0] * in[1], the two
  // sides of a node towards its children, sharing the side from its parent.
  int n_out;
  MlSweepIn in[3];
  MlSweepOut out[2];
};
constexpr int kMlSweepTmp = 11;
struct MlSweep {
  int n_states, n_cat;
  const MlSweepStep *steps;
  int n_steps;
  int stream;   // partials written past the cache (they are not read back during the sweep)
  double *tmp;  // kMlSweepTmp * n_cat * n_states doubles, 64-byte aligned
};
// Every step for patterns first ... last-1, rescaling as ml_kernel_partial does (every pattern,
// whatever its weight). Returns as ml_kernel_partial.
int ml_kernel_sweep(const MlSweep &sweep, int first, int last, int *bad);

// The same loops for any number of states, written plainly from the untransposed matrices: the
// reference the vector kernels are tested against.
int ml_kernel_partial_plain(const MlPartialJob &job, int *bad);
int ml_kernel_edge_plain(const MlEdgeJob &job);

// Instruction sets of the vector kernels: 0 baseline x86-64, 1 AVX2 with fused multiply-adds,
// 2 AVX-512. ml_kernel_isa_max is the best the processor (and this build) runs, used from
// start-up; tests and benchmarks may choose a lower one (clamped into 0 ... max) and get the one
// in use back.
int ml_kernel_isa_max();
int ml_kernel_isa();
int ml_kernel_set_isa(int isa);
