// dist/nj_internal.h: the reference form of the NJ scan, kept for the tests of the fast one.
#pragma once
#include "tree/tree.h"

struct DistMatrix;

// Unconstrained NJ with the straightforward pair scan (no vector row scan). Gives the same tree,
// node for node and length for length, as tr_nj_binary without constraints.
TreeNode *tr_nj_plain(DistMatrix *m);
