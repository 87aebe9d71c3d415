// app/actions/ml.h: the ML dialog's lists, texts, enable rules and action, free of FLTK so tests
// and the window run the same code.
#pragma once
#include <string>

#include "ml/phyml.h"
#include "tree/tree.h"

// Items of the dialog's choices, in their order on screen. The format list is the Build dialog's
// (kBuildFormats, build_aln_format).
extern const char *const kMlInputTypes[2];  // "nucleotide", "amino acid"
extern const char *const kMlNtModels[7];    // "HKY", "JC69", "K2P", "F81", "F84", "TN93", "GTR"
extern const char *const kMlAaModels[4];    // "WAG", "JTT", "MtREV", "Dayhoff"

// The model items offered for an input type (0 nucleotide, 1 amino acid) and their number.
const char *const *ml_model_items(int input_type, int *n);

// The citation notice shown before the dialog, and the question asked before every run.
extern const char kMlCitation[];
extern const char kMlQuestion[];

// Enable rules of the fields that an "estimate" box governs. The ts/tv box applies to nucleotide
// data only; the alpha box only when "Rate Categories:" (as its text reads) is not 1. A field is
// editable while its box applies and is not ticked.
bool ml_kappa_box_applies(int input_type);
bool ml_alpha_box_applies(const std::string &n_cat);

// What the dialog's widgets hold when Build is pressed.
struct MlInputs {
  std::string alignment;         // "Alignment:"
  int input_type = 0;            // index in kMlInputTypes
  int model = 0;                 // index in the model list of the input type
  int format = 0;                // index in kBuildFormats
  std::string kappa = "4.0";     // "ts/tv Ratio:" text
  bool kappa_estimate = true;    // its "estimate" box
  std::string pinv = "0.0";      // "Invariant Sites:"
  bool pinv_estimate = false;
  std::string n_cat = "1";       // "Rate Categories:"
  std::string alpha = "1.0";     // "Alpha Parameter:"
  bool alpha_estimate = false;
  std::string bootstrap = "0";   // "Bootstrapping:"
  std::string cutoff = "11";     // "Quality Cutoff:"
  bool mask_lss = true;          // "mask LSS"
  bool apply = false;            // "apply": optimise the tree of the workspace below
  int tree_workspace = 0;        // "Input Tree:" (0, 1, 2)
};

struct MlResult {
  TreeNode *tree = nullptr;  // owned by the holder; no species annotation; its root carries
                             // "Loglk", "RatioCons" and "LoglkSpec"
  std::string message;       // for the user when there is no tree; empty on success
};

// Fills the parameters from the inputs (a ticked "estimate" box that applies passes its
// parameter as estimated, whatever its field holds), reads the alignment file in the chosen
// format, filters it (all-gap columns, the MASKSEQ row, the quality cut-off, low-scoring segments
// when mask_lss) and runs the engine: a topology search from the BIONJ tree, or with apply the
// lengths and parameters of the chosen workspace's topology. trees[k] is the tree of workspace k
// (null when empty), borrowed and left as it was. The parameters keep the fields the dialog does
// not set. A run that gives no tree says why in the message: the engine's own message, or the
// standard-error lines of the run (which still go to standard error too).
MlResult act_ml(PhymlParams *params, const MlInputs &in, TreeNode *const trees[3]);
