// species/sdi.h: speciation/duplication annotation of gene trees against the species tree,
// lost lineages, and rooting (by the species tree, at the mid-point, on a given branch).
#pragma once
#include <memory>

#include "tree/tree.h"

// One heap block (malloc) per annotated gene node, held in the node's sdi slot and owned by it.
struct SpeciesInfo {
  char type;            // 'N' undetermined, 'S' speciation, 'D' duplication; leaves are 'N'
  TreeNode *species;    // borrowed: a node of the species tree, null when no child has a species
  int n_lost;           // entries in lost
  TreeNode **lost;      // borrowed species nodes whose lineage is lost above this node; array owned
  int n_flag;           // children of species (length of flags)
  int overlap;          // 1 when two children share a species
  int sis;              // species intersection score of the first two children, 0..100
  char *flags;          // n_flag entries, owned; null for leaves
};

// Inference stops annotating internal nodes once its duplication count exceeds this cap.
// Process-wide; only tr_root_by_sdi changes it and it restores 2147483647 before returning.
extern int dup_cap;

// Annotates every gene node (releasing old annotation first) and returns the number of
// duplications. map is the array of tr_map_gene_to_spec (borrowed) or null to build one here.
// Both trees must be indexed. Writes the species tree's tag fields as scratch (child positions,
// then leaf numbers); its names, structure and counts are never changed. 0 for a null tree.
int tr_sdi(TreeNode *gene, const TreeNode *spec, TreeNode **map);
// Fills overlap and sis of every annotated node; the last step of tr_sdi.
void tr_species_overlap(TreeNode *gene, const TreeNode *spec);
// Records the lost lineages of every node below the root (only lineages with a positive
// starred-lineage count) and returns their total. Needs a complete tr_sdi annotation.
int tr_lost_infer(TreeNode *gene, const TreeNode *spec);
// Releases every SpeciesInfo block of the tree (its arrays too) and clears the slots.
void tr_sdi_free(TreeNode *root);

// Height below the node (negative or missing lengths count as 0 with everything below them).
float tr_subtree_height(const TreeNode *node);
// Splits the root edge so that both sides are as even as their heights allow; -1 and no change
// unless the root has exactly two children. Lengths are written only when both are set.
float tr_balance_root(TreeNode *root);
// New root on the branch above node, x above it (x outside 0..length: the middle). The old root
// node may be freed. Returns the new root, not renumbered: callers run tr_update_index.
TreeNode *tr_reroot(TreeNode *root, TreeNode *node, float x);
TreeNode *tr_root_by_midpoint(TreeNode *root);  // renumbered
TreeNode *tr_unroot(TreeNode *root);            // a bifurcating root becomes a multifurcation

// Re-roots the gene tree on the branch that gives the fewest duplications, then the fewest lost
// lineages, then the lowest balanced root; the same nodes re-linked (the old root node may be
// freed). Leaves no fresh annotation: callers run tr_sdi and tr_lost_infer. With a null species
// tree: tr_root_by_midpoint. A root with a single child is dropped first. Writes the species
// tree's tag scratch only.
TreeNode *tr_root_by_sdi(TreeNode *gene, TreeNode *spec);
// The straightforward search: one full copy and inference per candidate branch, quadratic; it
// caches the species tree's post-order on its root while it runs. Same result as tr_root_by_sdi,
// which computes every candidate's counts in two passes; kept as the reference the fast search
// is tested against.
TreeNode *tr_root_by_sdi_plain(TreeNode *gene, TreeNode *spec);

// For callers holding an annotated tree: releases annotation, then the tree.
struct AnnotatedTreeRelease {
  void operator()(TreeNode *t) const {
    tr_sdi_free(t);
    tr_delete_tree(t);
  }
};
using AnnotatedTreePtr = std::unique_ptr<TreeNode, AnnotatedTreeRelease>;
