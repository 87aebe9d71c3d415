// dist/build.h: the distance-tree build: alignment in, cleaned, neighbour-joined, bootstrapped,
// rooted by the species tree, annotated and ordered tree out. Prefix tr_.
#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>

#include "align/seq_align.h"
#include "tree/tree.h"

// Settings and results of one build. A new record holds the defaults.
struct BuildTask {
  std::FILE *fp_align = nullptr;  // borrowed: the alignment, open for reading
  int n_cons = 0;                 // number of constraint trees
  TreeNode **cons = nullptr;      // borrowed array of borrowed constraint roots; only their tags change
  int n_boot = 100;               // bootstrap replicates
  int bs_mode = 1;                // replicate nodes are matched by tripartition
  int dist_type = 1;              // 1 mm, 2 kimura, 3 jtt, 4 dn, 5 ds, 6 dm (merge of three trees), 7 ntmm
  TreeNode *tree = nullptr;       // the last result; the caller takes it over and clears this field
  int qual_cutoff = 15;           // column quality cut-off of the filter
  int has_spec = 1;               // set by a run: more than two sequences of known species
  int reorder = 1;                // order the leaves by species
  int collapse_splice = 0;        // keep one splice form per gene
  int apply_mask = 1;             // apply the alignment's "MASKSEQ" row
  int mask_lss = 1;               // mask low-scoring segments
  SeqAlign *ma = nullptr;         // owned: the cleaned alignment of the last run (nucleotides for codon types)
  int n_done = 0;                 // replicates used by the last run
  std::function<void(float)> progress;  // called with the fraction of the work done, or empty
  int aln_format = 0;             // 0 FASTA, 1 CLUSTAL W, -1 CLUSTAL W when the file starts with 'C'
  int root_is_constraint = 1;     // the constraint trees' roots are clades too
  TreeNode *spec = nullptr;       // borrowed: the species tree, or null

  BuildTask() = default;
  ~BuildTask();  // releases ma
  BuildTask(const BuildTask &) = delete;
  BuildTask &operator=(const BuildTask &) = delete;
};

// Runs a build with the task's settings. Returns the new tree (also left in task->tree), owned by
// the caller and carrying species annotation (release it with tr_sdi_free before deleting), or
// null when the alignment cannot be read or translated or the constraints conflict. The previous
// alignment in task->ma is replaced.
TreeNode *tr_build_tree(BuildTask *task);

// Bootstrap counting. tr_prepare_bootstrap gives every internal node a split table (in its sdi
// slot, which must be empty: release species annotation first) and sets its bootstrap to 0. Both
// trees must share leaf_index numbering (the alignment's rows). tr_update_bootstrap adds one to
// each node of tree whose tripartition occurs in the replicate; it consumes the replicate's keys.
// Release the tables with tr_free_all_sdi.
void tr_prepare_bootstrap(TreeNode *tree);
void tr_update_bootstrap(TreeNode *tree, TreeNode *replicate);
// Counts of n replicates become whole percentages (rounded); leaves keep theirs.
void tr_bootstrap_to_percent(TreeNode *tree, int n);
