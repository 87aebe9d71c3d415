// app/actions/build.h: the Build dialog's choice lists and its action, free of FLTK so tests and
// the window run the same code.
#pragma once
#include <functional>
#include <string>

#include "dist/build.h"
#include "tree/tree.h"

// Items of the dialog's choices, in their order on screen.
extern const char *const kBuildFormats[3];     // "auto", "fasta", "aln"
extern const char *const kBuildInputTypes[2];  // "amino acid", "codon"
extern const char *const kBuildAaModels[3];    // "mismatch", "Kimura", "JTT"
extern const char *const kBuildCodonModels[3];  // "merge", "synonymous", "nonsynonymous"

// The distance-model items offered for an input type (0 amino acid, 1 codon): three entries.
const char *const *build_model_items(int input_type);
// The distance type code of item `model` of that list (amino acid 1, 2, 3; codon 6, 5, 4); 0 for
// an index outside the lists.
int build_dist_type(int input_type, int model);
// The task's format code for a format choice and file name: "auto" gives CLUSTAL W when the name
// contains ".aln" and otherwise lets the reader decide from the first byte; "fasta" 0, "aln" 1.
int build_aln_format(int format, const std::string &path);

// What the dialog's widgets hold when Build is pressed.
struct BuildInputs {
  std::string alignment;             // "Alignment:"
  int input_type = 0;                // index in kBuildInputTypes
  int model = 0;                     // index in the model list of the input type
  int format = 0;                    // index in kBuildFormats
  std::string bootstrap = "100";     // "Bootstrapping:" text
  std::string cutoff = "10";         // "Quality Cutoff:" text
  bool mask_lss = true;              // "mask LSS"
  bool apply = false;                // "apply": use the workspace chosen below as constraint
  int cons_workspace = 0;            // "Constrained Tree:" (0, 1, 2)
};

struct BuildResult {
  TreeNode *tree = nullptr;  // owned by the holder; carries species annotation (release with tr_sdi_free)
  std::string message;       // for the user when there is no tree; empty on success
};

// Fills the task from the inputs, reads the alignment file and runs the build. trees[k] is the
// tree of workspace k (null when empty), borrowed: a constraint tree is read, never changed. The
// task keeps its settings not named by the dialog (species tree, defaults) and the last alignment;
// it holds neither the result nor the constraint afterwards. progress (may be empty) is called
// with the fraction done. A build that gives no tree reports on standard error as the tool kit
// does, and the result's message repeats those lines for the user.
BuildResult act_build(BuildTask *task, const BuildInputs &in, TreeNode *const trees[3],
                      const std::function<void(float)> &progress);

// The label of the progress bar for a fraction: "%d%%" of the rounded percentage.
std::string build_progress_label(float f);
