// align/back_trans.cpp: protein-to-DNA alignment with frameshifts and the back-translation of a
// protein alignment onto coding sequences.
#include "align/back_trans.h"

#include <algorithm>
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

}  // namespace

int aln_nt2aa(const uint8_t *nt, int L, const uint8_t *aa, int m, const AlnParams *ap,
              std::vector<AlnStep> *path) {
  path->clear();
  auto start_only = [path]() {
    path->push_back(AlnStep{0, 0, ALN_START});
    return 1;
  };
  if (m <= 0 || L < 3) return start_only();
  const size_t W = static_cast<size_t>(L) + 1;
  const size_t cells = (static_cast<size_t>(m) + 1) * W;
  uint8_t *orig = static_cast<uint8_t *>(std::calloc(cells, 1));
  if (!orig) {
    qn_report_with('<', '>', __func__, "not enough memory to align %d residues with %d nucleotides\n", m, L);
    return start_only();
  }
  const int rs = ap->row_size;
  // prof[a * W + j]: score of residue a against the codon ending at nucleotide j, so the inner
  // loop reads one sequential array per row.
  std::vector<int> prof(static_cast<size_t>(rs) * W, 0);
  for (int j = 3; j <= L; ++j) {
    uint8_t c1 = nt[j - 3], c2 = nt[j - 2], c3 = nt[j - 1];
    int codon = (c1 > 3 || c2 > 3 || c3 > 3) ? MA_CODON_N : 16 * c1 + 4 * c2 + c3;
    int c = ma_codon_to_aa[codon];
    if (c >= rs) c = rs - 1;
    for (int a = 0; a < rs; ++a) prof[static_cast<size_t>(a) * W + static_cast<size_t>(j)] = ap->matrix[a * rs + c];
  }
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
  if (best <= 0) {
    std::free(orig);
    return start_only();
  }
  enum { ST_H, ST_E, ST_F, ST_G1, ST_G2 } state = ST_H;
  int i = bi, j = bj;
  for (;;) {
    uint8_t ob = orig[static_cast<size_t>(i) * W + static_cast<size_t>(j)];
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
        default: break;
      }
      if ((ob & 7) == H_START) break;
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
    if ((i == 0 && j == 0) || (orig[static_cast<size_t>(i) * W + static_cast<size_t>(j)] & 7) == H_START) break;
  }
  std::free(orig);
  std::vector<AlnStep> &v = *path;
  for (size_t a = 0, b = v.size() - 1; a < b; ++a, --b) std::swap(v[a], v[b]);
  return static_cast<int>(v.size());
}

// The recurrence cell by cell with all five scores kept, as a reference for aln_nt2aa.
int aln_nt2aa_plain(const uint8_t *nt, int L, const uint8_t *aa, int m, const AlnParams *ap,
              std::vector<AlnStep> *path) {
  path->clear();
  auto start_only = [path]() {
    path->push_back(AlnStep{0, 0, ALN_START});
    return 1;
  };
  if (m <= 0 || L < 3) return start_only();
  const size_t W = static_cast<size_t>(L) + 1;
  const size_t cells = (static_cast<size_t>(m) + 1) * W;
  uint8_t *orig = static_cast<uint8_t *>(std::calloc(cells, 1));
  if (!orig) {
    qn_report_with('<', '>', __func__, "not enough memory to align %d residues with %d nucleotides\n", m, L);
    return start_only();
  }
  const int rs = ap->row_size;
  // prof[a * W + j]: score of residue a against the codon ending at nucleotide j, so the inner
  // loop reads one sequential array per row.
  std::vector<int> prof(static_cast<size_t>(rs) * W, 0);
  for (int j = 3; j <= L; ++j) {
    uint8_t c1 = nt[j - 3], c2 = nt[j - 2], c3 = nt[j - 1];
    int codon = (c1 > 3 || c2 > 3 || c3 > 3) ? MA_CODON_N : 16 * c1 + 4 * c2 + c3;
    int c = ma_codon_to_aa[codon];
    if (c >= rs) c = rs - 1;
    for (int a = 0; a < rs; ++a) prof[static_cast<size_t>(a) * W + static_cast<size_t>(j)] = ap->matrix[a * rs + c];
  }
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
  if (best <= 0) {
    std::free(orig);
    return start_only();
  }
  enum { ST_H, ST_E, ST_F, ST_G1, ST_G2 } state = ST_H;
  int i = bi, j = bj;
  for (;;) {
    uint8_t ob = orig[static_cast<size_t>(i) * W + static_cast<size_t>(j)];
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
        default: break;
      }
      if ((ob & 7) == H_START) break;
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
    if ((i == 0 && j == 0) || (orig[static_cast<size_t>(i) * W + static_cast<size_t>(j)] & 7) == H_START) break;
  }
  std::free(orig);
  std::vector<AlnStep> &v = *path;
  for (size_t a = 0, b = v.size() - 1; a < b; ++a, --b) std::swap(v[a], v[b]);
  return static_cast<int>(v.size());
}

uint32_t ma_codon_row(const char *row, const char *nt, std::string *codons) {
  std::vector<uint8_t> P, N;
  std::string letters;
  for (const char *s = row; *s; ++s)
    if (is_letter(static_cast<unsigned char>(*s))) P.push_back(ma_aa_table[static_cast<unsigned char>(*s)]);
  for (const char *s = nt; *s; ++s)
    if (is_letter(static_cast<unsigned char>(*s))) {
      letters += *s;
      N.push_back(ma_nt_table[static_cast<unsigned char>(*s)]);
    }
  const int m = static_cast<int>(P.size()), L = static_cast<int>(N.size());
  std::vector<AlnStep> path;
  int n_steps = aln_nt2aa(N.data(), L, P.data(), m, &aln_param_nt2aa, &path);
  const int i_first = path.front().i, i_last = path.back().i;
  uint32_t flags = 0;
  int identical = 0;
  std::string cs;
  cs.reserve(3 * static_cast<size_t>(m));
  for (int r = 1; r < i_first; ++r) cs += "XXX";
  if (i_first != 1) flags |= BT_LATE_START;
  for (const AlnStep &st : path) {
    switch (st.kind) {
      case ALN_MATCH: {
        const uint8_t *c = N.data() + st.j - 3;
        int codon = (c[0] > 3 || c[1] > 3 || c[2] > 3) ? MA_CODON_N : 16 * c[0] + 4 * c[1] + c[2];
        if (ma_codon_to_aa[codon] == P[static_cast<size_t>(st.i - 1)]) ++identical;
        cs.append(letters, static_cast<size_t>(st.j - 3), 3);
        break;
      }
      case ALN_RESIDUE: cs += "XXX"; flags |= BT_NO_CODON; break;
      case ALN_CODON: flags |= BT_NO_RESIDUE; break;
      case ALN_SHIFT1:
      case ALN_SHIFT2: flags |= BT_FRAMESHIFT; break;
      case ALN_START: break;
    }
  }
  for (int r = i_last + 1; r <= m; ++r) cs += "XXX";
  if (i_last != m) flags |= BT_EARLY_END;
  int D = (i_first - 1) + n_steps + (m - i_last);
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

void ma_free_nt_seqs(StrStrMap *h) {
  if (!h) return;
  for (uint32_t i = 0; i < h->end(); ++i)
    if (h->live(i)) std::free(h->buckets[i].value);
  delete h;
}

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
  std::string row, codons;
  for (int s = 0; s < aa->n; ++s) {
    char *const *text = nt->get(aa->name[s]);
    if (!text) {
      qn_report_with('<', '>', __func__, "fail to find sequence %s\n", aa->name[s]);
      continue;
    }
    row.clear();
    for (int j = 0; j < alen; ++j) {
      uint8_t c = aa->seq[s][j];
      row += c < 23 ? ma_aa_letters[c] : 'X';
    }
    uint32_t rep = ma_codon_row(row.c_str(), *text, &codons);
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
