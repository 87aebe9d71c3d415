// cli/cmd_ml.cpp: "quillon ml": the maximum-likelihood engine on a FASTA alignment, filtered
// as the ML dialog filters it: the tree search from the BIONJ start tree, the optimisation of a
// given tree's lengths and parameters, or the evaluation of a tree with the parameters fixed.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "align/filter.h"
#include "align/seq_align.h"
#include "cli/cli.h"
#include "common/diag.h"
#include "common/qrand.h"
#include "ml/ml_print.h"
#include "ml/phyml.h"
#include "tree/nhx_write.h"
#include "tree/tree.h"

namespace {

// Runs the maximum-likelihood engine on one alignment and writes the resulting tree as NHX. run_ml
// turns the options into PhymlParams, loads the optional species, constraint and start trees, then
// reads and filters the alignment, so that a bad option or tree ends the run before the alignment
// is opened. The presence of a start tree and of --evaluate decides whether phyml_core searches
// the topology, optimises only the values, or just evaluates. Progress goes to standard error
// through a callback, while the tree leaves through cli_emit.
struct MlCliOptions {
  bool aa = false, nucl = false, evaluate = false, no_lss = false;
  // kappa empty: estimated, as the ML dialog does, except that --evaluate holds it at 4.0
  std::string model, kappa, pinv = "0.0", alpha = "1.0", tree, output, file;
  int cats = 1, cutoff = 11;
  int boot = 0, threads = 1;
  std::string boot_prefix;
  long long seed = -1;  // -1: from the clock
  bool species = false;      // --species given
  std::string species_file;  // empty: the built-in species tree
  std::string cons;
  PhymlParams defaults;  // the guidance probabilities, set by their options
};

// "e" (estimate) becomes the engine's negative value; anything else must be a number.
bool parse_value(const char *what, const std::string &text, float *out) {
  if (text == "e") {
    *out = -1;
    return true;
  }
  char *end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  // strtod stops at the first character it cannot use, so "1.5x" leaves end at the x and is
  // refused. Empty text leaves end on the terminator, which looks like success, and so needs its
  // own test. A typed negative number passes and then counts as an estimate, just like e.
  if (text.empty() || *end) {
    qn_report("quillon", "%s must be a number or e, not '%s'\n", what, text.c_str());
    return false;
  }
  *out = static_cast<float>(v);
  return true;
}

// The round and log-likelihood on one line of the terminal, rewritten in place.
struct Progress {
  // Set by the first report; run_ml reads it to know whether a line on the terminal still has to
  // be ended.
  bool shown = false;
};

void show_progress(void *ctx, const char *stage, int round, double lnl) {
  // ctx must be the Progress that run_ml stored in progress_ctx; the engine's callback carries it
  // as an untyped pointer.
  static_cast<Progress *>(ctx)->shown = true;
  // The spaces at the end cover what a longer line left behind: going from -10000.0000 to
  // -9999.5000 saves one character, which would otherwise stay visible.
  std::fprintf(stderr, "\r[quillon ml] %s, round %d: log-likelihood %.4f   ", stage, round, lnl);
  std::fflush(stderr);
}

int run_ml(const MlCliOptions &o) {
  // standard output carries the tree alone
  ml_out_to_diag(true);
  PhymlParams p;
  p.is_nucl = o.aa ? 0 : 1;
  p.n_boot = o.boot;
  p.out_base = o.boot_prefix;
  p.n_threads = o.threads;
  // Only the four guidance probabilities are taken from defaults. An option not given leaves the
  // value that PhymlParams itself starts with.
  p.p_dup = o.defaults.p_dup;
  p.p_loss_spec = o.defaults.p_loss_spec;
  p.p_loss_dup = o.defaults.p_loss_dup;
  p.p_incons = o.defaults.p_incons;
  if (o.species) {
    // Loaded only when --species was given; an empty file name then selects the built-in tree.
    // Without the option this field is left untouched.
    p.spec_tree = cli_load_species(o.species_file);
    if (!p.spec_tree) return CLI_FAIL;
  }
  if (!o.cons.empty()) {
    std::vector<TreeNode *> cons;
    bool ok = cli_read_trees(o.cons, &cons);
    // Keeps the first tree on success and frees the others; after a failed read all of them are
    // freed. A true result promises at least one tree, so cons[0] below exists.
    for (size_t k = ok ? 1 : 0; k < cons.size(); ++k) tr_delete_tree(cons[k]);
    if (!ok) return CLI_FAIL;
    p.cons_tree = cons[0];
  }
  // The model given on the command line wins; otherwise the default follows the alphabet, which
  // has to be settled before this line.
  p.model_name = !o.model.empty() ? o.model : p.is_nucl ? "HKY" : "WAG";
  p.n_cat = o.cats;
  // With --evaluate nothing is estimated, so kappa needs a number: --evaluate alone gives 4.0,
  // while a plain run gives e, which is stored as -1.
  const std::string kappa = !o.kappa.empty() ? o.kappa : o.evaluate ? "4.0" : "e";
  // The chain stops at the first value that cannot be read, so only one message is printed.
  if (!parse_value("--kappa", kappa, &p.kappa) || !parse_value("--pinv", o.pinv, &p.pinv) ||
      !parse_value("--alpha", o.alpha, &p.alpha))
    return CLI_USAGE;
  // This is a notice and not an error. It appears, for instance, for --evaluate --kappa e, and the
  // run goes on.
  if (o.evaluate && (p.kappa < 0 || p.pinv < 0 || p.alpha < 0))
    qn_report("quillon", "--evaluate holds every parameter fixed: an estimated one keeps its starting value\n");

  std::vector<TreeNode *> trees;
  if (!o.tree.empty()) {
    bool ok = cli_read_trees(o.tree, &trees);
    // cli_read_trees may have delivered some trees before it failed, so they are freed here.
    if (!ok || trees.empty()) {
      for (TreeNode *t : trees) tr_delete_tree(t);
      return CLI_FAIL;
    }
  }
  // The smart pointer takes over the first tree and the loop below deletes the rest. Without
  // --tree it stays null, which is tested further down to choose the kind of run.
  TreePtr start(trees.empty() ? nullptr : trees[0]);
  for (size_t k = 1; k < trees.size(); ++k) tr_delete_tree(trees[k]);

  std::FILE *fp = cli_open(o.file);
  if (!fp) return CLI_FAIL;
  AlignPtr ma(ma_read_alignment(fp, p.is_nucl));
  cli_close(fp);
  if (ma->n == 0) {
    qn_report("quillon", "no sequence in %s\n", o.file.c_str());
    return CLI_FAIL;
  }
  // The three passes change the alignment in place. The length is tested only after the last one,
  // because columns can be lost on the way and the engine needs at least one.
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
  // Without a terminal the callback is not installed, so a log file does not fill up with
  // rewritten lines.
  if (isatty(fileno(stderr))) {
    p.progress = show_progress;
    p.progress_ctx = &progress;  // borrowed for the run
  }
  // Seeded directly before the engine, so that no earlier step can use up random numbers and shift
  // the draws of a repeated run.
  qn_srand(o.seed >= 0 ? static_cast<unsigned>(o.seed) : static_cast<unsigned>(std::time(nullptr)));
  TreePtr result(phyml_core(ma.get(), &p, start.get(), search, optimise));
  // Ends the rewritten line first, so that whatever is printed next starts on a line of its own.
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
  // The two flags cannot be combined. run_ml takes the alphabet from --aa alone, so --nucl merely
  // states the default.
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
  sub->add_option("--boot", o->boot,
                  "bootstrap replicates: internal nodes are named by the number of replicates that have their "
                  "clade, and every replicate's tree and statistics are written to PREFIX_phyml_boot_trees.txt and "
                  "PREFIX_phyml_boot_stats.txt in the working directory (default 0: none)")
      ->check(CLI::NonNegativeNumber);
  sub->add_option("--boot-prefix", o->boot_prefix, "PREFIX of the two bootstrap files (default: none)");
  sub->add_option("--seed", o->seed, "seed of the column resampling, so that a bootstrap run repeats exactly (default: the clock)")
      ->check(CLI::Range(0LL, 4294967295LL));
  sub->add_option("--threads", o->threads,
                  "worker threads for the bootstrap replicates (0: one per core; default 1); the result is the same")
      ->check(CLI::NonNegativeNumber);
  // The option pointer is kept because the file name alone cannot tell "--species without FILE"
  // from "no --species": both leave it empty. expected(0, 1) is what allows the option to stand
  // without a value.
  CLI::Option *species =
      sub->add_option("--species", o->species_file,
                      std::string("guide the search by a species tree: the duplications and losses the gene tree needs "
                                  "lower the objective; without FILE the built-in species tree (then do not put the "
                                  "alignment right after --species). ") +
                          kCliSpeciesHelp)
          ->expected(0, 1);
  // With the default P of 0.01 the price of a branch is ln(0.99 / 0.01) = ln 99, about 4.6. It
  // shrinks to 0 at P = 0.5.
  sub->add_option("--cons", o->cons, "guide the search by a constraint tree (the first tree of FILE): every branch "
                                     "whose split it lacks lowers the objective by ln((1 - P)/P), P of --p-incons");
  CLI::Validator prob(
      [](std::string &s) {
        // A validator accepts by returning an empty string. The bounds are strict, as 0 or 1 would
        // make the logarithms of the guidance infinite. Text that is no number is read as 0 and so
        // refused as well.
        double v = std::strtod(s.c_str(), nullptr);
        return v > 0 && v < 1 ? std::string() : "must lie strictly between 0 and 1";
      },
      "(0,1)");
  // The four probabilities are written straight into the PhymlParams inside the options, from
  // where run_ml copies them.
  sub->add_option("--p-dup", o->defaults.p_dup, "guidance: probability of a duplication (default 0.15)")->check(prob);
  sub->add_option("--p-loss-spec", o->defaults.p_loss_spec, "guidance: probability of a loss after a speciation (default 0.1)")
      ->check(prob);
  sub->add_option("--p-loss-dup", o->defaults.p_loss_dup, "guidance: probability of a loss after a duplication (default 0.2)")
      ->check(prob);
  sub->add_option("--p-incons", o->defaults.p_incons,
                  "guidance: probability of a branch the constraint tree lacks (default 0.01)")
      ->check(prob);
  cli_add_output(sub, &o->output);
  sub->add_option("alignment", o->file, "FASTA alignment; \"-\" is the standard input")->required();
  sub->callback([o, species, &ctx]() {
    // The count is final only after the parse, so it is read in the callback and not while the
    // options are being registered. The app owns the option, which makes the captured pointer
    // valid here.
    o->species = species->count() > 0;
    ctx.status = run_ml(*o);
  });
}
