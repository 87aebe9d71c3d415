// dist/nj_internal.h: the reference form of the NJ scan, kept for the tests of the fast one.
#pragma once
#include "tree/tree.h"

struct DistMatrix;

// NJ with the straightforward pair scan, one pair at a time through the constraint rule (no
// vector row scan): the bipartition variant (rooted 0) or the rooted one (1). Gives the same tree,
// node for node and length for length, as tr_nj_binary or tr_nj_rooted.
TreeNode *tr_nj_plain(DistMatrix *m, int n_cons, TreeNode **cons, int root_is_constraint, int rooted);
