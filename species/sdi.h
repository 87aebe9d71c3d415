// species/sdi.h: speciation/duplication annotation of gene trees against the species tree.
#pragma once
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
