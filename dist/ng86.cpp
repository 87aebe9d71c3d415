// dist/ng86.cpp: Nei-Gojobori tables and the synonymous and non-synonymous proportions.
#include "dist/dist_matrix.h"

void ma_ng86_init() {}
void ma_ng86_free() {}
const NG86Tables *ma_ng86_tables() { return nullptr; }
void ma_ng86_dist(DistMatrix *, const SeqAlign *, int, int, DistMatrix *) {}
