// cli/cmd_align.cpp: the "aln" (read, translate, convert) and "backtrans" subcommands.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "align/back_trans.h"
#include "align/seq_align.h"
#include "cli/cli.h"
#include "common/diag.h"
#include "common/fileio.h"

namespace {


// A codon alignment written back as nucleotides, codon by codon: a codon with an unknown base
// becomes NNN, so the output shows what the codon distances will see.
SeqAlign *codons_as_nucleotides(const SeqAlign *c) {
  SeqAlign *r = ma_new();
  // Rows and capacity are set to the same count, and each codon column becomes three: 40 codon
  // columns give a length of 120.
  r->n = r->max = c->n;
  r->len = 3 * c->len;
  r->is_nucl = 1;
  // At least one slot is requested, since calloc may return null for a size of zero.
  size_t sz = static_cast<size_t>(c->n > 0 ? c->n : 1);
  r->name = static_cast<char **>(std::calloc(sz, sizeof(char *)));
  r->seq = static_cast<uint8_t **>(std::calloc(sz, sizeof(uint8_t *)));
  // The comment array exists only when the source has one; a row without a comment keeps the null
  // that calloc put there.
  if (c->comment) r->comment = static_cast<char **>(std::calloc(sz, sizeof(char *)));
  for (int i = 0; i < c->n; ++i) {
    r->name[i] = strdup(c->name[i]);
    if (c->comment && c->comment[i]) r->comment[i] = strdup(c->comment[i]);
    uint8_t *s = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(r->len) + 1));
    for (int j = 0; j < c->len; ++j) {
      uint8_t k = c->seq[i][j];
      uint8_t *t = s + 3 * j;
      // A codon below 64 packs three bases of two bits each, the first base highest. For k = 27, k
      // >> 4 is 1, k >> 2 & 3 is 2 and k & 3 is 3, so the bases are 1, 2, 3.
      if (k < 64)
        t[0] = k >> 4, t[1] = k >> 2 & 3, t[2] = k & 3;
      else
        t[0] = t[1] = t[2] = k == MA_CODON_GAP ? MA_NT_GAP : MA_NT_N;
    }
    // The extra byte allocated above closes the row. Base code 0 is a zero byte too, so the end of
    // a row has to be taken from len and not found by searching for this byte.
    s[r->len] = 0;
    r->seq[i] = s;
  }
  return r;
}

// Anything but "aln" gives FASTA, an empty name included.
std::string text_of(const SeqAlign *ma, const std::string &to) { return to == "aln" ? ma_aln_text(ma) : ma_fasta_text(ma); }

// The parser fills this struct in place, and a field whose option is not given keeps the value set
// here. translate and codons cannot both be set, because the parser refuses the pair.
struct AlnOptions {
  std::string file, format = "auto", to = "fasta", output;
  bool nucl = false, translate = false, codons = false;
};

int run_aln(const AlnOptions &o) {
  // Both codon modes read nucleotides, so they switch that on even without --nucl.
  bool nucl = o.nucl || o.translate || o.codons;
  AlignPtr ma = cli_load_alignment(o.file, nucl ? 1 : 0, o.format);
  if (!ma) return CLI_FAIL;
  if (!o.translate && !o.codons) return cli_emit(o.output, text_of(ma.get(), o.to));
  // The flag picks the form of the result: 1 gives amino acids, 0 keeps codon codes for
  // codons_as_nucleotides. ma is declared first and so is destroyed after tr, which must not
  // outlive its source.
  AlignPtr tr(ma_trans_align(ma.get(), o.translate ? 1 : 0));
  if (!tr) return CLI_FAIL;
  if (o.translate) return cli_emit(o.output, text_of(tr.get(), o.to));
  AlignPtr nt(codons_as_nucleotides(tr.get()));
  return cli_emit(o.output, text_of(nt.get(), o.to));
}

// An empty "to" means that the format is derived from the output name in run_backtrans.
struct BackTransOptions {
  std::string aa, nt, to, output;
  float threshold = 0.9f;
};

int run_backtrans(const BackTransOptions &o) {
  // Two inputs cannot share one stream: the first would read it to the end and leave nothing for
  // the second. This is a mistake in the command line, hence CLI_USAGE and not CLI_FAIL.
  if (o.aa == "-" && o.nt == "-") {
    qn_report("quillon", "only one input can be the standard input\n");
    return CLI_USAGE;
  }
  bool to_file = !o.output.empty() && o.output != "-";
  // Equal names are caught by the string comparison. qn_same_file is asked as well because two
  // spellings, such as x.fa and ./x.fa, can lead to one file.
  if (to_file && (o.output == o.aa || o.output == o.nt || qn_same_file(o.output.c_str(), o.aa.c_str()) ||
                  qn_same_file(o.output.c_str(), o.nt.c_str()))) {
    qn_report("quillon", "the output %s must differ from the input files\n", o.output.c_str());
    return CLI_FAIL;
  }
  std::FILE *afp = cli_open(o.aa);
  if (!afp) return CLI_FAIL;
  // The amino acid alignment is loaded with code -1, since this command has no option for the
  // input format. The test below treats an unreadable file and an empty alignment alike.
  AlignPtr aa(ma_load_alignment(afp, 0, -1));
  cli_close(afp);
  if (!aa || aa->n == 0) {
    qn_report("quillon", "cannot read the amino acid alignment %s\n", o.aa.c_str());
    return CLI_FAIL;
  }
  std::FILE *nfp = cli_open(o.nt);
  if (!nfp) return CLI_FAIL;
  // The sequence file is lent to ma_back_trans as an open stream and closed here afterwards, on
  // success and on an empty result alike.
  AlignPtr r(ma_back_trans(aa.get(), nfp, o.threshold));
  cli_close(nfp);
  if (r->n == 0) {
    qn_report("quillon", "no sequence of %s could be back-translated; nothing written\n", o.aa.c_str());
    return CLI_FAIL;
  }
  std::string to = o.to;
  // The text ".aln" counts anywhere in the name, so out.aln.txt also selects CLUSTAL W. An empty
  // output name or "-" does not contain it and gives FASTA.
  if (to.empty()) to = o.output.find(".aln") != std::string::npos ? "aln" : "fasta";
  return cli_emit(o.output, text_of(r.get(), to));
}

}  // namespace

// CLI11 keeps pointers to the option fields and writes to them during the parse, after this
// function has returned. The structs are therefore held by shared pointers that the callbacks
// capture. ctx is captured by reference and has to outlive the parse.
void add_align_command(CLI::App &app, CliContext &ctx) {
  auto aln_opts = std::make_shared<AlnOptions>();
  CLI::App *aln = app.add_subcommand(
      "aln", "Read a FASTA or CLUSTAL W alignment, optionally translate it, and write it as FASTA or CLUSTAL W.");
  aln->add_option("FILE", aln_opts->file, "alignment to read (\"-\" for the standard input)")
      ->required()
      ->type_name("FILE");
  aln->add_flag("--nucl", aln_opts->nucl, "the residues are nucleotides (default: amino acids)");
  aln->add_option("--format", aln_opts->format,
                  "input format: auto (CLUSTAL W when the first byte is 'C', else FASTA), fasta or aln")
      ->check(CLI::IsMember({"auto", "fasta", "aln"}))
      ->capture_default_str();
  aln->add_option("--to", aln_opts->to, "output format: fasta (60 residues a line) or aln (CLUSTAL W)")
      ->check(CLI::IsMember({"fasta", "aln"}))
      ->capture_default_str();
  CLI::Option *tr = aln->add_flag("--translate", aln_opts->translate,
                                  "translate codon by codon with the standard genetic code (reads nucleotides); "
                                  "fails on a length that is not a multiple of 3 or a codon split by a gap");
  CLI::Option *co = aln->add_flag("--codons", aln_opts->codons,
                                  "check the codons as for --translate and write the nucleotides codon by codon; "
                                  "a codon with an unknown base becomes NNN");
  // The exclusion leaves run_aln three paths: plain conversion, translation, or checked codons.
  tr->excludes(co);
  co->excludes(tr);
  cli_add_output(aln, &aln_opts->output);
  aln->callback([aln_opts, &ctx]() { ctx.status = run_aln(*aln_opts); });

  auto bt_opts = std::make_shared<BackTransOptions>();
  CLI::App *bt = app.add_subcommand(
      "backtrans",
      "Lay the coding sequences onto a protein alignment: each protein's sequence is found by name, aligned "
      "to it allowing frameshifts, and its codons placed on the protein's row. Proteins without a sequence "
      "or aligning poorly are left out with a message.");
  bt->add_option("AA_ALN", bt_opts->aa,
                 "protein alignment, CLUSTAL W when its first byte is 'C', else FASTA (\"-\" for the standard input)")
      ->required()
      ->type_name("FILE");
  bt->add_option("NT_SEQS", bt_opts->nt, "unaligned coding sequences, FASTA (\"-\" for the standard input)")
      ->required()
      ->type_name("FILE");
  bt->add_option("--threshold", bt_opts->threshold,
                 "keep a sequence when its codon identity with the protein, as a fraction, is above this")
      ->capture_default_str();
  bt->add_option("--to", bt_opts->to,
                 "output format: fasta or aln (default: aln when the -o name contains \".aln\", else fasta)")
      ->check(CLI::IsMember({"fasta", "aln"}));
  cli_add_output(bt, &bt_opts->output);
  // The callback has no return value to carry a result, so the exit status goes through the
  // context.
  bt->callback([bt_opts, &ctx]() { ctx.status = run_backtrans(*bt_opts); });
}
