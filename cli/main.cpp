// cli/main.cpp: the quillon command line, a thin front over the tool kit for batch use.
#include "cli/cli.h"

int main(int argc, char **argv) {
  CLI::App app{"quillon: the Orvanta tool kit on the command line.\n"
               "A file named \"-\" is the standard input; results go to the standard output "
               "unless -o is given."};
  app.set_version_flag("--version", std::string("quillon ") + QN_VERSION);
  app.require_subcommand(1);
  CliContext ctx;
  // add_*_command calls go here, one per subcommand.
  add_nhx_command(app, ctx);
  add_eps_command(app, ctx);
  add_align_command(app, ctx);
  add_species_commands(app, ctx);
  add_ml_command(app, ctx);
  add_dist_command(app, ctx);
  add_build_commands(app, ctx);
  if (cli_unknown_command(app, argc, argv)) return CLI_USAGE;
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &e) {
    int rc = app.exit(e);
    // Help and version are successes; every other parse failure is a usage error.
    return rc == 0 ? CLI_OK : CLI_USAGE;
  }
  return ctx.status;
}
