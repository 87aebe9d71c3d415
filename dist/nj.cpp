// dist/nj.cpp: the neighbour-joining core and its two constraint variants.
#include "dist/nj.h"

#include "dist/dist_matrix.h"

TreeNode *tr_nj(DistMatrix *, int, TreeNode **, int) { return nullptr; }
TreeNode *tr_nj_binary(DistMatrix *, int, TreeNode **, int) { return nullptr; }
TreeNode *tr_nj_rooted(DistMatrix *, int, TreeNode **, int) { return nullptr; }
TreeNode *tr_nj_prepare_constraint(TreeNode *, const DistMatrix *, int) { return nullptr; }
void tr_est_w_by_nj(TreeNode *, DistMatrix *, const char *) {}
