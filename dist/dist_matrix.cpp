// dist/dist_matrix.cpp: matrix records, distance contexts, column lists, the mismatch distance
// with Kimura's correction, and the dispatch by distance type.
#include "dist/dist_matrix.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "align/seq_align.h"
#include "common/qrand.h"
#include "common/xalloc.h"
#include "dist/dist_internal.h"
#include "dist/dist_kernels.h"

namespace {

// Turns an alignment into a symmetric matrix of pairwise distances. ma_cal_dist picks the method
// from the context's type; the mismatch path lists the columns, copies them into padded rows,
// counts differences pair by pair and may apply Kimura's correction. Throughout, -1 marks a pair
// that has no value yet, until ma_complete_matrix replaces it. Resampling draws from a
// process-wide generator, so the order of calls decides which columns a replicate sees.
const char *const kTypeNames[] = {nullptr, "mm", "kimura", "jtt", "dn", "ds", "dm", "ntmm"};

// Kimura's corrected distance x 100 for mismatch proportions 0.750 + k/1000, k = 0 ... 180: past
// 0.75 the closed form -ln(1 - p - 0.2 p^2) runs into its pole, so the published table takes over.
const int kKimuraTable[181] = {
    195, 196, 197, 198, 199, 200, 200, 201, 202, 203, 204, 205, 206, 207, 208, 209, 209, 210, 211, 212,
    213, 214, 215, 216, 217, 218, 219, 220, 221, 222, 223, 224, 226, 227, 228, 229, 230, 231, 232, 233,
    234, 236, 237, 238, 239, 240, 241, 243, 244, 245, 246, 248, 249, 250, 252, 253, 254, 255, 257, 258,
    260, 261, 262, 264, 265, 267, 268, 270, 271, 273, 274, 276, 277, 279, 281, 282, 284, 285, 287, 289,
    291, 292, 294, 296, 298, 299, 301, 303, 305, 307, 309, 311, 313, 315, 317, 319, 321, 323, 325, 328,
    330, 332, 335, 337, 339, 342, 344, 347, 349, 352, 354, 357, 360, 362, 365, 368, 371, 374, 377, 380,
    383, 386, 389, 393, 396, 399, 403, 407, 410, 414, 418, 422, 426, 430, 434, 438, 442, 447, 451, 456,
    461, 466, 471, 476, 482, 487, 493, 498, 504, 511, 517, 524, 531, 538, 545, 553, 560, 569, 577, 586,
    595, 605, 615, 626, 637, 649, 661, 675, 688, 703, 719, 736, 754, 775, 796, 819, 845, 874, 907, 945,
    988};

}  // namespace

double ma_kimura_correct(double p) {
  if (p < 0.75) return 0.0 - std::log(1.0 - p - 0.2 * p * p);  // 0 - x: identical sequences give +0, not -0
  // Adding 0.5 before the cast rounds to the nearest thousandth: p = 0.8 gives index 50 and 246 /
  // 100 = 2.46, while p = 0.93 gives index 180, the last entry.
  if (p <= 0.93) return kKimuraTable[static_cast<int>(p * 1000.0 - 750.0 + 0.5)] / 100.0;
  return 10.0;
}

int ma_dist_type_from_name(const char *name) {
  if (!name) return 0;
  // Starts at 1 because entry 0 of the table is null, which strcmp must not be given.
  for (int t = MA_DIST_MM; t <= MA_DIST_NTMM; ++t)
    if (std::strcmp(name, kTypeNames[t]) == 0) return t;
  return 0;
}

const char *ma_dist_type_name(int type) { return type >= MA_DIST_MM && type <= MA_DIST_NTMM ? kTypeNames[type] : nullptr; }

DistMatrix *ma_alloc_dist(int n, const char *const *names) {
  DistMatrix *m = static_cast<DistMatrix *>(qn_xcalloc(1, sizeof(DistMatrix)));
  // A negative n becomes 0, so the size product below cannot turn into a huge unsigned number.
  m->n = n > 0 ? n : 0;
  m->name = names;
  size_t nn = static_cast<size_t>(m->n) * static_cast<size_t>(m->n);
  m->dist = static_cast<float *>(qn_xmalloc(sizeof(float) * nn));
  return m;
}

DistMatrix *ma_new_dist(const SeqAlign *ma) { return ma_alloc_dist(ma->n, ma->name); }

void ma_free_dist(DistMatrix *m) {
  if (!m) return;
  std::free(m->dist);
  std::free(m);
}

void ma_column_index(int len, int resample, int *out) {
  for (int i = 0; i < len; ++i) {
    // Without resampling no random number is drawn, so the generator's state is left untouched.
    if (!resample) {
      out[i] = i;
      continue;
    }
    int k = static_cast<int>(static_cast<double>(qn_rand()) / QN_RAND_MAX * len);
    out[i] = k < 0 ? 0 : k >= len ? len - 1 : k;  // r = QN_RAND_MAX would give len
  }
}

void ma_fill_matrix(DistMatrix *m, float value) {
  size_t nn = static_cast<size_t>(m->n) * static_cast<size_t>(m->n);
  for (size_t k = 0; k < nn; ++k) m->dist[k] = value;
}

void ma_complete_matrix(DistMatrix *m, float fill) {
  int n = m->n;
  for (int i = 0; i < n; ++i) {
    float *row = m->dist + static_cast<size_t>(i) * n;
    for (int j = 0; j < n; ++j)
      if (row[j] < 0) row[j] = fill;
    // Set after the scan, since a diagonal still at -1 has just received the fill value.
    row[i] = 0;
  }
}

ResidueRows ma_residue_rows(const SeqAlign *ma, const int *index, int len, int max_code) {
  ResidueRows r;
  // Rounds len up to a whole number of 32-byte blocks: 33 columns take 64 bytes.
  r.stride = (static_cast<size_t>(len) + MA_ROW_ALIGN - 1) / MA_ROW_ALIGN * MA_ROW_ALIGN;
  // An empty column list still gets one block of padding, so each pair then counts 0 compared
  // columns.
  if (r.stride == 0) r.stride = MA_ROW_ALIGN;
  r.bytes.assign(r.stride * static_cast<size_t>(ma->n), MA_NOT_COMPARED);
  for (int i = 0; i < ma->n; ++i) {
    const uint8_t *s = ma->seq[i];
    uint8_t *o = r.bytes.data() + r.stride * static_cast<size_t>(i);
    for (int c = 0; c < len; ++c) {
      uint8_t k = s[index[c]];
      o[c] = k <= max_code ? k : MA_NOT_COMPARED;
    }
  }
  return r;
}

void ma_mismatch_dist(DistMatrix *m, const SeqAlign *ma, int resample, int kimura, const int *index) {
  if (ma->source) ma = ma->source;  // a codon alignment is compared on its nucleotides
  int len = ma->len > 0 ? ma->len : 0;
  int max_code = ma->is_nucl ? 3 : 19;
  if (ma->is_nucl) kimura = 0;
  // Pairs that are skipped below keep this -1; jtt_prepare's callers rely on it to pass over pairs
  // without a start value.
  ma_fill_matrix(m, -1.0f);
  bool complete = !index;  // a caller passing its columns finishes the matrix itself
  std::vector<int> own;
  if (!index) {
    own.resize(static_cast<size_t>(len));
    ma_column_index(len, resample, own.data());
    index = own.data();
  }
  ResidueRows rows = ma_residue_rows(ma, index, len, max_code);
  // The smaller of the two sizes keeps both the row reads and the matrix writes in range.
  int n = m->n < ma->n ? m->n : ma->n;
  double largest = -1;
  for (int i = 1; i < n; ++i) {
    const uint8_t *a = rows.row(i);
    for (int j = 0; j < i; ++j) {
      int l, d;
      ma_count_pair(a, rows.row(j), rows.stride, &l, &d);
      // Nothing to compare: the pair stays at -1, and the division by l is avoided.
      if (l == 0) continue;
      double p = static_cast<double>(d) / l;
      double v = kimura ? ma_kimura_correct(p) : p;
      float f = static_cast<float>(v);
      // Both triangles are written at once, with m->n as the row width even when fewer sequences
      // are compared.
      m->dist[static_cast<size_t>(i) * m->n + j] = m->dist[static_cast<size_t>(j) * m->n + i] = f;
      if (f > largest) largest = f;
    }
  }
  // If no pair was comparable, largest is still -1 and the fill becomes -2.
  if (complete) ma_complete_matrix(m, static_cast<float>(2 * largest));
}

void ma_cal_dist(DistMatrix *m, const SeqAlign *ma, int resample, const DistContext *c) {
  switch (c->type) {
    case MA_DIST_MM:
    case MA_DIST_KIMURA:
    case MA_DIST_NTMM:
      // For MA_DIST_NTMM the switch to nucleotides happens inside the call, through the
      // alignment's source.
      ma_mismatch_dist(m, ma, resample, c->kimura, nullptr);
      break;
    case MA_DIST_DN:
    case MA_DIST_DS:
    case MA_DIST_DM:
      ma_ng86_dist(m, ma, resample, c->type, nullptr);
      break;
    default:
      // This path needs the eigen terms, which ma_new_dist_context builds only for MA_DIST_JTT.
      ma_jtt_dist(m, ma, resample, c);
  }
}
