// cli/cli.h: shared pieces of the quillon command line. Each subcommand lives in its own file
// and registers itself with one add_*_command call from main.cpp.
#pragma once
#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "align/seq_align.h"

struct TreeNode;

// Exit statuses of every subcommand.
enum { CLI_OK = 0, CLI_FAIL = 1, CLI_USAGE = 2 };

struct CliContext {
  int status = CLI_OK;  // set by the subcommand that ran
};

// Opens an input file; "-" is standard input. On failure reports "[quillon] cannot open NAME: why"
// and returns null. Close it with cli_close.
std::FILE *cli_open(const std::string &name);
void cli_close(std::FILE *f);

// Appends every tree of the file ("-" = standard input) to *out; the caller owns them. Returns
// false after a message when the file cannot be opened, holds no tree, or reading stopped before
// its end (a syntax error, or text where no tree starts: "[quillon] FILE: unexpected text at line
// N after tree K"); the trees read before are still appended, so a caller can refuse a partial
// read.
bool cli_read_trees(const std::string &name, std::vector<TreeNode *> *out);

// Reads an alignment file ("-" = standard input); format "auto" (CLUSTAL W when the first byte is
// 'C', else FASTA), "fasta" or "aln". Returns null after a message when the file cannot be opened,
// is not a CLUSTAL W alignment, or holds no sequence.
AlignPtr cli_load_alignment(const std::string &name, int is_nucl, const std::string &format);

// Writes the text to standard output when path is empty or "-", otherwise to path through a
// temporary file renamed over it, so a failure never truncates an existing file. Returns CLI_OK,
// or CLI_FAIL after reporting "[quillon] cannot write PATH: why".
int cli_emit(const std::string &path, const std::string &text);

// The species tree for --species: the built-in one when file is empty, else the first tree of the
// file, prepared for inference. Owned by the caller; null after a message.
TreeNode *cli_load_species(const std::string &file);
extern const char *const kCliSpeciesHelp;  // help text of every --species option
// Help of the --flags option of the subcommands that write trees as they were read.
extern const char *const kNhxFlagsHelp;

// Adds the common "-o,--output FILE" option to a subcommand.
CLI::Option *cli_add_output(CLI::App *sub, std::string *path);

// True after "[quillon] unknown command ..." when the first argument names no subcommand.
bool cli_unknown_command(const CLI::App &app, int argc, char **argv);

// Subcommands, one per tool-kit task. Keep this list and the calls in main.cpp in step.
// void add_nhx_command(CLI::App &app, CliContext &ctx);  (one line per subcommand)
void add_nhx_command(CLI::App &app, CliContext &ctx);
void add_eps_command(CLI::App &app, CliContext &ctx);
void add_align_command(CLI::App &app, CliContext &ctx);  // aln, backtrans
void add_species_commands(CLI::App &app, CliContext &ctx);
void add_ml_command(CLI::App &app, CliContext &ctx);  // ml
void add_dist_command(CLI::App &app, CliContext &ctx);
void add_build_commands(CLI::App &app, CliContext &ctx);  // filter, build
