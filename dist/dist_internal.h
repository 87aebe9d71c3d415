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

void ma_fill_matrix(DistMatrix *m, float value);
// Entries below 0 become fill, the diagonal 0.
void ma_complete_matrix(DistMatrix *m, float fill);
