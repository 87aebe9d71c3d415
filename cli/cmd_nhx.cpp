// cli/cmd_nhx.cpp: "quillon nhx": reads every NH/NHX tree of the inputs and writes it back.
#include <memory>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "tree/nhx_write.h"

namespace {

struct NhxOptions {
  int flags = TR_NHX_COMMENTS | TR_NHX_ALL_KEYS;  // everything read is written back
  std::string output;
  std::vector<std::string> files;
};

// Appends the text of every tree of the file; false after a message when it could not be read whole.
bool convert_file(const std::string &name, int flags, std::string *text) {
  std::vector<TreeNode *> trees;
  bool ok = cli_read_trees(name, &trees);
  for (TreeNode *t : trees) {
    *text += tr_to_nhx(t, flags);
    tr_delete_tree(t);
  }
  return ok;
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

const char *const kNhxFlagsHelp =
    "what to write, the sum of: 1 NHX comments with the bootstrap B and the node's attributes "
    "(without it plain NH: names and lengths only); 4 every attribute, also E, S, D, SIS, DD and "
    "Com, which without it are left to the species annotation that sdi, root and order write. "
    "Default 5: everything read is written back. The comparison mark Com=N is written by "
    "\"quillon compare\"";

void add_nhx_command(CLI::App &app, CliContext &ctx) {
  auto o = std::make_shared<NhxOptions>();
  CLI::App *sub = app.add_subcommand(
      "nhx", "Read every tree of the files (none or \"-\": the standard input) and write each as NH/NHX text.");
  sub->add_option("--flags", o->flags, kNhxFlagsHelp)->check(CLI::IsMember({0, 1, 4, 5}))->type_name("N");
  cli_add_output(sub, &o->output);
  sub->add_option("files", o->files, "NH/NHX tree files, read in order; \"-\" is the standard input")
      ->type_name("FILE");
  sub->callback([o, &ctx]() { ctx.status = run_nhx(*o); });
}
