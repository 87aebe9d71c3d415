// cli/cmd_eps.cpp: "quillon eps": draws the first tree of a file as EPS, annotated against the
// built-in species tree and exported with the settings of the program's Export command.
#include <memory>
#include <string>

#include "cli/cli.h"
#include "common/diag.h"
#include "species/sdi.h"
#include "species/spec_tree.h"
#include "tree/nh_read.h"
#include "view/eps.h"
#include "view/layout.h"

namespace {

// Turns the first tree of a file into an EPS drawing. run_eps reads the tree, annotates it against
// the built-in species tree, prepares the drawing parameters in two stages and emits the finished
// string. The annotation has to come before the drawing, and the workspace settings have to be in
// place before the export parameters are made from them.
struct EpsOptions {
  int width = 600;
  int height = 600;
  int font_size = 10;
  bool equal = false;
  bool species = false;
  bool no_sdi = false;
  bool grey = false;
  std::string output;
  std::string file;
};

int run_eps(const EpsOptions &o) {
  std::FILE *f = cli_open(o.file);
  if (!f) return CLI_FAIL;
  AnnotatedTreePtr tree(tr_parse_file(f));
  // The error state is tested before the tree: after a syntax error the command fails even if the
  // parser returned something, which the smart pointer then frees.
  bool stopped = tr_parse_error() != 0;
  cli_close(f);
  if (stopped) {
    qn_report("quillon", "%s: reading stopped at the error above\n", o.file.c_str());
    return CLI_FAIL;
  }
  if (!tree) {
    qn_report("quillon", "no tree in %s\n", o.file.c_str());
    return CLI_FAIL;
  }
  TreePtr spec(tr_default_spec_tree());
  // Duplications are worked out first, and the losses are then inferred on the same tree and
  // species tree.
  tr_sdi(tree.get(), spec.get(), nullptr);
  tr_lost_infer(tree.get(), spec.get());

  // A workspace of the page's size, then the Export command's parameters made from it.
  DrawParamsPtr ws(tr_workspace_params(o.width, o.height));
  // These settings go into the workspace because tr_export_params reads it on the next step;
  // changing ws after that call would come too late for the drawing.
  ws->font_size = o.font_size;
  ws->show_sdi = o.no_sdi ? 0 : 1;
  ws->show_species = o.species ? 1 : 0;
  // Only --equal touches is_real; without it the value chosen by tr_workspace_params stands.
  if (o.equal) ws->is_real = 0;
  DrawParamsPtr ex(tr_export_params(ws.get()));
  // Grey is set on the export parameters themselves, so it holds whatever colour setting the
  // derivation produced.
  if (o.grey) ex->is_color = 0;
  return cli_emit(o.output, tr_eps_string(tree.get(), ex.get()));
}

}  // namespace

void add_eps_command(CLI::App &app, CliContext &ctx) {
  auto o = std::make_shared<EpsOptions>();
  CLI::App *sub = app.add_subcommand(
      "eps",
      "Draw the first tree of the file as Encapsulated PostScript, with duplications inferred "
      "against the built-in species tree, as the program's Export command writes it.");
  // The parser enforces the ranges of both sizes and of the font, and run_eps uses the numbers
  // without a test of its own.
  sub->add_option("--width", o->width, "page width in points (default 600)")->check(CLI::Range(10, 100000));
  sub->add_option("--height", o->height, "page height in points (default 600)")->check(CLI::Range(10, 100000));
  sub->add_option("--font-size", o->font_size, "font size of the names; labels use one less (default 10)")
      ->check(CLI::Range(2, 1000));
  sub->add_flag("--equal", o->equal, "draw all branches of equal length instead of by their lengths");
  sub->add_flag("--species", o->species, "write the species of internal nodes next to their bootstrap value");
  sub->add_flag("--no-sdi", o->no_sdi, "do not mark duplications (red squares) from the species inference");
  sub->add_flag("--grey", o->grey, "grey levels instead of colour; only duplication squares are drawn");
  cli_add_output(sub, &o->output);
  // A name without leading dashes makes this a positional argument in CLI11, so the file is given
  // without an option.
  sub->add_option("tree", o->file, "NH/NHX tree file; \"-\" is the standard input")->required()->type_name("FILE");
  sub->callback([o, &ctx]() { ctx.status = run_eps(*o); });
}
