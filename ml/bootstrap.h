// ml/bootstrap.h: the non-parametric bootstrap of an ML run (Felsenstein J (1985) Confidence
// limits on phylogenies: an approach using the bootstrap. Evolution 39:783-791). Every replicate
// resamples the alignment columns with replacement, builds its BIONJ start tree, is optimised the
// way the main run was, and counts, on every internal branch of the main tree, whether its own
// tree has the same bipartition of the sequences. The counts become the main tree's boot_count
// (written before internal lengths, print_boot); every replicate tree and a line of statistics go
// to the two bootstrap files.
//
// Replicates can run on several worker threads. Every replicate has its own data, model and tree;
// the column draws of all replicates are taken from the process-wide generator (common/qrand.h)
// in replicate order before any replicate runs, and trees, statistics, messages and progress are
// written in replicate order, so the files, the counts and the output are the same bytes whatever
// the number of threads.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct MlTree;
struct MlOptions;
struct MlData;

// The column draws of n_boot replicates of the data, replicate after replicate from the
// process-wide generator: per replicate, how many of the n_columns drawn columns are each pattern
// (column c = floor(n_columns * r / 32768) of the patterns listed weight times each, in pattern
// order). Fatal "\n. Pb in copying sequences\n" when the weights do not add up to n_columns.
std::vector<std::vector<uint32_t>> ml_boot_draws(const MlData *data, int n_boot);

// Allocates the bipartition lists of every node of the tree (3 slots of up to n_tips tips) and
// sets bip_ready.
void ml_alloc_bip(MlTree *tree);
// Fills every node's lists by one walk from nodes[0], each sorted by tip name. Fatal "\n. Problem
// in counting bipartitions \n" (after the two sizes) when a side and its complement do not add
// up to the tips.
void ml_get_bip(MlTree *tree);
// Adds 1 to boot_count of every internal edge of t1 whose bipartition t2 has, and to the edge of
// t2 it matches. The two trees have the same tip names; both have their lists filled. Fatal
// "\n. Problem in Compare_Bip\n" on an internal edge with a single tip on one side.
void ml_compare_bip(MlTree *t1, MlTree *t2);
// One statistics line of replicate j (from 1) for the replicate's tree and model, preceded on
// j = 1 by the header with the run's options, appended to *out.
void ml_write_boot_stats(std::string *out, const MlTree *tree, const MlOptions *options, int j);

// Runs tree->model->n_boot replicates of the optimised main tree (data, model and options
// attached) on n_threads worker threads (0: one per core; never more than the replicates, and
// fewer when the likelihood arrays of one per thread would take more than a quarter of the
// physical memory). Fills boot_count of the main tree's internal edges, sets print_boot, writes
// the progress on the diagnostic stream and, when options->write_boot, the two files (written
// whole at the end through a temporary file each; a file that cannot be written is reported and
// skipped). Switches the main model's final_opt off. The main tree's likelihood arrays are used
// by replicates and hold their values afterwards; its cur_lnl is kept. An engine error in a
// replicate is thrown (MlError) once the replicates before it have been written out, and no
// file is written.
void ml_bootstrap(MlTree *tree, int n_threads);
