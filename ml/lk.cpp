// ml/lk.cpp: full and local likelihood evaluation of an MlTree.
#include "ml/lk.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "ml/guidance.h"
#include "ml/lk_kernels.h"
#include "ml/ml_const.h"
#include "ml/ml_error.h"
#include "ml/ml_text.h"
#include "ml/ml_tree.h"
#include "ml/model.h"

namespace {

// Edges' matrices, then their transposes for the kernels, from a 64-byte boundary.
size_t round_up8(size_t n) { return (n + 7) / 8 * 8; }

const double *edge_pt(const MlTree *t, const MlEdge *e) {
  return e->pmat + ml_pt_offset(t->model->n_states, t->model->n_rate_cat);
}

const int8_t *tip_states(const MlTree *t, const MlNode *tip) {
  return t->tip_state + static_cast<size_t>(tip->index) * static_cast<size_t>(t->n_pattern);
}

// The side of edge e that does not contain node d: its partial, scales and tip states.
MlSideIn far_side(const MlTree *t, const MlEdge *e, const MlNode *d) {
  MlSideIn s;
  s.pt = edge_pt(t, e);
  s.pmat = e->pmat;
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
  s.tip = far->is_tip ? tip_states(t, far) : nullptr;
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
  MlPartialJob job;
  job.n_states = tree->model->n_states;
  job.n_cat = tree->model->n_rate_cat;
  job.first = 0;
  job.last = tree->n_pattern;
  job.a = far_side(tree, side[0], d);
  job.b = far_side(tree, side[1], d);
  near_side(e, d, &job.out, &job.out_scale);
  job.weight = local ? tree->data->weight.data() : nullptr;
  int bad = -1;
  int rc = ml_kernel_partial(job, &bad);
  if (rc) numerical_failure(rc, bad);
}

void clamp_length(MlEdge *e) {
  if (e->len < ML_LEN_MIN) e->len = ML_LEN_MIN;
  if (e->len > ML_LEN_CLAMP) e->len = ML_LEN_CLAMP;
}

MlEdgeJob edge_job(MlTree *tree, const MlEdge *e, int first, int last) {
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
  jb.pt = edge_pt(tree, e);
  jb.tip_right = e->right->is_tip ? tip_states(tree, e->right) : nullptr;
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

// Patterns of a block are chosen so that the products of every edge for the block take about
// kBlockBytes: they are written and read again within the block, from the cache.
constexpr size_t kBlockBytes = 8u << 20;
// Partials of trees whose arrays exceed kStreamBytes go past the cache: they would not stay in it
// until they are next read, and plain stores would first fetch the lines they overwrite.
constexpr size_t kStreamBytes = 48u << 20;

struct MlLkWork {
  int n_edges = 0, n_cat = 0, n_states = 0;
  int block = 1;            // patterns per block
  size_t slot = 0;          // doubles per product: block x n_cat x n_states, rounded up
  // Two products per edge between inner nodes (a tip's side is looked up, nothing reads the
  // product towards a tip): [2 * index + side], side 0 the one away from start.
  double *q = nullptr;
  std::vector<int> inner;   // per edge: its index among the edges between inner nodes, or -1
  double *tmp = nullptr;
  int stream = 0;
  std::vector<MlSweepStep> steps;
  ~MlLkWork() {
    std::free(q);
    std::free(tmp);
  }
};

namespace {

double *aligned_doubles(size_t n) {
  if (n > (SIZE_MAX - 64) / sizeof(double)) ml_fatal("\n. Err: low memory\n");
  void *p = std::aligned_alloc(64, (n * sizeof(double) + 63) / 64 * 64 + 64);
  if (!p) ml_fatal("\n. Err: low memory\n");
  return static_cast<double *>(p);
}

double *slot_of(MlLkWork *w, const MlEdge *e, int side) {
  return w->q + (2 * static_cast<size_t>(w->inner[static_cast<size_t>(e->index)]) + static_cast<size_t>(side)) * w->slot;
}

// What a step reads from the side of edge e that does not contain node d (its far node a): a
// tip's states and vectors, or the product kept for the block in side's slot.
MlSweepIn sweep_in(const MlTree *t, MlLkWork *w, MlEdge *e, const MlNode *d, int side) {
  MlSweepIn in{};
  const MlNode *a = e->left == d ? e->right : e->left;
  in.scale = e->left == d ? e->scale_right : e->scale_left;
  if (a->is_tip) {
    in.pt = edge_pt(t, e);
    in.tip = tip_states(t, a);
    in.f = e->partial_right;
  } else {
    in.q = slot_of(w, e, side);
  }
  return in;
}

// The partial of edge e on node d's side, with its product kept in side's slot when the node at
// the other end reads it (that is, when it is no tip).
MlSweepOut sweep_out(const MlTree *t, MlLkWork *w, MlEdge *e, const MlNode *d, int side) {
  MlSweepOut o{};
  near_side(e, d, &o.partial, &o.scale);
  const MlNode *a = e->left == d ? e->right : e->left;
  if (!a->is_tip) {
    o.pt = edge_pt(t, e);
    o.q = slot_of(w, e, side);
  }
  return o;
}

// n's edge to from, then its other two in slot order.
void edges_of(MlNode *n, const MlNode *from, MlEdge **up, MlEdge **c1, MlEdge **c2) {
  MlEdge *other[2] = {nullptr, nullptr};
  int j = 0;
  *up = nullptr;
  for (int k = 0; k < 3; ++k) {
    if (n->nbr[k] == from)
      *up = n->edge[k];
    else if (j < 2)
      other[j++] = n->edge[k];
  }
  if (!*up || j != 2) ml_fatal("\n. Err: edge end without two other neighbours\n");
  *c1 = other[0];
  *c2 = other[1];
}

// The steps of a full evaluation from the walk: the inward pass in post-order (each node's side
// towards start from its two others), then with all_directions the outward pass, parents before
// children (both of a node's sides towards its children from its parent's side and the other
// child's). Side 0 of an edge is its side away from start, 1 the one towards it.
void build_steps(MlTree *tree, MlLkWork *w) {
  std::vector<MlSweepStep> &steps = w->steps;
  steps.clear();
  int k = 0;
  for (const MlEdge *e : tree->edges) w->inner[static_cast<size_t>(e->index)] = e->right->is_tip ? -1 : k++;
  MlEdge *up, *c1, *c2;
  for (const auto &nf : tree->walk) {
    MlNode *n = nf.first, *p = nf.second;
    if (n->is_tip) continue;
    edges_of(n, p, &up, &c1, &c2);
    MlSweepStep st{};
    st.n_out = 1;
    st.in[0] = sweep_in(tree, w, c1, n, 0);
    st.in[1] = sweep_in(tree, w, c2, n, 0);
    st.out[0] = sweep_out(tree, w, up, n, 0);
    steps.push_back(st);
  }
  if (!tree->all_directions) return;
  for (auto it = tree->walk.rbegin(); it != tree->walk.rend(); ++it) {
    MlNode *n = it->first, *p = it->second;
    if (n->is_tip) continue;
    edges_of(n, p, &up, &c1, &c2);
    MlSweepStep st{};
    st.n_out = 2;
    st.in[0] = sweep_in(tree, w, up, n, 1);
    st.in[1] = sweep_in(tree, w, c1, n, 0);
    st.in[2] = sweep_in(tree, w, c2, n, 0);
    st.out[0] = sweep_out(tree, w, c1, n, 1);
    st.out[1] = sweep_out(tree, w, c2, n, 1);
    steps.push_back(st);
  }
}

}  // namespace

MlLkWork *ml_new_lk_work(int n_edges, int n_pattern, int n_cat, int n_states) {
  std::unique_ptr<MlLkWork> w(new MlLkWork);
  w->n_edges = n_edges;
  w->n_cat = n_cat;
  w->n_states = n_states;
  const size_t group = static_cast<size_t>(n_cat) * static_cast<size_t>(n_states);
  const size_t edges = static_cast<size_t>(n_edges > 0 ? n_edges : 0);
  const size_t inner = edges > 3 ? (edges - 3) / 2 : 1;  // 2n - 3 edges, n - 3 of them between inner nodes
  const size_t per_pattern = 2 * inner * group * sizeof(double);
  size_t b = kBlockBytes / per_pattern;
  if (b > 8) b = b / 8 * 8;  // whole cache lines of streamed partials per block
  if (b > static_cast<size_t>(n_pattern)) b = static_cast<size_t>(n_pattern);
  w->block = b > 0 ? static_cast<int>(b) : 1;
  w->slot = round_up8(static_cast<size_t>(w->block) * group);
  w->q = aligned_doubles(2 * inner * w->slot);
  w->inner.assign(edges, -1);
  w->tmp = aligned_doubles(kMlSweepTmp * group);
  // every partial of the tree, as the full evaluation writes them
  w->stream = 2 * edges * group * sizeof(double) * static_cast<size_t>(n_pattern > 0 ? n_pattern : 0) > kStreamBytes;
  // every inner node: one step inward, one outward
  w->steps.reserve(edges + 3);
  return w.release();
}

void ml_free_lk_work(MlLkWork *work) { delete work; }

size_t ml_pt_offset(int n_states, int n_cat) {
  return round_up8(static_cast<size_t>(n_cat) * static_cast<size_t>(n_states) * static_cast<size_t>(n_states));
}

size_t ml_pmat_doubles(int n_states, int n_cat) {
  return ml_pt_offset(n_states, n_cat) + round_up8(ml_kernel_pt_size(n_states, n_cat));
}

void ml_update_partial(MlTree *tree, MlEdge *e, MlNode *a, MlNode *d) { update_partial(tree, e, a, d, false); }

void ml_update_partial_local(MlTree *tree, MlEdge *e, MlNode *a, MlNode *d) { update_partial(tree, e, a, d, true); }

void ml_update_pmat(MlEdge *e, MlTree *tree) {
  MlModel *m = tree->model;
  const int ns = m->n_states, nc = m->n_rate_cat;
  const size_t mat = static_cast<size_t>(ns) * static_cast<size_t>(ns);
  for (int c = 0; c < nc; ++c) {
    double t = e->len * m->gamma_rate[c];
    ml_trans_prob(t < ML_LEN_MIN ? ML_LEN_MIN : t, m, e->pmat + c * mat);
  }
  ml_kernel_transpose(ns, nc, e->pmat, e->pmat + ml_pt_offset(ns, nc));
}

double ml_lk(MlTree *tree, MlData *data) {
  if (data) tree->data = data;
  ml_model_refresh(tree->model);
  const int np = tree->n_pattern;
  // Every side the passes compute gets all its scales from them; the tips' stay 0.
  for (MlEdge *e : tree->edges) {
    clamp_length(e);
    ml_update_pmat(e, tree);
  }
  walk_from_start(tree);
  MlLkWork *w = ml_lk_work(tree);
  if (!w || w->n_edges != static_cast<int>(tree->edges.size()) || w->n_cat != tree->model->n_rate_cat ||
      w->n_states != tree->model->n_states)
    ml_fatal("\n. Err: the tree is not prepared for this model\n");
  build_steps(tree, w);
  MlSweep sw;
  sw.n_states = w->n_states;
  sw.n_cat = w->n_cat;
  sw.steps = w->steps.data();
  sw.n_steps = static_cast<int>(w->steps.size());
  sw.stream = w->stream;
  sw.tmp = w->tmp;
  for (int first = 0; first < np; first += w->block) {
    int bad = -1;
    int rc = ml_kernel_sweep(sw, first, std::min(np, first + w->block), &bad);
    if (rc) numerical_failure(rc, bad);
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
  MlEdgeJob jb = edge_job(tree, e, 0, tree->n_pattern);
  ml_kernel_edge_project(jb, m->evec.data(), m->evec_inv.data(), tree->trial_diag.data(), tree->trial_coef.data());
  tree->trial_edge = e;
}

void ml_edge_trials_end(MlTree *tree) { tree->trial_edge = nullptr; }

double ml_lk_at_edge_trial(MlTree *tree, MlEdge *e) {
  tree->n_pattern = tree->data->n_pattern / (tree->model->site_width > 0 ? tree->model->site_width : 1);
  clamp_length(e);
  const bool projected = tree->trial_edge == e;  // the projection needs no matrices
  if (!projected) ml_update_pmat(e, tree);
  MlEdgeJob jb = edge_job(tree, e, 0, tree->n_pattern);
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
