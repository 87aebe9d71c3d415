// fuzz/fuzz_nj_cons.cpp: constrained neighbour joining on fuzzed constraint trees and a small
// fuzzed matrix. The bytes up to the first NUL are NH text (its first two trees constrain); after
// it, a control byte, the matrix size, one byte per row choosing its name (a constraint leaf or a
// name of its own) and one byte per pair for the distances.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "dist/dist_matrix.h"
#include "dist/nj.h"
#include "dist/nj_internal.h"
#include "fuzz/fuzz_util.h"
#include "species/sdi.h"
#include "species/spec_tree.h"
#include "tree/nh_read.h"
#include "tree/nhx_write.h"
#include "tree/tree.h"

namespace {

using Split = std::vector<std::string>;

// The nontrivial splits of a tree on the names it shares with the list, each written as the
// sorted side without the smallest shared name.
std::set<Split> splits_on(const TreeNode *root, const std::set<std::string> &names) {
  std::vector<TreeNode *> nodes = tr_node_list(root);
  std::vector<std::set<std::string>> below(nodes.size());
  std::set<std::string> present;
  for (size_t k = 0; k < nodes.size(); ++k) {
    nodes[k]->tag = static_cast<int32_t>(k);
    if (nodes[k]->n_child == 0 && nodes[k]->name && names.count(nodes[k]->name)) present.insert(nodes[k]->name);
  }
  std::set<Split> out;
  if (present.size() < 4) return out;
  const std::string &ref = *present.begin();
  for (size_t k = 0; k < nodes.size(); ++k) {
    const TreeNode *p = nodes[k];
    if (p->n_child == 0) {
      if (p->name && present.count(p->name)) below[k].insert(p->name);
    } else {
      for (int c = 0; c < p->n_child; ++c)
        below[k].insert(below[p->child[c]->tag].begin(), below[p->child[c]->tag].end());
    }
    if (below[k].size() < 2 || below[k].size() + 2 > present.size()) continue;
    bool flip = below[k].count(ref) > 0;
    Split side;
    for (const std::string &x : present)
      if ((below[k].count(x) > 0) != flip) side.push_back(x);
    out.insert(side);
  }
  return out;
}

// Describes the tree node for node: names, lengths to the bit and flags, so that two trees
// compare equal only when they are the same.
std::string describe(const TreeNode *t) {
  std::string s;
  char buf[64];
  for (const TreeNode *p : tr_node_list(t)) {
    std::snprintf(buf, sizeof buf, "%d:%a:%d:%d;", p->n_child, static_cast<double>(p->branch_len), p->flag,
                  p->leaf_index);
    s += (p->name ? p->name : "") + std::string(buf);
  }
  return s;
}

float value_of(uint8_t b) {
  // Mostly small non-negative values with many ties; a few negative ones as a matrix of pairs
  // without comparable columns has.
  if (b >= 248) return -0.5f * static_cast<float>(b - 247);
  return static_cast<float>(b % 64) / 8.0f;
}

// Names and shape without lengths, in post-order.
std::string topology(const TreeNode *t) {
  std::string s;
  for (const TreeNode *p : tr_node_list(t)) s += (p->name ? p->name : "") + std::string(":") + std::to_string(p->n_child) + ";";
  return s;
}

bool has_mark(const TreeNode *t, const char *mark) {
  for (const TreeNode *p : tr_node_list(t))
    if (p->n_child > 0 && p->name && std::strstr(p->name, mark)) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz_quiet_diagnostics();
  if (size > 8192) return 0;
  const char *p = reinterpret_cast<const char *>(data);
  const char *nul = static_cast<const char *>(std::memchr(p, 0, size));
  if (!nul || p + size - nul < 3) return 0;
  std::string nh(p, static_cast<size_t>(nul - p));
  const uint8_t *rest = reinterpret_cast<const uint8_t *>(nul + 1);
  size_t n_rest = static_cast<size_t>(p + size - nul - 1);
  const int control = rest[0];
  const int n = 1 + rest[1] % 40;
  const int root_is_constraint = control & 1;

  int n_trees = 0;
  TreeNode **trees = tr_parse_string_all(nh.c_str(), &n_trees);
  int k = n_trees < 2 ? n_trees : 2;
  if (k > 1 && (control & 2)) k = 1;
  std::vector<std::string> before;
  std::vector<std::string> leaf_names;
  for (int t = 0; t < k; ++t) {
    if (trees[t]->ftime > 2000) k = t;
  }
  for (int t = 0; t < k; ++t) {
    before.push_back(tr_to_nhx(trees[t], TR_NHX_COMMENTS | TR_NHX_COMPARE));
    for (const TreeNode *q : tr_node_list(trees[t]))
      if (q->n_child == 0 && q->name) leaf_names.push_back(q->name);
  }

  // Row names: a constraint leaf or a name of its own, never twice.
  std::vector<std::string> names;
  std::set<std::string> used;
  size_t at = 2;
  for (int i = 0; i < n; ++i) {
    uint8_t b = at < n_rest ? rest[at++] : static_cast<uint8_t>(i);
    std::string s = !leaf_names.empty() && b < 192 ? leaf_names[b % leaf_names.size()] : "";
    if (s.empty() || used.count(s)) s = "row" + std::to_string(i);
    while (used.count(s)) s += "'";
    used.insert(s);
    names.push_back(s);
  }
  std::vector<const char *> ptrs;
  for (const std::string &s : names) ptrs.push_back(s.c_str());
  std::vector<float> d(static_cast<size_t>(n) * n, 0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < i; ++j) {
      float v = value_of(at < n_rest ? rest[at++] : static_cast<uint8_t>(i * 7 + j));
      d[static_cast<size_t>(i) * n + j] = d[static_cast<size_t>(j) * n + i] = v;
    }
  auto matrix = [&]() {
    DistMatrixPtr m(ma_alloc_dist(n, ptrs.data()));
    std::copy(d.begin(), d.end(), m->dist);
    return m;
  };

  for (int variant = 0; variant < 2; ++variant) {
    DistMatrixPtr m = matrix();
    TreeNode *t = variant == 0 ? tr_nj(m.get(), k, trees, root_is_constraint)
                               : tr_nj_rooted(m.get(), k, trees, root_is_constraint);
    // The vector row scan picks the very pairs of the plain scan.
    bool rooted = variant == 1;
    if (variant == 0) {
      for (int c = 0; c < k && !rooted; ++c)
        for (const TreeNode *q : tr_node_list(trees[c]))
          if (q->n_child > (q == trees[c] ? 3 : 2) || (q != trees[c] && q->n_child > 0 && q->name && std::strstr(q->name, "{P}")))
            rooted = true;
      if (!root_is_constraint) rooted = true;
    }
    DistMatrixPtr m2 = matrix();
    TreeNode *plain = tr_nj_plain(m2.get(), k, trees, root_is_constraint, rooted ? 1 : 0);
    if ((t == nullptr) != (plain == nullptr)) __builtin_trap();
    if (t && describe(t) != describe(plain)) __builtin_trap();
    // One constraint tree can always be kept: some clade always has all its parts complete.
    if (!t && k <= 1) __builtin_trap();
    tr_delete_tree(plain);
    if (!t) continue;

    // Every leaf once, numbered by its row; lengths are numbers, negative ones clamped to 0.
    std::vector<int> seen(static_cast<size_t>(n), 0);
    int leaves = 0;
    for (const TreeNode *q : tr_node_list(t)) {
      if (std::isnan(q->branch_len) || (q != t && q->branch_len < 0)) __builtin_trap();
      if (q->n_child > 0) continue;
      ++leaves;
      if (q->leaf_index < 0 || q->leaf_index >= n || seen[static_cast<size_t>(q->leaf_index)]++) __builtin_trap();
      if (names[static_cast<size_t>(q->leaf_index)] != q->name) __builtin_trap();
    }
    if (leaves != n) __builtin_trap();

    // What the constraint enforces holds in the result. Without putative marks (and with the
    // root a constraint) that is every clade of the constraint tree itself; otherwise the clades
    // left after the putative groups melt, which are clades of the constraint tree.
    for (int c = 0; c < k; ++c) {
      // The rows the constraint names; other rows join freely, into its clades too. A name on
      // two leaves of the constraint is dropped from it, so it constrains nothing.
      std::set<std::string> once, twice;
      for (const TreeNode *q : tr_node_list(trees[c]))
        if (q->n_child == 0 && q->name && !once.insert(q->name).second) twice.insert(q->name);
      std::set<std::string> row_names;
      for (const std::string &s : names)
        if (once.count(s) && !twice.count(s)) row_names.insert(s);
      std::set<Split> got = splits_on(t, row_names);
      std::set<Split> whole = splits_on(trees[c], row_names);
      TreeNode *prepared = tr_nj_prepare_constraint(trees[c], m.get(), root_is_constraint);
      std::set<Split> enforced = prepared ? splits_on(prepared, row_names) : std::set<Split>();
      tr_delete_tree(prepared);
      for (const Split &s : enforced)
        if (!whole.count(s)) __builtin_trap();
      // Overlapping constraint trees: a later tree takes over a shared row, so only a single
      // tree is held to all of its clades.
      if (k > 1) continue;
      const std::set<Split> &want = root_is_constraint && !has_mark(trees[c], "{P}") ? whole : enforced;
      for (const Split &s : want)
        if (!got.count(s)) __builtin_trap();
    }

    // Branch lengths re-estimated on the mid-point rooted tree keep its shape.
    if (variant == 0 && n >= 2) {
      TreeNode *r = tr_root_by_midpoint(t);
      std::string shape = topology(r);
      DistMatrixPtr m3 = matrix();
      tr_est_w_by_nj(r, m3.get(), nullptr);
      for (const TreeNode *q : tr_node_list(r))
        if (std::isnan(q->branch_len) || (q != r && q->branch_len < 0)) __builtin_trap();
      if (topology(r) != shape) __builtin_trap();
      t = r;
    }
    tr_delete_tree(t);
  }
  // The constraint trees are read, never changed.
  for (int c = 0; c < k; ++c)
    if (tr_to_nhx(trees[c], TR_NHX_COMMENTS | TR_NHX_COMPARE) != before[static_cast<size_t>(c)]) __builtin_trap();
  for (int t = 0; t < n_trees; ++t) tr_delete_tree(trees[t]);
  std::free(trees);
  return 0;
}
