// ml/lk.h: log-likelihood of compressed data on an MlTree under its model: full evaluation,
// evaluation at one edge, and the refresh of one side of one edge (partial likelihoods with
// rescaling against underflow). Felsenstein's pruning algorithm (J Mol Evol 17:368-376, 1981).
//
// The tree must be prepared (ml_prepare_for_lk). Nothing allocates during an evaluation.
// Numerical failures are fatal (ml_fatal).
#pragma once
#include <cstddef>

struct MlTree;
struct MlEdge;
struct MlNode;
struct MlData;

// Full evaluation: refreshes the model, every edge's matrices, for every edge the partial of
// the side farther from tree->start (and, with all_directions, the nearer side too), every
// pattern's site_lnl / site_lnl_w and cur_lnl. Returns cur_lnl.
double ml_lk(MlTree *tree, MlData *data);
// Recomputes the partial of e on d's side (d is one end of e, a the other) from d's two other
// edges, rescaling patterns whose largest value leaves [1e-50, 1e50]. Nothing when d is a tip.
// Every pattern, including weight-0 patterns of a bootstrap replicate.
void ml_update_partial(MlTree *tree, MlEdge *e, MlNode *a, MlNode *d);
// The same for local evaluations (one edge, NNI trials, branch-by-branch passes): patterns of
// weight 0 are skipped.
void ml_update_partial_local(MlTree *tree, MlEdge *e, MlNode *a, MlNode *d);
// Log-likelihood of pattern s at the edge of tip 0 from the current partials and matrices;
// sets site_lnl[s], site_lnl_w[s] (1 for a weight-0 pattern) and returns site_lnl_w[s].
double ml_site_lk(MlTree *tree, int s);
// Needs both partials of e current. Rebuilds e's matrices from its length (clamped into
// [ML_LEN_MIN, ML_LEN_CLAMP]), evaluates every pattern at e; sets and returns cur_lnl.
double ml_lk_at_edge(MlTree *tree, MlEdge *e);
// ml_lk_at_edge for the trials of a line search: the same site terms, added in pattern order
// instead of in the sorted order, which fixes only the last digits and is most of the cost of a
// trial once the terms are known. The search then ends with ml_lk_at_edge at its point.
// Between ml_edge_trials_begin and _end for e (whose partials and model must stay as they are),
// a model on the eigen route evaluates each trial from a projection of the partials on its
// eigenvectors (ml/lk_kernels.h) and leaves e's matrices to the closing ml_lk_at_edge.
double ml_lk_at_edge_trial(MlTree *tree, MlEdge *e);
void ml_edge_trials_begin(MlTree *tree, MlEdge *e);
void ml_edge_trials_end(MlTree *tree);
// Refreshes e's left side, then its right side (local form), then ml_lk_at_edge.
double ml_update_lk_at_edge(MlEdge *e, MlTree *tree);
// e's matrices for every rate category: P(max(ML_LEN_MIN, len * rate)).
void ml_update_pmat(MlEdge *e, MlTree *tree);
double ml_abs_lk(MlTree *tree);    // ml_lk, |cur_lnl|
double ml_lk_value(MlTree *tree);  // ml_lk, cur_lnl
// unconstrained_lnl = sum over patterns of w ln w - n_columns ln n_columns.
void ml_unconstrained_lk(MlTree *tree);

// Layout of the likelihood arrays (ml_prepare_for_lk allots them).
// Doubles of one edge's matrix block: its matrices P (pmat), then from ml_pt_offset on the same
// transposed for the kernels (ml/lk_kernels.h); ml_update_pmat fills both.
size_t ml_pmat_doubles(int n_states, int n_cat);
size_t ml_pt_offset(int n_states, int n_cat);
// The full evaluation's work space: its steps and the products it hands from step to step for
// one block of patterns, sized for the tree's edges and categories. Part of a tree's likelihood
// arrays, shared with the trees that share them; ml_lk_work (ml/ml_tree.cpp) is the tree's.
struct MlLkWork;
MlLkWork *ml_new_lk_work(int n_edges, int n_pattern, int n_cat, int n_states);
void ml_free_lk_work(MlLkWork *work);
MlLkWork *ml_lk_work(const MlTree *tree);
