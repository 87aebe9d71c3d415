// tests/dist/dist_util.h: matrices, random trees and split sets for the distance and NJ tests.
#pragma once
#include <algorithm>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "dist/dist_matrix.h"
#include "tree/tree.h"

// A matrix that owns its names.
class TestMatrix {
 public:
  TestMatrix(std::vector<std::string> names, const std::vector<float> &d) : names_(std::move(names)) {
    for (const std::string &s : names_) ptrs_.push_back(s.c_str());
    m_.reset(ma_alloc_dist(static_cast<int>(names_.size()), ptrs_.data()));
    std::copy(d.begin(), d.end(), m_->dist);
  }
  // Names "r0", "r1", ...
  explicit TestMatrix(const std::vector<float> &d, int n) : TestMatrix(row_names(n), d) {}
  TestMatrix(const TestMatrix &o) : TestMatrix(o.names_, o.values()) {}

  DistMatrix *get() const { return m_.get(); }
  int n() const { return m_->n; }
  float &at(int i, int j) { return m_->dist[static_cast<size_t>(i) * n() + j]; }
  std::vector<float> values() const { return std::vector<float>(m_->dist, m_->dist + static_cast<size_t>(n()) * n()); }
  const std::vector<std::string> &names() const { return names_; }
  const char *const *name_array() const { return ptrs_.data(); }

  static std::vector<std::string> row_names(int n) {
    std::vector<std::string> v;
    for (int i = 0; i < n; ++i) v.push_back("r" + std::to_string(i));
    return v;
  }

 private:
  std::vector<std::string> names_;
  std::vector<const char *> ptrs_;
  DistMatrixPtr m_;
};

// A random rooted tree over the names: each join takes 2 ... width nodes (width 2: binary);
// lengths in (0.05, 1.05) unless lengths is false. Indexed; owned by the caller.
inline TreeNode *random_tree(std::mt19937 &rng, const std::vector<std::string> &names, int width, bool lengths) {
  std::uniform_real_distribution<float> u(0.05f, 1.05f);
  std::vector<TreeNode *> pool;
  for (const std::string &s : names) {
    TreeNode *l = tr_new_node();
    l->name = tr_strdup(s.c_str());
    if (lengths) l->branch_len = u(rng);
    pool.push_back(l);
  }
  while (pool.size() > 1) {
    size_t k = 2 + (width > 2 ? rng() % static_cast<unsigned>(width - 1) : 0);
    if (k > pool.size()) k = pool.size();
    TreeNode *p = tr_new_node();
    p->n_child = static_cast<int32_t>(k);
    p->child = static_cast<TreeNode **>(std::malloc(sizeof(TreeNode *) * k));
    for (size_t c = 0; c < k; ++c) {
      size_t at = rng() % pool.size();
      p->child[c] = pool[at];
      pool[at] = pool.back();
      pool.pop_back();
    }
    if (lengths) p->branch_len = u(rng);
    pool.push_back(p);
  }
  TreeNode *root = pool[0];
  root->branch_len = NO_LENGTH;
  tr_update_index(root);
  tr_index_leaves(root);
  return root;
}
inline TreeNode *random_binary_tree(std::mt19937 &rng, const std::vector<std::string> &names, bool lengths = true) {
  return random_tree(rng, names, 2, lengths);
}

// A new root over the two trees (taken over); indexed.
inline TreeNode *join_trees(TreeNode *a, TreeNode *b) {
  TreeNode *p = tr_new_node();
  p->n_child = 2;
  p->child = static_cast<TreeNode **>(std::malloc(sizeof(TreeNode *) * 2));
  p->child[0] = a, p->child[1] = b;
  tr_update_index(p);
  tr_index_leaves(p);
  return p;
}

// Path lengths between the leaves named in order, from a tree with lengths on every branch.
inline std::vector<float> path_lengths(const TreeNode *root, const std::vector<std::string> &names) {
  std::vector<TreeNode *> nodes = tr_node_list(root);
  int n = static_cast<int>(names.size());
  std::vector<const TreeNode *> leaf(n, nullptr);
  for (TreeNode *p : nodes)
    if (p->n_child == 0)
      for (int i = 0; i < n; ++i)
        if (names[i] == p->name) leaf[i] = p;
  auto depth_path = [](const TreeNode *p) {
    std::vector<const TreeNode *> up;
    for (; p; p = p->parent) up.push_back(p);
    return up;
  };
  std::vector<float> d(static_cast<size_t>(n) * n, 0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < i; ++j) {
      std::vector<const TreeNode *> a = depth_path(leaf[i]), b = depth_path(leaf[j]);
      std::set<const TreeNode *> in_a(a.begin(), a.end());
      double s = 0;
      const TreeNode *lca = nullptr;
      for (const TreeNode *p : b) {
        if (in_a.count(p)) {
          lca = p;
          break;
        }
        s += p->branch_len;
      }
      for (const TreeNode *p : a) {
        if (p == lca) break;
        s += p->branch_len;
      }
      d[static_cast<size_t>(i) * n + j] = d[static_cast<size_t>(j) * n + i] = static_cast<float>(s);
    }
  return d;
}

// The nontrivial splits of a tree on the leaves named in names (other leaves are ignored), each
// written as the sorted names of the side without the smallest such name.
inline std::set<std::vector<std::string>> splits_of(const TreeNode *root, const std::vector<std::string> &names) {
  std::set<std::string> known(names.begin(), names.end());
  std::vector<TreeNode *> nodes = tr_node_list(root);
  std::vector<std::set<std::string>> below(nodes.size());
  for (size_t k = 0; k < nodes.size(); ++k) nodes[k]->tag = static_cast<int32_t>(k);
  std::set<std::string> present;
  for (TreeNode *p : nodes)
    if (p->n_child == 0 && known.count(p->name)) present.insert(p->name);
  std::set<std::vector<std::string>> out;
  if (present.empty()) return out;
  const std::string &ref = *present.begin();
  for (size_t k = 0; k < nodes.size(); ++k) {
    TreeNode *p = nodes[k];
    if (p->n_child == 0) {
      if (known.count(p->name)) below[k].insert(p->name);
    } else {
      for (int c = 0; c < p->n_child; ++c) below[k].insert(below[p->child[c]->tag].begin(), below[p->child[c]->tag].end());
    }
    if (below[k].size() < 2 || below[k].size() + 2 > present.size()) continue;
    std::vector<std::string> side;
    bool flip = below[k].count(ref) > 0;
    for (const std::string &x : present)
      if ((below[k].count(x) > 0) != flip) side.push_back(x);
    out.insert(side);
  }
  return out;
}

// The clades (leaf-name sets of internal nodes below the root) of a rooted tree, restricted to
// the names; sets of fewer than two names are left out.
inline std::set<std::vector<std::string>> clades_of(const TreeNode *root, const std::vector<std::string> &names) {
  std::set<std::string> known(names.begin(), names.end());
  std::vector<TreeNode *> nodes = tr_node_list(root);
  std::vector<std::set<std::string>> below(nodes.size());
  for (size_t k = 0; k < nodes.size(); ++k) nodes[k]->tag = static_cast<int32_t>(k);
  std::set<std::vector<std::string>> out;
  for (size_t k = 0; k < nodes.size(); ++k) {
    TreeNode *p = nodes[k];
    if (p->n_child == 0) {
      if (known.count(p->name)) below[k].insert(p->name);
      continue;
    }
    for (int c = 0; c < p->n_child; ++c) below[k].insert(below[p->child[c]->tag].begin(), below[p->child[c]->tag].end());
    if (below[k].size() >= 2 && k + 1 < nodes.size()) out.insert(std::vector<std::string>(below[k].begin(), below[k].end()));
  }
  return out;
}
