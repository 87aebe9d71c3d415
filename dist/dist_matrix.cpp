// dist/dist_matrix.cpp: matrix records, distance contexts, column lists and the mismatch distance.
#include "dist/dist_matrix.h"

#include <cstdlib>

#include "align/seq_align.h"
#include "common/xalloc.h"

DistMatrix *ma_alloc_dist(int n, const char *const *names) {
  DistMatrix *m = static_cast<DistMatrix *>(qn_xcalloc(1, sizeof(DistMatrix)));
  m->n = n > 0 ? n : 0;
  m->name = names;
  m->dist = static_cast<float *>(qn_xmalloc(sizeof(float) * static_cast<size_t>(m->n) * static_cast<size_t>(m->n)));
  return m;
}
DistMatrix *ma_new_dist(const SeqAlign *ma) { return ma_alloc_dist(ma->n, ma->name); }
void ma_free_dist(DistMatrix *m) {
  if (!m) return;
  std::free(m->dist);
  std::free(m);
}
int ma_dist_type_from_name(const char *) { return 0; }
const char *ma_dist_type_name(int) { return nullptr; }
DistContext *ma_new_dist_context(int type) {
  DistContext *c = static_cast<DistContext *>(qn_xcalloc(1, sizeof(DistContext)));
  c->type = type;
  return c;
}
void ma_free_dist_context(DistContext *c) {
  if (!c) return;
  std::free(c->jtt_terms);
  std::free(c);
}
void ma_column_index(int len, int, int *out) {
  for (int i = 0; i < len; ++i) out[i] = i;
}
void ma_cal_dist(DistMatrix *, const SeqAlign *, int, const DistContext *) {}
void ma_mismatch_dist(DistMatrix *, const SeqAlign *, int, int, const int *) {}
