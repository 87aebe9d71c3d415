// tests/common/splits.h: whether a tree keeps a constraint clade among the leaves it names.
#pragma once
#include <set>
#include <string>

#include "tree/tree.h"

// True when the tree splits the leaves named in `among` into `side` and the rest: some node has,
// of those leaves, exactly `side` below it or exactly the others (so rooting does not matter).
// Leaves outside `among` may sit anywhere, as they do when they join a constrained tree freely.
inline bool tree_splits(const TreeNode *t, const std::set<std::string> &among, const std::set<std::string> &side) {
  std::set<std::string> other;
  for (const std::string &s : among)
    if (!side.count(s)) other.insert(s);
  for (const TreeNode *p : tr_node_list(t)) {
    std::set<std::string> below;
    for (const TreeNode *q : tr_node_list(p))
      if (q->n_child == 0 && q->name && among.count(q->name)) below.insert(q->name);
    if (below == side || below == other) return true;
  }
  return false;
}
