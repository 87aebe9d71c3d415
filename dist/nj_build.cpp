// dist/nj_build.cpp: from an alignment or a matrix to a rooted, annotated NJ tree.
#include "align/seq_align.h"
#include "dist/dist_matrix.h"
#include "dist/nj.h"

TreeNode *tr_nj_from_matrix(DistMatrix *, int, TreeNode **, int, TreeNode *, int) { return nullptr; }
TreeNode *tr_nj_from_alignment(const SeqAlign *, int, TreeNode **, int, TreeNode *, int, int, int) { return nullptr; }
int tr_count_spec_seqs(const SeqAlign *, const TreeNode *) { return 0; }
