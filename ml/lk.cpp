// ml/lk.cpp: full and local likelihood evaluation of an MlTree.
#include "ml/lk.h"

#include <algorithm>
#include <cmath>

#include "ml/guidance.h"
#include "ml/lk_kernels.h"
#include "ml/ml_const.h"
#include "ml/ml_error.h"
#include "ml/ml_text.h"
#include "ml/ml_tree.h"
#include "ml/model.h"

namespace {

// The transposed matrices of an edge, as the partial kernels read them.
void transpose_pmat(const MlTree *t, const MlEdge *e, double *out) {
  const int ns = t->model->n_states, nc = t->model->n_rate_cat;
  const size_t mat = static_cast<size_t>(ns) * static_cast<size_t>(ns);
  for (int c = 0; c < nc; ++c) {
    const double *p = e->pmat + c * mat;
    double *q = out + c * mat;
    for (int i = 0; i < ns; ++i)
      for (int j = 0; j < ns; ++j) q[j * ns + i] = p[i * ns + j];
  }
}

// The side of edge e that does not contain node d: its partial, scales and tip states.
MlSideIn far_side(const MlTree *t, const MlEdge *e, const MlNode *d, double *pt) {
  MlSideIn s;
  transpose_pmat(t, e, pt);
  s.pt = pt;
  const MlNode *far;
  if (e->left == d) {
    s.f = e->partial_right;
    s.scale = e->scale_right;
    far = e->right;
  } else {
    s.f = e->partial_left;
    s.scale = e->scale_left;
    far = e->left;
  }
  s.tip = far->is_tip ? t->tip_state + static_cast<size_t>(far->index) * static_cast<size_t>(t->n_pattern) : nullptr;
  return s;
}

// The partial and scales of edge e on node d's side (d is one end of e).
void near_side(MlEdge *e, const MlNode *d, double **partial, double **scale) {
  bool left = e->left == d;
  *partial = left ? e->partial_left : e->partial_right;
  *scale = left ? e->scale_left : e->scale_right;
}

[[noreturn]] void numerical_failure(int code, int pattern) {
  if (code == 1)
    ml_fatal(ml_sprintf("\n. Numerical underflow ! (pattern %d; please report this problem to the developers)\n", pattern));
  ml_fatal(ml_sprintf("\n. Numerical overflow ! (pattern %d; please report this problem to the developers)\n", pattern));
}

void update_partial(MlTree *tree, MlEdge *e, MlNode *a, MlNode *d, bool local) {
  if (d->is_tip) return;
  MlEdge *side[2];
  int j = 0;
  for (int k = 0; k < 3; ++k)
    if (d->nbr[k] != a) side[j++] = d->edge[k];
  if (j != 2) ml_fatal("\n. Err: edge end without two other neighbours\n");
  const size_t mat = static_cast<size_t>(tree->model->n_rate_cat) * static_cast<size_t>(tree->model->n_states * tree->model->n_states);
  double *pt = tree->pmat_scratch.data();
  MlPartialJob job;
  job.n_states = tree->model->n_states;
  job.n_cat = tree->model->n_rate_cat;
  job.first = 0;
  job.last = tree->n_pattern;
  job.a = far_side(tree, side[0], d, pt);
  job.b = far_side(tree, side[1], d, pt + mat);
  near_side(e, d, &job.out, &job.out_scale);
  job.weight = local ? tree->data->weight.data() : nullptr;
  int bad = -1;
  int rc = ml_kernel_partial(job, &bad);
  if (rc) numerical_failure(rc, bad);
}

// ml_update_partial for the edges from n to both of its neighbours other than p, on n's side,
// sharing the product from p's side.
void update_children_sides(MlTree *tree, MlNode *n, MlNode *p) {
  MlEdge *up = nullptr, *child[2];
  int j = 0;
  for (int k = 0; k < 3; ++k) {
    if (n->nbr[k] == p)
      up = n->edge[k];
    else if (j < 2)
      child[j++] = n->edge[k];
  }
  if (!up || j != 2) ml_fatal("\n. Err: edge end without two other neighbours\n");
  const size_t mat = static_cast<size_t>(tree->model->n_rate_cat) * static_cast<size_t>(tree->model->n_states * tree->model->n_states);
  double *pt = tree->pmat_scratch.data();
  MlPairJob job;
  job.n_states = tree->model->n_states;
  job.n_cat = tree->model->n_rate_cat;
  job.first = 0;
  job.last = tree->n_pattern;
  job.a = far_side(tree, up, n, pt);
  job.b1 = far_side(tree, child[0], n, pt + mat);
  job.b2 = far_side(tree, child[1], n, pt + 2 * mat);
  near_side(child[0], n, &job.out1, &job.out_scale1);
  near_side(child[1], n, &job.out2, &job.out_scale2);
  int bad = -1;
  int rc = ml_kernel_partial_pair(job, &bad);
  if (rc) numerical_failure(rc, bad);
}

void clamp_length(MlEdge *e) {
  if (e->len < ML_LEN_MIN) e->len = ML_LEN_MIN;
  if (e->len > ML_LEN_CLAMP) e->len = ML_LEN_CLAMP;
}

MlEdgeJob edge_job(MlTree *tree, const MlEdge *e, int first, int last, bool transposed = true) {
  const MlModel *m = tree->model;
  MlEdgeJob jb;
  jb.n_states = m->n_states;
  jb.n_cat = m->n_rate_cat;
  jb.first = first;
  jb.last = last;
  jb.pl = e->partial_left;
  jb.pr = e->partial_right;
  jb.scl = e->scale_left;
  jb.scr = e->scale_right;
  jb.pmat = e->pmat;
  if (transposed) transpose_pmat(tree, e, tree->pmat_scratch.data());
  jb.pt = tree->pmat_scratch.data();
  jb.tip_right = e->right->is_tip
                     ? tree->tip_state + static_cast<size_t>(e->right->index) * static_cast<size_t>(tree->n_pattern)
                     : nullptr;
  jb.pi = &m->pi[0];
  jb.cat_prob = &m->gamma_prob[0];
  jb.weight = tree->data->weight.data();
  jb.invariant = tree->data->invariant.data();
  jb.invar = m->invar;
  jb.p_invar = m->p_invar;
  jb.site_lnl = tree->site_lnl;
  jb.site_lnl_w = tree->site_lnl_w;
  return jb;
}

// Adds the negative site terms from the largest magnitude down: the order fixes the last
// digits, so every evaluation of the same tree and data gives the same value. Successive
// evaluations (the trials of a line search) change the terms a little, so the order of the last
// call is kept and repaired by insertion, which costs about one pass when little moved; past a
// budget of moves the terms are sorted afresh. The sum depends only on the sorted values.
double sorted_sum(MlTree *tree) {
  const int np = tree->n_pattern;
  const double *w = tree->site_lnl_w;
  std::vector<double> &v = tree->sum_scratch;
  std::vector<int> &order = tree->sum_order;
  if (static_cast<int>(v.size()) < np) v.resize(static_cast<size_t>(np));
  if (static_cast<int>(order.size()) != np) {
    order.resize(static_cast<size_t>(np));
    for (int k = 0; k < np; ++k) order[static_cast<size_t>(k)] = k;
  }
  for (int k = 0; k < np; ++k) v[static_cast<size_t>(k)] = w[order[static_cast<size_t>(k)]];
  long budget = 8L * np + 64;
  for (int i = 1; i < np && budget >= 0; ++i) {
    const double x = v[static_cast<size_t>(i)];
    const int xi = order[static_cast<size_t>(i)];
    int j = i;
    while (j > 0 && v[static_cast<size_t>(j - 1)] > x && --budget >= 0) {
      v[static_cast<size_t>(j)] = v[static_cast<size_t>(j - 1)];
      order[static_cast<size_t>(j)] = order[static_cast<size_t>(j - 1)];
      --j;
    }
    v[static_cast<size_t>(j)] = x;
    order[static_cast<size_t>(j)] = xi;
  }
  if (budget < 0) {
    std::sort(order.begin(), order.end(), [w](int a, int b) { return w[a] < w[b]; });
    for (int k = 0; k < np; ++k) v[static_cast<size_t>(k)] = w[order[static_cast<size_t>(k)]];
  }
  double sum = 0;
  for (int k = 0; k < np && v[static_cast<size_t>(k)] < 0; ++k) sum += v[static_cast<size_t>(k)];
  return sum;
}

// Post-order list of (node, node it was reached from), from tree->start's neighbour.
void walk_from_start(MlTree *tree) {
  auto &walk = tree->walk;
  auto &stack = tree->walk_stack;
  walk.clear();
  stack.clear();
  stack.push_back({tree->start->nbr[0], tree->start, 0});
  while (!stack.empty()) {
    MlWalkFrame &f = stack.back();
    if (f.node->is_tip || f.next == 3) {
      walk.push_back({f.node, f.from});
      stack.pop_back();
      continue;
    }
    MlNode *m = f.node->nbr[f.next++];
    if (m != f.from) {
      MlNode *n = f.node;
      stack.push_back({m, n, 0});
    }
  }
}

}  // namespace

void ml_update_partial(MlTree *tree, MlEdge *e, MlNode *a, MlNode *d) { update_partial(tree, e, a, d, false); }

void ml_update_partial_local(MlTree *tree, MlEdge *e, MlNode *a, MlNode *d) { update_partial(tree, e, a, d, true); }

void ml_update_pmat(MlEdge *e, MlTree *tree) {
  MlModel *m = tree->model;
  const int ns = m->n_states;
  const size_t mat = static_cast<size_t>(ns) * static_cast<size_t>(ns);
  for (int c = 0; c < m->n_rate_cat; ++c) {
    double t = e->len * m->gamma_rate[c];
    ml_trans_prob(t < ML_LEN_MIN ? ML_LEN_MIN : t, m, e->pmat + c * mat);
  }
}

double ml_lk(MlTree *tree, MlData *data) {
  if (data) tree->data = data;
  ml_model_refresh(tree->model);
  const int np = tree->n_pattern;
  for (MlEdge *e : tree->edges) {
    std::fill(e->scale_left, e->scale_left + np, 0.0);
    if (!e->right->is_tip) std::fill(e->scale_right, e->scale_right + np, 0.0);
    clamp_length(e);
    ml_update_pmat(e, tree);
  }
  walk_from_start(tree);
  for (const auto &nf : tree->walk) {
    MlNode *n = nf.first, *p = nf.second;
    for (int k = 0; k < 3; ++k)
      if (n->nbr[k] == p) {
        update_partial(tree, n->edge[k], p, n, false);
        break;
      }
  }
  if (tree->all_directions) {
    // parents before children: the partials of the side nearer to start, both children of a
    // node at once
    for (auto it = tree->walk.rbegin(); it != tree->walk.rend(); ++it) {
      MlNode *n = it->first, *p = it->second;
      if (!n->is_tip) update_children_sides(tree, n, p);
    }
  }
  MlEdge *e = tree->nodes[0]->edge[0];
  MlEdgeJob jb = edge_job(tree, e, 0, np);
  int bad = ml_kernel_edge(jb);
  if (bad >= 0) {
    const MlModel *m = tree->model;
    ml_fatal(ml_sprintf("%d %E %f %f %f %f\n\nlog_site_lk < -MDBL_MAX\n", bad, tree->site_lnl[bad], m->alpha,
                        e->scale_left[bad], e->scale_right[bad], m->p_invar));
  }
  tree->cur_pattern = np > 0 ? np - 1 : 0;
  tree->cur_lnl = sorted_sum(tree) + ml_guidance_terms(tree, nullptr);
  return tree->cur_lnl;
}

double ml_site_lk(MlTree *tree, int s) {
  tree->cur_pattern = s;
  tree->site_lnl_w[s] = 0;
  tree->site_lnl[s] = 0;
  MlEdge *e = tree->nodes[0]->edge[0];
  MlEdgeJob jb = edge_job(tree, e, s, s + 1);
  if (ml_kernel_edge(jb) >= 0) {
    const MlModel *m = tree->model;
    ml_fatal(ml_sprintf("%d %E %f %f %f %f\n\nlog_site_lk < -MDBL_MAX\n", s, tree->site_lnl[s], m->alpha, e->scale_left[s],
                        e->scale_right[s], m->p_invar));
  }
  return tree->site_lnl_w[s];
}

double ml_lk_at_edge(MlTree *tree, MlEdge *e) {
  tree->n_pattern = tree->data->n_pattern / (tree->model->site_width > 0 ? tree->model->site_width : 1);
  clamp_length(e);
  ml_update_pmat(e, tree);
  MlEdgeJob jb = edge_job(tree, e, 0, tree->n_pattern);
  if (ml_kernel_edge(jb) >= 0) ml_fatal("\nlog_site_lk < -MDBL_MAX\n");
  tree->cur_lnl = sorted_sum(tree) + ml_guidance_terms(tree, e);
  return tree->cur_lnl;
}

namespace {

// P(t) = I + V diag(expm1(eval t)) V^-1: every model but the closed forms of JC69 ... TN93.
bool eigen_route(const MlModel *m) {
  const size_t ns = static_cast<size_t>(m->n_states);
  return m->model_code >= ML_GTR && m->eval.size() >= ns && m->evec.size() >= ns * ns && m->evec_inv.size() >= ns * ns;
}

}  // namespace

void ml_edge_trials_begin(MlTree *tree, MlEdge *e) {
  tree->trial_edge = nullptr;
  const MlModel *m = tree->model;
  if (!eigen_route(m)) return;
  tree->n_pattern = tree->data->n_pattern / (m->site_width > 0 ? m->site_width : 1);
  const size_t np = static_cast<size_t>(tree->n_pattern), nc = static_cast<size_t>(m->n_rate_cat),
               ns = static_cast<size_t>(m->n_states);
  tree->trial_diag.resize(np * nc);
  tree->trial_coef.resize(np * nc * ns);
  tree->trial_g.resize(nc * ns);
  MlEdgeJob jb = edge_job(tree, e, 0, tree->n_pattern, false);
  ml_kernel_edge_project(jb, m->evec.data(), m->evec_inv.data(), tree->trial_diag.data(), tree->trial_coef.data());
  tree->trial_edge = e;
}

void ml_edge_trials_end(MlTree *tree) { tree->trial_edge = nullptr; }

double ml_lk_at_edge_trial(MlTree *tree, MlEdge *e) {
  tree->n_pattern = tree->data->n_pattern / (tree->model->site_width > 0 ? tree->model->site_width : 1);
  clamp_length(e);
  const bool projected = tree->trial_edge == e;  // the projection needs no matrices
  if (!projected) ml_update_pmat(e, tree);
  MlEdgeJob jb = edge_job(tree, e, 0, tree->n_pattern, !projected);
  if (projected) {
    const MlModel *m = tree->model;
    const int ns = m->n_states;
    for (int c = 0; c < m->n_rate_cat; ++c) {
      double t = e->len * m->gamma_rate[static_cast<size_t>(c)];
      if (t < ML_LEN_MIN) t = ML_LEN_MIN;
      for (int k = 0; k < ns; ++k)
        tree->trial_g[static_cast<size_t>(c * ns + k)] = std::expm1(m->eval[static_cast<size_t>(k)] * t);
    }
    if (ml_kernel_edge_projected(jb, tree->trial_diag.data(), tree->trial_coef.data(), tree->trial_g.data()) >= 0)
      ml_fatal("\nlog_site_lk < -MDBL_MAX\n");
  } else if (ml_kernel_edge(jb) >= 0) {
    ml_fatal("\nlog_site_lk < -MDBL_MAX\n");
  }
  const double *w = tree->site_lnl_w;
  double sum = 0;
  for (int k = 0; k < tree->n_pattern; ++k)
    if (w[k] < 0) sum += w[k];
  tree->cur_lnl = sum + ml_guidance_terms(tree, e);
  return tree->cur_lnl;
}

double ml_update_lk_at_edge(MlEdge *e, MlTree *tree) {
  update_partial(tree, e, e->right, e->left, true);
  update_partial(tree, e, e->left, e->right, true);
  return ml_lk_at_edge(tree, e);
}

double ml_abs_lk(MlTree *tree) { return std::fabs(ml_lk(tree, nullptr)); }

double ml_lk_value(MlTree *tree) { return ml_lk(tree, nullptr); }

void ml_unconstrained_lk(MlTree *tree) {
  const MlData *d = tree->data;
  double u = 0;
  for (int s = 0; s < d->n_pattern; ++s) {
    double w = d->weight[static_cast<size_t>(s)];
    if (w > 0) u += w * std::log(w);
  }
  double n = d->n_columns;
  if (n > 0) u -= n * std::log(n);
  tree->unconstrained_lnl = u;
}
