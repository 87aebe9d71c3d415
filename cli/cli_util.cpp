// cli/cli_util.cpp: input opening and all-or-nothing output for the subcommands.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "align/seq_align.h"
#include "cli/cli.h"
#include "common/diag.h"
#include "common/fileio.h"
#include "species/sdi.h"
#include "species/spec_tree.h"
#include "tree/nh_read.h"

// Opens the inputs of the commands, loads alignments, tree files and the species tree from them,
// and sends finished text to its destination. Failures are reported here through qn_report and
// come back as a null pointer, false or CLI_FAIL, so a caller only has to pass them on. The name
// "-" stands for the standard input, which cli_open hands out as it is and cli_close leaves open.
// cli_load_species builds on cli_read_trees, which opens and closes its file through that same
// pair.
std::FILE *cli_open(const std::string &name) {
  if (name == "-") return stdin;
  std::FILE *f = std::fopen(name.c_str(), "r");
  if (!f) qn_report("quillon", "cannot open %s: %s\n", name.c_str(), std::strerror(errno));
  return f;
}

void cli_close(std::FILE *f) {
  if (f && f != stdin) std::fclose(f);
}

AlignPtr cli_load_alignment(const std::string &name, int is_nucl, const std::string &format) {
  std::FILE *fp = cli_open(name);
  if (!fp) return nullptr;
  // The loader takes a number: 1 for "aln", 0 for "fasta", and -1 for any other text, "auto"
  // included.
  int code = format == "aln" ? 1 : format == "fasta" ? 0 : -1;
  AlignPtr ma(ma_load_alignment(fp, is_nucl, code));
  cli_close(fp);
  if (!ma) {
    qn_report("quillon", "cannot read %s as a CLUSTAL W alignment\n", name.c_str());
    return nullptr;
  }
  // An alignment that was read but has no row is refused as well, so callers need no test of their
  // own for n == 0.
  if (ma->n == 0) {
    qn_report("quillon", "no sequence in %s\n", name.c_str());
    return nullptr;
  }
  return ma;
}

int cli_emit(const std::string &path, const std::string &text) {
  if (path.empty() || path == "-") {
    // The flush belongs to the test: stdio buffers the text, so a full disk may show up only when
    // the buffer is written out.
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
      qn_report("quillon", "cannot write the standard output: %s\n", std::strerror(errno));
      return CLI_FAIL;
    }
    return CLI_OK;
  }
  std::string err;
  if (qn_write_file_atomic(path, text, &err) != 0) {
    qn_report("quillon", "cannot write %s: %s\n", path.c_str(), err.c_str());
    return CLI_FAIL;
  }
  return CLI_OK;
}

CLI::Option *cli_add_output(CLI::App *sub, std::string *path) {
  return sub->add_option("-o,--output", *path,
                         "write the result to FILE (replaced only once it is complete) instead of "
                         "the standard output")
      ->type_name("FILE");
}

bool cli_unknown_command(const CLI::App &app, int argc, char **argv) {
  // No argument, or one that starts with '-', is left to the option parser.
  if (argc < 2 || argv[1][0] == '-') return false;
  std::string names;
  // The filter that accepts everything makes CLI11 return all registered subcommands; the call
  // without a filter returns only those already parsed.
  for (const CLI::App *sub : app.get_subcommands([](const CLI::App *) { return true; })) {
    if (sub->get_name() == argv[1]) return false;
    names += (names.empty() ? "" : ", ") + sub->get_name();
  }
  qn_report("quillon", "unknown command \"%s\"; the commands are %s (quillon --help tells more)\n", argv[1],
            names.c_str());
  return true;
}

bool cli_read_trees(const std::string &name, std::vector<TreeNode *> *out) {
  std::FILE *f = cli_open(name);
  if (!f) return false;
  int n = 0;
  TreeNode **trees = tr_parse_file_all(f, &n);
  bool stopped = tr_parse_error() != 0;
  int stray = tr_parse_stray_line();
  cli_close(f);
  // The trees pass to the caller even when false is returned below, so the caller has to free them
  // on failure too. Only the array that held the pointers is freed here.
  out->insert(out->end(), trees, trees + n);
  std::free(trees);
  if (stopped) {
    qn_report("quillon", "%s: reading stopped at the error above after %d tree%s\n", name.c_str(), n,
              n == 1 ? "" : "s");
    return false;
  }
  // The reader stops quietly where no tree starts; a file is only taken whole.
  if (stray >= 0) {
    if (n == 0)
      qn_report("quillon", "%s: unexpected text at line %d before any tree\n", name.c_str(), stray);
    else
      qn_report("quillon", "%s: unexpected text at line %d after tree %d\n", name.c_str(), stray, n);
    return false;
  }
  if (n == 0) {
    qn_report("quillon", "no tree in %s\n", name.c_str());
    return false;
  }
  return true;
}

const char *const kCliSpeciesHelp =
    "use the first tree of FILE as the species tree instead of the built-in one. Leaves are species "
    "codes, matched against the text after the last '_' of gene names (HBB_HUMAN is a HUMAN gene); "
    "a '*' right after a code (before any '-') stars the species, and only starred lineages are "
    "reported as lost; anything from the first '-' on is dropped. When the tree stars no species at "
    "all, every species counts as starred. \"quillon spectree --raw\" shows the notation";

TreeNode *cli_load_species(const std::string &file) {
  if (file.empty()) return tr_default_spec_tree();
  std::vector<TreeNode *> trees;
  bool ok = cli_read_trees(file, &trees);
  // On success the loop starts at 1 and keeps the first tree; on failure it starts at 0 and frees
  // whatever was read before the error. With three good trees, trees 1 and 2 go.
  for (size_t k = ok ? 1 : 0; k < trees.size(); ++k) {
    tr_sdi_free(trees[k]);
    tr_delete_tree(trees[k]);
  }
  if (!ok) return nullptr;
  TreeNode *spec = trees[0];
  tr_sdi_free(spec);
  tr_prepare_spec_tree(spec);
  // A tree that stars nothing could never report a lost lineage.
  if (spec->bootstrap <= 0 && spec->n_child > 0) tr_spec_star_all(spec);
  return spec;
}
