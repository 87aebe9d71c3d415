// species/walk.h: small species-tree, branch and root helpers shared by the species module.
#pragma once
#include <vector>

#include "tree/tree.h"

// Lowest common ancestor by post-order times (the tree's ftime must be current): an ancestor
// always has the larger ftime.
inline const TreeNode *sp_lca(const TreeNode *a, const TreeNode *b) {
  while (a != b) {
    if (a->ftime < b->ftime)
      a = a->parent;
    else
      b = b->parent;
  }
  return a;
}

// The child of anc on the path up from s (s strictly below anc).
inline const TreeNode *sp_lineage_under(const TreeNode *s, const TreeNode *anc) {
  while (s->parent != anc) s = s->parent;
  return s;
}

// The post-order positions of each node's children in a post-order node list, found by subtree
// sizes (so stale ftime values do no harm): the children of node i, in order, sit at
// kids[first[i]] up to kids[first[i] + n_child - 1].
struct ChildPositions {
  std::vector<int> first, kids;
  int of(size_t i, int k) const { return kids[static_cast<size_t>(first[i] + k)]; }
};
void sp_child_positions(const std::vector<TreeNode *> &nodes, ChildPositions *out);

// Length sum along a joined branch: unset (not above -1e30) when either part is unset.
float sp_add_len(float a, float b);

// The balanced split of a root edge of length L between sides of heights h0 and h1: the new
// lengths go to *l0 and *l1, the root's height is returned.
float sp_balance_value(float h0, float h1, float L, float *l0, float *l1);
// A root with a single child is dropped (repeatedly), so that every branch below the returned
// root joins two real nodes. Returns the new root.
TreeNode *sp_collapse_unary_root(TreeNode *root);
// A copy of the gene tree rooted in the middle of the branch above its node at post-order
// position i, indexed: one candidate of the straightforward rooting search. Owned by the caller.
TreeNode *sp_rerooted_copy(const TreeNode *gene, int i);
// The end of every rooting search: the root moves to the middle of the branch above node (kept
// when node is null), the root edge is balanced and the duplication cap lifted. Returns the root.
TreeNode *sp_finish_rooting(TreeNode *gene, TreeNode *node);

// The counts of one candidate root of the rooting search (on the branch above the node at that
// post-order position): duplications, lost lineages and the balanced root height.
struct RootCandidate {
  long long dup;
  long long lost;
  float height;
};
// Every candidate of a gene tree whose root has two or more children, computed in linear time.
void sp_root_candidates(const TreeNode *gene, const TreeNode *spec, std::vector<RootCandidate> *out);
// The same, one full copy and inference per candidate (no duplication cap): the reference.
void sp_root_candidates_plain(const TreeNode *gene, const TreeNode *spec, std::vector<RootCandidate> *out);
