// app/actions/ml.cpp: the ML dialog's lists and action: inputs to the engine's parameters, the
// alignment read and cleaned, the run, and what the user is told when it gives no tree.
#include "app/actions/ml.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "align/filter.h"
#include "align/seq_align.h"
#include "app/actions/build.h"
#include "app/actions/dialog_util.h"

const char *const kMlInputTypes[2] = {"nucleotide", "amino acid"};
const char *const kMlNtModels[7] = {"HKY", "JC69", "K2P", "F81", "F84", "TN93", "GTR"};
const char *const kMlAaModels[4] = {"WAG", "JTT", "MtREV", "Dayhoff"};

const char kMlCitation[] =
    "If you use PHYML in your work, please cite its paper:\n\n"
    "The PHYML authors (2003)."
    " A simple, fast, and accurate algorithm to\n  estimate large phylogenies by maximum likelihood. Syst Biol, "
    "52(5), 696-704";

const char kMlQuestion[] =
    "Building ML tree is usually very slow.\nOrvanta might not respond for a long time.\nBe patient, or explicitly "
    "kill the program.";

const char *const *ml_model_items(int input_type, int *n) {
  if (input_type == 1) {
    *n = 4;
    return kMlAaModels;
  }
  *n = 7;
  return kMlNtModels;
}

bool ml_kappa_box_applies(int input_type) { return input_type == 0; }

bool ml_alpha_box_applies(const std::string &n_cat) { return dialog_field_int(n_cat) != 1; }

namespace {

// A decimal field's value; text that is no number reads as 0, as the toolkit's conversion gives.
float field_float(const std::string &s) { return static_cast<float>(std::atof(s.c_str())); }

// The engine's message as alert text: its surrounding line breaks and its leading ". " go.
std::string engine_message(const std::string &m) {
  size_t a = m.find_first_not_of(" \n\r\t");
  if (a == std::string::npos) return "";
  size_t b = m.find_last_not_of(" \n\r\t");
  std::string s = m.substr(a, b - a + 1);
  if (s.compare(0, 2, ". ") == 0) s.erase(0, 2);
  return s;
}

void fill_params(PhymlParams *p, const MlInputs &in) {
  const int type = in.input_type == 1 ? 1 : 0;
  int n_models = 0;
  const char *const *models = ml_model_items(type, &n_models);
  p->is_nucl = type == 0 ? 1 : 0;
  p->model_name = models[in.model >= 0 && in.model < n_models ? in.model : 0];
  const bool kappa_e = in.kappa_estimate && ml_kappa_box_applies(type);
  const bool alpha_e = in.alpha_estimate && ml_alpha_box_applies(in.n_cat);
  p->kappa = kappa_e ? -1.0f : field_float(in.kappa);
  p->alpha = alpha_e ? -1.0f : field_float(in.alpha);
  p->pinv = in.pinv_estimate ? -1.0f : field_float(in.pinv);
  p->n_cat = dialog_field_int(in.n_cat);
  p->n_boot = dialog_field_int(in.bootstrap);
  p->n_threads = 0;  // bootstrap replicates on every core: the same trees as on one
}

}  // namespace

MlResult act_ml(PhymlParams *params, const MlInputs &in, TreeNode *const trees[3]) {
  MlResult r;
  const int tw = in.tree_workspace >= 0 && in.tree_workspace < 3 ? in.tree_workspace : 0;
  if (in.apply && !trees[tw]) {
    r.message = no_tree_message(tw);
    return r;
  }
  const TreeNode *start = in.apply ? trees[tw] : nullptr;
  std::FILE *fp = std::fopen(in.alignment.c_str(), "r");
  if (!fp) {
    r.message = "Fail to open file '" + in.alignment + "'.";
    return r;
  }
  fill_params(params, in);
  DiagTee tee;
  AlignPtr ma(ma_load_alignment(fp, params->is_nucl, build_aln_format(in.format, in.alignment)));
  std::fclose(fp);
  std::string engine_error;
  // Fewer than four sequences are refused by the engine; cleaning them first would only add
  // messages about an alignment that cannot be used anyway.
  if (ma && ma->n >= 4) {
    ma_filter_gap_columns(ma.get());
    ma_apply_maskseq(ma.get());
    ma_filter(ma.get(), 0, dialog_field_int(in.cutoff), in.mask_lss ? 1 : 0);
  }
  if (ma) r.tree = phyml_core(ma.get(), params, start, start ? 0 : 1, 1, &engine_error);
  if (!r.tree) {
    r.message = engine_message(engine_error);
    if (r.message.empty()) r.message = diag_alert_text(tee.text());
    if (r.message.empty()) r.message = "No tree could be built from " + in.alignment + ".";
  }
  return r;
}
