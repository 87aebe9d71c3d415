// dist/dist_kernels.h: the inner loops of the distance and NJ code, shared by their files and the
// tests that hold them against the plain loops.
#pragma once
#include <cstddef>
#include <cstdint>

// Residue rows are padded to a multiple of this many bytes with MA_NOT_COMPARED, so the pair
// loop needs no tail.
constexpr size_t MA_ROW_ALIGN = 32;
constexpr uint8_t MA_NOT_COMPARED = 0xff;  // any code with the high bit set is left out

// Over stride bytes (a multiple of MA_ROW_ALIGN): *compared = columns where neither byte has the
// high bit set, *differ = those of them where the bytes differ.
void ma_count_pair(const uint8_t *a, const uint8_t *b, size_t stride, int *compared, int *differ);

// Scan of one NJ row: the first j in 0 ... n-1 with (d[j] - si) - s[j] strictly below *best
// among the smallest values, or -1 when none is below *best (which then stays). Entries of
// joined-away clusters hold +infinity in d.
int tr_nj_row_min(const float *d, const float *s, float si, int n, float *best);
