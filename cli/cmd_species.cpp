// cli/cmd_species.cpp: the species-tree subcommands of quillon: spectree, sdi, root, order,
// compare and merge. Each annotates its gene trees against the species tree the way the program
// does when it loads them, and writes NHX text.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "common/diag.h"
#include "species/merge.h"
#include "species/order.h"
#include "species/sdi.h"
#include "species/spec_tree.h"
#include "tree/nh_read.h"
#include "tree/nhx_write.h"

namespace {

// Each subcommand gets its own copy, filled by the parser and read later by its callback. Only
// run_spectree looks at flags and raw; the other commands write with fixed flags.
struct SpeciesOptions {
  std::string species;  // empty: the built-in species tree
  std::string output;
  std::vector<std::string> files;
  int flags = TR_NHX_COMMENTS;
  bool raw = false;
};

// Every tree of the file, or false after a message (cannot open, no tree, reading error).
bool read_trees(const std::string &name, std::vector<AnnotatedTreePtr> *out) {
  // The raw pointers go straight into owning ones, also after a failed read, so the trees read
  // before the error are freed with the caller's vector.
  std::vector<TreeNode *> trees;
  bool ok = cli_read_trees(name, &trees);
  for (TreeNode *t : trees) out->emplace_back(t);
  return ok;
}

TreePtr load_species(const SpeciesOptions &o) { return TreePtr(cli_load_species(o.species)); }

// Gene trees pass through here before they are ordered, compared or merged. A tree whose root or
// topology has changed needs a new pass, because its duplications and losses depend on both.
void annotate(TreeNode *gene, const TreeNode *spec) {
  tr_sdi(gene, spec, nullptr);
  tr_lost_infer(gene, spec);
}

// Leaves whose species the species tree lacks (a typing error in a code gives a tree without
// annotation), counted over every tree of a run; the first few names are kept for the message.
struct Unmapped {
  long count = 0, leaves = 0;
  std::vector<std::string> first;

  // Call it after annotate: a leaf counts as unmapped when it has no annotation block or its block
  // has no species. Internal nodes are left out of both counts.
  void note(const TreeNode *gene) {
    for (TreeNode *p : tr_node_list(gene)) {
      if (p->n_child > 0) continue;
      ++leaves;
      const SpeciesInfo *si = static_cast<const SpeciesInfo *>(p->sdi);
      if (si && si->species) continue;
      if (first.size() < 5) first.push_back(p->name ? p->name : "");
      ++count;
    }
  }
  void report() const {
    if (count == 0) return;
    std::string names;
    for (const std::string &n : first) names += (names.empty() ? "" : ", ") + n;
    // The dots appear only when names were dropped: 5 unmapped leaves give five names and no dots,
    // 7 give the first five and ", ...".
    if (count > static_cast<long>(first.size())) names += ", ...";
    // This is a warning only. It goes to the diagnostic stream, so it never mixes with the NHX
    // text, and the exit status stays as it was.
    qn_report("quillon", "%ld of %ld leaves have no species in the species tree: %s\n", count, leaves,
              names.c_str());
  }
};

// Reads the gene trees of the files (standard input when none).
bool read_all(const std::vector<std::string> &names, std::vector<AnnotatedTreePtr> *trees) {
  std::vector<std::string> files = names;
  if (files.empty()) files.push_back("-");
  bool ok = true;
  // read_trees stands left of && so that it runs even after an earlier failure; one run then
  // reports every bad file. With a bad file followed by a good one, the result is still false.
  for (const std::string &f : files) ok = read_trees(f, trees) && ok;
  return ok;
}

enum class Task { Sdi, Root, Order };

int run_each(const SpeciesOptions &o, Task task) {
  TreePtr spec = load_species(o);
  if (!spec) return CLI_FAIL;
  std::vector<AnnotatedTreePtr> trees;
  // Nothing is written unless every input was read whole.
  if (!read_all(o.files, &trees)) return CLI_FAIL;
  std::string text;
  Unmapped unmapped;
  for (AnnotatedTreePtr &t : trees) {
    if (task == Task::Root) {
      // The order matters: the old blocks go first, then release() gives up ownership before
      // reset() stores the returned root. With get() instead, reset() would delete the very tree
      // that was handed to the rooting.
      tr_sdi_free(t.get());  // re-rooting leaves the old blocks describing nothing
      t.reset(tr_root_by_sdi(t.release(), spec.get()));
    }
    // Runs after any re-rooting, whose old blocks were freed, and before note() and the leaf
    // ordering, which both rely on the annotation.
    annotate(t.get(), spec.get());
    unmapped.note(t.get());
    if (task == Task::Order) {
      // The call receives no species tree, so the species order has to come from the annotation
      // just made. The keys must be set before tr_order_leaves rotates the children by them.
      tr_set_leaf_keys_by_spec(t.get());
      tr_order_leaves(t.get());
    }
    text += tr_to_nhx(t.get(), TR_NHX_COMMENTS);
  }
  // One message covers the whole run, since the counts add up over all trees.
  unmapped.report();
  return cli_emit(o.output, text);
}

int run_compare(const SpeciesOptions &o) {
  TreePtr spec = load_species(o);
  if (!spec) return CLI_FAIL;
  std::vector<AnnotatedTreePtr> ref, targets;
  // The parser insists on exactly two files, so both indexes exist. Both are read before the test,
  // so that errors in either are reported; a successful read holds at least one tree, which makes
  // ref[0] valid below.
  bool ok = read_trees(o.files[0], &ref);
  ok = read_trees(o.files[1], &targets) && ok;
  if (!ok) return CLI_FAIL;
  annotate(ref[0].get(), spec.get());
  std::string text;
  for (AnnotatedTreePtr &t : targets) {
    annotate(t.get(), spec.get());
    tr_compare_tree(ref[0].get(), t.get(), 0);
    // Here the leaf keys come from the reference tree rather than from the species tree, so the
    // target's leaves line up with REF's.
    tr_set_leaf_keys_by_tree(ref[0].get(), t.get(), 0);
    tr_order_leaves(t.get());
    text += tr_to_nhx(t.get(), TR_NHX_COMMENTS | TR_NHX_COMPARE);
  }
  return cli_emit(o.output, text);
}

int run_merge(const SpeciesOptions &o) {
  TreePtr spec = load_species(o);
  if (!spec) return CLI_FAIL;
  std::vector<AnnotatedTreePtr> a, b;
  bool ok = read_trees(o.files[0], &a);
  ok = read_trees(o.files[1], &b) && ok;
  if (!ok) return CLI_FAIL;
  annotate(a[0].get(), spec.get());
  annotate(b[0].get(), spec.get());
  // The array only borrows the trees; a and b still own them and outlive the merged tree, which is
  // declared later and so destroyed first.
  TreeNode *pair[2] = {a[0].get(), b[0].get()};
  AnnotatedTreePtr merged(tr_mmerge(2, pair));
  if (!merged) return CLI_FAIL;
  // The merged tree has its own topology, so the annotation of its two sources does not serve for
  // it.
  annotate(merged.get(), spec.get());
  return cli_emit(o.output, tr_to_nhx(merged.get(), TR_NHX_COMMENTS));
}

int run_spectree(const SpeciesOptions &o) {
  // The built-in text is passed on without being parsed. In both raw cases --flags has no effect.
  if (o.raw && o.species.empty()) return cli_emit(o.output, tr_default_spec_text());
  if (o.raw) {
    // The file's tree as it was read, before its labels are cut and its stars counted.
    std::vector<AnnotatedTreePtr> trees;
    if (!read_trees(o.species, &trees)) return CLI_FAIL;
    return cli_emit(o.output, tr_to_nhx(trees[0].get(), TR_NHX_COMMENTS | TR_NHX_ALL_KEYS));
  }
  TreePtr spec = load_species(o);
  if (!spec) return CLI_FAIL;
  return cli_emit(o.output, tr_to_nhx(spec.get(), o.flags));
}

void add_species_option(CLI::App *sub, SpeciesOptions *o) {
  sub->add_option("--species", o->species, kCliSpeciesHelp)->type_name("FILE");
  cli_add_output(sub, &o->output);
}

}  // namespace

void add_species_commands(CLI::App &app, CliContext &ctx) {
  {
    // The callback holds a share of the options, so they live on after this function returns, when
    // the parser fills them and run_spectree reads them. ctx is captured by reference and must
    // outlive the parse.
    auto o = std::make_shared<SpeciesOptions>();
    CLI::App *sub = app.add_subcommand(
        "spectree", "Write the species tree, prepared: plain labels, and with --flags 1 (the default) "
                    "each node's starred-lineage count as B=.");
    sub->add_flag("--raw", o->raw, "write the species tree as it is stored, stars and taxonomy numbers "
                                   "included: the built-in text, or with --species the file's first tree "
                                   "as read, with all its attributes");
    sub->add_option("--flags", o->flags, std::string(kNhxFlagsHelp) + " (here the default is 1)")
        ->check(CLI::IsMember({0, 1, 4, 5}))
        ->type_name("N");
    add_species_option(sub, o.get());
    sub->callback([o, &ctx]() { ctx.status = run_spectree(*o); });
  }
  struct Each {
    const char *name;
    const char *help;
    Task task;
  } each[] = {
      {"sdi",
       "Annotate every tree of the files (none or \"-\": the standard input) against the species tree: "
       "D=Y/N duplication or speciation, SIS= and DD=Y on duplications, E=$-... lost lineages, S= species; "
       "written as NHX.",
       Task::Sdi},
      {"root",
       "Root every tree of the files on the branch that gives the fewest duplications, then the fewest "
       "lost lineages, then the most even root, and write it annotated.",
       Task::Root},
      {"order",
       "Annotate every tree of the files and rotate its children so that leaves follow the species "
       "tree's order as far as the topology allows.",
       Task::Order},
  };
  for (const Each &e : each) {
    // A new set for each pass keeps the files and output of sdi, root and order apart.
    auto o = std::make_shared<SpeciesOptions>();
    CLI::App *sub = app.add_subcommand(e.name, e.help);
    add_species_option(sub, o.get());
    sub->add_option("files", o->files, "NH/NHX tree files, every tree of each; \"-\" is the standard input")
        ->type_name("FILE");
    // Copied because the callback runs after the local table is gone; capturing e by reference
    // would dangle.
    Task task = e.task;
    sub->callback([o, task, &ctx]() { ctx.status = run_each(*o, task); });
  }
  {
    auto o = std::make_shared<SpeciesOptions>();
    CLI::App *sub = app.add_subcommand(
        "compare", "Mark in every tree of TARGET the clades not found in the first tree of REF (written "
                   "as :Com=N, on the leaves both trees share), order its leaves like REF's and write it "
                   "annotated.");
    add_species_option(sub, o.get());
    // run_compare indexes files[0] and files[1] without a check and depends on this exact count.
    sub->add_option("files", o->files, "REF TARGET: two NH/NHX tree files")
        ->required()
        ->expected(2)
        ->type_name("FILE");
    sub->callback([o, &ctx]() { ctx.status = run_compare(*o); });
  }
  {
    auto o = std::make_shared<SpeciesOptions>();
    CLI::App *sub = app.add_subcommand(
        "merge", "Merge the first trees of TREE1 and TREE2 (rooted, binary, the same leaf names) into the "
                 "tree of their clades with the fewest duplications, then lost lineages, then the highest "
                 "support; written annotated. Exit status 1 when neither tree can be used.");
    add_species_option(sub, o.get());
    sub->add_option("files", o->files, "TREE1 TREE2: two NH/NHX tree files")
        ->required()
        ->expected(2)
        ->type_name("FILE");
    sub->callback([o, &ctx]() { ctx.status = run_merge(*o); });
  }
}
