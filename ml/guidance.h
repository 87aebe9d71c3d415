// ml/guidance.h: the two terms that steer a maximum-likelihood search towards gene trees that
// fit what the user already knows: a species-tree term (log-probability of the duplications and
// losses the gene tree needs, rooted on its best edge) and a constraint term (a fixed
// log-penalty for every branch whose split a constraint tree lacks). Both are added to every
// likelihood evaluation (ml/lk.h) while a tree is attached, so the search weighs them against
// the fit to the alignment; both are 0 without trees.
//
// The per-edge records (SpeciesCount, the constraint leaf vectors) live on the MlEdge and MlTree
// records (ml/ml_tree.h); everything here works on one tree and keeps no other state.
#pragma once
#include <cstdint>
#include <vector>

#include "tree/strhash.h"

struct MlTree;
struct MlEdge;
struct PhymlParams;

// Bipartitions of the constraint tree: for every code, the leaf vectors that have it. A vector
// has one byte per constraint leaf (by leaf_index), 1 for the leaves below one node.
struct ConsBipTable {
  int n_leaves = 0;
  IntHash index;  // code -> 1 + position in lists
  std::vector<std::vector<std::vector<uint8_t>>> lists;
};

// min(c + L*X, (L - c) + L*(X xor A)) in unsigned 32-bit arithmetic, with c the number of marked
// leaves, X the exclusive-or of their indices and A that of 0 ... L-1: a vector and its
// complement share their code.
uint32_t ml_bip_code(const uint8_t *v, int n_leaves);

// Sets the tree's log-probabilities from p (p_incons, p_dup, p_loss_spec, p_loss_dup) and attaches
// copies of p's species tree and constraint tree (either may be null). A tip belongs to the species
// named by the text after the last '_' of its name (none without '_'); the constraint tree is
// restricted to the tree's tips and unrooted. Computes every edge's side records once; the terms
// themselves come with the next likelihood evaluation. Call before the tree is evaluated; any
// guidance attached before is released first. A constraint tree that shares no leaf with the tips
// or a species tree that no tip maps to is reported on the diagnostic stream.
void ml_guidance_init(MlTree *tree, const PhymlParams *p);

// Recomputes every species record and returns loglk_spec (also stored; spec_root_edge is the best
// root edge). 0 without species tree.
double ml_species_term(MlTree *tree);

// Refreshes the constraint state - only around edge while cons_local is set, else everywhere
// (edge may then be null) - and returns ratio_cons: log_incons for every edge whose split the
// constraint tree lacks. 0 without constraint tree.
double ml_constraint_term(MlTree *tree, MlEdge *edge);

// The guidance part of cur_lnl for the likelihood code: the species term when a species tree is
// attached plus the constraint term (refreshed for edge, everywhere when edge is null) when a
// constraint tree is; each absent term is set to 0.
double ml_guidance_terms(MlTree *tree, MlEdge *edge);

// Frees the per-edge records of both terms, both trees and the bipartition table; the tips forget
// their species and constraint leaves. Null allowed.
void ml_release_guidance(MlTree *tree);
