// dist/nj.cpp: the neighbour-joining core, constraint preparation, the two constraint variants
// (bipartitions; rooted clade hierarchies) and branch-length re-estimation on a fixed tree.
#include "dist/nj.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/diag.h"
#include "common/xalloc.h"
#include "dist/dist_kernels.h"
#include "dist/dist_matrix.h"
#include "dist/nj_internal.h"
#include "species/order.h"
#include "species/spec_tree.h"

namespace {

TreeNode *new_leaf(const DistMatrix *m, int i) {
  TreeNode *p = tr_new_node();
  p->name = tr_strdup(m->name[i]);
  p->leaf_index = i;
  return p;
}

TreeNode *new_parent(TreeNode *a, TreeNode *b) {
  TreeNode *u = tr_new_node();
  u->n_child = 2;
  u->child = static_cast<TreeNode **>(qn_xmalloc(sizeof(TreeNode *) * 2));
  u->child[0] = a, u->child[1] = b;
  a->parent = b->parent = u;
  return u;
}

// Adds c as a third child, first or last.
void add_child(TreeNode *p, TreeNode *c, bool first) {
  TreeNode **ch = static_cast<TreeNode **>(qn_xmalloc(sizeof(TreeNode *) * (p->n_child + 1)));
  int k = 0;
  if (first) ch[k++] = c;
  for (int i = 0; i < p->n_child; ++i) ch[k++] = p->child[i];
  if (!first) ch[k++] = c;
  std::free(p->child);
  p->child = ch;
  ++p->n_child;
  c->parent = p;
}

bool has_text(const char *name, const char *mark) { return name && std::strstr(name, mark); }

// ---- Constraint bookkeeping of tr_nj_binary --------------------------------------------------

// Every node of every constraint copy splits the copy's leaves into its clade (entry 2) and the
// rest (entry 1); clusters outside the copy hold 0. The side counts are plain ints: one byte,
// which would wrap past 255 clusters on a side, is not enough for large gene families.
struct Split {
  std::vector<uint8_t> entry;   // per cluster
  int count[3] = {0, 0, 0};     // clusters per side: [1] outside, [2] inside
  int pair[3][2];               // the two clusters of a side while its count is 2
  bool pair_known[3] = {false, false, false};
};

class BinaryRule {
 public:
  explicit BinaryRule(int n) : n_(n), constrained_(n, 0), stamp_(n, 0) {}

  // Takes the prepared copy and frees it once its splits are made.
  void add_constraint(TreeNode *copy) {
    std::vector<TreeNode *> nodes = tr_node_list(copy);
    std::vector<int> rows;
    for (size_t k = 0; k < nodes.size(); ++k) {
      nodes[k]->tag = static_cast<int32_t>(k);
      TreeNode *p = nodes[k];
      if (p->n_child == 0 && p->leaf_index >= 0 && p->leaf_index < n_) rows.push_back(p->leaf_index);
    }
    std::vector<size_t> at(nodes.size(), SIZE_MAX);  // where each node's split lives in splits_
    for (size_t k = 0; k < nodes.size(); ++k) {
      TreeNode *p = nodes[k];
      if (p->n_child == 0 && (p->leaf_index < 0 || p->leaf_index >= n_)) continue;
      Split s;
      s.entry.assign(static_cast<size_t>(n_), 0);
      for (int r : rows) s.entry[r] = 1;
      if (p->n_child == 0) {
        s.entry[p->leaf_index] = 2;
        constrained_[p->leaf_index] = 1;
      } else {
        for (int c = 0; c < p->n_child; ++c) {
          size_t ci = at[p->child[c]->tag];
          if (ci == SIZE_MAX) continue;
          const std::vector<uint8_t> &ce = splits_[ci].entry;
          for (int i = 0; i < n_; ++i)
            if (ce[i] == 2) s.entry[i] = 2;
        }
      }
      for (int i = 0; i < n_; ++i)
        if (s.entry[i]) ++s.count[s.entry[i]];
      at[k] = splits_.size();
      splits_.push_back(std::move(s));
    }
    tr_delete_tree(copy);
  }

  bool any() const { return !splits_.empty(); }

  // The pairs whose join this step would complete a side of some split.
  void mark(int) {
    marked_.clear();
    for (Split &s : splits_) {
      int side = s.count[1] == 2 ? 1 : s.count[2] == 2 ? 2 : 0;
      if (!side) continue;
      if (!s.pair_known[side]) find_pair(&s, side);
      marked_.push_back({s.pair[side][0], s.pair[side][1]});
    }
    // Partners of each cluster, for the scan of its row.
    start_.assign(static_cast<size_t>(n_) + 1, 0);
    for (const auto &p : marked_) ++start_[p.first + 1], ++start_[p.second + 1];
    for (int i = 0; i < n_; ++i) start_[i + 1] += start_[i];
    partner_.resize(static_cast<size_t>(start_[n_]));
    std::vector<int> fill(start_.begin(), start_.end() - 1);
    for (const auto &p : marked_) partner_[fill[p.first]++] = p.second, partner_[fill[p.second]++] = p.first;
  }

  bool row_free(int i) const { return !constrained_[i]; }
  // Constrained clusters that may join constrained cluster i at this step (any order; may
  // include indices above i).
  template <class F>
  void for_partners(int i, F f) const {
    for (int k = start_[i]; k < start_[i + 1]; ++k) f(partner_[k]);
  }
  void begin_row(int i) {
    ++row_stamp_;
    for (int k = start_[i]; k < start_[i + 1]; ++k) stamp_[partner_[k]] = row_stamp_;
  }
  // begin_row(i) must have run for the row being scanned.
  bool allowed(int i, int j) const { return !constrained_[i] || !constrained_[j] || stamp_[j] == row_stamp_; }

  bool is_marked(int b, int d) const {
    for (int k = start_[b]; k < start_[b + 1]; ++k)
      if (partner_[k] == d) return true;
    return false;
  }

  void joined(int b, int d, TreeNode *u) {
    if (is_marked(b, d)) u->flag = 1;
    if (!constrained_[d]) return;
    for (Split &s : splits_) {
      int e = s.entry[d];
      if (!e) continue;
      s.entry[d] = 0;
      if (!constrained_[b]) {
        s.entry[b] = static_cast<uint8_t>(e);
        if (s.pair_known[e]) {
          int *p = s.pair[e];
          if (p[0] == d) p[0] = b;
          if (p[1] == d) p[1] = b;
          if (p[0] > p[1]) std::swap(p[0], p[1]);
        }
      } else {
        --s.count[e];
        s.pair_known[e] = false;
      }
    }
    constrained_[b] = 1;
  }

  bool rooted_ending(int, int) const { return false; }

 private:
  void find_pair(Split *s, int side) {
    int k = 0;
    for (int i = 0; i < n_ && k < 2; ++i)
      if (s->entry[i] == side) s->pair[side][k++] = i;
    s->pair_known[side] = true;
  }

  int n_;
  std::vector<uint8_t> constrained_;  // the constrained-row vector
  std::vector<Split> splits_;
  std::vector<std::pair<int, int>> marked_;
  std::vector<int> start_, partner_, stamp_;
  int row_stamp_ = 0;
};

// ---- Constraint bookkeeping of tr_nj_rooted --------------------------------------------------

class RootedRule {
 public:
  explicit RootedRule(int n) : n_(n), node_(n, nullptr), parent_id_(n, 0) {}
  ~RootedRule() {
    for (TreeNode *c : copies_) tr_delete_tree(c);
  }
  RootedRule(const RootedRule &) = delete;
  RootedRule &operator=(const RootedRule &) = delete;

  // Takes the prepared copy; it is freed with the rule.
  void add_constraint(TreeNode *copy) {
    copies_.push_back(copy);
    for (TreeNode *p : tr_node_list(copy)) {
      p->tag = p->n_child;  // children still to be joined
      id_[p] = next_id_++;
    }
    for (TreeNode *p : tr_node_list(copy))
      if (p->n_child == 0 && p->leaf_index >= 0 && p->leaf_index < n_) set_node(p->leaf_index, p);
  }

  bool any() const { return !copies_.empty(); }

  // Groups the constrained clusters by the parent of their constraint node.
  void mark(int) {
    group_start_.assign(static_cast<size_t>(next_id_) + 1, 0);
    for (int j = 0; j < n_; ++j)
      if (node_[j]) ++group_start_[parent_id_[j] + 1];
    for (int g = 0; g < next_id_; ++g) group_start_[g + 1] += group_start_[g];
    group_.resize(static_cast<size_t>(group_start_[next_id_]));
    std::vector<int> fill(group_start_.begin(), group_start_.end() - 1);
    for (int j = 0; j < n_; ++j)
      if (node_[j]) group_[fill[parent_id_[j]]++] = j;
  }

  bool row_free(int i) const { return !node_[i]; }
  template <class F>
  void for_partners(int i, F f) const {
    int g = parent_id_[i];
    for (int k = group_start_[g]; k < group_start_[g + 1]; ++k) f(group_[k]);
  }
  void begin_row(int) {}
  bool allowed(int i, int j) const { return !node_[i] || !node_[j] || node_[i]->parent == node_[j]->parent; }

  void joined(int b, int d, TreeNode *u) {
    if (!node_[b]) {
      set_node(b, node_[d]);
    } else if (node_[d]) {
      TreeNode *P = node_[b]->parent;
      // Two finished constraint trees (both at their roots) may be joined; neither has a parent
      // to complete, so the cluster simply keeps its own.
      if (P && P->tag == 2) {
        set_node(b, P);
        u->flag = 1;
        if (P->name && *P->name) u->name = tr_strdup(P->name);
      } else if (P) {
        --P->tag;
      }
    }
    node_[d] = nullptr;
  }

  bool rooted_ending(int a, int m) const { return node_[a] && node_[m]; }

 private:
  void set_node(int i, TreeNode *p) {
    node_[i] = p;
    parent_id_[i] = p && p->parent ? id_[p->parent] : 0;  // 0: no parent (a copy's root)
  }

  int n_;
  std::vector<TreeNode *> node_;  // borrowed from copies_
  std::vector<int> parent_id_;    // id of node_[i]->parent
  std::vector<TreeNode *> copies_;
  std::unordered_map<const TreeNode *, int> id_;
  int next_id_ = 1;
  std::vector<int> group_start_, group_;
};

class FreeRule {
 public:
  bool any() const { return false; }
  void mark(int) {}
  bool row_free(int) const { return true; }
  template <class F>
  void for_partners(int, F) const {}
  void begin_row(int) {}
  bool allowed(int, int) const { return true; }
  void joined(int, int, TreeNode *) {}
  bool rooted_ending(int, int) const { return false; }
};

// ---- The core -------------------------------------------------------------------------------

// Studier & Keppler's form of NJ on the matrix in place. The scan visits i ascending and j < i
// ascending and takes a pair only when its value is strictly below the best so far, so among
// equal values the first pair in that order wins; the fast row scan keeps that order exactly.
template <class Rule>
TreeNode *nj_core(DistMatrix *m, Rule &rule, const char *func, bool fast) {
  int n = m->n;
  if (n <= 0) {
    qn_report(func, "null distance matrix!\n");
    return nullptr;
  }
  float *D = m->dist;
  auto at = [&](int i, int j) -> float & { return D[static_cast<size_t>(i) * n + j]; };
  if (n == 1) {
    TreeNode *t = new_leaf(m, 0);
    tr_update_index(t);
    return t;
  }
  if (n == 2) {
    TreeNode *t = new_parent(new_leaf(m, 0), new_leaf(m, 1));
    // A pair without a comparable column holds the negative fill value; like every other
    // length here, a negative one is clamped to 0.
    float h = at(0, 1) < 0 ? 0 : at(0, 1);
    t->child[0]->branch_len = t->child[1]->branch_len = h / 2;
    tr_update_index(t);
    return t;
  }
  std::vector<TreeNode *> node(n);
  std::vector<char> active(n, 1);
  std::vector<float> r(n, 0), s(n, 0), s_free(n, 0);
  for (int i = 0; i < n; ++i) {
    node[i] = new_leaf(m, i);
    float sum = 0;
    for (int k = 0; k < n; ++k) sum += at(i, k);
    r[i] = sum;
  }
  const float inf = std::numeric_limits<float>::infinity();
  int last = 0;  // cluster of the last join
  for (int l = n; l >= 3; --l) {
    for (int i = 0; i < n; ++i) s[i] = active[i] ? r[i] / static_cast<float>(l - 2) : 0;
    rule.mark(l);
    if (fast && rule.any())  // a constrained column never wins the vector scan of a constrained row
      for (int j = 0; j < n; ++j) s_free[j] = rule.row_free(j) ? s[j] : -inf;
    float best = 1e30f;
    int bi = -1, bj = -1;
    for (int i = 0; i < n; ++i) {
      if (!active[i]) continue;
      const float *row = D + static_cast<size_t>(i) * n;
      if (fast) {
        // Entries of joined-away clusters hold +infinity, so the whole row can be scanned.
        bool free_row = rule.row_free(i);
        float row_best = best;
        int row_j = tr_nj_row_min(row, free_row ? s.data() : s_free.data(), s[i], i, &row_best);
        if (!free_row)
          rule.for_partners(i, [&](int j) {
            if (j >= i || !active[j]) return;
            float q = (row[j] - s[i]) - s[j];
            // The scan order decides ties: the smaller j comes first.
            if (q < row_best || (q == row_best && row_j >= 0 && j < row_j)) row_best = q, row_j = j;
          });
        if (row_j >= 0) best = row_best, bi = i, bj = row_j;
        continue;
      }
      rule.begin_row(i);
      for (int j = 0; j < i; ++j) {
        if (!active[j]) continue;
        float q = (row[j] - s[i]) - s[j];
        if (q < best && rule.allowed(i, j)) best = q, bi = i, bj = j;
      }
    }
    if (bi < 0) {
      qn_report(func, "conflict constraints! stop at l=%d\n", l);
      for (int i = 0; i < n; ++i)
        if (active[i]) tr_delete_tree(node[i]);
      return nullptr;
    }
    int b = bj, d = bi;
    float h = at(b, d);
    float len_b = ((h + s[b]) - s[d]) / 2, len_d = h - len_b;
    if (len_b < 0) {
      len_b = 0, len_d = h < 0 ? 0 : h;
    } else if (len_d < 0) {
      len_d = 0, len_b = h < 0 ? 0 : h;
    }
    TreeNode *u = new_parent(node[b], node[d]);
    node[b]->branch_len = len_b, node[d]->branch_len = len_d;
    rule.joined(b, d, u);
    node[b] = u, node[d] = nullptr, active[d] = 0;
    last = b;
    float rb = 0;
    for (int k = 0; k < n; ++k) {
      if (!active[k] || k == b) continue;
      float dkb = at(k, b), dkd = at(k, d);
      float x = ((dkd + dkb) - h) / 2;
      r[k] = ((r[k] + x) - dkb) - dkd;
      at(k, b) = at(b, k) = x;
      rb += x;
    }
    r[b] = rb;
    for (int k = 0; k < n; ++k) at(k, d) = inf;
  }
  int mi = 1;
  while (!active[mi]) ++mi;
  float dm = at(0, mi) < 0 ? 0 : at(0, mi);
  TreeNode *root;
  if (rule.rooted_ending(0, mi)) {
    root = new_parent(node[0], node[mi]);
    root->flag = 1;
    node[0]->branch_len = node[mi]->branch_len = dm / 2;
  } else if (last == 0) {
    root = node[0];
    node[mi]->branch_len = dm;
    add_child(root, node[mi], false);
  } else {
    root = node[mi];
    node[0]->branch_len = dm;
    add_child(root, node[0], true);
  }
  tr_update_index(root);
  return root;
}

// Marks of the constraint nodes, in flag: 1 enforced, 0 putative, 2 named below a free node.
void mark_constraint(TreeNode *t, int root_is_constraint) {
  std::vector<TreeNode *> nodes = tr_node_list(t);
  if (nodes.size() <= 1) return;
  t->flag = static_cast<uint8_t>(root_is_constraint ? 1 : 0);
  for (size_t k = nodes.size() - 1; k-- > 0;) {  // parents before children
    TreeNode *p = nodes[k];
    if (p->n_child == 0) continue;
    int up = p->parent->flag;
    int mark;
    if (has_text(p->name, "{C}"))
      mark = 1;
    else if (has_text(p->name, "{P}"))
      mark = 0;
    else if (p->name && *p->name)
      mark = up == 1 ? 1 : 2;
    else
      mark = up == 0 || up == 1 ? up : 0;
    p->flag = static_cast<uint8_t>(mark);
  }
}

// Copies the marked tree bottom-up; a putative node with a putative internal child copy takes
// that child's children in its place, so chains of putative nodes melt into the topmost one.
TreeNode *melt_copy(const TreeNode *t) {
  std::vector<TreeNode *> nodes = tr_node_list(t);
  std::vector<TreeNode *> image(nodes.size());
  for (size_t k = 0; k < nodes.size(); ++k) nodes[k]->tag = static_cast<int32_t>(k);
  std::vector<TreeNode *> kids;
  for (size_t k = 0; k < nodes.size(); ++k) {
    const TreeNode *p = nodes[k];
    TreeNode *q = tr_new_node();
    image[k] = q;
    if (p->n_child == 0) {
      q->name = tr_strdup(p->name);
      q->leaf_index = p->leaf_index;
      q->branch_len = p->branch_len;
      q->flag = 1;
      continue;
    }
    bool melt = false;
    if (p->flag == 0)
      for (int c = 0; c < p->n_child; ++c) {
        const TreeNode *cc = image[p->child[c]->tag];
        if (cc->n_child > 0 && cc->flag == 0) melt = true;
      }
    kids.clear();
    for (int c = 0; c < p->n_child; ++c) {
      TreeNode *cc = image[p->child[c]->tag];
      if (melt && cc->n_child > 0 && cc->flag == 0) {
        for (int g = 0; g < cc->n_child; ++g) kids.push_back(cc->child[g]);
        std::free(cc->child);
        std::free(cc->name);
        std::free(cc);
      } else {
        kids.push_back(cc);
      }
    }
    q->n_child = static_cast<int32_t>(kids.size());
    q->child = static_cast<TreeNode **>(qn_xmalloc(sizeof(TreeNode *) * kids.size()));
    for (size_t c = 0; c < kids.size(); ++c) q->child[c] = kids[c], kids[c]->parent = q;
    q->flag = p->flag;
    if (!melt) {
      q->name = tr_strdup(p->name);
      q->bootstrap = p->bootstrap;
      q->branch_len = p->branch_len;
    }
  }
  TreeNode *root = image.back();
  root->parent = nullptr;
  tr_update_index(root);
  return root;
}

template <class Rule>
void add_constraints(Rule &rule, const DistMatrix *m, int n_cons, TreeNode **cons, int root_is_constraint) {
  for (int k = 0; k < n_cons; ++k) {
    if (!cons || !cons[k]) continue;
    TreeNode *copy = tr_nj_prepare_constraint(cons[k], m, root_is_constraint);
    if (!copy) continue;
    rule.add_constraint(copy);  // handed over
  }
}

}  // namespace

TreeNode *tr_nj_prepare_constraint(TreeNode *cons, const DistMatrix *m, int root_is_constraint) {
  if (!cons || !m || m->n <= 0) return nullptr;
  TreeNode *t = cpp_check_tree(cpp_subtree(cons, m->n, m->name));
  if (!t) return nullptr;
  mark_constraint(t, root_is_constraint);
  TreeNode *copy = melt_copy(t);
  tr_delete_tree(t);
  cpp_set_leaf_index(copy, m->n, m->name);
  return copy;
}

namespace {

TreeNode *nj_variant(DistMatrix *m, int n_cons, TreeNode **cons, int root_is_constraint, bool rooted, bool fast) {
  const char *func = rooted ? "tr_nj_rooted" : "tr_nj_binary";
  if (!m || m->n <= 0) {
    qn_report(func, "null distance matrix!\n");
    return nullptr;
  }
  if (rooted) {
    RootedRule rule(m->n);
    add_constraints(rule, m, n_cons, cons, root_is_constraint);
    return nj_core(m, rule, func, fast);
  }
  BinaryRule rule(m->n);
  add_constraints(rule, m, n_cons, cons, root_is_constraint);
  if (!rule.any()) {
    FreeRule free_rule;
    return nj_core(m, free_rule, func, fast);
  }
  return nj_core(m, rule, func, fast);
}

}  // namespace

TreeNode *tr_nj_binary(DistMatrix *m, int n_cons, TreeNode **cons, int root_is_constraint) {
  return nj_variant(m, n_cons, cons, root_is_constraint, false, true);
}

TreeNode *tr_nj_rooted(DistMatrix *m, int n_cons, TreeNode **cons, int root_is_constraint) {
  return nj_variant(m, n_cons, cons, root_is_constraint, true, true);
}

TreeNode *tr_nj_plain(DistMatrix *m, int n_cons, TreeNode **cons, int root_is_constraint, int rooted) {
  return nj_variant(m, n_cons, cons, root_is_constraint, rooted != 0, false);
}

TreeNode *tr_nj(DistMatrix *m, int n_cons, TreeNode **cons, int root_is_constraint) {
  bool binary = root_is_constraint != 0;
  for (int k = 0; binary && k < n_cons; ++k) {
    if (!cons || !cons[k]) continue;
    std::vector<TreeNode *> nodes = tr_node_list(cons[k]);
    for (size_t i = 0; i < nodes.size() && binary; ++i) {
      const TreeNode *p = nodes[i];
      if (p->n_child == 0) continue;
      bool is_root = i + 1 == nodes.size();
      if (is_root ? p->n_child > 3 : p->n_child > 2 || has_text(p->name, "{P}")) binary = false;
    }
  }
  return binary ? tr_nj_binary(m, n_cons, cons, root_is_constraint) : tr_nj_rooted(m, n_cons, cons, root_is_constraint);
}

void tr_est_w_by_nj(TreeNode *tree, DistMatrix *m, const char *tag) {
  const char *func = __func__;
  std::vector<TreeNode *> tn = tr_node_list(tree);
  int leaves = 0;
  for (const TreeNode *p : tn) leaves += p->n_child == 0;
  if (!tree || !m || leaves != m->n) {
    qn_report(func, "inconsistent between the tree and the matrix!\n");
    return;
  }
  if (tree->n_child != 2 || static_cast<int>(tn.size()) != 2 * leaves - 1) {
    qn_report(func, "the input tree is not a binary rooted tree!\n");
    return;
  }
  TreeNode *cons[1] = {tree};
  TreePtr nj(tr_nj_rooted(m, 1, cons, 1));
  if (!nj) return;
  tr_set_leaf_keys_by_tree(tree, nj.get(), 0);
  tr_order_leaves(nj.get());
  std::vector<TreeNode *> nn = tr_node_list(nj.get());
  // Lengths go node for node, so the two trees must really be the same one: a leaf name the
  // matrix lacks would leave the constrained tree with another shape.
  bool same = nn.size() == tn.size();
  for (size_t k = 0; same && k < tn.size(); ++k) {
    if (tn[k]->n_child != nn[k]->n_child) same = false;
    if (same && tn[k]->n_child == 0 && (!tn[k]->name || std::strcmp(tn[k]->name, nn[k]->name) != 0)) same = false;
  }
  if (!same) {
    qn_report(func, "inconsistent between the tree and the matrix!\n");
    return;
  }
  char buf[64];
  for (size_t k = 0; k + 1 < tn.size(); ++k) {
    if (!tag) {
      tn[k]->branch_len = nn[k]->branch_len;
    } else {
      std::snprintf(buf, sizeof buf, "%f", nn[k]->branch_len);
      tr_set_attr(tn[k], tag, buf);
    }
  }
}
