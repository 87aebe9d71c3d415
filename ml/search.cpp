// ml/search.cpp: nearest-neighbour interchanges and the simultaneous-NNI topology search.
#include "ml/search.h"

#include <cmath>

#include "ml/lk.h"
#include "ml/ml_const.h"
#include "ml/ml_error.h"
#include "ml/ml_print.h"
#include "ml/ml_tree.h"
#include "ml/model.h"
#include "ml/optimize.h"

namespace {

int slot_of(const MlNode *n, const MlNode *m) {
  for (int k = 0; k < 3; ++k)
    if (n->nbr[k] == m) return k;
  ml_fatal("\n. Err: nodes to swap are not neighbours\n");
}

// The index fields of an edge from the current links of its two ends.
void reindex_edge(MlEdge *e) {
  e->pos_in_left = slot_of(e->left, e->right);
  e->pos_in_right = slot_of(e->right, e->left);
  auto others = [](const MlNode *n, int pos, int *out) {
    if (n->is_tip) {
      out[0] = out[1] = -1;
      return;
    }
    int j = 0;
    for (int k = 0; k < 3; ++k)
      if (k != pos) out[j++] = k;
  };
  others(e->left, e->pos_in_left, e->left_other);
  others(e->right, e->pos_in_right, e->right_other);
}

// The neighbour of b's right end that the swap of configuration conf (2 or 3) brings to the left.
MlNode *swap_partner(const MlEdge *b, int conf) {
  return b->right->nbr[b->right_other[conf == 2 ? 0 : 1]];
}

void apply_swap(MlEdge *b) {
  ml_swap(b->left->nbr[b->left_other[1]], b->left, b->right, swap_partner(b, b->best_conf));
}

// One alternative of an NNI: the edge's two partials for the new neighbourhood, then its best
// length. Returns the log-likelihood found (cur_lnl of the last evaluation, which is the
// converged value, and stays meaningful when the line search runs out of iterations).
double evaluate_alternative(MlTree *tree, MlEdge *b, const char *which) {
  tree->all_directions = 1;
  double lk_start = ml_update_lk_at_edge(b, tree);
  double l = b->len;
  ml_brent_length_from(10 * l, l, ML_LEN_MIN, 1e-6, b, tree, &lk_start);
  if (tree->cur_lnl < lk_start - ML_LNL_EPS)
    ml_print("%f %f %f %f\n%f -- %f \n%s", 10 * l, l, ML_LEN_MIN, b->len, lk_start, tree->cur_lnl, which);
  return tree->cur_lnl;
}

}  // namespace

void ml_swap(MlNode *a, MlNode *b, MlNode *c, MlNode *d) {
  const int ab = slot_of(b, a), ba = slot_of(a, b), cd = slot_of(c, d), dc = slot_of(d, c);
  MlEdge *e_ab = b->edge[ab], *e_cd = c->edge[cd];
  b->nbr[ab] = d;
  b->edge[ab] = e_cd;
  c->nbr[cd] = a;
  c->edge[cd] = e_ab;
  a->nbr[ba] = c;
  d->nbr[dc] = b;
  // Each moved edge keeps its subtree's end where it was, so the partial of that side (and a
  // tip's vector, always on the right) stays valid; only the other end changes.
  if (e_ab->left == b)
    e_ab->left = c;
  else
    e_ab->right = c;
  if (e_cd->left == c)
    e_cd->left = b;
  else
    e_cd->right = b;
  reindex_edge(e_ab);
  reindex_edge(e_cd);
}

void ml_nni(MlTree *tree, MlEdge *b) {
  b->best_conf = 1;
  b->diff_lnl = 0;
  const double l0 = b->len, lk0 = tree->cur_lnl;
  MlNode *L = b->left, *R = b->right;
  MlNode *x = L->nbr[b->left_other[1]], *y1 = R->nbr[b->right_other[0]], *y2 = R->nbr[b->right_other[1]];
  tree->cons_local = 1;

  ml_swap(x, L, R, y1);
  double lk2 = evaluate_alternative(tree, b, "\n. Err. in NNI (1)\n");
  double l2 = b->len;

  ml_swap(y1, L, R, x);
  ml_swap(x, L, R, y2);
  b->len = l0;
  double lk3 = evaluate_alternative(tree, b, "\n. Err. in NNI (2)\n");
  double l3 = b->len;

  ml_swap(y2, L, R, x);
  b->len = l0;
  double lk = ml_update_lk_at_edge(b, tree);
  if (std::fabs(lk - lk0) > ML_LNL_EPS) {
    ml_print("\n\n. lk_init = %E; lk = %E\n", lk0, lk);
    ml_fatal("\n. Err. in NNI (3)\n");
  }
  ml_brent_length_from(10 * l0, l0, ML_LEN_MIN, 1e-6, b, tree, &lk);
  double lk1 = tree->cur_lnl;
  if (lk1 < lk0 - ML_LNL_EPS)
    ml_print("\n\n%f %f %f %f\n%f -- %f \n\n. Err. in NNI (3)\n", 10 * l0, l0, ML_LEN_MIN, b->len, lk0, lk1);

  b->nni_len[0] = b->len;
  b->nni_len[1] = l2;
  b->nni_len[2] = l3;
  tree->cons_local = 0;
  b->diff_lnl = lk1 - (lk2 > lk3 ? lk2 : lk3);
  b->best_conf = lk2 > lk3 ? 2 : 3;

  b->len = l0;
  ml_update_pmat(b, tree);
  tree->cur_lnl = lk0;
}

void ml_select_nni(const MlTree *tree, std::vector<MlEdge *> *sorted) {
  sorted->clear();
  for (MlEdge *e : tree->edges) {
    if (e->left->is_tip || e->right->is_tip || !(e->diff_lnl < -MDBL_MIN)) continue;
    // Only an improvement that is the best among its adjacent edges, so that the swaps applied
    // together rarely share a node (only on exact ties).
    const MlEdge *adj[4] = {e->left->edge[e->left_other[0]], e->left->edge[e->left_other[1]],
                            e->right->edge[e->right_other[0]], e->right->edge[e->right_other[1]]};
    bool local_best = true;
    for (const MlEdge *a : adj)
      if (e->diff_lnl > a->diff_lnl) local_best = false;
    if (local_best) sorted->push_back(e);
  }
  std::vector<MlEdge *> &v = *sorted;
  for (size_t i = 0; i < v.size(); ++i)
    for (size_t j = i + 1; j < v.size(); ++j)
      if (v[j]->diff_lnl < v[i]->diff_lnl) std::swap(v[i], v[j]);
}

void ml_make_swaps(MlTree *tree, const std::vector<MlEdge *> &edges, int n) {
  tree->n_swap = 0;
  for (int k = 0; k < n; ++k) {
    MlEdge *b = edges[static_cast<size_t>(k)];
    apply_swap(b);
    b->len = b->nni_len[b->best_conf - 1];
    ++tree->n_swap;
  }
}

int ml_move_backward(MlTree *tree, double lk_old, const std::vector<MlEdge *> &tested, int n) {
  std::vector<double> target;
  target.reserve(tree->edges.size());
  for (const MlEdge *e : tree->edges) target.push_back(e->len);
  tree->all_directions = 0;
  int i = 2;
  for (;; ++i) {
    for (size_t k = 0; k < tree->edges.size(); ++k) {
      MlEdge *e = tree->edges[k];
      e->len = e->len_old + (target[k] - e->len_old) / i;
    }
    // undo what the previous step redid (all swaps at the first step), newest first
    for (int k = n / (i - 1) - 1; k >= 0; --k) {
      MlEdge *b = tested[static_cast<size_t>(k)];
      apply_swap(b);
      b->len = b->len_old;
    }
    const int redo = n / i;
    for (int k = 0; k < redo; ++k) {
      MlEdge *b = tested[static_cast<size_t>(k)];
      apply_swap(b);
      b->len = b->nni_len[b->best_conf - 1];
    }
    if (redo == 0) tree->n_swap = 0;
    ml_lk(tree, nullptr);
    if (tree->cur_lnl >= lk_old || i + 1 >= 100) break;
  }
  if (i == 99) {
    for (MlEdge *e : tree->edges) e->len = e->len_old;
    ml_lk(tree, nullptr);
  }
  tree->n_swap = 0;
  for (MlEdge *e : tree->edges) {
    if (e->diff_lnl < 0) ++tree->n_swap;
    e->diff_lnl = 1;
  }
  return tree->cur_lnl > lk_old || std::fabs(tree->cur_lnl - lk_old) < ML_LNL_EPS;
}

void ml_search(MlTree *tree, int n_round_limit) {
  MlModel *m = tree->model;
  const int print = m->opt.print;
  double lk_old = ML_NO_LNL;
  tree->cur_lnl = ML_NO_LNL;
  int step = 0, no_swap_rounds = 0, countdown = 4, params_done = 0, n_tested = 0, n_neg = 0;
  const int limit = m->invar ? 8 : 5;
  bool out_of_swaps = false;
  std::vector<MlEdge *> sorted, tested;
  sorted.reserve(static_cast<size_t>(tree->n_tips));
  tested.reserve(static_cast<size_t>(tree->n_tips));
  auto is_internal = [](const MlEdge *e) { return !e->left->is_tip && !e->right->is_tip; };

  for (;;) {
    if (++step > n_round_limit) break;
    --countdown;
    tree->all_directions = 1;
    ml_lk(tree, nullptr);
    ml_report_round(tree, lk_old, "search", step);
    if (step > 1) ml_say(tree, n_tested <= 1 ? "%3d swap  done" : "%3d swaps done ", n_tested);

    if (std::fabs(lk_old - tree->cur_lnl) < 0.001) break;
    if (no_swap_rounds > limit) {
      out_of_swaps = true;
      break;
    }

    if (tree->cur_lnl < lk_old) {
      // the swaps of the last round made the tree worse: take part of them back
      if (print) ml_say(tree, "\n\n. Moving backward (topology + branch lengths) \n");
      if (!ml_move_backward(tree, lk_old, tested, n_tested)) ml_fatal("\n. Err: mov_back failed\n");
      if (tree->n_swap == 0) n_neg = 0;
      for (MlEdge *e : tree->edges) e->len_old = e->len;
      ml_optimize_free_params(tree, print);
      continue;
    }

    if (countdown == 0) {
      params_done = 1;
      countdown = 4;
      if (print) ml_say(tree, "\n");
      ml_optimize_free_params(tree, print);
      tree->all_directions = 1;
      ml_lk(tree, nullptr);
    }
    lk_old = tree->cur_lnl;
    m->alpha_saved = m->alpha;
    m->kappa_saved = m->kappa;
    m->lambda_saved = m->lambda;
    m->p_invar_saved = m->p_invar;
    for (MlEdge *e : tree->edges) e->len_old = e->len;

    n_neg = 0;
    for (MlEdge *e : tree->edges)
      if (is_internal(e)) ml_nni(tree, e);

    ml_select_nni(tree, &sorted);
    n_neg = static_cast<int>(sorted.size());

    const double lk_before = tree->cur_lnl;
    for (MlEdge *e : tree->edges) {
      if (is_internal(e)) continue;
      double keep = e->len;
      ml_brent_length(100, e->len, -10, 1e-5, e, tree);
      e->nni_len[0] = e->len;
      e->best_conf = 1;
      e->len = keep;
    }
    tree->cur_lnl = lk_before;

    // Every branch moves most of the way to its optimum for the current topology; the swapped
    // ones take the length of their new configuration below.
    for (MlEdge *e : tree->edges) e->len = e->len_old + 0.75 * (e->nni_len[0] - e->len_old);

    n_tested = (3 * n_neg + 3) / 4;  // ceil(0.75 n_neg)
    tested.assign(sorted.begin(), sorted.begin() + n_tested);
    ml_make_swaps(tree, tested, n_tested);

    ++no_swap_rounds;
    if (n_tested > 0) no_swap_rounds = 0;
  }
  if ((out_of_swaps && m->opt.final_opt) || !params_done) {
    if (print) ml_say(tree, "\n\n. Last optimization step...\n");
    ml_round_optimize(tree, nullptr);
  }
}
