// align/back_trans.cpp: protein-to-DNA alignment with frameshifts and the back-translation of a
// protein alignment onto coding sequences.
#include "align/back_trans.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "common/diag.h"

const AlnParams aln_param_nt2aa = {12, 2, 20, &ma_blosum62[0][0], 22};

namespace {

// Origin byte of a cell: bits 0-2 origin of H, bits 3-4 origin of E, bit 5 origin of F.
enum : uint8_t { H_START = 0, H_MATCH = 1, H_E = 2, H_F = 3, H_G1 = 4, H_G2 = 5 };
enum : uint8_t { E_OPEN = 0, E_EXT = 1, E_G1 = 2, E_G2 = 3 };

struct ScoreRow {
  std::vector<int> h, e, f, g1, g2;
  explicit ScoreRow(size_t n) : h(n, 0), e(n, 0), f(n, 0), g1(n, 0), g2(n, 0) {}
};

bool is_letter(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

char *dup_str(const char *s) {
  if (!s) return nullptr;
  size_t n = std::strlen(s) + 1;
  char *p = static_cast<char *>(std::malloc(n));
  std::memcpy(p, s, n);
  return p;
}

uint8_t codon_aa_at(const uint8_t *c) {
  return ma_codon_to_aa[(c[0] > 3 || c[1] > 3 || c[2] > 3) ? MA_CODON_N : 16 * c[0] + 4 * c[1] + c[2]];
}

// The path of an alignment that found nothing: the single start step.
int start_only(std::vector<AlnStep> *path) {
  path->push_back(AlnStep{0, 0, ALN_START});
  return 1;
}

// What one alignment needs before its recurrence: the origin table of (m + 1) x W cells, zeroed,
// and prof[a * W + j], the score of residue a against the codon ending at nucleotide j, so the
// inner loop reads one sequential array per row.
struct Nt2aaTables {
  size_t W = 0;
  uint8_t *orig = nullptr;  // malloc'd; null when there was no room
  std::vector<int> prof;
};

// Clears the path and sets up the tables; false, with the path left as the single start step,
// when there is nothing to align or the origin table does not fit in memory (with a message).
bool nt2aa_begin(const uint8_t *nt, int L, int m, const AlnParams *ap, const char *who,
                 std::vector<AlnStep> *path, Nt2aaTables *t) {
  path->clear();
  if (m <= 0 || L < 3) {
    start_only(path);
    return false;
  }
  t->W = static_cast<size_t>(L) + 1;
  const size_t cells = (static_cast<size_t>(m) + 1) * t->W;
  t->orig = static_cast<uint8_t *>(std::calloc(cells, 1));
  if (!t->orig) {
    qn_report_with('<', '>', who, "not enough memory to align %d residues with %d nucleotides\n", m, L);
    start_only(path);
    return false;
  }
  const int rs = ap->row_size;
  t->prof.assign(static_cast<size_t>(rs) * t->W, 0);
  for (int j = 3; j <= L; ++j) {
    int c = codon_aa_at(nt + j - 3);
    if (c >= rs) c = rs - 1;
    for (int a = 0; a < rs; ++a)
      t->prof[static_cast<size_t>(a) * t->W + static_cast<size_t>(j)] = ap->matrix[a * rs + c];
  }
  return true;
}

// Follows the origins back from an end cell, emitting the steps from the end backwards. It can
// stop where the origins it needs are not at hand and go on later: a batch too large to keep
// all its origins recomputes them block by block of rows, from the bottom up.
struct TraceBack {
  enum State { ST_H, ST_E, ST_F, ST_G1, ST_G2 };
  int i, j;
  std::vector<AlnStep> *path;
  State state = ST_H;
  bool moved = false;  // just arrived at (i, j): a cell whose H origin is start ends the path
  bool done = false;

  // Steps while the current row is lo or below it in the table; origin(i, j) gives the origin
  // byte of such a cell. Row 0 is the boundary, all start.
  template <class Origin>
  void run(int lo, Origin origin) {
    while (!done) {
      if (i == 0) {  // only reached by a step, onto the boundary row
        done = true;
        break;
      }
      if (i < lo) return;
      uint8_t ob = origin(i, j);
      if (moved) {
        moved = false;
        if ((ob & 7) == H_START) {
          done = true;
          break;
        }
      }
      if (state == ST_H) {
        switch (ob & 7) {
          case H_MATCH:
            path->push_back(AlnStep{j, i, ALN_MATCH});
            i -= 1, j -= 3;
            break;
          case H_E: state = ST_E; continue;
          case H_F: state = ST_F; continue;
          case H_G1: state = ST_G1; continue;
          case H_G2: state = ST_G2; continue;
          default: done = true; continue;
        }
      } else if (state == ST_E) {
        path->push_back(AlnStep{j, i, ALN_RESIDUE});
        int eo = ob >> 3 & 3;
        state = eo == E_OPEN ? ST_H : eo == E_EXT ? ST_E : eo == E_G1 ? ST_G1 : ST_G2;
        i -= 1;
      } else if (state == ST_F) {
        path->push_back(AlnStep{j, i, ALN_CODON});
        state = (ob >> 5 & 1) ? ST_F : ST_H;
        j -= 3;
      } else if (state == ST_G1) {
        path->push_back(AlnStep{j, i, ALN_SHIFT1});
        state = ST_H;
        j -= 1;
      } else {
        path->push_back(AlnStep{j, i, ALN_SHIFT2});
        state = ST_H;
        j -= 2;
      }
      moved = true;
    }
  }
};

// The whole path back from the end cell (bi, bj), left in *path in alignment order.
template <class Origin>
void trace_back(int bi, int bj, Origin origin, std::vector<AlnStep> *path) {
  TraceBack t{bi, bj, path};
  t.run(0, origin);
  std::reverse(path->begin(), path->end());
}

// The end of both recurrences: the path back from the best cell, or the start step alone when no
// cell scored above 0; the origin table is freed. Returns the number of steps.
int nt2aa_finish(int best, int bi, int bj, Nt2aaTables *t, std::vector<AlnStep> *path) {
  const uint8_t *orig = t->orig;
  const size_t W = t->W;
  if (best > 0)
    trace_back(bi, bj, [orig, W](int i, int j) { return orig[static_cast<size_t>(i) * W + static_cast<size_t>(j)]; }, path);
  std::free(t->orig);
  t->orig = nullptr;
  return best > 0 ? static_cast<int>(path->size()) : start_only(path);
}

}  // namespace

int aln_nt2aa(const uint8_t *nt, int L, const uint8_t *aa, int m, const AlnParams *ap,
              std::vector<AlnStep> *path) {
  Nt2aaTables tables;
  if (!nt2aa_begin(nt, L, m, ap, __func__, path, &tables)) return 1;
  const size_t W = tables.W;
  uint8_t *orig = tables.orig;
  const std::vector<int> &prof = tables.prof;
  const int rs = ap->row_size;
  const int o = ap->gap_open, ext = ap->gap_ext, fs = ap->frame_shift;
  // Two rows of H and E suffice: F lives in the current row only, and the frameshift scores of
  // the row above are its H shifted by one and two cells, minus the penalty.
  std::vector<int> hrow[2] = {std::vector<int>(W, 0), std::vector<int>(W, 0)};
  std::vector<int> erow[2] = {std::vector<int>(W, 0), std::vector<int>(W, 0)};
  int best = 0, bi = 0, bj = 0;
  for (int i = 1; i <= m; ++i) {
    const int *__restrict Hp = hrow[(i - 1) & 1].data();
    const int *__restrict Ep = erow[(i - 1) & 1].data();
    int *__restrict Hc = hrow[i & 1].data();
    int *__restrict Ec = erow[i & 1].data();
    int a = aa[i - 1] < rs ? aa[i - 1] : rs - 1;
    const int *__restrict pr = prof.data() + static_cast<size_t>(a) * W;
    uint8_t *__restrict org = orig + static_cast<size_t>(i) * W;
    // H and F of the three cells to the left, kept in registers: the cell-to-cell dependency
    // through H is the critical path of this loop. Columns 0..2 are boundary cells (all 0).
    int h1 = 0, h2 = 0, h3 = 0, f1 = 0, f2 = 0, f3 = 0;
    // The frameshift scores of the boundary row 0 are 0, not H - fs.
    const int above = i > 1 ? -1 : 0;
    // Each score is the plain maximum of its candidates; its origin is the first candidate, in
    // the order they are tried, that reaches it (a later one replaces only when strictly
    // greater). Written as selects, not branches: on real sequences the winners are random.
    for (int j = 3; j <= L; ++j) {
      int g1p = (Hp[j - 1] - fs) & above, g2p = (Hp[j - 2] - fs) & above;
      int e_open = Hp[j] - o, e_ext = Ep[j] - ext;
      int e0 = std::max(e_open, e_ext);
      int e = std::max(e0, std::max(g1p, g2p));
      int eo = e0 == e ? (e_ext >= e_open ? E_EXT : E_OPEN) : g1p == e ? E_G1 : E_G2;
      int f_open = h3 - o, f_ext = f3 - ext;
      int f = std::max(f_open, f_ext), fo = f_ext >= f_open;
      int d = Hp[j - 3] + pr[j];
      int h0 = std::max(d, 0);
      int g1 = h1 - fs, g2 = h2 - fs;
      int h = std::max(std::max(h0, e), std::max(f, std::max(g1, g2)));
      int ho = g1 == h ? H_G1 : H_G2;
      ho = f == h ? H_F : ho;
      ho = e == h ? H_E : ho;
      ho = h0 == h ? (d > 0 ? H_MATCH : H_START) : ho;
      Hc[j] = h, Ec[j] = e;
      org[j] = static_cast<uint8_t>(ho | eo << 3 | fo << 5);
      if (h > best) best = h, bi = i, bj = j;
      h3 = h2, h2 = h1, h1 = h;
      f3 = f2, f2 = f1, f1 = f;
    }
  }
  return nt2aa_finish(best, bi, bj, &tables, path);
}

// The recurrence cell by cell with all five scores kept, as a reference for aln_nt2aa.
int aln_nt2aa_plain(const uint8_t *nt, int L, const uint8_t *aa, int m, const AlnParams *ap,
              std::vector<AlnStep> *path) {
  Nt2aaTables tables;
  if (!nt2aa_begin(nt, L, m, ap, __func__, path, &tables)) return 1;
  const size_t W = tables.W;
  uint8_t *orig = tables.orig;
  const std::vector<int> &prof = tables.prof;
  const int rs = ap->row_size;
  const int o = ap->gap_open, ext = ap->gap_ext, fs = ap->frame_shift;
  ScoreRow rows[2] = {ScoreRow(W), ScoreRow(W)};
  int best = 0, bi = 0, bj = 0;
  for (int i = 1; i <= m; ++i) {
    const ScoreRow &p = rows[(i - 1) & 1];
    ScoreRow &c = rows[i & 1];
    int a = aa[i - 1] < rs ? aa[i - 1] : rs - 1;
    const int *pr = prof.data() + static_cast<size_t>(a) * W;
    uint8_t *org = orig + static_cast<size_t>(i) * W;
    const int *Hp = p.h.data(), *Ep = p.e.data(), *G1p = p.g1.data(), *G2p = p.g2.data();
    int *Hc = c.h.data(), *Ec = c.e.data(), *Fc = c.f.data(), *G1c = c.g1.data(), *G2c = c.g2.data();
    for (int j = 3; j <= L; ++j) {
      int e = Hp[j] - o, eo = E_OPEN;
      if (Ep[j] - ext >= e) e = Ep[j] - ext, eo = E_EXT;
      if (G1p[j] > e) e = G1p[j], eo = E_G1;
      if (G2p[j] > e) e = G2p[j], eo = E_G2;
      int f = Hc[j - 3] - o, fo = 0;
      if (Fc[j - 3] - ext >= f) f = Fc[j - 3] - ext, fo = 1;
      int g1 = Hc[j - 1] - fs, g2 = Hc[j - 2] - fs;
      int d = Hp[j - 3] + pr[j];
      int h = 0, ho = H_START;
      if (d > 0) h = d, ho = H_MATCH;
      if (e > h) h = e, ho = H_E;
      if (f > h) h = f, ho = H_F;
      if (g1 > h) h = g1, ho = H_G1;
      if (g2 > h) h = g2, ho = H_G2;
      Hc[j] = h, Ec[j] = e, Fc[j] = f, G1c[j] = g1, G2c[j] = g2;
      org[j] = static_cast<uint8_t>(ho | eo << 3 | fo << 5);
      if (h > best) best = h, bi = i, bj = j;
    }
  }
  return nt2aa_finish(best, bi, bj, &tables, path);
}

namespace {

// Several alignments at once, one per vector lane: the recurrence of aln_nt2aa is serial along
// a row, but independent pairs run side by side. Lanes with shorter sequences compute padding
// cells that no cell of their own table depends on, and only their own cells count for the
// end cell. Scores fit 16-bit lanes (16 pairs a vector) while 11 x the protein length and the
// DNA length stay below 32767; otherwise 32-bit lanes (8 pairs) serve.
constexpr int kMaxLanes = 16;
typedef int32_t Lanes32 __attribute__((vector_size(32)));
typedef int16_t Lanes16 __attribute__((vector_size(32)));
typedef uint8_t Bytes32 __attribute__((vector_size(32)));
typedef uint8_t Bytes16 __attribute__((vector_size(16)));
typedef uint8_t Bytes8 __attribute__((vector_size(8)));

struct LaneBatch {
  int M = 0, L = 0;                      // largest protein and DNA lengths of the batch
  const uint8_t *aa[kMaxLanes];          // protein codes, M entries (padded with X)
  const uint8_t *codon_aa[kMaxLanes];    // amino acid of the codon ending at j, L + 1 entries
  int m[kMaxLanes], len[kMaxLanes];
};

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define QN_LANE_TARGETS __attribute__((target_clones("avx2", "default")))
#else
#define QN_LANE_TARGETS
#endif

// Writes columns jb..jb+7 of eight lanes' profile rows, interleaved, to out (an 8 x 8 transpose).
inline __attribute__((always_inline)) void transpose8(const int32_t *const *src, size_t jb, Lanes32 *out) {
  Lanes32 r[8], t[8], u[8];
  for (int k = 0; k < 8; ++k) std::memcpy(&r[k], src[k] + jb, sizeof r[k]);
  for (int k = 0; k < 8; k += 2) {
    t[k] = __builtin_shufflevector(r[k], r[k + 1], 0, 8, 1, 9, 4, 12, 5, 13);
    t[k + 1] = __builtin_shufflevector(r[k], r[k + 1], 2, 10, 3, 11, 6, 14, 7, 15);
  }
  for (int k = 0; k < 8; k += 4) {
    u[k] = __builtin_shufflevector(t[k], t[k + 2], 0, 1, 8, 9, 4, 5, 12, 13);
    u[k + 1] = __builtin_shufflevector(t[k], t[k + 2], 2, 3, 10, 11, 6, 7, 14, 15);
    u[k + 2] = __builtin_shufflevector(t[k + 1], t[k + 3], 0, 1, 8, 9, 4, 5, 12, 13);
    u[k + 3] = __builtin_shufflevector(t[k + 1], t[k + 3], 2, 3, 10, 11, 6, 7, 14, 15);
  }
  for (int c = 0; c < 4; ++c) {
    out[c] = __builtin_shufflevector(u[c], u[c + 4], 0, 1, 2, 3, 8, 9, 10, 11);
    out[c + 4] = __builtin_shufflevector(u[c], u[c + 4], 4, 5, 6, 7, 12, 13, 14, 15);
  }
}

// prof holds Wp vectors of lanes, at any alignment.
inline __attribute__((always_inline)) void interleave(const int32_t *const *src, size_t Wp, int32_t *prof) {
  Lanes32 out[8];
  for (size_t jb = 0; jb < Wp; jb += 8) {
    transpose8(src, jb, out);
    std::memcpy(prof + jb * 8, out, sizeof out);
  }
}

inline __attribute__((always_inline)) void interleave(const int32_t *const *src, size_t Wp, int16_t *prof) {
  Lanes32 lo[8], hi[8];
  for (size_t jb = 0; jb < Wp; jb += 8) {
    transpose8(src, jb, lo);
    transpose8(src + 8, jb, hi);
    for (int c = 0; c < 8; ++c) {  // values are small: the low halves are the 16-bit values
      Lanes16 a = reinterpret_cast<Lanes16>(lo[c]), b = reinterpret_cast<Lanes16>(hi[c]);
      Lanes16 v = __builtin_shufflevector(a, b, 0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
      std::memcpy(prof + (jb + static_cast<size_t>(c)) * 16, &v, sizeof v);
    }
  }
}

inline __attribute__((always_inline)) void store_low_bytes(uint8_t *p, const Lanes32 &v) {
  Bytes32 b = reinterpret_cast<Bytes32>(v);
  Bytes8 o = __builtin_shufflevector(b, b, 0, 4, 8, 12, 16, 20, 24, 28);
  std::memcpy(p, &o, sizeof o);
}

inline __attribute__((always_inline)) void store_low_bytes(uint8_t *p, const Lanes16 &v) {
  Bytes32 b = reinterpret_cast<Bytes32>(v);
  Bytes16 o = __builtin_shufflevector(b, b, 0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
  std::memcpy(p, &o, sizeof o);
}

#define QN_INLINE inline __attribute__((always_inline))

// The recurrence of one batch, row by row. The rows of H and E are plain lane arrays, read and
// written with unaligned vector moves: a heap block of vector type need not be aligned for it.
template <class V, class Lane, int N>
struct LaneKernel {
  const LaneBatch &b;
  const int rs;
  const size_t W, WN, Wp;
  std::vector<Lane> hrow[2], erow[2];
  // Each lane's score of every residue against every codon, rows padded to whole blocks of 8;
  // prof, a row of the table, interleaves one of them per lane.
  std::vector<Lane> prof;
  std::vector<int32_t> lane_prof;
  const V zero = {}, one = zero + 1, o, ext, fs;
  V vm = zero, vL = zero, best = zero, bi = zero, bj = zero;

  QN_INLINE LaneKernel(const LaneBatch &batch, const AlnParams *ap)
      : b(batch), rs(ap->row_size), W(static_cast<size_t>(batch.L) + 1), WN(W * N), Wp((W + 7) / 8 * 8),
        hrow{std::vector<Lane>(WN, 0), std::vector<Lane>(WN, 0)},
        erow{std::vector<Lane>(WN, 0), std::vector<Lane>(WN, 0)}, prof(Wp * N),
        lane_prof(static_cast<size_t>(N) * static_cast<size_t>(rs) * Wp, 0),
        o(zero + static_cast<Lane>(ap->gap_open)), ext(zero + static_cast<Lane>(ap->gap_ext)),
        fs(zero + static_cast<Lane>(ap->frame_shift)) {
    for (int k = 0; k < N; ++k)
      for (int a = 0; a < rs; ++a) {
        int32_t *dst = lane_prof.data() + (static_cast<size_t>(k) * rs + static_cast<size_t>(a)) * Wp;
        const int *mrow = ap->matrix + a * rs;
        for (size_t j = 3; j < W; ++j) dst[j] = mrow[b.codon_aa[k][j] < rs ? b.codon_aa[k][j] : rs - 1];
      }
    for (int k = 0; k < N; ++k) vm[k] = static_cast<Lane>(b.m[k]), vL[k] = static_cast<Lane>(b.len[k]);
  }

  // Rows i0..i1 from row i0 - 1 held in hrow/erow[(i0 - 1) & 1], columns below cols only (a
  // cell depends on none to its right). The origins of row i go to org_of(i) (N bytes per
  // cell, lane-minor), then after_row(i) runs; the best cells so far are kept in best, bi, bj.
  template <class OrgOf, class AfterRow>
  QN_INLINE void rows(int i0, int i1, OrgOf org_of, AfterRow after_row, size_t cols) {
    // Locals, not members: the row stores go through char pointers, which could alias members
    // and would make the compiler reload and store them at every cell.
    const V zero = {}, one = zero + 1;
    const V c_eg1 = zero + static_cast<Lane>(E_G1), c_eg2 = zero + static_cast<Lane>(E_G2);
    const V c_hg1 = zero + static_cast<Lane>(H_G1), c_hg2 = zero + static_cast<Lane>(H_G2);
    const V c_hf = zero + static_cast<Lane>(H_F), c_he = zero + static_cast<Lane>(H_E);
    const V o = this->o, ext = this->ext, fs = this->fs, vm = this->vm, vL = this->vL;
    V best = this->best, bi = this->bi, bj = this->bj;
    const size_t W = std::min(cols, this->W), stride = this->Wp, Wp = std::min((W + 7) / 8 * 8, stride);
    const int rs = this->rs;
    int32_t *lane_prof = this->lane_prof.data();
    Lane *prof = this->prof.data();
    for (int i = i0; i <= i1; ++i) {
      const char *Hp = reinterpret_cast<const char *>(hrow[(i - 1) & 1].data());
      const char *Ep = reinterpret_cast<const char *>(erow[(i - 1) & 1].data());
      char *Hc = reinterpret_cast<char *>(hrow[i & 1].data()), *Ec = reinterpret_cast<char *>(erow[i & 1].data());
      const int32_t *src[kMaxLanes];
      for (int k = 0; k < N; ++k) {
        int a = b.aa[k][i - 1] < rs ? b.aa[k][i - 1] : rs - 1;
        src[k] = lane_prof + (static_cast<size_t>(k) * rs + static_cast<size_t>(a)) * stride;
      }
      interleave(src, Wp, prof);
      const char *pr_row = reinterpret_cast<const char *>(prof);
      const V above = i > 1 ? zero - 1 : zero, vi = zero + static_cast<Lane>(i), row_ok = vi <= vm;
      V vj = zero + 3;
      uint8_t *org = org_of(i);
      std::memset(org, 0, 3 * N);  // boundary columns 0..2
      V h1 = zero, h2 = zero, h3 = zero, f1 = zero, f2 = zero, f3 = zero;
      V hp1 = zero, hp2 = zero, hp3 = zero;  // row above at j-1, j-2, j-3: boundary zeros
      for (size_t j = 3; j < W; ++j) {
        V hp0, ep, pr;
        std::memcpy(&hp0, Hp + j * sizeof(V), sizeof hp0);
        std::memcpy(&ep, Ep + j * sizeof(V), sizeof ep);
        std::memcpy(&pr, pr_row + j * sizeof(V), sizeof pr);
        V g1p = (hp1 - fs) & above, g2p = (hp2 - fs) & above;
        V e_open = hp0 - o, e_ext = ep - ext;
        V e0 = e_open > e_ext ? e_open : e_ext;
        V gp = g1p > g2p ? g1p : g2p;
        V e = e0 > gp ? e0 : gp;
        V eo = e0 == e ? ((e_ext >= e_open) & one) : (g1p == e ? c_eg1 : c_eg2);
        V f_open = h3 - o, f_ext = f3 - ext;
        V f = f_open > f_ext ? f_open : f_ext, fo = (f_ext >= f_open) & one;
        V d = hp3 + pr;
        V h0 = d > zero ? d : zero;
        V g1 = h1 - fs, g2 = h2 - fs;
        V he = h0 > e ? h0 : e, g = g1 > g2 ? g1 : g2, fg = f > g ? f : g;
        V h = he > fg ? he : fg;
        V ho = g1 == h ? c_hg1 : c_hg2;
        ho = f == h ? c_hf : ho;
        ho = e == h ? c_he : ho;
        ho = h0 == h ? ((d > zero) & one) : ho;
        std::memcpy(Hc + j * sizeof(V), &h, sizeof h);
        std::memcpy(Ec + j * sizeof(V), &e, sizeof e);
        const V ob = ho | eo << 3 | fo << 5;
        store_low_bytes(org + j * N, ob);
        V take = row_ok & (vj <= vL) & (h > best);
        best = take ? h : best, bi = take ? vi : bi, bj = take ? vj : bj;
        vj += 1;
        h3 = h2, h2 = h1, h1 = h;
        f3 = f2, f2 = f1, f1 = f;
        hp3 = hp2, hp2 = hp1, hp1 = hp0;
      }
      after_row(i);
    }
    this->best = best, this->bi = bi, this->bj = bj;
  }
};

// Fills orig (N bytes per cell, lane-minor) and each lane's best score and end cell.
template <class V, class Lane, int N>
QN_INLINE void lanes_body(const LaneBatch &b, const AlnParams *ap, uint8_t *orig, int *best_out, int *bi_out,
                          int *bj_out) {
  LaneKernel<V, Lane, N> k(b, ap);
  const size_t WN = k.WN;
  k.rows(1, b.M, [orig, WN](int i) { return orig + static_cast<size_t>(i) * WN; }, [](int) {}, k.W);
  for (int s = 0; s < N; ++s) best_out[s] = k.best[s], bi_out[s] = k.bi[s], bj_out[s] = k.bj[s];
}

// The two passes over the rows of a batch whose origins are recomputed block by block, each its
// own function so that each loop gets the registers to itself. The first keeps the rows of H and
// E at every rows-th row (row 0 is all zero) and no origins; the second computes rows i0..i1
// again from the kept row above them, origins into blk.
template <class V, class Lane, int N>
QN_INLINE void keeping_pass(LaneKernel<V, Lane, N> &k, int rows, Lane *saved_h, Lane *saved_e, uint8_t *scratch) {
  const size_t WN = k.WN, K = static_cast<size_t>(rows);
  auto keep = [&](int i) {
    if (static_cast<size_t>(i) % K != 0) return;
    const size_t at = static_cast<size_t>(i) / K * WN;
    std::copy(k.hrow[i & 1].begin(), k.hrow[i & 1].end(), saved_h + at);
    std::copy(k.erow[i & 1].begin(), k.erow[i & 1].end(), saved_e + at);
  };
  k.rows(1, k.b.M, [scratch](int) { return scratch; }, keep, k.W);
}

template <class V, class Lane, int N>
QN_INLINE void block_pass(LaneKernel<V, Lane, N> &k, int i0, int i1, size_t cols, const Lane *saved_h,
                          const Lane *saved_e, uint8_t *blk) {
  const size_t WN = k.WN, n = cols * N;
  std::copy(saved_h, saved_h + n, k.hrow[(i0 - 1) & 1].begin());
  std::copy(saved_e, saved_e + n, k.erow[(i0 - 1) & 1].begin());
  k.rows(i0, i1, [blk, WN, i0](int i) { return blk + static_cast<size_t>(i - i0) * WN; }, [](int) {}, cols);
}

using Kernel16 = LaneKernel<Lanes16, int16_t, 16>;
using Kernel32 = LaneKernel<Lanes32, int32_t, 8>;
QN_LANE_TARGETS void keeping_pass16(Kernel16 &k, int rows, int16_t *h, int16_t *e, uint8_t *scratch) {
  keeping_pass(k, rows, h, e, scratch);
}
QN_LANE_TARGETS void keeping_pass32(Kernel32 &k, int rows, int32_t *h, int32_t *e, uint8_t *scratch) {
  keeping_pass(k, rows, h, e, scratch);
}
QN_LANE_TARGETS void block_pass16(Kernel16 &k, int i0, int i1, size_t cols, const int16_t *h, const int16_t *e,
                                  uint8_t *blk) {
  block_pass(k, i0, i1, cols, h, e, blk);
}
QN_LANE_TARGETS void block_pass32(Kernel32 &k, int i0, int i1, size_t cols, const int32_t *h, const int32_t *e,
                                  uint8_t *blk) {
  block_pass(k, i0, i1, cols, h, e, blk);
}
inline void keeping_pass_of(Kernel16 &k, int r, int16_t *h, int16_t *e, uint8_t *s) { keeping_pass16(k, r, h, e, s); }
inline void keeping_pass_of(Kernel32 &k, int r, int32_t *h, int32_t *e, uint8_t *s) { keeping_pass32(k, r, h, e, s); }
inline void block_pass_of(Kernel16 &k, int i0, int i1, size_t c, const int16_t *h, const int16_t *e, uint8_t *b) {
  block_pass16(k, i0, i1, c, h, e, b);
}
inline void block_pass_of(Kernel32 &k, int i0, int i1, size_t c, const int32_t *h, const int32_t *e, uint8_t *b) {
  block_pass32(k, i0, i1, c, h, e, b);
}

// The same alignments without the whole origin table: a first pass keeps only the rows of H and
// E at every rows-th row; then, from the bottom up, each block of rows is computed again from
// the row above it, its origins kept, and every lane's path followed through it: up to twice the
// work (about one and a half for paths near the diagonal), in memory of about 2 sqrt(rows) of
// the table's rows. Fills paths[0..used).
template <class V, class Lane, int N>
void lanes_blocks(const LaneBatch &b, const AlnParams *ap, int rows, int used, std::vector<AlnStep> *paths) {
  LaneKernel<V, Lane, N> k(b, ap);
  const size_t WN = k.WN, W = k.W, K = static_cast<size_t>(rows);
  const size_t saved = static_cast<size_t>(b.M) / K + 1;  // rows 0, K, 2K, ...
  std::vector<Lane> saved_h(saved * WN, 0), saved_e(saved * WN, 0);
  std::vector<uint8_t> block(K * WN);
  keeping_pass_of(k, rows, saved_h.data(), saved_e.data(), block.data());
  int best[kMaxLanes], last = 0;
  std::vector<TraceBack> trace;
  for (int s = 0; s < used; ++s) {
    best[s] = k.best[s];
    paths[s].clear();
    trace.push_back(TraceBack{k.bi[s], k.bj[s], &paths[s]});
    if (best[s] > 0) last = std::max(last, static_cast<int>(k.bi[s]));
  }
  for (int c = last > 0 ? (last - 1) / rows : -1; c >= 0; --c) {
    const int i0 = c * rows + 1, i1 = std::min(c * rows + rows, last);
    // Only the paths now in this block need its origins, and only left of where they are.
    int right = -1;
    for (int s = 0; s < used; ++s) {
      const TraceBack &t = trace[static_cast<size_t>(s)];
      if (best[s] > 0 && !t.done && t.i >= i0) right = std::max(right, t.j);
    }
    if (right < 0) continue;
    const size_t at = static_cast<size_t>(c) * WN;
    const uint8_t *blk = block.data();
    block_pass_of(k, i0, i1, static_cast<size_t>(right) + 1, saved_h.data() + at, saved_e.data() + at, block.data());
    for (int s = 0; s < used; ++s)
      if (best[s] > 0)
        trace[static_cast<size_t>(s)].run(i0, [blk, W, i0, s](int i, int j) {
          return blk[(static_cast<size_t>(i - i0) * W + static_cast<size_t>(j)) * N + static_cast<size_t>(s)];
        });
  }
  for (int s = 0; s < used; ++s) {
    if (best[s] > 0)
      std::reverse(paths[s].begin(), paths[s].end());
    else
      start_only(&paths[s]);
  }
}

QN_LANE_TARGETS void nt2aa_lanes32(const LaneBatch &b, const AlnParams *ap, uint8_t *orig, int *best, int *bi,
                                   int *bj) {
  lanes_body<Lanes32, int32_t, 8>(b, ap, orig, best, bi, bj);
}

QN_LANE_TARGETS void nt2aa_lanes16(const LaneBatch &b, const AlnParams *ap, uint8_t *orig, int *best, int *bi,
                                   int *bj) {
  lanes_body<Lanes16, int16_t, 16>(b, ap, orig, best, bi, bj);
}

void nt2aa_blocks32(const LaneBatch &b, const AlnParams *ap, int rows, int used, std::vector<AlnStep> *paths) {
  lanes_blocks<Lanes32, int32_t, 8>(b, ap, rows, used, paths);
}

void nt2aa_blocks16(const LaneBatch &b, const AlnParams *ap, int rows, int used, std::vector<AlnStep> *paths) {
  lanes_blocks<Lanes16, int16_t, 16>(b, ap, rows, used, paths);
}

// A batch keeps an origin table for every lane, so its memory grows with the lanes times the
// size of one pair's table: 16 pairs of 2 500 residues would take 300 MB where one takes 19 MB.
// A batch that would need more than this recomputes its origins block by block instead.
constexpr size_t kBatchBytes = size_t{64} << 20;

// Bytes a batch of N lanes of lane_bytes each needs besides its origins, for DNA of up to L
// nucleotides: the lanes' profiles and the rows of H and E.
size_t lane_bytes_besides(int N, size_t lane_bytes, int L, int row_size) {
  const size_t n = static_cast<size_t>(N), W = static_cast<size_t>(L) + 1, Wp = (W + 7) / 8 * 8;
  return n * static_cast<size_t>(row_size) * Wp * 4 + n * Wp * lane_bytes + 4 * n * W * lane_bytes;
}

// Rows per block when origins are recomputed: the saved rows of H and E and one block of
// origins then take about the same room, together the least.
int block_rows(size_t lane_bytes, int M) {
  int r = static_cast<int>(std::sqrt(2.0 * static_cast<double>(lane_bytes) * M));
  return std::max(1, std::min(r, M));
}

size_t blocks_bytes(int N, size_t lane_bytes, int M, int L, int rows) {
  const size_t WN = (static_cast<size_t>(L) + 1) * static_cast<size_t>(N);
  return (static_cast<size_t>(M) / static_cast<size_t>(rows) + 1) * 2 * WN * lane_bytes +
         static_cast<size_t>(rows) * WN;
}

// Protein and DNA of one row, coded.
struct CodonInput {
  std::vector<uint8_t> P, N;
  std::string letters;  // the DNA letters as written
};

void prepare_row(const char *row, const char *nt, CodonInput *in) {
  in->P.clear(), in->N.clear(), in->letters.clear();
  for (const char *s = row; *s; ++s)
    if (is_letter(static_cast<unsigned char>(*s))) in->P.push_back(ma_aa_table[static_cast<unsigned char>(*s)]);
  for (const char *s = nt; *s; ++s)
    if (is_letter(static_cast<unsigned char>(*s))) {
      in->letters += *s;
      in->N.push_back(ma_nt_table[static_cast<unsigned char>(*s)]);
    }
}

uint32_t finish_row(const char *row, const CodonInput &in, const std::vector<AlnStep> &path, std::string *codons) {
  const int m = static_cast<int>(in.P.size());
  const int i_first = path.front().i, i_last = path.back().i;
  uint32_t flags = 0;
  int identical = 0;
  std::string cs;
  cs.reserve(3 * static_cast<size_t>(m));
  for (int r = 1; r < i_first; ++r) cs += "XXX";
  if (i_first != 1) flags |= BT_LATE_START;
  for (const AlnStep &st : path) {
    switch (st.kind) {
      case ALN_MATCH:
        if (codon_aa_at(in.N.data() + st.j - 3) == in.P[static_cast<size_t>(st.i - 1)]) ++identical;
        cs.append(in.letters, static_cast<size_t>(st.j - 3), 3);
        break;
      case ALN_RESIDUE: cs += "XXX"; flags |= BT_NO_CODON; break;
      case ALN_CODON: flags |= BT_NO_RESIDUE; break;
      case ALN_SHIFT1:
      case ALN_SHIFT2: flags |= BT_FRAMESHIFT; break;
      case ALN_START: break;
    }
  }
  for (int r = i_last + 1; r <= m; ++r) cs += "XXX";
  if (i_last != m) flags |= BT_EARLY_END;
  int D = (i_first - 1) + static_cast<int>(path.size()) + (m - i_last);
  uint32_t identity = D == 0 ? 0 : static_cast<uint32_t>(100.0 * identical / D + 0.5);
  codons->clear();
  size_t pos = 0;
  for (const char *s = row; *s; ++s) {
    if (is_letter(static_cast<unsigned char>(*s))) {
      codons->append(cs, pos, 3);
      pos += 3;
    } else {
      codons->append(3, *s);
    }
  }
  return identity | flags;
}

}  // namespace

void aln_nt2aa_many(int n, const uint8_t *const *nt, const int *L, const uint8_t *const *aa, const int *m,
                    const AlnParams *ap, std::vector<AlnStep> *paths) {
  std::vector<int> order;
  for (int s = 0; s < n; ++s) {
    if (m[s] <= 0 || L[s] < 3)
      aln_nt2aa(nt[s], L[s], aa[s], m[s], ap, &paths[s]);
    else
      order.push_back(s);
  }
  // Similar sizes share a batch, so little padding is computed.
  std::sort(order.begin(), order.end(), [L, m](int x, int y) { return L[x] != L[y] ? L[x] > L[y] : m[x] > m[y]; });
  int top = 1;
  for (int k = 0; k < ap->row_size * ap->row_size; ++k) top = std::max(top, ap->matrix[k]);
  const int low = std::max(std::max(ap->gap_open, ap->gap_ext), ap->frame_shift) + 64;
  std::vector<uint8_t> pad_aa, pad_ca[kMaxLanes], own_aa[kMaxLanes];
  uint8_t *table = nullptr;
  size_t table_bytes = 0;
  for (size_t g = 0; g < order.size();) {
    size_t used = std::min(order.size() - g, static_cast<size_t>(kMaxLanes));
    int M = 0, Lmax = 0;
    for (size_t k = 0; k < used; ++k) M = std::max(M, m[order[g + k]]), Lmax = std::max(Lmax, L[order[g + k]]);
    bool narrow = used > 8 && static_cast<long>(M) * top < 32767 - low && Lmax < 32767 - low && M < 32767 - low;
    if (!narrow) {
      used = std::min(used, static_cast<size_t>(8));
      M = Lmax = 0;
      for (size_t k = 0; k < used; ++k) M = std::max(M, m[order[g + k]]), Lmax = std::max(Lmax, L[order[g + k]]);
    }
    const int N = narrow ? 16 : 8;
    const size_t lane = narrow ? 2 : 4;
    const size_t W = static_cast<size_t>(Lmax) + 1;
    const size_t cells = (static_cast<size_t>(M) + 1) * W;
    const size_t besides = lane_bytes_besides(N, lane, Lmax, ap->row_size);
    const int rows = block_rows(lane, M);
    // The whole table when it fits the budget; else blocks, unless even they take more than one
    // pair alone would (a pair of huge sequences), when the pairs go one at a time.
    const bool whole = cells < (1u << 31) && cells * N + besides <= kBatchBytes;
    const bool blocks = !whole && blocks_bytes(N, lane, M, Lmax, rows) + besides <= std::max(kBatchBytes, cells);
    uint8_t *orig = nullptr;
    if (used > 1 && whole) {
      // One table for all batches: a fresh one would be faulted in page by page every time.
      if (table_bytes < cells * N) {
        std::free(table);
        table = static_cast<uint8_t *>(std::malloc(cells * N));
        table_bytes = table ? cells * N : 0;
      }
      orig = table;
    }
    if (!orig && !(used > 1 && blocks)) {  // a single pair, or no room: one at a time
      for (size_t k = 0; k < used; ++k) {
        int s = order[g + k];
        aln_nt2aa(nt[s], L[s], aa[s], m[s], ap, &paths[s]);
      }
      g += used;
      continue;
    }
    LaneBatch b;
    b.M = M, b.L = Lmax;
    pad_aa.assign(static_cast<size_t>(M), MA_AA_X);
    for (int k = 0; k < N; ++k) {
      pad_ca[k].assign(W, MA_AA_X);
      b.aa[k] = pad_aa.data();
      b.codon_aa[k] = pad_ca[k].data();
      b.m[k] = 0, b.len[k] = 0;
      if (static_cast<size_t>(k) >= used) continue;
      int s = order[g + static_cast<size_t>(k)];
      own_aa[k].assign(static_cast<size_t>(M), MA_AA_X);
      std::copy(aa[s], aa[s] + m[s], own_aa[k].begin());
      b.aa[k] = own_aa[k].data();
      for (int j = 3; j <= L[s]; ++j) pad_ca[k][static_cast<size_t>(j)] = codon_aa_at(nt[s] + j - 3);
      b.m[k] = m[s], b.len[k] = L[s];
    }
    if (!orig) {
      std::vector<AlnStep> batch_paths[kMaxLanes];
      if (narrow)
        nt2aa_blocks16(b, ap, rows, static_cast<int>(used), batch_paths);
      else
        nt2aa_blocks32(b, ap, rows, static_cast<int>(used), batch_paths);
      for (size_t k = 0; k < used; ++k) paths[order[g + k]].swap(batch_paths[k]);
      g += used;
      continue;
    }
    // Row 0 is cleared here, the first three columns of the other rows by the kernel.
    std::memset(orig, 0, W * static_cast<size_t>(N));
    int best[kMaxLanes], bi[kMaxLanes], bj[kMaxLanes];
    if (narrow)
      nt2aa_lanes16(b, ap, orig, best, bi, bj);
    else
      nt2aa_lanes32(b, ap, orig, best, bi, bj);
    for (size_t k = 0; k < used; ++k) {
      std::vector<AlnStep> *path = &paths[order[g + k]];
      path->clear();
      if (best[k] <= 0) {
        start_only(path);
        continue;
      }
      const size_t lanes = static_cast<size_t>(N);
      trace_back(bi[k], bj[k],
                 [orig, W, k, lanes](int i, int j) {
                   return orig[(static_cast<size_t>(i) * W + static_cast<size_t>(j)) * lanes + k];
                 },
                 path);
    }
    g += used;
  }
  std::free(table);
}

uint32_t ma_codon_row(const char *row, const char *nt, std::string *codons) {
  CodonInput in;
  prepare_row(row, nt, &in);
  std::vector<AlnStep> path;
  aln_nt2aa(in.N.data(), static_cast<int>(in.N.size()), in.P.data(), static_cast<int>(in.P.size()),
            &aln_param_nt2aa, &path);
  return finish_row(row, in, path, codons);
}

StrStrMap *ma_read_nt_seqs(std::FILE *fp) {
  StrStrMap *h = new StrStrMap;
  SeqBuffer buf;
  std::vector<char> name(MA_MAX_NAME + 1);
  while (ma_read_fasta_record(fp, &buf, name.data(), nullptr) >= 0) {
    char **old = h->get(name.data());
    if (old) {
      std::free(*old);
      *old = dup_str(buf.s);
    } else {
      h->put(name.data(), dup_str(buf.s));
    }
  }
  std::free(buf.s);
  return h;
}

void ma_free_nt_seqs(StrStrMap *h) { str_map_free(h); }

SeqAlign *ma_back_trans_core(const SeqAlign *aa, const StrStrMap *nt, float threshold) {
  SeqAlign *r = ma_new();
  r->is_nucl = 1;
  int alen = aa->len > 0 ? aa->len : 0;
  r->len = 3 * alen;
  r->max = aa->n;
  size_t sz = static_cast<size_t>(aa->n > 0 ? aa->n : 1);
  r->name = static_cast<char **>(std::calloc(sz, sizeof(char *)));
  r->seq = static_cast<uint8_t **>(std::calloc(sz, sizeof(uint8_t *)));
  r->gene = static_cast<char **>(std::calloc(sz, sizeof(char *)));
  r->comment = static_cast<char **>(std::calloc(sz, sizeof(char *)));
  // First every row and its DNA, then all alignments together, then the rows in order with
  // their messages, so the messages come in the order of the sequences.
  const size_t n = static_cast<size_t>(aa->n > 0 ? aa->n : 0);
  std::vector<std::string> rows(n);
  std::vector<CodonInput> inputs(n);
  std::vector<int> found;
  for (int s = 0; s < aa->n; ++s) {
    char *const *text = nt->get(aa->name[s]);
    if (!text) continue;
    std::string &row = rows[static_cast<size_t>(s)];
    for (int j = 0; j < alen; ++j) {
      uint8_t c = aa->seq[s][j];
      row += c < 23 ? ma_aa_letters[c] : 'X';
    }
    prepare_row(row.c_str(), *text, &inputs[static_cast<size_t>(s)]);
    found.push_back(s);
  }
  std::vector<const uint8_t *> nts, aas;
  std::vector<int> Ls, ms;
  for (int s : found) {
    const CodonInput &in = inputs[static_cast<size_t>(s)];
    nts.push_back(in.N.data()), Ls.push_back(static_cast<int>(in.N.size()));
    aas.push_back(in.P.data()), ms.push_back(static_cast<int>(in.P.size()));
  }
  std::vector<std::vector<AlnStep>> paths(found.size());
  aln_nt2aa_many(static_cast<int>(found.size()), nts.data(), Ls.data(), aas.data(), ms.data(), &aln_param_nt2aa,
                 paths.data());
  std::string codons;
  size_t next = 0;
  for (int s = 0; s < aa->n; ++s) {
    if (next == found.size() || found[next] != s) {
      qn_report_with('<', '>', __func__, "fail to find sequence %s\n", aa->name[s]);
      continue;
    }
    const std::vector<AlnStep> &path = paths[next++];
    uint32_t rep = finish_row(rows[static_cast<size_t>(s)].c_str(), inputs[static_cast<size_t>(s)], path, &codons);
    int identity = static_cast<int>(rep & 0xff);
    // The threshold stays single precision, so 0.9 accepts 90% (0.9 > 0.89999998).
    if (!(static_cast<long double>(identity) / 100.0L > static_cast<long double>(threshold))) {
      qn_report_with('<', '>', __func__, "poor nt2aa alignment for %s (%d%% < %d%%)\n", aa->name[s], identity,
                     static_cast<int>(threshold * 100 + 0.5f));
      continue;
    }
    if (rep & 0xff00)
      qn_report_with('<', '>', __func__, "flaw code %x for sequence %s\n", rep & 0xff00, aa->name[s]);
    int k = r->n++;
    r->name[k] = dup_str(aa->name[s]);
    if (aa->gene) r->gene[k] = dup_str(aa->gene[s]);
    if (aa->comment) r->comment[k] = dup_str(aa->comment[s]);
    uint8_t *q = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(r->len) + 1));
    for (int j = 0; j < r->len; ++j) q[j] = ma_nt_table[static_cast<unsigned char>(codons[static_cast<size_t>(j)])];
    q[r->len] = 0;
    r->seq[k] = q;
  }
  return r;
}

SeqAlign *ma_back_trans(const SeqAlign *aa, std::FILE *nt, float threshold) {
  StrStrMap *h = ma_read_nt_seqs(nt);
  SeqAlign *r = ma_back_trans_core(aa, h, threshold);
  ma_free_nt_seqs(h);
  return r;
}
