// ml/phyml.h: the front end of the maximum-likelihood engine: the ML dialog's parameters and
// the one entry point that turns an alignment (and optionally a tree) into a result tree.
// Guindon S, Gascuel O (2003) A simple, fast, and accurate algorithm to estimate large
// phylogenies by maximum likelihood. Syst Biol 52:696-704.
#pragma once
#include <string>

struct SeqAlign;
struct TreeNode;
struct MlOptions;

// Parameters of one run. A negative kappa, alpha or pinv means "estimate".
struct PhymlParams {
  int is_nucl = 0;           // 1: nucleotide data and model; 0: amino acids
  int print_stats = 0;       // write "<phyml_stat>" lines on the diagnostic stream
  int n_boot = 0;            // bootstrap replicates
  std::string model_name = "WAG";
  float kappa = -1;          // transition/transversion ratio
  float alpha = 1.0f;        // gamma shape
  float pinv = 0;            // proportion of invariable sites
  int n_cat = 1;             // gamma rate categories
  double p_incons = 0.01;    // guidance: a branch inconsistent with the constraint tree
  double p_dup = 0.15;       // guidance: a duplication
  double p_loss_dup = 0.2;   // guidance: a loss after a duplication
  double p_loss_spec = 0.1;  // guidance: a loss after a speciation
  TreeNode *cons_tree = nullptr;  // owned, null: no constraint tree
  TreeNode *spec_tree = nullptr;  // owned, null: no species tree
  // Bootstrap: the files are out_base + "_phyml_boot_trees.txt" and out_base +
  // "_phyml_boot_stats.txt" in the working directory; the replicates run on n_threads worker
  // threads (0: one per core), with the same files and counts as on one.
  std::string out_base;
  int n_threads = 1;
  // Optional report after every round of the search or optimisation (MlOptions::progress);
  // ctx is borrowed. Called on the thread that runs phyml_core.
  void (*progress)(void *ctx, const char *stage, int round, double lnl) = nullptr;
  void *progress_ctx = nullptr;

  PhymlParams() = default;
  PhymlParams(PhymlParams &&o) noexcept;  // takes the trees over
  PhymlParams(const PhymlParams &) = delete;
  PhymlParams &operator=(const PhymlParams &) = delete;
  ~PhymlParams();  // deletes both trees
};
PhymlParams *phyml_params_new();
void phyml_params_free(PhymlParams *p);  // both trees too; null allowed

// The engine's options and model from the parameters, through the same argument texts the
// engine's own command line reads (values pass through "%f", so 1e-7 becomes 0.000000). Fatal
// (ml_fatal) on a value the engine refuses, with its message. The caller owns the result.
MlOptions *ml_options_from_params(const PhymlParams *p);

// Runs the engine on the alignment. start (borrowed, may be null) is the tree to start from;
// without it the start is a BIONJ tree of pairwise ML distances. With search set the topology
// is searched, else with optimise set lengths and parameters are optimised on the start
// topology, else the start tree is only evaluated with the parameters as given. Returns a new
// rooted tree whose root carries "Loglk", "RatioCons" and "LoglkSpec" (owned by the caller), or
// null: fewer than four sequences ("[phyml_core] ..."), or an engine error, whose message is
// written to the diagnostic stream after everything the run allocated is released.
// With p->n_boot replicates the result's internal nodes are named by their replicate counts and
// the two bootstrap files are written (ml/bootstrap.h).
TreeNode *phyml_core(const SeqAlign *aln, const PhymlParams *p, const TreeNode *start, int search, int optimise);
// The same, with the engine's message (empty on success or for the four-sequence refusal,
// which is reported as above) also handed back to callers that show it themselves.
TreeNode *phyml_core(const SeqAlign *aln, const PhymlParams *p, const TreeNode *start, int search, int optimise,
                     std::string *error);
