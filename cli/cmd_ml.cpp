// cli/cmd_ml.cpp: "quillon ml": the maximum-likelihood engine on a FASTA alignment, filtered
// as the ML dialog filters it: the tree search from the BIONJ start tree, the optimisation of a
// given tree's lengths and parameters, or the evaluation of a tree with the parameters fixed.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "align/filter.h"
#include "align/seq_align.h"
#include "cli/cli.h"
#include "common/diag.h"
#include "ml/phyml.h"
#include "tree/nhx_write.h"
#include "tree/tree.h"

namespace {

struct MlCliOptions {
  bool aa = false, nucl = false, evaluate = false, no_lss = false;
  // kappa empty: estimated, as the ML dialog does, except that --evaluate holds it at 4.0
  std::string model, kappa, pinv = "0.0", alpha = "1.0", tree, output, file;
  int cats = 1, cutoff = 11;
};

// "e" (estimate) becomes the engine's negative value; anything else must be a number.
bool parse_value(const char *what, const std::string &text, float *out) {
  if (text == "e") {
    *out = -1;
    return true;
  }
  char *end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  if (text.empty() || *end) {
    qn_report("quillon", "%s must be a number or e, not '%s'\n", what, text.c_str());
    return false;
  }
  *out = static_cast<float>(v);
  return true;
}

struct AlignRelease {
  void operator()(SeqAlign *ma) const { ma_free(ma); }
};

// The round and log-likelihood on one line of the terminal, rewritten in place.
struct Progress {
  bool shown = false;
};

void show_progress(void *ctx, const char *stage, int round, double lnl) {
  static_cast<Progress *>(ctx)->shown = true;
  std::fprintf(stderr, "\r[quillon ml] %s, round %d: log-likelihood %.4f   ", stage, round, lnl);
  std::fflush(stderr);
}

int run_ml(const MlCliOptions &o) {
  PhymlParams p;
  p.is_nucl = o.aa ? 0 : 1;
  p.model_name = !o.model.empty() ? o.model : p.is_nucl ? "HKY" : "WAG";
  p.n_cat = o.cats;
  const std::string kappa = !o.kappa.empty() ? o.kappa : o.evaluate ? "4.0" : "e";
  if (!parse_value("--kappa", kappa, &p.kappa) || !parse_value("--pinv", o.pinv, &p.pinv) ||
      !parse_value("--alpha", o.alpha, &p.alpha))
    return CLI_USAGE;
  if (o.evaluate && (p.kappa < 0 || p.pinv < 0 || p.alpha < 0))
    qn_report("quillon", "--evaluate holds every parameter fixed: an estimated one keeps its starting value\n");

  std::vector<TreeNode *> trees;
  if (!o.tree.empty()) {
    bool ok = cli_read_trees(o.tree, &trees);
    if (!ok || trees.empty()) {
      for (TreeNode *t : trees) tr_delete_tree(t);
      return CLI_FAIL;
    }
  }
  TreePtr start(trees.empty() ? nullptr : trees[0]);
  for (size_t k = 1; k < trees.size(); ++k) tr_delete_tree(trees[k]);

  std::FILE *fp = cli_open(o.file);
  if (!fp) return CLI_FAIL;
  std::unique_ptr<SeqAlign, AlignRelease> ma(ma_read_alignment(fp, p.is_nucl));
  cli_close(fp);
  if (ma->n == 0) {
    qn_report("quillon", "no sequence in %s\n", o.file.c_str());
    return CLI_FAIL;
  }
  ma_filter_gap_columns(ma.get());
  ma_apply_maskseq(ma.get());
  ma_filter(ma.get(), 0, o.cutoff, o.no_lss ? 0 : 1);
  if (ma->len <= 0) {
    qn_report("quillon", "no column of %s is left after filtering\n", o.file.c_str());
    return CLI_FAIL;
  }
  // Without --evaluate: a given tree keeps its topology (lengths and parameters optimised),
  // else the topology is searched from the BIONJ tree.
  const int search = !o.evaluate && !start ? 1 : 0, optimise = o.evaluate ? 0 : 1;
  Progress progress;
  if (isatty(fileno(stderr))) {
    p.progress = show_progress;
    p.progress_ctx = &progress;  // borrowed for the run
  }
  TreePtr result(phyml_core(ma.get(), &p, start.get(), search, optimise));
  if (progress.shown) std::fputc('\n', stderr);
  if (!result) return CLI_FAIL;
  return cli_emit(o.output, tr_to_nhx(result.get(), TR_NHX_COMMENTS));
}

}  // namespace

void add_ml_command(CLI::App &app, CliContext &ctx) {
  auto o = std::make_shared<MlCliOptions>();
  CLI::App *sub = app.add_subcommand(
      "ml",
      "Maximum-likelihood analysis of a FASTA alignment (filtered like the ML dialog: all-gap columns, the "
      "MASKSEQ row, the quality cut-off and low-scoring segments). By default the topology is searched by "
      "simultaneous NNIs from the BIONJ tree; with --tree FILE that tree's topology is kept and its lengths and "
      "the estimated parameters are optimised; with --evaluate the tree of --tree (or the BIONJ tree) is "
      "evaluated with every parameter fixed. The result is written as NHX with Loglk, RatioCons and LoglkSpec "
      "on the root; a terminal on standard error shows each round's log-likelihood.");
  auto *aa = sub->add_flag("--aa", o->aa, "amino-acid alignment and model");
  auto *nt = sub->add_flag("--nucl", o->nucl, "nucleotide alignment and model (default)");
  aa->excludes(nt);
  sub->add_option("--model", o->model,
                  "substitution model: JC69 K2P F81 HKY F84 TN93 GTR (nucleotides, default HKY) or Dayhoff JTT MtREV "
                  "WAG DCMut RtREV CpREV VT Blosum62 MtMam (amino acids, default WAG)");
  sub->add_option("--kappa", o->kappa, "transition/transversion ratio, or e (default e; 4.0 with --evaluate)");
  sub->add_option("--pinv", o->pinv, "proportion of invariable sites, or e (default 0)");
  sub->add_option("--cats", o->cats, "number of gamma rate categories (default 1)");
  sub->add_option("--alpha", o->alpha, "gamma shape, or e (default 1.0)");
  sub->add_option("--tree", o->tree, "NH/NHX file whose first tree is optimised (or evaluated) instead of a search");
  sub->add_flag("--evaluate", o->evaluate, "evaluate the tree with the parameters held fixed");
  sub->add_option("--cutoff", o->cutoff, "quality cut-off of the column filter (default 11)");
  sub->add_flag("--no-lss", o->no_lss, "do not mask low-scoring segments");
  cli_add_output(sub, &o->output);
  sub->add_option("alignment", o->file, "FASTA alignment; \"-\" is the standard input")->required();
  sub->callback([o, &ctx]() { ctx.status = run_ml(*o); });
}
