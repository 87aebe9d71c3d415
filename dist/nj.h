// dist/nj.h: neighbour joining (Saitou & Nei 1987, Mol Biol Evol 4:406-425, with the Studier &
// Keppler 1988 formulation), optionally forced to keep the clades of constraint trees, and the
// roads from an alignment or a matrix to a rooted, annotated gene tree. Prefix tr_.
#pragma once
#include "tree/tree.h"

struct DistMatrix;
struct SeqAlign;

// Every NJ variant uses the matrix as working storage: its entries are overwritten; the caller
// still owns and releases it. Constraint trees are read only (their tag fields are scratch);
// internal constraint nodes named with "{C}" are enforced, "{P}" marks a putative node whose
// inner resolution is free. The result (owned by the caller) is renumbered (tr_update_index),
// each leaf's leaf_index is its matrix row and its name a copy of the row name, flag is 1 on
// nodes whose join completed a constraint clade. Null after a message on an empty matrix or
// constraints that cannot all hold.

// Chooses tr_nj_binary when root_is_constraint is set and every constraint tree is binary below
// a root of at most three children and has no "{P}" node; else tr_nj_rooted.
TreeNode *tr_nj(DistMatrix *m, int n_cons, TreeNode **cons, int root_is_constraint);
// Constraint nodes as bipartitions of the constraint tree's leaves (fully resolved constraints).
// Side counts are not limited to 255 leaves.
TreeNode *tr_nj_binary(DistMatrix *m, int n_cons, TreeNode **cons, int root_is_constraint);
// Constraint trees as rooted clade hierarchies: multifurcations and putative nodes allowed.
TreeNode *tr_nj_rooted(DistMatrix *m, int n_cons, TreeNode **cons, int root_is_constraint);

// The constraint tree as NJ enforces it: restricted to the matrix names, marked (flag 1 enforced,
// 0 putative, 2 named but free below a free parent), putative chains melted into their topmost
// member, leaves numbered by matrix row. Null when no leaf of cons is a matrix name. Owned by the
// caller; cons's tag fields are scratch.
TreeNode *tr_nj_prepare_constraint(TreeNode *cons, const DistMatrix *m, int root_is_constraint);

// Re-estimates the branch lengths of a rooted binary tree over the matrix names by a fully
// constrained NJ. With a null tag the tree's lengths change; with a tag each node below the root
// gets the NHX attribute tag = length ("%f") and keeps its own length. After a message (leaf
// count differs from the matrix, or not binary rooted) the tree is unchanged. m is overwritten.
void tr_est_w_by_nj(TreeNode *tree, DistMatrix *m, const char *tag);

// NJ tree of the matrix, rooted by the species tree when has_spec and spec are set (else at its
// mid-point), its clades found in the constraint trees marked and named from them, then annotated
// (tr_sdi, tr_lost_infer): release with tr_sdi_free before deleting. m is overwritten; spec's tag
// fields are scratch. Null when tr_nj fails.
TreeNode *tr_nj_from_matrix(DistMatrix *m, int n_cons, TreeNode **cons, int root_is_constraint, TreeNode *spec,
                            int has_spec);
// The same from an alignment, computing the distance of dist_type (ma_cal_dist) on the original
// or resampled columns; type 6 merges the NJ trees of pN, pS and the nucleotide mismatch
// (tr_mmerge, ties to the nucleotide tree, then pN). Annotated; null when any tree fails.
TreeNode *tr_nj_from_alignment(const SeqAlign *ma, int n_cons, TreeNode **cons, int root_is_constraint,
                               TreeNode *spec, int dist_type, int has_spec, int resample);

// Sequences whose name suffix after the last '_' names a species-tree leaf; 0 for a null tree.
int tr_count_spec_seqs(const SeqAlign *ma, const TreeNode *spec);
