// species/spec_tree.h: the species tree, the gene-to-species rule and the name bookkeeping shared
// by inference, comparison, merging and neighbour joining. Prefixes tr_ and cpp_.
#pragma once
#include <cstdint>

#include "tree/tree.h"

// The built-in species tree as NH text: 40 species, 31 clades, root Eukaryota. Static storage.
const char *tr_default_spec_text();

// Parses the built-in text and prepares it (tr_prepare_spec_tree). The caller owns the tree.
// Null only if the text could not be parsed, which would be a build fault.
TreeNode *tr_default_spec_tree();

// Cuts every label at its first '-', and on leaves at '*', which stars the species; then stores
// the starred-lineage counts in bootstrap (leaf: 1 when starred; internal node: the number of
// children with a positive count). Needs ftime current. Returns spec.
TreeNode *tr_prepare_spec_tree(TreeNode *spec);

// For a species tree that stars nothing: counts every species as starred, so that lost
// lineages can be reported at all. Leaves a tree with any star as it is. Returns the number of
// starred species afterwards.
int tr_spec_star_all(TreeNode *spec);

// Gene leaf -> species leaf by the text after the last '_' of the leaf name (exact, byte-wise).
// The array is malloc'd with one entry per gene node (only the first gene->n_leaf are meaningful)
// and indexed by leaf_index; entries are borrowed species leaves or null. The caller frees it.
// Both trees must be indexed (ftime, leaf_index current). Null when either tree is null.
TreeNode **tr_map_gene_to_spec(const TreeNode *gene, const TreeNode *spec);

// Removes every leaf whose name occurs more than once, reporting each such name once
// ("[cpp_check_tree] duplicated leaf NAME"). Returns the tree itself when nothing repeats;
// otherwise the old tree is freed (with its annotation) and a new one returned, which is null
// when no leaf was left.
TreeNode *cpp_check_tree(TreeNode *root);

// Every node's tag becomes -1, then each leaf whose name is listed gets its list position (a
// name listed twice counts at its last position). Returns the number of leaves marked.
int cpp_mark_leaves(TreeNode *root, int n, const char *const *names);
// The same, writing leaf_index instead of tag.
int cpp_set_leaf_index(TreeNode *root, int n, const char *const *names);

// New tree spanned by the listed leaves, unary nodes removed (their lengths added to the child's),
// leaf_index = list position. Null when n is 0 or no leaf matches. Only the source's tags change.
TreeNode *cpp_subtree(TreeNode *root, int n, const char *const *names);
// Builds that tree from leaves already marked with tag >= 0. Null, with "[cpp_subtree_aux]
// consistency check failed: I!=F", when the source's ftime values are stale. Not renumbered.
TreeNode *cpp_subtree_aux(const TreeNode *root);

// Sets one NHX attribute (a fresh copy of value; the previous value is freed). Creates the table
// on first use. Returns the bucket index of the entry in node->attrs.
uint32_t tr_set_attr(TreeNode *node, const char *key, const char *value);
// Copies every attribute of src onto dst.
void tr_copy_attrs(TreeNode *dst, const TreeNode *src);
