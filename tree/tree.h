// tree/tree.h: rooted, ordered trees, their numbering and traversal. Prefix tr_.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "tree/strhash.h"

// The unset branch length. Writers treat lengths not above -1e30 as absent; layout treats any
// negative length as zero.
constexpr float NO_LENGTH = -2e30f;

struct TreeNode {
  void *sdi;              // annotation slot (SpeciesInfo), or a scratch record pushed in front of it; freed with free()
  StrStrMap *attrs;       // NHX attributes, null when none; values owned by this node
  int32_t n_child;        // 0 for a leaf
  int32_t bootstrap;      // -1 = none; the starred-lineage count in the species tree
  char *name;             // owned, may be null for internal nodes
  uint8_t flag;           // clade mark of tree comparison, constraint bookkeeping
  int32_t leaf_index;     // 0-based among the leaves in post-order; -1 for internal nodes
  int32_t tag;            // scratch of whichever algorithm runs; reset by tr_update_index
  int32_t ftime;          // post-order index; the root's is the node count minus one
  int32_t n_leaf;         // leaves below (1 for a leaf)
  float branch_len;       // from the parent to this node; NO_LENGTH when unset
  TreeNode **child;       // n_child entries (capacity may be larger), malloc'd, owned; null for leaves
  TreeNode *parent;       // null at the root
  int32_t n_cache;        // entries in node_cache
  TreeNode **node_cache;  // optional post-order array of every node, set on a root only; owned
};

TreeNode *tr_new_node();  // never null; every field at its default
char *tr_strdup(const char *s);  // malloc'd copy; null gives null

// Numbering. Every scratch array of nodes is sized root->ftime + 1, so ftime of the root must be
// current before a traversal helper is called.
int tr_update_index(TreeNode *root);  // parents, tag = 0, ftime, n_leaf; returns the node count
int tr_index_leaves(TreeNode *root);  // leaf_index in post-order, -1 inside; returns the leaf count

// Traversals into caller arrays of at least root->ftime + 1 entries (a null array asserts).
int tr_post_order(const TreeNode *root, TreeNode **out);
int tr_internal_nodes(const TreeNode *root, TreeNode **out);
int tr_leaf_nodes(const TreeNode *root, TreeNode **out);
int tr_leaves_by_index(const TreeNode *root, TreeNode **out);  // out[leaf_index] = leaf; returns root->n_leaf

// Every node in post-order from a walk of its own, so it needs neither current ftime values nor
// parent links (for trees being rebuilt); with parents, (*parents)[k] is the parent of node k
// (null for the root). Empty for a null root.
std::vector<TreeNode *> tr_node_list(const TreeNode *root, std::vector<TreeNode *> *parents = nullptr);

// Searches: pre-order, the last child examined first.
TreeNode *tr_in_subtree(const TreeNode *root, const TreeNode *node);  // node when below root, else null
TreeNode *tr_find_by_name(const TreeNode *root, const char *name);

void tr_free_all_sdi(TreeNode *root);   // free() every sdi block, slots set to null
void tr_clear_all_sdi(TreeNode *root);  // slots set to null without freeing

// Releases the node's attribute table: every live value, then the keys and the table.
void tr_free_attrs(TreeNode *node);

TreeNode *tr_copy_tree(const TreeNode *root);  // deep copy without attrs, sdi and node_cache
int tr_delete_tree(TreeNode *root);            // whole tree; null allowed; returns 0

// For callers (GUI code, tests, the command line): released on every return path. A tree that
// carries SpeciesInfo annotation must be stripped of it (tr_sdi_free) before it is deleted.
struct TreeRelease {
  void operator()(TreeNode *t) const { tr_delete_tree(t); }
};
using TreePtr = std::unique_ptr<TreeNode, TreeRelease>;
