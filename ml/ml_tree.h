// ml/ml_tree.h: the ML engine's unrooted binary tree (MlTree, MlNode, MlEdge), its run options
// (MlOptions), reading and writing tree texts, and the per-edge likelihood arrays.
//
// A tree has n_tips >= 4 tips (nodes 0 ... n_tips-1), n_tips-2 internal nodes of degree three
// and 2*n_tips-3 edges. An edge between a tip and an internal node has the internal node as
// `left`. Every per-edge array is indexed pattern, then rate category, then state, in one
// contiguous block. Errors are fatal through ml_fatal (they unwind to the front end).
// Nothing here keeps global state: each tree, model and data set is independent.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ml/ml_data.h"

struct TreeNode;
struct MlModel;
struct MlEdge;
struct MlTree;

struct MlNode {
  MlNode *nbr[3] = {nullptr, nullptr, nullptr};  // neighbours; a tip uses entry 0 only
  // Bipartition lists (bootstrap, ml/bootstrap.h): per slot the tips on this node's side of the
  // edge to that neighbour, in increasing byte order of their names; filled on demand.
  std::vector<MlNode *> tips_dir[3];
  MlEdge *edge[3] = {nullptr, nullptr, nullptr};
  int n_tips_dir[3] = {0, 0, 0};
  double len[3] = {-1, -1, -1};  // lengths towards each neighbour as read, -1 when absent
  int index = -1;                // position in MlTree::nodes
  std::string name;              // tips only
  int is_tip = 0;
  int starred = 0;               // the text of the node ended with "*" (removed from the name)
  TreeNode *cons_leaf = nullptr;  // borrowed: constraint-tree leaf of the same name (guidance)
  TreeNode *species = nullptr;    // borrowed: species-tree leaf of the tip's species (guidance)
};

// Reconciliation of the subtree on one side of an edge with the species tree, or of the whole
// tree rooted on an edge (ml/guidance.h).
struct SpeciesCount {
  int is_dup = 0;           // the subtree's top node is a duplication
  int n_dup = 0;            // duplications in the subtree
  int n_lost_here = 0;      // lineages lost between the top and its parent's top
  int n_loss_dup = 0;       // losses below duplication nodes
  int n_loss_spec = 0;      // losses below speciation nodes
  int done = 0;             // current
  TreeNode *species = nullptr;  // borrowed species-tree node; null when no tip has a species
  std::vector<int> lineages;    // per child of species: 1 when the subtree reaches below it
};

// The constraint tree's bipartitions (ml/guidance.h).
struct ConsBipTable;

struct MlEdge {
  MlNode *left = nullptr, *right = nullptr;
  int pos_in_left = -1;      // slot of right in left->nbr
  int pos_in_right = -1;     // slot of left in right->nbr
  int left_other[2] = {-1, -1};   // the other two slots of left, increasing; -1 for a tip
  int right_other[2] = {-1, -1};
  int index = -1;
  double len = 0;            // expected substitutions per site, kept >= ML_LEN_MIN
  double len_old = 0;
  int boot_count = 0;
  double diff_lnl = 0;
  // Likelihood arrays, set by ml_prepare_for_lk (or borrowed through ml_share_buffers):
  double *partial_left = nullptr;   // [n_pattern][n_rate_cat][n_states]
  double *partial_right = nullptr;  // the same; the tip vectors when right is a tip
  double *scale_left = nullptr;     // [n_pattern] natural logs of the rescaling factors
  double *scale_right = nullptr;
  double *pmat = nullptr;           // [n_rate_cat][n_states][n_states], P[i][j] = i -> j
  double nni_len[3] = {0, 0, 0};
  int best_conf = 0;
  int cons_ok = 0;
  int cons_done[2] = {0, 0};
  std::vector<uint8_t> cons_tips[2];
  SpeciesCount sdi_side[2];  // [0] the side of left, [1] the side of right
  SpeciesCount sdi_root;
};

// All likelihood arrays of one tree in a few aligned blocks; shared by bootstrap replicates.
struct MlLkBuffers;

struct MlWalkFrame {
  MlNode *node, *from;
  int next;  // next neighbour slot to visit
};

struct MlTree {
  MlNode *start = nullptr;            // nodes[0]
  std::vector<MlNode *> nodes;        // 2*n_tips-2, owned; tips first
  std::vector<MlEdge *> edges;        // 2*n_tips-3, owned
  MlModel *model = nullptr;           // borrowed
  MlData *data = nullptr;             // borrowed
  struct MlOptions *options = nullptr;  // borrowed
  int bip_ready = 0;
  int all_directions = 0;
  int n_tips = 0;
  int cur_pattern = 0;
  double cur_lnl = 0;                 // log-likelihood plus the guidance terms
  double *site_lnl_w = nullptr;       // per pattern, weighted (1 for weight-0 patterns)
  double *site_lnl = nullptr;         // per pattern, unweighted
  double unconstrained_lnl = 0;
  int n_swap = 0;
  int n_pattern = -1;
  int has_lengths = 0;
  int print_boot = 0;
  double log_incons = 0, log_dup = 0, log_nodup = 0, log_loss_spec = 0, log_noloss_spec = 0,
         log_loss_dup = 0, log_noloss_dup = 0;
  double ratio_cons = 0;              // constraint term of cur_lnl (0 without constraint tree)
  double loglk_spec = 0;              // species-tree term of cur_lnl (0 without species tree)
  TreeNode *cons_tree = nullptr;      // owned, null without guidance
  TreeNode *spec_tree = nullptr;      // owned, null without guidance
  int cons_local = 0;
  int spec_root_edge = -1;
  ConsBipTable *cons_bips = nullptr;  // owned, null without constraint tree

  // Likelihood buffers and per-tree scratch. Tip states: per tip and pattern the state index of
  // an unambiguous character, -1 otherwise (the evaluation then uses the tip vector).
  MlLkBuffers *buffers = nullptr;
  int owns_buffers = 0;
  int8_t *tip_state = nullptr;                            // [n_tips][n_pattern], in the buffers
  std::vector<std::pair<MlNode *, MlNode *>> walk;        // traversal scratch: (node, from)
  std::vector<MlWalkFrame> walk_stack;
  std::vector<double> sum_scratch;                        // sorted site terms
  std::vector<int> sum_order;                             // their patterns, from the last sum
  std::vector<double> pmat_scratch;                       // transposed matrices of one update
  // The line search running on one edge's length (ml_edge_trials_begin) and, for models on the
  // eigen route, its partials projected on the eigenvectors: [pattern][cat] and [pattern][cat][k].
  MlEdge *trial_edge = nullptr;
  std::vector<double> trial_diag, trial_coef, trial_g;
  std::vector<std::pair<MlEdge *, MlNode *>> guide_stack;  // guidance walks: (edge, node)
  // Each edge and its two ends when the species term and the constraint state were last
  // computed (empty: unknown), so that evaluations of an unchanged topology reuse them.
  std::vector<const void *> spec_shape, cons_shape;
  // Per species node (post-order index): starred lineages beside its path up to the root.
  std::vector<int> spec_path_lost;
};

// Engine run options, one per run; owns its model and data.
struct MlOptions {
  std::string out_base;              // base name of the bootstrap output files
  std::string model_name;
  MlModel *model = nullptr;          // owned
  int use_start_tree = 0;
  std::string start_tree_path;
  std::FILE *start_tree_in = nullptr;   // owned stream, closed by ml_free_options
  // The bootstrap files (out_base + "_phyml_boot_trees.txt", "_phyml_boot_stats.txt") are built
  // in memory and written whole once the replicates are done (ml/bootstrap.h), so a failed run
  // leaves earlier files as they were.
  int write_boot = 0;
  int n_datasets = 1;
  MlData *data = nullptr;            // owned
  std::string datatype_name = "nucleotides";
  // Optional report after every round of the search or the fixed-topology optimisation, with the
  // loop's name ("search", "optimise"), the round from 1 and the log-likelihood. ctx is borrowed.
  void (*progress)(void *ctx, const char *stage, int round, double lnl) = nullptr;
  void *progress_ctx = nullptr;
};
void ml_free_options(MlOptions *o);  // model, data and streams too; null allowed

// Seeds the process-wide generator (common/qrand.h) with the current time in seconds. The engine
// constants themselves are compile-time (ml/ml_const.h).
void ml_init_constants();

// Tree texts. ml_read_tree reads an unrooted tree text ("(a,b,c);", lengths optional, "*" after
// a node marks it starred); multifurcations are resolved by grouping the first two subtrees
// repeatedly, the new branches without lengths; a group of a single subtree stands for that
// subtree (lengths added). Each length is the one written after its own subtree. Fatal: a space
// in the text, fewer than three top-level subtrees, a node of more than ML_MAX_DEGREE subtrees,
// unbalanced or malformed text.
// Iterative: any depth of tree.
MlTree *ml_read_tree(const std::string &text);
// "(...);" from the first internal node with three neighbours, lengths with "%f"; bootstrap
// counts before internal lengths when print_boot is set.
std::string ml_write_tree(const MlTree *tree);
// Tips 0 ... n-1 named after the sequences, every node allocated, no edges (BIONJ fills it).
MlTree *ml_new_tree_from_data(const MlData *data);
// Creates the edges from the nodes' neighbours and len entries by a depth-first walk from
// nodes[0] (edges numbered in that order); lengths below ML_LEN_MIN are raised to it.
void ml_connect_edges(MlTree *tree);
// Reorders data->seqs so that sequence i carries the name of tip i. Fatal when the counts differ
// or a tip has no sequence.
void ml_order_tips(MlTree *tree, MlData *data);
// Allocates the per-tree and per-edge likelihood arrays (unless present) for the tree's model
// and fills the tip vectors. tree->n_pattern and tree->model must be set.
void ml_prepare_for_lk(MlTree *tree, MlData *data);
// The target (same n_tips, prepared or not) works in the source's arrays from now on.
void ml_share_buffers(MlTree *source, MlTree *target);
void ml_init_tip_vectors(MlTree *tree);  // refills the tip vectors from tree->data
void ml_free_lk_buffers(MlTree *tree);   // only arrays the tree owns; pointers cleared
void ml_free_tree(MlTree *tree);         // nodes, edges, record (and owned buffers); null allowed

struct MlTreeRelease {
  void operator()(MlTree *t) const { ml_free_tree(t); }
};
using MlTreePtr = std::unique_ptr<MlTree, MlTreeRelease>;
struct MlOptionsRelease {
  void operator()(MlOptions *o) const { ml_free_options(o); }
};
using MlOptionsPtr = std::unique_ptr<MlOptions, MlOptionsRelease>;
