// species/walk.cpp: small species-tree, branch and root helpers shared by the species module.
#include "species/walk.h"

// In post-order a node's last child sits just before it, and each earlier child sits one subtree
// size further left. For ((A,B)X,C)R, listed A B X C R, R at 4 finds C at 3 and, after subtracting
// size 1, X at 2.
void sp_child_positions(const std::vector<TreeNode *> &nodes, ChildPositions *out) {
  const int n = static_cast<int>(nodes.size());
  std::vector<int> size(nodes.size()), kid;
  out->first.assign(nodes.size(), 0);
  out->kids.clear();
  out->kids.reserve(nodes.size());
  for (int i = 0; i < n; ++i) {
    const TreeNode *g = nodes[static_cast<size_t>(i)];
    kid.assign(static_cast<size_t>(g->n_child), 0);
    size[static_cast<size_t>(i)] = 1;
    int pos = i - 1;
    for (int k = g->n_child - 1; k >= 0; --k) {
      kid[static_cast<size_t>(k)] = pos;
      size[static_cast<size_t>(i)] += size[static_cast<size_t>(pos)];
      pos -= size[static_cast<size_t>(pos)];
    }
    out->first[static_cast<size_t>(i)] = static_cast<int>(out->kids.size());
    out->kids.insert(out->kids.end(), kid.begin(), kid.end());
  }
}

// A NaN length fails the comparison too and gives NO_LENGTH.
float sp_add_len(float a, float b) { return a > -1e30f && b > -1e30f ? a + b : NO_LENGTH; }
