// dist/ng86.cpp: Nei-Gojobori (1986) tables of synonymous sites and differences over the
// standard genetic code, and the synonymous and non-synonymous proportions of a codon alignment.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "align/seq_align.h"
#include "common/diag.h"
#include "dist/dist_internal.h"
#include "dist/dist_matrix.h"

namespace {

NG86Tables g_tables;
bool g_built = false;

bool is_stop(int codon) { return ma_codon_to_aa[codon] == MA_AA_STOP; }
int base_at(int codon, int pos) { return codon >> (2 * (2 - pos)) & 3; }
int with_base(int codon, int pos, int b) {
  int shift = 2 * (2 - pos);
  return (codon & ~(3 << shift)) | (b << shift);
}

// Synonymous sites: per position, the share of the single changes not giving a stop that keep the
// amino acid; rounded to 5 decimals as published tables are.
float syn_sites(int x) {
  if (is_stop(x)) return 0;
  double s = 0;
  for (int pos = 0; pos < 3; ++pos) {
    int syn = 0, sense = 0;
    for (int b = 0; b < 4; ++b) {
      if (b == base_at(x, pos)) continue;
      int y = with_base(x, pos, b);
      if (is_stop(y)) continue;
      ++sense;
      if (ma_codon_to_aa[y] == ma_codon_to_aa[x]) ++syn;
    }
    if (sense > 0) s += static_cast<double>(syn) / sense;
  }
  return static_cast<float>(std::floor(s * 1e5 + 0.5) / 1e5);
}

// Differences of x -> y averaged over every order of changing the differing positions, leaving
// out orders that pass through a stop codon. Returns false when every order does.
bool path_differences(int x, int y, float *sd, float *nd) {
  int pos[3], k = 0;
  for (int p = 0; p < 3; ++p)
    if (base_at(x, p) != base_at(y, p)) pos[k++] = p;
  int order[3] = {0, 1, 2};
  int paths = 0;
  double syn = 0, non = 0;
  do {
    int cur = x, s = 0, ns = 0;
    bool ok = true;
    for (int step = 0; step < k && ok; ++step) {
      int p = pos[order[step]];
      int next = with_base(cur, p, base_at(y, p));
      if (step < k - 1 && is_stop(next)) ok = false;
      if (ma_codon_to_aa[next] == ma_codon_to_aa[cur])
        ++s;
      else
        ++ns;
      cur = next;
    }
    if (ok) ++paths, syn += s, non += ns;
  } while (std::next_permutation(order, order + k));
  if (paths == 0) return false;
  *sd = static_cast<float>(syn / paths);
  *nd = static_cast<float>(non / paths);
  return true;
}

}  // namespace

void ma_ng86_init() {
  if (g_built) return;
  std::memset(&g_tables, 0, sizeof g_tables);
  bool fault = false;
  for (int x = 0; x < 64; ++x) {
    g_tables.syn_sites[x] = syn_sites(x);
    if (is_stop(x)) continue;
    for (int y = 0; y < 64; ++y) {
      if (y == x || is_stop(y)) continue;
      if (!path_differences(x, y, &g_tables.sd[x * 64 + y], &g_tables.nd[x * 64 + y])) fault = true;
    }
  }
  if (fault) qn_print("WARNING: Unknown error occurs to d_n/d_s initialization!\n");
  g_built = true;
}

void ma_ng86_free() { g_built = false; }

const NG86Tables *ma_ng86_tables() { return g_built ? &g_tables : nullptr; }

void ma_ng86_dist(DistMatrix *m, const SeqAlign *ma, int resample, int type, DistMatrix *m2) {
  ma_ng86_init();
  const NG86Tables &t = g_tables;
  if (type != MA_DIST_DM) m2 = nullptr;
  ma_fill_matrix(m, -1.0f);
  if (m2) ma_fill_matrix(m2, -1.0f);
  int len = ma->len > 0 ? ma->len : 0;
  std::vector<int> index(static_cast<size_t>(len));
  ma_column_index(len, resample, index.data());
  // Only sense codons take part: N-containing and gap codons (64, 65) and stops are left out.
  ResidueRows rows = ma_residue_rows(ma, index.data(), len, 63);
  for (uint8_t &b : rows.bytes)
    if (b < 64 && ma_codon_to_aa[b] == MA_AA_STOP) b = MA_NOT_COMPARED;
  int n = m->n < ma->n ? m->n : ma->n;
  float largest_s = -1, largest_n = -1;
  for (int i = 1; i < n; ++i) {
    const uint8_t *a = rows.row(i);
    for (int j = 0; j < i; ++j) {
      const uint8_t *b = rows.row(j);
      int l = 0;
      double s_sum = 0, sd_sum = 0, nd_sum = 0;
      for (int c = 0; c < len; ++c) {
        int x = a[c], y = b[c];
        if (x == MA_NOT_COMPARED || y == MA_NOT_COMPARED) continue;
        ++l;
        s_sum += static_cast<double>(t.syn_sites[x]) + t.syn_sites[y];
        if (x != y) sd_sum += t.sd[x * 64 + y], nd_sum += t.nd[x * 64 + y];
      }
      if (l == 0 || !(s_sum > 0) || !(6.0 * l - s_sum > 0)) continue;
      float S = static_cast<float>(s_sum / 2), N = static_cast<float>(3.0 * l - S);
      float ps = static_cast<float>(sd_sum / S), pn = static_cast<float>(nd_sum / N);
      size_t ij = static_cast<size_t>(i) * m->n + j, ji = static_cast<size_t>(j) * m->n + i;
      if (type == MA_DIST_DN) {
        m->dist[ij] = m->dist[ji] = pn;
      } else {
        m->dist[ij] = m->dist[ji] = ps;
        if (m2) m2->dist[ij] = m2->dist[ji] = pn;
      }
      if (ps > largest_s) largest_s = ps;
      if (pn > largest_n) largest_n = pn;
    }
  }
  ma_complete_matrix(m, 2 * (type == MA_DIST_DN ? largest_n : largest_s));
  if (m2) ma_complete_matrix(m2, 2 * largest_n);
}
