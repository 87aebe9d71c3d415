// dist/dist_internal.h: helpers shared by the distance files of this module.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "dist/dist_matrix.h"
#include "dist/dist_kernels.h"

// The listed columns of every sequence, one padded row each: a residue code up to the largest
// compared code, MA_NOT_COMPARED for everything else (gaps, X, stops, N).
struct ResidueRows {
  size_t stride = 0;
  std::vector<uint8_t> bytes;
  const uint8_t *row(int i) const { return bytes.data() + stride * static_cast<size_t>(i); }
};
ResidueRows ma_residue_rows(const SeqAlign *ma, const int *index, int len, int max_code);

// Kimura's correction of an amino-acid mismatch proportion: closed form below 0.75, the table up
// to 0.93, 10 above.
double ma_kimura_correct(double p);

// ma_jtt_dist in its straightforward form, one pair and one trial at a time, and the batched form
// that ma_jtt_dist runs, with its sums in 16-byte vectors (wide 0) or, where the processor has
// AVX2, in 32-byte ones (wide 1; ma_jtt_dist's choice). All give the same matrix bit for bit.
void ma_jtt_dist_plain(DistMatrix *m, const SeqAlign *ma, int resample, const DistContext *c);
void ma_jtt_dist_batched(DistMatrix *m, const SeqAlign *ma, int resample, const DistContext *c, int wide);
// What the searches minimise: -log10 of the JTT likelihood of the n row pairs (pair[2q],
// pair[2q+1]) of rows (len columns) at x[q] PAM, into out[q], as the plain form (form -1) or the
// batched one (form = wide) computes it; the batched form takes the pairs four at a time. Each
// pair needs a compared column.
void ma_jtt_minus_log10_lk(const DistContext *c, const ResidueRows &rows, int len, const int *pair, const double *x,
                           int n, int form, double *out);

void ma_fill_matrix(DistMatrix *m, float value);
// Entries below 0 become fill, the diagonal 0.
void ma_complete_matrix(DistMatrix *m, float fill);
