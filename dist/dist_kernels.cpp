// dist/dist_kernels.cpp: the pair-count loop of the mismatch distances and the row scan of NJ,
// written with the compiler's vector types so that both vectorise at every optimisation level.
#include "dist/dist_kernels.h"

#include <cstring>
#include <limits>

// The binary runs on any x86-64; where the compiler supports it the loops are also built for AVX2
// and chosen at load time. The clones stay inside this file (gcc and clang disagree on clones
// declared across files), behind the plain exported functions.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(QN_NO_CLONES)
#define QN_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define QN_CLONES
#endif

namespace {
typedef uint8_t u8x32 __attribute__((vector_size(32)));
typedef float f32x8 __attribute__((vector_size(32)));
typedef int32_t i32x8 __attribute__((vector_size(32)));

QN_CLONES void count_pair(const uint8_t *a, const uint8_t *b, size_t stride, int *compared, int *differ) {
  int total_l = 0, total_d = 0;
  size_t c = 0;
  while (c < stride) {
    // Byte lanes count at most 255 blocks before they are added up.
    size_t end = stride - c > 255 * 32 ? c + 255 * 32 : stride;
    u8x32 acc_l = {}, acc_d = {};
    for (; c < end; c += 32) {
      u8x32 x, y;
      std::memcpy(&x, a + c, 32);
      std::memcpy(&y, b + c, 32);
      u8x32 hi = (x | y) & static_cast<uint8_t>(0x80);
      u8x32 ok = reinterpret_cast<u8x32>(hi == 0);  // 0xff where both are compared
      u8x32 ne = reinterpret_cast<u8x32>(x != y);
      acc_l -= ok;  // subtracting 0xff adds one
      acc_d -= ok & ne;
    }
    for (int k = 0; k < 32; ++k) total_l += acc_l[k], total_d += acc_d[k];
  }
  *compared = total_l;
  *differ = total_d;
}

QN_CLONES int row_min(const float *d, const float *s, float si, int n, float *best) {
  const float inf = std::numeric_limits<float>::infinity();
  f32x8 m = {inf, inf, inf, inf, inf, inf, inf, inf};
  int j = 0;
  for (; j + 8 <= n; j += 8) {
    f32x8 x, y;
    std::memcpy(&x, d + j, sizeof x);
    std::memcpy(&y, s + j, sizeof y);
    f32x8 q = (x - si) - y;  // the same two roundings as the plain scan
    // A NaN compares false and keeps the old lane, as the plain scan never picks one.
    i32x8 lt = reinterpret_cast<i32x8>(q < m);
    m = reinterpret_cast<f32x8>((reinterpret_cast<i32x8>(q) & lt) | (reinterpret_cast<i32x8>(m) & ~lt));
  }
  float mm = inf;
  for (int k = 0; k < 8; ++k)
    if (m[k] < mm) mm = m[k];
  for (int k = j; k < n; ++k) {
    float q = (d[k] - si) - s[k];
    if (q < mm) mm = q;
  }
  if (!(mm < *best)) return -1;
  for (int k = 0; k < n; ++k)
    if ((d[k] - si) - s[k] == mm) {
      *best = mm;
      return k;
    }
  return -1;  // not reached: mm came from one of the entries
}

}  // namespace

void ma_count_pair(const uint8_t *a, const uint8_t *b, size_t stride, int *compared, int *differ) {
  count_pair(a, b, stride, compared, differ);
}

int tr_nj_row_min(const float *d, const float *s, float si, int n, float *best) { return row_min(d, s, si, n, best); }
