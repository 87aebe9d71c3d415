// ml/lk_kernels.h: the inner loops of the likelihood engine over patterns x categories x states.
// Internal to ml/lk.cpp (and its tests and benchmark); compiled with vector clones so one binary
// uses AVX2 where the processor has it.
#pragma once
#include <cstdint>

// One side feeding a partial update: the far partial of a neighbouring edge and its matrices.
struct MlSideIn {
  const double *pt;     // [cat][j][i] = P_cat(i -> j): the matrices transposed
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

// Both children's edges of a node at once, on the node's side: out1 = (P_a a) * (P_b2 b2) for the
// edge to the first child and out2 = (P_a a) * (P_b1 b1) for the second, where a is the side of
// the node's third neighbour. The shared product P_a a is computed once.
struct MlPairJob {
  int n_states, n_cat, first, last;
  MlSideIn a, b1, b2;
  double *out1, *out_scale1, *out2, *out_scale2;
};
// Returns as ml_kernel_partial.
int ml_kernel_partial_pair(const MlPairJob &job, int *bad);

struct MlEdgeJob {
  int n_states, n_cat, first, last;
  const double *pl, *pr;        // partials of the two sides
  const double *scl, *scr;
  const double *pmat;           // [cat][i][j]
  const double *pt;             // the same transposed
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

// The same loops for any number of states, written plainly: the reference the vector kernels of
// 4 and 20 states are tested against.
int ml_kernel_partial_plain(const MlPartialJob &job, int *bad);
int ml_kernel_edge_plain(const MlEdgeJob &job);
