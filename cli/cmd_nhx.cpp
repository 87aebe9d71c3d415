// cli/cmd_nhx.cpp: "quillon nhx": reads every NH/NHX tree of the inputs and writes it back.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "common/diag.h"
#include "tree/nh_read.h"
#include "tree/nhx_write.h"

namespace {

struct NhxOptions {
  int flags = TR_NHX_COMMENTS;
  std::string output;
  std::vector<std::string> files;
};

// Appends the text of every tree of the file; returns false after a message when the file cannot
// be opened, holds no tree or stops at a reading error.
bool convert_file(const std::string &name, int flags, std::string *text) {
  std::FILE *f = cli_open(name);
  if (!f) return false;
  int n = 0;
  TreeNode **trees = tr_parse_file_all(f, &n);
  bool stopped = tr_parse_error() != 0;
  cli_close(f);
  for (int i = 0; i < n; ++i) {
    *text += tr_to_nhx(trees[i], flags);
    tr_delete_tree(trees[i]);
  }
  std::free(trees);
  if (stopped) {
    qn_report("quillon", "%s: reading stopped at the error above after %d tree%s\n", name.c_str(), n,
              n == 1 ? "" : "s");
    return false;
  }
  if (n == 0) {
    qn_report("quillon", "no tree in %s\n", name.c_str());
    return false;
  }
  return true;
}

int run_nhx(const NhxOptions &o) {
  std::vector<std::string> files = o.files;
  if (files.empty()) files.push_back("-");
  std::string text;
  bool ok = true;
  for (const std::string &name : files) ok = convert_file(name, o.flags, &text) && ok;
  // Nothing is written unless every input was read whole, so a bad input never replaces a file.
  if (!ok) return CLI_FAIL;
  return cli_emit(o.output, text);
}

}  // namespace

void add_nhx_command(CLI::App &app, CliContext &ctx) {
  auto o = std::make_shared<NhxOptions>();
  CLI::App *sub = app.add_subcommand(
      "nhx", "Read every tree of the files (none or \"-\": the standard input) and write each as NH/NHX text.");
  sub->add_option("--flags", o->flags,
                  "output flags, the sum of: 1 NHX comments (species fields, bootstrap B, the node's "
                  "attributes; without it plain NH with names and lengths only), 2 \":Com=N\" on clades "
                  "the last comparison did not find, 4 also copy the attribute keys E, S, D and Com "
                  "(default 1)")
      ->check(CLI::Range(0, 7));
  cli_add_output(sub, &o->output);
  sub->add_option("files", o->files, "NH/NHX tree files, read in order; \"-\" is the standard input");
  sub->callback([o, &ctx]() { ctx.status = run_nhx(*o); });
}
