// ml/guidance.cpp: species-tree and constraint terms of the ML objective.
//
// Both terms are built from per-side records of every edge: the record of edge e on the side of
// node x describes the subtree that contains x when e is removed. An internal node's record is
// made from the records of its two other edges on their far sides, so one walk fills them all
// and a record stays valid until the topology around it changes.
#include "ml/guidance.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/diag.h"
#include "ml/ml_error.h"
#include "ml/ml_tree.h"
#include "ml/phyml.h"
#include "species/sdi.h"
#include "species/spec_tree.h"
#include "tree/tree.h"

namespace {

int side_of(const MlEdge *e, const MlNode *x) { return e->left == x ? 0 : 1; }
MlNode *other_end(const MlEdge *e, const MlNode *x) { return e->left == x ? e->right : e->left; }

// The two edges of internal node x other than e, in slot order.
void other_edges(const MlNode *x, const MlEdge *e, MlEdge **e1, MlEdge **e2) {
  MlEdge *found[2] = {nullptr, nullptr};
  int j = 0;
  for (int k = 0; k < 3 && j < 2; ++k)
    if (x->edge[k] != e) found[j++] = x->edge[k];
  *e1 = found[0];
  *e2 = found[1];
}

// ---- species term ----

bool share(const std::vector<int> &a, const std::vector<int> &b, int n) {
  for (int j = 0; j < n; ++j)
    if (a[static_cast<size_t>(j)] && b[static_cast<size_t>(j)]) return true;
  return false;
}

// Lineages lost on the branch above child record c of o: only species-tree lineages with a
// positive starred-lineage count (kept in bootstrap) count. below_top is the child of o's species
// on the path from c's (when they differ); path_lost, by post-order index, the starred lineages
// beside the path from each species node up to the root, so that those beside the path from c's
// species up to below_top are one difference.
int lost_above(const SpeciesCount &c, const SpeciesCount &o, const TreeNode *below_top, const int *path_lost) {
  const TreeNode *s = c.species, *top = o.species;
  if (!s) return 0;
  int n = 0;
  if (s == top) {
    if (!o.is_dup) return 0;
    for (int j = 0; j < top->n_child; ++j)
      if (o.lineages[static_cast<size_t>(j)] && !c.lineages[static_cast<size_t>(j)] && top->child[j]->bootstrap > 0) ++n;
    return n;
  }
  for (int j = 0; j < s->n_child; ++j)
    if (!c.lineages[static_cast<size_t>(j)] && s->child[j]->bootstrap > 0) ++n;
  n += path_lost[s->ftime] - path_lost[below_top->ftime];
  if (o.is_dup)
    for (int j = 0; j < top->n_child; ++j)
      if (o.lineages[static_cast<size_t>(j)] && j != below_top->tag && top->child[j]->bootstrap > 0) ++n;
  return n;
}

// o = the reconciliation of the subtrees of a and b joined under one node.
void combine(SpeciesCount &a, SpeciesCount &b, SpeciesCount &o, const int *path_lost) {
  TreeNode *last_x = nullptr, *last_y = nullptr;  // the children of o's species on the paths from a's and b's
  o.is_dup = 0;
  std::fill(o.lineages.begin(), o.lineages.end(), 0);
  if (!a.species && !b.species) {
    o.species = nullptr;
  } else if (!a.species || !b.species) {
    const SpeciesCount &s = a.species ? a : b;
    o.species = s.species;
    std::copy(s.lineages.begin(), s.lineages.end(), o.lineages.begin());
  } else {
    // lowest common ancestor by climbing from the node with the smaller post-order index
    TreeNode *x = a.species, *y = b.species;
    while (x != y) {
      if (x->ftime < y->ftime) {
        last_x = x;
        x = x->parent;
      } else {
        last_y = y;
        y = y->parent;
      }
    }
    TreeNode *m = x;
    o.species = m;
    if (last_x) o.lineages[static_cast<size_t>(last_x->tag)] = 1;
    if (last_y) o.lineages[static_cast<size_t>(last_y->tag)] = 1;
    const int nc = m->n_child;
    const bool at_a = m == a.species, at_b = m == b.species;
    if (nc > 2) {
      // a multifurcation of the species tree: a duplication only when two lineages meet
      if (at_a && at_b)
        o.is_dup = share(a.lineages, b.lineages, nc);
      else if (at_a)
        o.is_dup = share(a.lineages, o.lineages, nc);
      else if (at_b)
        o.is_dup = share(o.lineages, b.lineages, nc);
    } else {
      o.is_dup = at_a || at_b;
    }
    for (const SpeciesCount *c : {&a, &b})
      if (c->species == m)
        for (int j = 0; j < nc; ++j) o.lineages[static_cast<size_t>(j)] |= c->lineages[static_cast<size_t>(j)];
  }
  o.n_dup = a.n_dup + b.n_dup + o.is_dup;
  o.n_loss_spec = a.n_loss_spec + b.n_loss_spec;
  o.n_loss_dup = a.n_loss_dup + b.n_loss_dup;
  a.n_lost_here = lost_above(a, o, last_x, path_lost);
  b.n_lost_here = lost_above(b, o, last_y, path_lost);
  (o.is_dup ? o.n_loss_dup : o.n_loss_spec) += a.n_lost_here + b.n_lost_here;
}

void tip_record(const MlNode *tip, SpeciesCount &r) {
  r.is_dup = r.n_dup = r.n_loss_dup = r.n_loss_spec = r.n_lost_here = 0;
  r.species = tip->species;
  std::fill(r.lineages.begin(), r.lineages.end(), 0);
  r.done = 1;
}

// Fills the record of edge e on the side of x, and every record below it that is not done, by an
// explicit walk: done(f, s) tells whether edge f's record on side s is current, tip(f, s, y) makes
// the record of a tip y, join(f, s, f1, s1, f2, s2) makes an internal node's record from the
// far-side records of its two other edges.
template <class Done, class Tip, class Join>
void walk_side(MlTree *t, MlEdge *e, MlNode *x, Done done, Tip tip, Join join) {
  auto &stack = t->guide_stack;
  stack.clear();
  stack.emplace_back(e, x);
  while (!stack.empty()) {
    MlEdge *f = stack.back().first;
    MlNode *y = stack.back().second;
    const int sf = side_of(f, y);
    if (done(f, sf)) {
      stack.pop_back();
      continue;
    }
    if (y->is_tip) {
      tip(f, sf, y);
      stack.pop_back();
      continue;
    }
    MlEdge *f1, *f2;
    other_edges(y, f, &f1, &f2);
    MlNode *z1 = other_end(f1, y), *z2 = other_end(f2, y);
    const int s1 = side_of(f1, z1), s2 = side_of(f2, z2);
    if (done(f1, s1) && done(f2, s2)) {
      join(f, sf, f1, s1, f2, s2);
      stack.pop_back();
      continue;
    }
    if (!done(f1, s1)) stack.emplace_back(f1, z1);
    if (!done(f2, s2)) stack.emplace_back(f2, z2);
  }
}

void species_side(MlTree *t, MlEdge *e, MlNode *x) {
  walk_side(
      t, e, x, [](const MlEdge *f, int s) { return f->sdi_side[s].done != 0; },
      [](MlEdge *f, int s, const MlNode *y) { tip_record(y, f->sdi_side[s]); },
      [t](MlEdge *f, int s, MlEdge *f1, int s1, MlEdge *f2, int s2) {
        combine(f1->sdi_side[s1], f2->sdi_side[s2], f->sdi_side[s], t->spec_path_lost.data());
        f->sdi_side[s].done = 1;
      });
}

void species_records(MlTree *t) {
  for (MlEdge *e : t->edges) e->sdi_side[0].done = e->sdi_side[1].done = 0;
  for (MlEdge *e : t->edges) {
    if (!e->sdi_side[0].done) species_side(t, e, e->left);
    if (!e->sdi_side[1].done) species_side(t, e, e->right);
    combine(e->sdi_side[0], e->sdi_side[1], e->sdi_root, t->spec_path_lost.data());
    e->sdi_root.done = 1;
  }
}

// ---- shapes: each edge with its two ends ----

void take_shape(const MlTree *t, std::vector<const void *> *shape) {
  shape->resize(3 * t->edges.size());
  const void **p = shape->data();
  for (const MlEdge *e : t->edges) {
    *p++ = e;
    *p++ = e->left;
    *p++ = e->right;
  }
}

bool same_ends(const MlEdge *e, const std::vector<const void *> &shape, size_t k) {
  return shape[3 * k] == e && shape[3 * k + 1] == e->left && shape[3 * k + 2] == e->right;
}

bool same_shape(const MlTree *t, const std::vector<const void *> &shape) {
  if (shape.size() != 3 * t->edges.size()) return false;
  for (size_t k = 0; k < t->edges.size(); ++k)
    if (!same_ends(t->edges[k], shape, k)) return false;
  return true;
}

// ---- constraint term ----

void cons_reset(MlEdge *e) {
  e->cons_ok = 0;
  e->cons_done[0] = e->cons_done[1] = 0;
  for (auto &v : e->cons_tips) std::fill(v.begin(), v.end(), 0);
}

void or_into(std::vector<uint8_t> &dst, const std::vector<uint8_t> &src) {
  uint8_t *d = dst.data();
  const uint8_t *s = src.data();
  const size_t n = dst.size();
  for (size_t i = 0; i < n; ++i) d[i] |= s[i];
}

// The bipartition code and the number of marked leaves, in loops without branches.
uint32_t code_and_count(const uint8_t *v, int n_leaves, uint32_t *count) {
  uint32_t c = 0, x = 0;
  for (int i = 0; i < n_leaves; ++i) {
    c += v[i];
    x ^= (0u - v[i]) & static_cast<uint32_t>(i);
  }
  const uint32_t L = static_cast<uint32_t>(n_leaves), last = L - 1;
  // exclusive-or of 0 ... L-1
  const uint32_t all = L == 0 ? 0 : last % 4 == 0 ? last : last % 4 == 1 ? 1 : last % 4 == 2 ? last + 1 : 0;
  *count = c;
  const uint32_t k1 = c + L * x, k2 = (L - c) + L * (x ^ all);
  return std::min(k1, k2);
}

void cons_side(MlTree *t, MlEdge *e, MlNode *x) {
  walk_side(
      t, e, x, [](const MlEdge *f, int s) { return f->cons_done[s] != 0; },
      [](MlEdge *f, int s, const MlNode *y) {
        std::vector<uint8_t> &v = f->cons_tips[s];
        std::fill(v.begin(), v.end(), 0);
        if (y->cons_leaf) v[static_cast<size_t>(y->cons_leaf->leaf_index)] = 1;
        f->cons_done[s] = 1;
      },
      [](MlEdge *f, int s, MlEdge *f1, int s1, MlEdge *f2, int s2) {
        std::vector<uint8_t> &v = f->cons_tips[s];
        std::copy(f1->cons_tips[s1].begin(), f1->cons_tips[s1].end(), v.begin());
        or_into(v, f2->cons_tips[s2]);
        f->cons_done[s] = 1;
      });
}

// A side is consistent when its split is trivial (no leaf, one leaf, all but one, all) or the
// constraint tree has it: a stored vector equal to it or to its complement. Triviality is
// decided from the count itself, which the code's residue only mirrors while L * X fits in 32
// bits.
bool consistent(const ConsBipTable &bt, const std::vector<uint8_t> &d) {
  const int L = bt.n_leaves;
  uint32_t c = 0;
  const uint32_t k = code_and_count(d.data(), L, &c);
  if (c <= 1 || static_cast<int>(c) >= L - 1) return true;
  void *const *slot = bt.index.get(k);
  if (!slot) return false;
  const auto &list = bt.lists[reinterpret_cast<uintptr_t>(*slot) - 1];
  const size_t n = d.size();
  const uint8_t *dp = d.data();
  for (const std::vector<uint8_t> &v : list) {
    const uint8_t *vp = v.data();
    uint8_t differ = 0, agree = 0;  // some position differs / some position agrees
    for (size_t i = 0; i < n; ++i) {
      const uint8_t x = vp[i] ^ dp[i];
      differ |= x;
      agree |= x ^ 1;
    }
    if (!differ || !agree) return true;
  }
  return false;
}

void cons_check(MlTree *t, MlEdge *e) {
  e->cons_ok = consistent(*t->cons_bips, e->cons_tips[0]) && consistent(*t->cons_bips, e->cons_tips[1]) ? 1 : 0;
}

// The edge and the edges at its internal ends: what an interchange at the edge changes.
int around(MlEdge *edge, MlEdge **out) {
  int n = 0;
  out[n++] = edge;
  for (MlNode *x : {edge->left, edge->right})
    if (!x->is_tip)
      for (MlEdge *f : x->edge)
        if (f != edge) out[n++] = f;
  return n;
}

// While an NNI is evaluated only the state around its edge is refreshed. That is exact when
// nothing else moved since the last refresh: every edge away from the interchange keeps its ends.
// When something else did move (a caller that swapped elsewhere first), the whole tree is
// refreshed instead.
bool only_around(const MlTree *t, MlEdge *const *set, int n_set) {
  const std::vector<const void *> &shape = t->cons_shape;
  if (shape.size() != 3 * t->edges.size()) return false;
  for (size_t k = 0; k < t->edges.size(); ++k) {
    const MlEdge *e = t->edges[k];
    if (same_ends(e, shape, k)) continue;
    if (std::find(set, set + n_set, e) == set + n_set) return false;
  }
  return true;
}

void cons_refresh(MlTree *t, MlEdge *edge) {
  if (same_shape(t, t->cons_shape)) return;  // nothing moved since the last refresh
  MlEdge *set[5];
  const int n_set = t->cons_local && edge ? around(edge, set) : 0;
  if (n_set > 0 && only_around(t, set, n_set)) {
    for (int i = 0; i < n_set; ++i) cons_reset(set[i]);
    for (int i = 0; i < n_set; ++i) {
      MlEdge *e = set[i];
      if (!e->cons_done[0]) cons_side(t, e, e->left);
      if (!e->cons_done[1]) cons_side(t, e, e->right);
    }
    for (int i = 0; i < n_set; ++i) cons_check(t, set[i]);
  } else {
    for (MlEdge *e : t->edges) cons_reset(e);
    for (MlEdge *e : t->edges) {
      if (!e->cons_done[0]) cons_side(t, e, e->left);
      if (!e->cons_done[1]) cons_side(t, e, e->right);
    }
    for (MlEdge *e : t->edges) cons_check(t, e);
  }
  take_shape(t, &t->cons_shape);
}

// ---- set-up ----

void attach_species(MlTree *t, const TreeNode *spec) {
  TreeNode *s = tr_copy_tree(spec);
  t->spec_tree = s;
  tr_update_index(s);
  std::vector<TreeNode *> nodes(static_cast<size_t>(s->ftime) + 1);
  int n = tr_post_order(s, nodes.data());
  int width = 0;
  StrNodeMap leaves;
  for (int i = 0; i < n; ++i) {
    TreeNode *p = nodes[static_cast<size_t>(i)];
    width = std::max(width, static_cast<int>(p->n_child));
    for (int k = 0; k < p->n_child; ++k) p->child[k]->tag = k;
    if (p->n_child == 0 && p->name) leaves.put(p->name, p);
  }
  // starred lineages beside the path from each node up to the root, parents before children
  t->spec_path_lost.assign(static_cast<size_t>(n), 0);
  for (int i = n - 1; i >= 0; --i) {
    const TreeNode *p = nodes[static_cast<size_t>(i)];
    for (int k = 0; k < p->n_child; ++k) {
      int starred_siblings = 0;
      for (int j = 0; j < p->n_child; ++j) starred_siblings += j != k && p->child[j]->bootstrap > 0;
      t->spec_path_lost[static_cast<size_t>(p->child[k]->ftime)] = t->spec_path_lost[static_cast<size_t>(p->ftime)] + starred_siblings;
    }
  }
  int mapped = 0;
  for (int i = 0; i < t->n_tips; ++i) {
    MlNode *tip = t->nodes[static_cast<size_t>(i)];
    tip->species = nullptr;
    size_t u = tip->name.rfind('_');
    if (u == std::string::npos) continue;
    TreeNode *const *leaf = leaves.get(tip->name.c_str() + u + 1);
    if (leaf) {
      tip->species = *leaf;
      ++mapped;
    }
  }
  if (mapped == 0)
    qn_report("ml_guidance_init", "no sequence name ends in a species of the species tree (NAME_SPECIES)\n");
  for (MlEdge *e : t->edges) {
    for (SpeciesCount *r : {&e->sdi_side[0], &e->sdi_side[1], &e->sdi_root}) {
      *r = SpeciesCount();
      r->lineages.assign(static_cast<size_t>(width), 0);
    }
  }
  species_records(t);
}

void attach_constraint(MlTree *t, const TreeNode *cons) {
  std::vector<const char *> names;
  for (int i = 0; i < t->n_tips; ++i) names.push_back(t->nodes[static_cast<size_t>(i)]->name.c_str());
  TreePtr copy(tr_copy_tree(cons));
  tr_update_index(copy.get());
  TreeNode *sub = cpp_subtree(copy.get(), t->n_tips, names.data());
  copy.reset();
  if (!sub) {
    qn_report("ml_guidance_init", "the constraint tree has no leaf named like a sequence; it is not used\n");
    return;
  }
  sub = tr_unroot(sub);
  tr_update_index(sub);
  t->cons_tree = sub;
  const int L = tr_index_leaves(sub);
  std::vector<TreeNode *> nodes(static_cast<size_t>(sub->ftime) + 1);
  const int n = tr_post_order(sub, nodes.data());
  StrNodeMap leaves;
  for (int i = 0; i < n; ++i) {
    TreeNode *p = nodes[static_cast<size_t>(i)];
    if (p->n_child == 0 && p->name) leaves.put(p->name, p);
  }
  for (MlNode *x : t->nodes) {
    x->cons_leaf = nullptr;
    if (!x->is_tip) continue;
    TreeNode *const *leaf = leaves.get(x->name.c_str());
    if (leaf) x->cons_leaf = *leaf;
  }
  // One vector per node in post-order; a node's vector is the union of its children's, a leaf
  // child contributing its own position (a leaf's own vector stays empty).
  auto *bt = new ConsBipTable;
  t->cons_bips = bt;
  bt->n_leaves = L;
  std::vector<std::vector<uint8_t>> below(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    TreeNode *p = nodes[static_cast<size_t>(i)];
    std::vector<uint8_t> v(static_cast<size_t>(L), 0);
    for (int k = 0; k < p->n_child; ++k) {
      const TreeNode *c = p->child[k];
      if (c->n_child > 0)
        or_into(v, below[static_cast<size_t>(c->ftime)]);
      else
        v[static_cast<size_t>(c->leaf_index)] = 1;
    }
    const uint32_t code = ml_bip_code(v.data(), L);
    bool fresh = false;
    uint32_t b = bt->index.insert(code, &fresh);
    if (fresh) {
      bt->lists.emplace_back();
      bt->lists.back().reserve(4);
      bt->index.buckets[b].value = reinterpret_cast<void *>(static_cast<uintptr_t>(bt->lists.size()));
    }
    bt->lists[reinterpret_cast<uintptr_t>(bt->index.buckets[b].value) - 1].push_back(v);
    below[static_cast<size_t>(p->ftime)] = std::move(v);
  }
  for (MlEdge *e : t->edges) {
    e->cons_ok = 0;
    e->cons_done[0] = e->cons_done[1] = 0;
    for (auto &v : e->cons_tips) v.assign(static_cast<size_t>(L), 0);
  }
  t->cons_shape.clear();
  cons_refresh(t, nullptr);
}

}  // namespace

uint32_t ml_bip_code(const uint8_t *v, int n_leaves) {
  uint32_t count = 0;
  return code_and_count(v, n_leaves, &count);
}

void ml_guidance_init(MlTree *tree, const PhymlParams *p) {
  ml_release_guidance(tree);
  tree->log_incons = std::log(p->p_incons / (1 - p->p_incons));
  tree->log_dup = std::log(p->p_dup);
  tree->log_nodup = std::log(1 - p->p_dup);
  tree->log_loss_spec = std::log(p->p_loss_spec);
  tree->log_noloss_spec = std::log(1 - p->p_loss_spec);
  tree->log_loss_dup = std::log(p->p_loss_dup);
  tree->log_noloss_dup = std::log(1 - p->p_loss_dup);
  tree->ratio_cons = 0;
  tree->loglk_spec = 0;
  tree->cons_local = 0;
  tree->spec_root_edge = -1;
  tree->guide_stack.reserve(2 * static_cast<size_t>(tree->n_tips));
  if (p->spec_tree || p->cons_tree)
    for (double q : {p->p_incons, p->p_dup, p->p_loss_spec, p->p_loss_dup})
      if (!(q > 0 && q < 1))
        ml_fatal("\n. Err: the probabilities of the guidance model must lie strictly between 0 and 1\n");
  if (p->spec_tree) attach_species(tree, p->spec_tree);
  if (p->cons_tree) attach_constraint(tree, p->cons_tree);
}

double ml_species_term(MlTree *tree) {
  if (!tree->spec_tree) {
    tree->loglk_spec = 0;
    return 0;
  }
  species_records(tree);
  long long best = -1;
  int best_edge = -1;
  for (const MlEdge *e : tree->edges) {
    const SpeciesCount &r = e->sdi_root;
    long long score = static_cast<long long>(r.n_dup) * 65536 + r.n_loss_dup + r.n_loss_spec;
    if (best_edge < 0 || score < best) {
      best = score;
      best_edge = e->index;
    }
  }
  tree->spec_root_edge = best_edge;
  const SpeciesCount &r = tree->edges[static_cast<size_t>(best_edge)]->sdi_root;
  const double D = r.n_dup, Ld = r.n_loss_dup, Ls = r.n_loss_spec, n = tree->n_tips, S = tree->spec_tree->n_leaf;
  tree->loglk_spec = Ls * tree->log_loss_spec + D * tree->log_dup + Ld * tree->log_loss_dup +
                     (D + n + S - 2) * tree->log_nodup + (Ld + n + 2 * S - 4 * D - 2) * tree->log_noloss_spec +
                     (4 * D - Ld) * tree->log_noloss_dup;
  take_shape(tree, &tree->spec_shape);
  return tree->loglk_spec;
}

double ml_constraint_term(MlTree *tree, MlEdge *edge) {
  if (!tree->cons_tree) {
    tree->ratio_cons = 0;
    return 0;
  }
  cons_refresh(tree, edge);
  int bad = 0;
  for (const MlEdge *e : tree->edges) bad += e->cons_ok ? 0 : 1;
  tree->ratio_cons = bad * tree->log_incons;
  return tree->ratio_cons;
}

double ml_guidance_terms(MlTree *tree, MlEdge *edge) {
  double sum = 0;
  if (tree->spec_tree)
    // the records depend on the topology alone: an evaluation that only changed lengths reuses them
    sum += same_shape(tree, tree->spec_shape) ? tree->loglk_spec : ml_species_term(tree);
  else
    tree->loglk_spec = 0;
  if (tree->cons_tree)
    sum += ml_constraint_term(tree, edge);
  else
    tree->ratio_cons = 0;
  return sum;
}

void ml_release_guidance(MlTree *tree) {
  if (!tree) return;
  tr_delete_tree(tree->spec_tree);
  tr_delete_tree(tree->cons_tree);
  tree->spec_tree = tree->cons_tree = nullptr;
  delete tree->cons_bips;
  tree->cons_bips = nullptr;
  tree->spec_shape.clear();
  tree->cons_shape.clear();
  tree->spec_path_lost.clear();
  for (MlEdge *e : tree->edges) {
    for (SpeciesCount *r : {&e->sdi_side[0], &e->sdi_side[1], &e->sdi_root}) *r = SpeciesCount();
    for (auto &v : e->cons_tips) std::vector<uint8_t>().swap(v);
    e->cons_ok = 0;
    e->cons_done[0] = e->cons_done[1] = 0;
  }
  for (MlNode *x : tree->nodes) {
    x->species = nullptr;
    x->cons_leaf = nullptr;
  }
}
