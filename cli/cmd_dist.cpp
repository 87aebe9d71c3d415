// cli/cmd_dist.cpp: the "dist" subcommand: the distance matrix of an alignment in the square
// PHYLIP layout, optionally on resampled columns.
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

#include "align/seq_align.h"
#include "cli/cli.h"
#include "common/diag.h"
#include "common/qrand.h"
#include "dist/dist_matrix.h"

namespace {

// Computes the pairwise distances of an alignment and writes them as text. run_dist derives from
// the distance type whether nucleotides are needed, loads the alignment, converts it to codons in
// that case, and fills one matrix or two. append_phylip turns each matrix into text, which is
// collected in full before cli_emit sees it, so an earlier failure writes nothing.
struct DistOptions {
  std::string file, type = "mm", format = "auto", output;
  bool resample = false;
  long long seed = -1;  // -1: from the clock
};

// The count, then one line per sequence: its name and its row of distances.
void append_phylip(std::string *out, const DistMatrix *m) {
  char buf[64];
  *out += std::to_string(m->n) + "\n";
  for (int i = 0; i < m->n; ++i) {
    *out += m->name[i];
    for (int j = 0; j < m->n; ++j) {
      // The matrix is stored row by row: with n = 4, the distance of row 2 to column 1 is at 2 * 4
      // + 1 = 9. Casting i first makes the product size_t, so it cannot overflow int for a large
      // n.
      std::snprintf(buf, sizeof buf, " %.6f", m->dist[static_cast<size_t>(i) * m->n + j]);
      *out += buf;
    }
    *out += "\n";
  }
}

int run_dist(const DistOptions &o) {
  int type = ma_dist_type_from_name(o.type.c_str());
  // This relies on the order of the type constants: every codon distance must be numbered from
  // MA_DIST_DN up and every amino acid distance below it. A new type in the wrong place would load
  // the wrong kind of residue.
  bool codon = type >= MA_DIST_DN;
  // Seeded on every run, though it matters only when --resample has columns drawn.
  qn_srand(o.seed >= 0 ? static_cast<unsigned>(o.seed) : static_cast<unsigned>(std::time(nullptr)));
  AlignPtr ma = cli_load_alignment(o.file, codon ? 1 : 0, o.format);
  if (!ma) return CLI_FAIL;
  // Every entry would be the fill value of pairs with nothing to compare, a matrix of -2.
  if (ma->len <= 0) {
    qn_report("quillon", "%s has no alignment column\n", o.file.c_str());
    return CLI_FAIL;
  }
  AlignPtr codons;
  // "in" owns nothing. It points at the loaded alignment, or at the codon form once that has been
  // made, so the code below need not know which.
  const SeqAlign *in = ma.get();
  if (codon) {
    codons.reset(ma_trans_align(ma.get(), 0));  // its source is ma, which outlives it
    if (!codons) {
      qn_report("quillon", "%s is not a codon alignment\n", o.file.c_str());
      return CLI_FAIL;
    }
    in = codons.get();
  }
  std::string text;
  DistMatrixPtr m(ma_new_dist(in));
  if (type == MA_DIST_DM) {
    DistMatrixPtr m2(ma_new_dist(in));
    // One call fills both matrices, and the text then holds two complete blocks, each with its own
    // count line: dS first, then dN.
    ma_ng86_dist(m.get(), in, o.resample, MA_DIST_DM, m2.get());
    append_phylip(&text, m.get());
    append_phylip(&text, m2.get());
  } else {
    DistContext *c = ma_new_dist_context(type);
    ma_cal_dist(m.get(), in, o.resample, c);
    // The context is a plain pointer needed for this one calculation, so it is freed by hand right
    // after it.
    ma_free_dist_context(c);
    append_phylip(&text, m.get());
  }
  return cli_emit(o.output, text);
}

}  // namespace

void add_dist_command(CLI::App &app, CliContext &ctx) {
  // Shared with the callback, since the parser writes to the fields only after this function has
  // returned.
  auto o = std::make_shared<DistOptions>();
  CLI::App *sub = app.add_subcommand(
      "dist",
      "Write the pairwise distance matrix of an alignment in the square PHYLIP layout: the number of "
      "sequences, then one line per sequence with its name and its distances. Pairs with no comparable "
      "column get twice the largest distance.");
  sub->add_option("ALN", o->file, "alignment to read (\"-\" for the standard input)")->required();
  sub->add_option("--type", o->type,
                  "distance: mm (amino-acid mismatch), kimura (mismatch with Kimura's correction), jtt "
                  "(maximum likelihood under JTT), and on a codon alignment of nucleotides: dn (Nei-Gojobori "
                  "non-synonymous), ds (synonymous), dm (the dS matrix, then the dN matrix), ntmm (nucleotide "
                  "mismatch)")
      ->check(CLI::IsMember({"mm", "kimura", "jtt", "dn", "ds", "dm", "ntmm"}))
      ->capture_default_str();
  sub->add_option("--format", o->format,
                  "input format: auto (CLUSTAL W when the first byte is 'C', else FASTA), fasta or aln")
      ->check(CLI::IsMember({"auto", "fasta", "aln"}))
      ->capture_default_str();
  // Used alone, this draws different columns from one run to the next; --seed makes the draw
  // repeatable.
  sub->add_flag("--resample", o->resample, "compute on columns drawn with replacement, as a bootstrap replicate does");
  sub->add_option("--seed", o->seed, "seed of the random generator, so a resampled run can be repeated "
                                     "(default: the current time)")
      ->check(CLI::Range(0LL, 4294967295LL));
  cli_add_output(sub, &o->output);
  sub->callback([o, &ctx]() { ctx.status = run_dist(*o); });
}
