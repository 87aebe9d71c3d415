// ml/phyml.cpp: parameters, engine options and the run of one ML analysis.
#include "ml/phyml.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "align/seq_align.h"
#include "common/diag.h"
#include "ml/bionj.h"
#include "ml/bootstrap.h"
#include "ml/guidance.h"
#include "ml/lk.h"
#include "ml/ml_const.h"
#include "ml/ml_error.h"
#include "ml/ml_text.h"
#include "ml/ml_tree.h"
#include "ml/model.h"
#include "ml/optimize.h"
#include "ml/search.h"
#include "species/order.h"
#include "species/sdi.h"
#include "species/spec_tree.h"
#include "tree/nh_read.h"
#include "tree/nhx_write.h"
#include "tree/tree.h"

// Runs one maximum-likelihood analysis from an alignment to a rooted result tree.
// ml_options_from_params turns the parameters into a command-line style argument list and parses
// that back by position, so both sides must agree on the order. run then compresses the alignment,
// takes a given or a BIONJ start tree, searches, optimises or just evaluates it, and passes the
// result back as text. Engine errors travel as exceptions, which phyml_core turns into a null
// result and a message.
PhymlParams::PhymlParams(PhymlParams &&o) noexcept
    : is_nucl(o.is_nucl), print_stats(o.print_stats), n_boot(o.n_boot), model_name(std::move(o.model_name)),
      kappa(o.kappa), alpha(o.alpha), pinv(o.pinv), n_cat(o.n_cat), p_incons(o.p_incons), p_dup(o.p_dup),
      p_loss_dup(o.p_loss_dup), p_loss_spec(o.p_loss_spec), cons_tree(o.cons_tree), spec_tree(o.spec_tree),
      out_base(std::move(o.out_base)), n_threads(o.n_threads), progress(o.progress), progress_ctx(o.progress_ctx) {
  // Both trees are owned and deleted by the destructor, so the source must let go of them or they
  // would be freed twice.
  o.cons_tree = o.spec_tree = nullptr;
}

PhymlParams::~PhymlParams() {
  tr_delete_tree(cons_tree);
  tr_delete_tree(spec_tree);
}

PhymlParams *phyml_params_new() { return new PhymlParams; }

void phyml_params_free(PhymlParams *p) { delete p; }

namespace {

std::string value_or_e(double v) { return v < 0 ? std::string("e") : ml_sprintf("%f", v); }

// A whole decimal integer, as the engine's command line requires.
bool parse_int(const std::string &s, long *out) {
  if (s.empty()) return false;
  char *end = nullptr;
  long v = std::strtol(s.c_str(), &end, 10);
  // Text left after the digits, as in "12x", fails the whole string, and *out stays untouched.
  if (*end) return false;
  *out = v;
  return true;
}

// The argument list the engine's command line would get for these parameters.
std::vector<std::string> argument_list(const PhymlParams *p) {
  std::vector<std::string> a = {"phyml", "phymltmp", p->is_nucl ? "0" : "1", "i", "1", ml_sprintf("%d", p->n_boot),
                                p->model_name};
  // Present for nucleotides only, so later entries shift by one: pinv is a[8] with it and a[7]
  // without. The reader therefore advances an index instead of using fixed positions.
  if (p->is_nucl) a.push_back(value_or_e(p->kappa));
  a.push_back(value_or_e(p->pinv));
  a.push_back(ml_sprintf("%d", p->n_cat));
  a.push_back(value_or_e(p->alpha));
  a.insert(a.end(), {"BIONJ", "y", "y"});
  return a;
}

MlTree *tree_from_start(const TreeNode *start) {
  TreePtr copy(tr_copy_tree(start));
  // tr_unroot takes over the copy and may return a different root, hence the release and reset.
  // The caller's start tree is not changed.
  TreeNode *root = tr_unroot(copy.release());
  copy.reset(root);
  // Nothing lies above the root: a length there (a tree this engine wrote and re-rooted has one)
  // is not part of the unrooted text.
  root->branch_len = NO_LENGTH;
  std::string text = tr_to_nhx(copy.get(), 0);
  copy.reset();
  // The writer puts line breaks between nodes; a blank inside a quoted name belongs to the name.
  // Every quote of the writer's text is part of a quoted name ("''" closes and reopens it).
  std::string clean;
  clean.reserve(text.size());
  bool quoted = false;
  for (char c : text) {
    // Toggled before the test, so in 'A b' the blank is kept, while the same blank outside quotes
    // is dropped.
    if (c == '\'') quoted = !quoted;
    if (quoted || (c != ' ' && c != '\n' && c != '\r')) clean += c;
  }
  return ml_read_tree(clean);
}

TreeNode *run(const SeqAlign *aln, const PhymlParams *p, const TreeNode *start, int search, int optimise) {
  MlOptionsPtr opt(ml_options_from_params(p));
  // Set here because ml_options_from_params does not fill in the callback and clears out_base.
  opt->progress = p->progress;
  opt->progress_ctx = p->progress_ctx;
  opt->out_base = p->out_base;
  MlModel *model = opt->model;
  ml_model_alloc(model);
  opt->data = ml_compress(ml_seqs_from_aln(aln), model->is_aa, model->site_width);
  MlData *data = opt->data;
  model->n_tips = data->n_tips;
  ml_model_setup(data, model);
  ml_set_ambiguous(data, model->is_aa, model->site_width);
  // Silences ml_say for this run; the progress callback still reports the rounds.
  model->opt.print = 0;

  // Declared after opt, so the tree is destroyed first, while the data, model and options it
  // points to still exist.
  MlTreePtr tree(start ? tree_from_start(start) : ml_bionj_tree(data, model));
  ml_guidance_init(tree.get(), p);
  tree->all_directions = 1;
  tree->data = data;
  tree->options = opt.get();
  tree->model = model;
  // With 300 patterns and a site width of 3 the tree counts 100; a width of zero or less is taken
  // as 1.
  tree->n_pattern = data->n_pattern / (model->site_width > 0 ? model->site_width : 1);
  ml_order_tips(tree.get(), data);
  ml_prepare_for_lk(tree.get(), data);
  // search wins when both flags are set; with neither, the tree is only evaluated as it stands.
  if (search)
    ml_search(tree.get(), 1000);
  else if (optimise)
    ml_round_optimize(tree.get(), data);
  else
    ml_lk(tree.get(), data);
  if (model->n_boot > 0) ml_bootstrap(tree.get(), p->n_threads);

  // The lengths were optimised for the variable sites; report them per site.
  if (model->invar)
    for (MlEdge *e : tree->edges) e->len *= 1 - model->p_invar;
  // Written after the rescaling above, so the text carries per-site lengths: 0.1 with p_invar 0.2
  // becomes 0.08. The bootstrap has already run on the unscaled lengths.
  std::string text = ml_write_tree(tree.get());
  int n = 0;
  TreeNode **all = tr_parse_string_all(text.c_str(), &n);
  TreePtr result(n > 0 ? all[0] : nullptr);
  // Only the first tree is kept; the others and the array holding them are released here.
  for (int k = 1; k < n; ++k) tr_delete_tree(all[k]);
  std::free(all);
  if (!result) ml_fatal("\n. Err: the result tree could not be read back\n");
  if (start) tr_compare_tree(start, result.get(), 1);
  if (result->n_child > 2) {
    // the engine's tree is unrooted: root it in the middle of the branch above the last child
    TreeNode *last = result->child[result->n_child - 1];
    result.reset(tr_reroot(result.release(), last, -1));
    tr_update_index(result.get());
    tr_index_leaves(result.get());
  }
  // Attached after re-rooting, because that step may return another root node and the attributes
  // belong on the final one.
  tr_set_attr(result.get(), "Loglk", ml_sprintf("%f", tree->cur_lnl).c_str());
  tr_set_attr(result.get(), "RatioCons", ml_sprintf("%f", tree->ratio_cons).c_str());
  tr_set_attr(result.get(), "LoglkSpec", ml_sprintf("%f", tree->loglk_spec).c_str());
  ml_unconstrained_lk(tree.get());
  if (p->print_stats)
    qn_print("<phyml_stat> loglk=%f\n<phyml_stat> kappa=%f\n<phyml_stat> alpha=%f\n<phyml_stat> invar=%f\n", tree->cur_lnl,
             model->kappa, model->alpha, model->p_invar);
  return result.release();
}

}  // namespace

MlOptions *ml_options_from_params(const PhymlParams *p) {
  std::vector<std::string> a = argument_list(p);
  MlOptionsPtr o(new MlOptions);
  o->model = ml_new_model();
  MlModel *m = o->model;
  ml_model_defaults(m);
  const bool nucl = a[2] == "0";
  // Starts at the data set count, past the two names, the data type and the "i".
  size_t k = 4;
  long v = 0;
  if (!parse_int(a[k], &v) || v <= 0) ml_fatal("\nThe number of data sets should be a positive integer\n");
  o->n_datasets = static_cast<int>(v);
  ++k;
  if (!parse_int(a[k], &v) || v < 0)
    ml_fatal("\nThe number of bootstrapped data sets should be a positive or null integer\n");
  m->n_boot = static_cast<int>(v);
  o->write_boot = v > 0 ? 1 : 0;
  ++k;
  const std::string name = a[k++];
  const std::string tstv = nucl ? a[k++] : std::string();
  const std::string &pinv = a[k++];
  if (pinv == "e") {
    m->p_invar = 0.2;
    m->opt.opt_pinvar = 1;
    m->invar = 1;
  } else {
    double x = std::atof(pinv.c_str());
    // Written as a negated range test so that NaN is refused as well: it is not below 0, so it
    // arrives as "nan" and fails both comparisons.
    if (!(x >= 0 && x <= 1))
      ml_fatal("\nErr : the proportion of invariable sites must be a positive number between 0.0 and 1.0\n");
    m->p_invar = x;
    m->opt.opt_pinvar = 0;
    m->invar = x > MDBL_MIN ? 1 : 0;
  }
  if (!parse_int(a[k++], &v) || v <= 0) ml_fatal("\nThe number of categories should be a positive integer\n");
  m->n_rate_cat = static_cast<int>(v);
  const std::string &alpha = a[k++];
  if (alpha == "e") {
    // Only the flag is set here; the starting alpha stays as the model already has it.
    m->opt.opt_alpha = 1;
  } else {
    double x = std::atof(alpha.c_str());
    if (!(x > 0)) ml_fatal("\nAlpha must be a positive number\n");
    m->opt.opt_alpha = 0;
    m->alpha = x;
  }
  // k moves on whether or not the text matches, which keeps the next fields aligned.
  if (a[k++] == "BIONJ") o->use_start_tree = 0;
  if (a[k++] == "y") m->opt.opt_topology = 1;
  if (a[k++] == "y") m->opt.opt_params = 1;
  if (nucl)
    ml_parse_nt_model(m, &o->model_name, name.c_str(), tstv.c_str());
  else
    ml_parse_aa_model(m, &o->model_name, name.c_str());
  o->out_base.clear();
  o->datatype_name = "nucleotides";
  return o.release();
}

TreeNode *phyml_core(const SeqAlign *aln, const PhymlParams *p, const TreeNode *start, int search, int optimise,
                     std::string *error) {
  // Cleared first, so a null result with an empty *error means the alignment was missing or had
  // fewer than four sequences, while an engine failure leaves its message there.
  if (error) error->clear();
  if (!aln || aln->n < 4) {
    qn_report("phyml_core", "your alignment should contain at least 4 sequences if you intend to use the `phyml' module.\n");
    return nullptr;
  }
  try {
    // On success the caller owns the returned tree. Exceptions other than the two kinds caught
    // below pass through.
    return run(aln, p, start, search, optimise);
  } catch (const MlError &e) {
    qn_print("%s", e.what());
    if (error) *error = e.what();
    return nullptr;
  } catch (const std::bad_alloc &) {
    qn_print("\n. Err: low memory\n");
    if (error) *error = "\n. Err: low memory\n";
    return nullptr;
  }
}

TreeNode *phyml_core(const SeqAlign *aln, const PhymlParams *p, const TreeNode *start, int search, int optimise) {
  return phyml_core(aln, p, start, search, optimise, nullptr);
}
