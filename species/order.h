// species/order.h: ordering leaves like a reference (the species tree or another tree) and
// marking the clades a tree shares with a reference tree.
#pragma once
#include "tree/tree.h"

// Every leaf's tag becomes the leaf_index of its annotated species leaf (tr_sdi), or the tree's
// leaf count when it has none.
void tr_set_leaf_keys_by_spec(TreeNode *tree);
// Every target leaf's tag becomes the post-order position of the leaf of the same name in ref
// (the last one when repeated), or default_key when absent or when ref is null.
void tr_set_leaf_keys_by_tree(const TreeNode *ref, TreeNode *target, int default_key);
// Rotates children so that leaves follow their tag keys (mean key of each clade, then the low
// bits of the leftmost key, then the leftmost name), then tr_update_index. The root stays the
// same node; leaf_index values are left as they were; annotation is untouched.
void tr_order_leaves(TreeNode *tree);

// Sets flag on every target node: 1 when the clade (on the leaves common to both trees) exists in
// ref, else 0. With copy_names, a matched unnamed target node gets the name of its reference
// clade, each reference clade giving its name once. Returns the number of matched internal nodes.
// ref is not changed.
int tr_compare_tree(const TreeNode *ref, TreeNode *target, int copy_names);
