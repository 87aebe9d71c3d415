// species/merge.h: merging rooted binary gene trees over the same leaves into the tree of their
// pooled clades with the fewest duplications, then lost lineages, then the highest support.
#pragma once
#include <cstdint>

#include "tree/strhash.h"
#include "tree/tree.h"

struct GClade;

struct GSplit {
  int64_t total;  // best of both parts plus cost
  int cost;       // 256 * (lost + 256 * dup + 1) - support points
  int support;    // minus the highest support seen (a missing one counts 50)
  GClade *left;   // borrowed: parts as in the tree where the split was first seen
  GClade *right;
};

struct GClade {
  int n_split;
  int capacity;
  int n_member;
  uint8_t *members;  // one byte per leaf number, owned
  char *name;        // leaf name of a one-leaf clade, owned; null otherwise
  GSplit **splits;   // owned, in order of first appearance
  char done;         // 1 when best is known
  int64_t best;      // smallest total cost of a subtree for this clade
  int best_split;    // -1 when none
};

struct GBucket {  // clades sharing one signature
  int count;
  int capacity;
  GClade **clades;  // owned
};

struct GSpace {
  IntHash *hash;  // signature -> GBucket *, owned
  GClade *root;   // borrowed from the buckets; null when no input tree was usable
  int size;       // leaves
  int n_tree;
  int n_clade;
  int n_split;
};

// Pools the clades and splits of every usable tree (each tree needs complete tr_sdi/tr_lost_infer
// annotation). Unusable trees are reported and skipped. Only the trees' tag fields change.
GSpace *initialize_G_space(int n, TreeNode **trees);
// Chooses the cheapest tree of the space and builds it (indexed, root bootstrap -1). Null when
// the space has no root.
TreeNode *build_from_G_space(GSpace *g);
void free_G_space(GSpace *g);

// The merged tree (owned by the caller, not annotated), or null after "[tr_mmerge] no tree to
// merge!" when no input is usable.
TreeNode *tr_mmerge(int n, TreeNode **trees);
