// dist/jtt.cpp: the maximum-likelihood distance under the JTT model.
#include "dist/dist_matrix.h"

void ma_jtt_dist(DistMatrix *, const SeqAlign *, int, const DistContext *) {}
