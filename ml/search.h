// ml/search.h: topology search of an MlTree by simultaneous nearest-neighbour interchanges:
// every internal edge's two alternatives are evaluated locally, the best alternatives that are
// local optima among their adjacent edges are applied together (three quarters of them), and a
// round that makes the tree worse is partly undone.
//
// Guindon S, Gascuel O (2003) A simple, fast, and accurate algorithm to estimate large
// phylogenies by maximum likelihood. Syst Biol 52:696-704.
//
// The functions work on the tree they are given with its own data and model and keep no state
// between calls. Fatal checks throw through ml_fatal.
#pragma once
#include <vector>

struct MlTree;
struct MlEdge;
struct MlNode;

// Exchanges the subtree a (a neighbour of b) with the subtree d (a neighbour of c), b-c being an
// edge. The edges b-a and c-d move with their subtrees and become c-a and b-d, keeping the
// partial of their moved subtree's side (and a tip at the right end); every index field of the
// two moved edges is recomputed. The same call again undoes it.
void ml_swap(MlNode *a, MlNode *b, MlNode *c, MlNode *d);

// Evaluates the two alternative topologies around the internal edge b, each at its own optimised
// length, against the current one: sets b->nni_len (current, first, second alternative),
// b->diff_lnl (best alternative minus current; negative = an improvement) and b->best_conf (1
// when neither alternative was evaluated yet, else 2 or 3). Leaves the topology, b's length and
// matrices and cur_lnl as they were. Needs every partial of the tree current (ml_lk with
// all_directions). Fatal "\n. Err. in NNI (3)\n" when the tree cannot be restored.
void ml_nni(MlTree *tree, MlEdge *b);

// The internal edges whose best alternative improves the tree (diff_lnl below -MDBL_MIN) and is
// at least as good as the alternatives of the four adjacent edges, most improving first.
void ml_select_nni(const MlTree *tree, std::vector<MlEdge *> *sorted);

// Applies the swaps of the edges in order (best_conf 2 or 3), each edge taking the length found
// for its new configuration; sets n_swap.
void ml_make_swaps(MlTree *tree, const std::vector<MlEdge *> &edges, int n);

// After a round that ended below lk_old: steps back towards the tree before the round (lengths
// from len_old, fewer and fewer of the n swaps in tested redone) until the log-likelihood is at
// least lk_old. Returns 1 on success, 0 when even the tree before the round is worse.
int ml_move_backward(MlTree *tree, double lk_old, const std::vector<MlEdge *> &tested, int n);

// The simultaneous-NNI search from the tree as it is, for at most n_round_limit rounds (the
// front end and the bootstrap pass 1000), with the periodic optimisation of the model's free
// parameters and, when the search ran out of swaps or never optimised the parameters, a final
// fixed-topology optimisation (ml_round_optimize). The tree must be prepared
// (ml_prepare_for_lk). Fatal "\n. Err: mov_back failed\n" when a backward move fails.
void ml_search(MlTree *tree, int n_round_limit);
