// app/actions/build.cpp: the Build dialog's lists and action: inputs to a BuildTask, the build,
// and what the user is told when it gives no tree.
#include "app/actions/build.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/actions/dialog_util.h"
#include "common/diag.h"
#include "dist/dist_matrix.h"

// Turns the dialog's list indices and text fields into a BuildTask, runs one build and hands back
// either a tree or a message. act_build first checks the constraint workspace, then opens the
// alignment, fills the task and calls tr_build_tree. Afterwards it clears the task's per-run
// fields.
const char *const kBuildFormats[3] = {"auto", "fasta", "aln"};
const char *const kBuildInputTypes[2] = {"amino acid", "codon"};
const char *const kBuildAaModels[3] = {"mismatch", "Kimura", "JTT"};
const char *const kBuildCodonModels[3] = {"merge", "synonymous", "nonsynonymous"};

// Entry i is the code for entry i of the matching name list, so reorder both together.
static const int kAaCodes[3] = {MA_DIST_MM, MA_DIST_KIMURA, MA_DIST_JTT};
static const int kCodonCodes[3] = {MA_DIST_DM, MA_DIST_DS, MA_DIST_DN};

const char *const *build_model_items(int input_type) { return input_type == 1 ? kBuildCodonModels : kBuildAaModels; }

int build_dist_type(int input_type, int model) {
  if (model < 0 || model > 2 || input_type < 0 || input_type > 1) return 0;
  return input_type == 1 ? kCodonCodes[model] : kAaCodes[model];
}

int build_aln_format(int format, const std::string &path) {
  if (format == 1) return 0;
  if (format == 2) return 1;
  // The match may sit anywhere in the path, so "x.aln.txt" also gives 1.
  return path.find(".aln") != std::string::npos ? 1 : -1;
}

std::string build_progress_label(float f) {
  char buf[16];
  // Adding 0.5 before the cast rounds to nearest: 0.125 gives 12.5, then 13, so "13%".
  std::snprintf(buf, sizeof buf, "%d%%", static_cast<int>(f * 100 + 0.5f));
  return buf;
}

BuildResult act_build(BuildTask *task, const BuildInputs &in, TreeNode *const trees[3],
                      const std::function<void(float)> &progress) {
  BuildResult r;
  int cw = in.cons_workspace >= 0 && in.cons_workspace < 3 ? in.cons_workspace : 0;
  // Checked before the task is touched, so this return leaves its settings as they were.
  if (in.apply && !trees[cw]) {
    r.message = no_tree_message(cw);
    return r;
  }
  // Must exist before the first report, since the failure messages below are taken from its text.
  DiagTee tee;
  std::FILE *fp = std::fopen(in.alignment.c_str(), "r");
  if (!fp) {
    qn_report("FNglobal::build_tree", "fail to load alignment in file %s\n", in.alignment.c_str());
    r.message = diag_alert_text(tee.text());
    return r;
  }
  TreeNode *cons[1] = {in.apply ? trees[cw] : nullptr};  // borrowed
  task->fp_align = fp;
  task->aln_format = build_aln_format(in.format, in.alignment);
  task->n_cons = in.apply ? 1 : 0;
  task->cons = in.apply ? cons : nullptr;
  task->n_boot = dialog_field_int(in.bootstrap);
  task->qual_cutoff = dialog_field_int(in.cutoff);
  task->dist_type = build_dist_type(in.input_type, in.model);
  task->mask_lss = in.mask_lss ? 1 : 0;
  task->progress = progress;
  r.tree = tr_build_tree(task);
  // The result now holds the tree; the cleared fields would otherwise keep pointers to it, the
  // local cons array and the closed file.
  task->tree = nullptr;
  task->n_cons = 0;
  task->cons = nullptr;
  task->progress = nullptr;
  task->fp_align = nullptr;
  std::fclose(fp);
  if (!r.tree) {
    r.message = diag_alert_text(tee.text());
    if (r.message.empty()) r.message = "No tree could be built from " + in.alignment + ".";
  }
  return r;
}
