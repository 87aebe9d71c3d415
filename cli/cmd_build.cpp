// cli/cmd_build.cpp: the "filter" (clean an alignment) and "build" (bootstrapped distance tree)
// subcommands.
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "align/filter.h"
#include "align/seq_align.h"
#include "cli/cli.h"
#include "common/diag.h"
#include "common/qrand.h"
#include "dist/build.h"
#include "dist/dist_matrix.h"
#include "species/sdi.h"
#include "tree/nhx_write.h"

namespace {


// Cleans alignments and builds trees from them, as two commands. The parser fills an options
// struct, and the callback passes it to run_filter or run_build and stores the status in the
// context. run_filter loads an alignment, masks, checks and filters it, and writes it back;
// run_build puts the species tree, the constraint trees and the open alignment file into a
// BuildTask and writes the annotated tree as NHX. Both settle the input format through
// format_code, and both produce output only once the work has succeeded.
const char *kFormatHelp =
    "input format: auto (CLUSTAL W when the name contains \".aln\", else decided by the first byte: "
    "'C' for CLUSTAL W, otherwise FASTA), fasta or aln";

// The build's format code, as the program's Build dialog derives it from its format choice.
int format_code(const std::string &format, const std::string &file) {
  if (format == "fasta") return 0;
  if (format == "aln") return 1;
  // An explicit format has already won at this point. With "auto" the name decides: x.aln and
  // x.aln.txt give 1, while x.fa and "-" give -1, which leaves the choice to the reader.
  return file.find(".aln") != std::string::npos ? 1 : -1;
}
// cli_load_alignment expects a word and not a code, so the code is turned back into one. This
// carries the rule about names over to the filter: "auto" with x.aln arrives there as "aln".
const char *format_name(const std::string &format, const std::string &file) {
  int code = format_code(format, file);
  return code > 0 ? "aln" : code == 0 ? "fasta" : "auto";
}

struct FilterOptions {
  std::string file, format = "auto", to = "fasta", output;
  bool nucl = false, collapse = false, no_lss = false, no_mask = false;
  int cutoff = 10;
};

// The steps change one alignment in place, and the order counts: the codon check and the filter
// both see it after the mask has been applied.
int run_filter(const FilterOptions &o) {
  AlignPtr ma = cli_load_alignment(o.file, o.nucl ? 1 : 0, format_name(o.format, o.file));
  if (!ma) return CLI_FAIL;
  if (!o.no_mask) ma_apply_maskseq(ma.get());
  if (o.nucl) {
    // The filter would leave such an alignment as it is; writing it out unfiltered would pass it
    // off as cleaned.
    AlignPtr check(ma_trans_align(ma.get(), 1));
    // The translation serves only as a test and is dropped at the end of the block; the nucleotide
    // alignment itself goes on to the filter.
    if (!check) {
      qn_report("quillon", "%s cannot be read codon by codon; nothing written\n", o.file.c_str());
      return CLI_FAIL;
    }
  }
  // The two --no options are stored as negatives, so no_lss is turned round here into the filter's
  // "do mask" argument.
  ma_filter(ma.get(), o.collapse ? 1 : 0, o.cutoff, o.no_lss ? 0 : 1);
  return cli_emit(o.output, o.to == "aln" ? ma_aln_text(ma.get()) : ma_fasta_text(ma.get()));
}

// True when some leaf of the trees carries the name of a sequence of the alignment.
bool names_any_leaf(const std::vector<TreeNode *> &trees, const SeqAlign *ma) {
  // A build that left no alignment in its task counts as no match.
  if (!ma) return false;
  // The names are copied into a set once, so that each leaf costs a lookup and not a pass over all
  // rows. Every row needs a name that is not null.
  std::set<std::string> names(ma->name, ma->name + ma->n);
  // One match in any of the trees settles the question. Internal nodes are passed over even when
  // they have a name, and so are leaves without one.
  for (const TreeNode *t : trees)
    for (const TreeNode *p : tr_node_list(t))
      if (p->n_child == 0 && p->name && names.count(p->name)) return true;
  return false;
}

struct BuildOptions {
  std::string file, type = "mm", cons, species, format = "auto", output;
  int boot = 100, cutoff = 10;
  bool no_lss = false;
  long long seed = -1;  // -1: from the clock
};

// A bar on standard error, redrawn in place; only for a terminal, where nothing else reads it.
class ProgressBar {
 public:
  // Whether the bar is drawn at all is decided once, here; when standard error goes to a file or a
  // pipe, every call does nothing.
  ProgressBar() : on_(isatty(STDERR_FILENO) != 0) {}
  ~ProgressBar() {
    // shown_ stays at -1 until the first drawing, so the line is ended only if there is one to
    // end.
    if (on_ && shown_ >= 0) std::fputc('\n', stderr);
  }
  // A copy would end the line a second time when it is destroyed, so copying is ruled out.
  ProgressBar(const ProgressBar &) = delete;
  ProgressBar &operator=(const ProgressBar &) = delete;
  void operator()(float f) {
    if (!on_) return;
    // Rounds to the nearest percent: 0.337 gives 33.7 + 0.5 = 34.2, hence 34. A call that does not
    // change the percentage draws nothing.
    int pct = static_cast<int>(f * 100 + 0.5f);
    if (pct == shown_) return;
    shown_ = pct;
    const int width = 40;
    // At 34 percent the fill is 34 * 40 / 100 = 13 marks, followed by 27 spaces. The fraction is
    // expected to lie between 0 and 1: a fill below 0 or above the width would turn into a huge
    // length in the casts below.
    int fill = pct * width / 100;
    std::fprintf(stderr, "\r[%s%s] %3d%%", std::string(static_cast<size_t>(fill), '#').c_str(),
                 std::string(static_cast<size_t>(width - fill), ' ').c_str(), pct);
    std::fflush(stderr);
  }

 private:
  bool on_;
  int shown_ = -1;
};

int run_build(const BuildOptions &o) {
  TreePtr spec(cli_load_species(o.species));
  if (!spec) return CLI_FAIL;
  std::vector<TreeNode *> cons;
  // Frees the constraint trees on every way out of the function, including a failed read, after
  // which cli_read_trees has still handed over what it got. It is declared after the vector and so
  // runs while the vector still exists.
  struct Trees {
    std::vector<TreeNode *> *v;
    ~Trees() {
      for (TreeNode *t : *v) {
        tr_sdi_free(t);
        tr_delete_tree(t);
      }
    }
  } release_cons{&cons};
  if (!o.cons.empty() && !cli_read_trees(o.cons, &cons)) return CLI_FAIL;

  std::FILE *fp = cli_open(o.file);
  if (!fp) return CLI_FAIL;
  // The seed has to be set before the build draws its columns. The option accepts only 0 to
  // 4294967295, so a negative value here means that none was given.
  qn_srand(o.seed >= 0 ? static_cast<unsigned>(o.seed) : static_cast<unsigned>(std::time(nullptr)));
  BuildTask task;
  task.fp_align = fp;
  task.aln_format = format_code(o.format, o.file);
  task.n_cons = static_cast<int>(cons.size());
  // The task only borrows the array. The vector keeps the trees and must not grow or shrink while
  // the task uses it.
  task.cons = cons.empty() ? nullptr : cons.data();
  task.n_boot = o.boot;
  task.qual_cutoff = o.cutoff;
  task.dist_type = ma_dist_type_from_name(o.type.c_str());
  task.mask_lss = o.no_lss ? 0 : 1;
  // The species tree is lent as well; spec is declared before the task and so outlives it.
  task.spec = spec.get();
  AnnotatedTreePtr tree;
  {
    ProgressBar bar;  // ends its line before anything else is printed
    // The function holds a reference to the bar, so it is taken out of the task again before the
    // block ends and the bar is destroyed.
    task.progress = [&bar](float f) { bar(f); };
    tree.reset(tr_build_tree(&task));
    task.progress = nullptr;
  }
  task.tree = nullptr;  // the result is ours
  // The stream was opened here and is closed here; the task's pointer is cleared first so that it
  // never refers to a closed file.
  task.fp_align = nullptr;
  cli_close(fp);
  if (!tree) {
    qn_report("quillon", "no tree was built from %s\n", o.file.c_str());
    return CLI_FAIL;
  }
  // A constraint file of another naming scheme constrains nothing; say so rather than let the
  // tree pass for a constrained one.
  if (!cons.empty() && !names_any_leaf(cons, task.ma))
    qn_report("quillon", "%s: no leaf names a sequence of %s; the tree is not constrained\n", o.cons.c_str(),
              o.file.c_str());
  // Reached even when the constraints matched nothing: that message is a notice and does not
  // change the exit status.
  return cli_emit(o.output, tr_to_nhx(tree.get(), TR_NHX_COMMENTS));
}

}  // namespace

// fo and bo are shared with the callbacks because the parser fills them, and the callbacks read
// them, after this function has returned.
void add_build_commands(CLI::App &app, CliContext &ctx) {
  auto fo = std::make_shared<FilterOptions>();
  CLI::App *filter = app.add_subcommand(
      "filter",
      "Clean an alignment as a tree build does: take out the \"MASKSEQ\" row and keep the columns where it "
      "has a residue, drop the columns of poor quality, and replace low-scoring segments of each sequence "
      "by X (by NNN codons with --nucl, where the translation is judged and the reading frame kept).");
  filter->add_option("ALN", fo->file, "alignment to clean (\"-\" for the standard input)")->required();
  filter->add_flag("--nucl", fo->nucl, "the residues are nucleotides of a coding alignment (default: amino acids)");
  filter->add_option("--cutoff", fo->cutoff,
                     "keep the columns whose quality (0-100) is at least N; below 1 only all-gap columns go")
      ->capture_default_str();
  filter->add_flag("--collapse", fo->collapse,
                   "of the sequences sharing a gene (the first word of the FASTA description), keep only the "
                   "one agreeing best with the alignment");
  filter->add_flag("--no-lss", fo->no_lss, "do not mask low-scoring segments");
  filter->add_flag("--no-mask", fo->no_mask, "keep a \"MASKSEQ\" row as an ordinary sequence");
  filter->add_option("--format", fo->format, kFormatHelp)
      ->check(CLI::IsMember({"auto", "fasta", "aln"}))
      ->capture_default_str();
  filter->add_option("--to", fo->to, "output format: fasta or aln (CLUSTAL W)")
      ->check(CLI::IsMember({"fasta", "aln"}))
      ->capture_default_str();
  cli_add_output(filter, &fo->output);
  filter->callback([fo, &ctx]() { ctx.status = run_filter(*fo); });

  auto bo = std::make_shared<BuildOptions>();
  CLI::App *build = app.add_subcommand(
      "build",
      "Build a gene tree from an alignment as the program's Build dialog does: clean it (as \"quillon "
      "filter\"), join neighbours on the chosen distance, count how often each clade recurs in trees of "
      "column-resampled alignments (B=, in percent), root the tree by the species tree (at its mid-point "
      "when at most two sequences belong to known species), mark duplications and losses and order the "
      "leaves by species. Written as NHX; a progress bar goes to the standard error when it is a terminal.");
  build->add_option("ALN", bo->file, "alignment (\"-\" for the standard input)")->required();
  build->add_option("--type", bo->type,
                    "distance: mm (mismatch), kimura, jtt (amino acids); dn, ds, dm (the merge of the dN, dS and "
                    "nucleotide trees), ntmm (nucleotide mismatch) for a coding nucleotide alignment")
      ->check(CLI::IsMember({"mm", "kimura", "jtt", "dn", "ds", "dm", "ntmm"}))
      ->capture_default_str();
  // The range refuses negative counts at the parse, so run_build passes the number on without a
  // test.
  build->add_option("--boot", bo->boot, "bootstrap replicates (0: none)")
      ->check(CLI::Range(0, std::numeric_limits<int>::max()))
      ->capture_default_str();
  build->add_option("--cutoff", bo->cutoff,
                    "column quality cut-off of the cleaning; below 1 only all-gap columns go")
      ->capture_default_str();
  build->add_flag("--no-lss", bo->no_lss, "do not mask low-scoring segments");
  build->add_option("--cons", bo->cons,
                    "constraint trees: every tree of FILE; each of its clades (restricted to the alignment's "
                    "names) is kept in the result");
  build->add_option("--species", bo->species, kCliSpeciesHelp);
  build->add_option("--format", bo->format, kFormatHelp)
      ->check(CLI::IsMember({"auto", "fasta", "aln"}))
      ->capture_default_str();
  build->add_option("--seed", bo->seed,
                    "seed of the resampling, so that a run can be repeated exactly (default: the clock)")
      ->check(CLI::Range(0LL, 4294967295LL));
  cli_add_output(build, &bo->output);
  build->callback([bo, &ctx]() { ctx.status = run_build(*bo); });
}
