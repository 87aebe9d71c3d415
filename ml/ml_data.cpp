// ml/ml_data.cpp: state coding, column compression, ambiguity flags and state frequencies.
#include "ml/ml_data.h"

#include <cstring>
#include <string>
#include <unordered_map>

#include "align/seq_align.h"
#include "ml/ml_const.h"
#include "ml/ml_error.h"
#include "ml/ml_text.h"

namespace {

// IUPAC nucleotide codes as sets of bases, bit 0 = A, 1 = C, 2 = G, 3 = T. Gaps and unknowns
// stand for every base; 0 = not a nucleotide character.
int nt_bits(char c) {
  switch (c) {
    case 'A': return 1;
    case 'C': return 2;
    case 'G': return 4;
    case 'T': case 'U': return 8;
    case 'M': return 1 | 2;
    case 'R': return 1 | 4;
    case 'W': return 1 | 8;
    case 'S': return 2 | 4;
    case 'Y': return 2 | 8;
    case 'K': return 4 | 8;
    case 'B': return 2 | 4 | 8;
    case 'D': return 1 | 4 | 8;
    case 'H': return 1 | 2 | 8;
    case 'V': return 1 | 2 | 4;
    case 'N': case 'X': case '?': case '-': case 'O': case '.': return 15;
    default: return 0;
  }
}

// A letter's position here is its state index. Both aa_state and the decoding of alignment codes
// rely on this order, so the two must change together.
const char kAaOrder[] = "ARNDCQEGHILKMFPSTWYV";

// B and Z are settled before the lookup because neither is in kAaOrder: they take the indices of N
// (2) and Q (5). Unknowns such as X give -1, as invalid characters do, so callers that must tell
// them apart also ask aa_unknown.
int aa_state(char c) {
  if (c == 'B') return 2;
  if (c == 'Z') return 5;
  // strchr also matches the terminating NUL, so without the test on c a '\0' would come back as
  // state 20.
  const char *p = c ? std::strchr(kAaOrder, c) : nullptr;
  return p ? static_cast<int>(p - kAaOrder) : -1;
}

bool aa_unknown(char c) { return c == 'X' || c == '?' || c == '-' || c == '.' || c == 'O'; }

// Only a single definite base has an index. Ambiguity codes and gaps give -1 here, while nt_bits
// gives them a set.
int nt_state(char c) {
  switch (c) {
    case 'A': return 0;
    case 'C': return 1;
    case 'G': return 2;
    case 'T': case 'U': return 3;
    default: return -1;
  }
}

// Iterative estimate: each round shares out every character's weight among the bases it stands
// for, in proportion to the previous round's frequencies, then normalises the counts. In the first
// round an R of weight 2 adds 2 * 0.25 / 0.5 = 1 to A and 1 to G.
void nt_freqs(MlData *d) {
  double f[4] = {0.25, 0.25, 0.25, 0.25};
  for (int round = 0; round < 8; ++round) {
    double cnt[4] = {0, 0, 0, 0};
    for (const MlSeq &sq : d->seqs)
      for (int p = 0; p < d->n_pattern; ++p) {
        double w = d->weight[p];
        if (w == 0) continue;
        int bits = nt_bits(sq.state[p]);
        if (!bits) continue;
        double sum = 0;
        for (int b = 0; b < 4; ++b)
          if (bits >> b & 1) sum += f[b];
        if (bits == 1 || bits == 2 || bits == 4 || bits == 8) {
          for (int b = 0; b < 4; ++b)
            if (bits >> b & 1) cnt[b] += w;
        } else if (bits == 15) {
          // The four frequencies add up to 1, so a full set needs no division by sum.
          for (int b = 0; b < 4; ++b) cnt[b] += w * f[b];
        } else {
          for (int b = 0; b < 4; ++b)
            if (bits >> b & 1) cnt[b] += w * f[b] / sum;
        }
      }
    double tot = cnt[0] + cnt[1] + cnt[2] + cnt[3];
    if (tot <= 0) break;  // nothing counted: keep the previous round
    for (int b = 0; b < 4; ++b) f[b] = cnt[b] / tot;
  }
  for (int b = 0; b < 4; ++b) d->freqs[b] = f[b];
}

// The scheme of nt_freqs over 20 states, starting from 0.05 each. B and Z have a state of their
// own in aa_state, so their whole weight goes to N and Q instead of being shared out.
void aa_freqs(MlData *d) {
  double f[20];
  for (double &x : f) x = 0.05;
  for (int round = 0; round < 8; ++round) {
    double cnt[20] = {};
    for (const MlSeq &sq : d->seqs)
      for (int p = 0; p < d->n_pattern; ++p) {
        double w = d->weight[p];
        if (w == 0) continue;
        char c = sq.state[p];
        int k = aa_state(c);
        if (k >= 0)
          cnt[k] += w;
        else if (c == '-' || c == '?' || c == 'O' || c == 'X')
          for (int j = 0; j < 20; ++j) cnt[j] += w * f[j];
      }
    double tot = 0;
    for (double x : cnt) tot += x;
    // With no weight counted the division below would be 0 / 0, so the last estimate stands; in
    // the first round that is 0.05 for every state.
    if (tot <= 0) break;
    for (int j = 0; j < 20; ++j) f[j] = cnt[j] / tot;
  }
  for (int j = 0; j < 20; ++j) d->freqs[j] = f[j];
}

}  // namespace

// The caller provides room for 20 or 4 entries, and v is left untouched when 0 is returned. For
// nucleotides the set bits become ones: R is 1 | 4, which gives 1, 0, 1, 0.
int ml_tip_vector(char c, int is_aa, double *v) {
  if (is_aa) {
    int k = aa_state(c);
    bool all = c == 'X' || c == '?' || c == '-' || c == '.' || c == 'O';
    if (k < 0 && !all) return 0;
    for (int j = 0; j < 20; ++j) v[j] = all || j == k ? 1.0 : 0.0;
    return 1;
  }
  int bits = nt_bits(c);
  if (!bits) return 0;
  for (int b = 0; b < 4; ++b) v[b] = bits >> b & 1 ? 1.0 : 0.0;
  return 1;
}

int ml_assign_state(const char *c, int is_aa, int site_width) {
  if (is_aa) return aa_state(c[0]);
  if (site_width <= 1) return nt_state(c[0]);
  int s[3];
  for (int k = 0; k < 3; ++k) {
    // Positions beyond site_width count as 0 and their characters are not read. A full triplet CGT
    // gives 16 * 1 + 4 * 2 + 3 = 27, and one ambiguous base makes the whole site -1.
    s[k] = k < site_width ? nt_state(c[k]) : 0;
    if (s[k] < 0) return -1;
  }
  return 16 * s[0] + 4 * s[1] + s[2];
}

int ml_is_ambiguous(const char *c, int is_aa, int site_width) {
  // The test on c[0] keeps a '\0' from matching the end of the search string.
  if (is_aa) return c[0] && std::strchr("X?-.", c[0]) ? 1 : 0;
  for (int k = 0; k < (site_width < 1 ? 1 : site_width); ++k)
    if (c[k] && std::strchr("MRWSYKBDHVNXO?-.", c[k])) return 1;
  return 0;
}

int ml_states_compatible(const char *a, const char *b, int is_aa, int site_width) {
  if (!is_aa) {
    // Every position must share a base: R (5) and N (15) meet in 5, but R (5) and Y (10) have no
    // bit in common. A character outside the code has the empty set and so matches nothing, not
    // even itself.
    for (int k = 0; k < (site_width < 1 ? 1 : site_width); ++k)
      if (!(nt_bits(a[k]) & nt_bits(b[k]))) return 0;
    return 1;
  }
  char x = a[0], y = b[0];
  bool known_x = aa_state(x) >= 0 || aa_unknown(x), known_y = aa_state(y) >= 0 || aa_unknown(y);
  if (!known_x || !known_y)
    ml_fatal(ml_sprintf("\n. Err. in Are_Compatible\n\n. Please check that characters `%c` and `%c`\n"
                        "  correspond to existing amino-acids.\n",
                        x, y));
  if (x == y || aa_unknown(x) || aa_unknown(y)) return 1;
  return aa_state(x) == aa_state(y) ? 1 : 0;  // B with N, Z with Q
}


// Residue codes are turned back into characters because the rest of the engine works on letters.
// The nucleotide codes run A, G, C, T, unlike the state order A, C, G, T of nt_state, so a code
// must not be used as a state index.
std::vector<MlSeq> ml_seqs_from_aln(const SeqAlign *aln) {
  static const char kNt[] = "AGCT";
  std::vector<MlSeq> out(static_cast<size_t>(aln->n));
  for (int i = 0; i < aln->n; ++i) {
    MlSeq &s = out[static_cast<size_t>(i)];
    s.name = aln->name[i] ? aln->name[i] : "";
    s.len = aln->len;
    s.state.resize(static_cast<size_t>(aln->len));
    for (int j = 0; j < aln->len; ++j) {
      int code = aln->seq[i][j];
      if (aln->is_nucl)
        s.state[static_cast<size_t>(j)] = code < 4 ? kNt[code] : 'X';
      else
        s.state[static_cast<size_t>(j)] = code < 20 ? kAaOrder[code] : 'X';
    }
  }
  return out;
}

// Each group of k columns becomes one key holding every sequence's k characters, and equal keys
// share a pattern. Three columns AA, CC, AA of two sequences store two patterns with weights 2 and
// 1, and the sites map to 0, 1, 0.
MlData *ml_compress(const std::vector<MlSeq> &seqs, int is_aa, int site_width) {
  const int n = static_cast<int>(seqs.size());
  if (n == 0) ml_fatal("\n. Err: no sequence to compress\n");
  const int len = seqs[0].len;
  for (const MlSeq &s : seqs)
    if (s.len != len || static_cast<int>(s.state.size()) != len)
      ml_fatal(ml_sprintf("\n. Err: sequence %s has %d characters, the first one %d\n", s.name.c_str(),
                          static_cast<int>(s.state.size()), len));
  if (len == 0) ml_fatal("\n. Err: the alignment has no column\n");
  const int k = site_width < 1 ? 1 : site_width;
  if (len % k != 0) ml_fatal(ml_sprintf("\n. Sequence length is not a multiple of %d\n", k));

  MlDataPtr owner(new MlData);  // released if a character turns out to be unknown
  MlData *d = owner.get();
  d->n_tips = n;
  d->seqs.resize(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    d->seqs[static_cast<size_t>(i)].name = seqs[static_cast<size_t>(i)].name;
    d->seqs[static_cast<size_t>(i)].state.reserve(static_cast<size_t>(len));
  }
  // Sized for the worst case, in which no column repeats; the per-pattern arrays are cut to pos at
  // the end.
  d->invariant.assign(static_cast<size_t>(len), -1);
  d->weight.assign(static_cast<size_t>(len), 0.0);
  d->ambiguous.assign(static_cast<size_t>(len), 0);
  d->site_to_pattern.assign(static_cast<size_t>(len), -1);
  d->freqs.assign(ML_ALPHABET_MAX, 0.0);

  // Columns are looked up by their whole content: the one stored match is the first (lowest)
  // pattern equal to the column, as a linear search over the patterns would find it.
  std::unordered_map<std::string, int> seen;
  seen.reserve(static_cast<size_t>(len / k) + 1);
  std::string key(static_cast<size_t>(n) * static_cast<size_t>(k), ' ');
  int pos = 0;
  for (int c = 0; c < len; c += k) {
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < k; ++j) key[static_cast<size_t>(i * k + j)] = seqs[static_cast<size_t>(i)].state[static_cast<size_t>(c + j)];
    auto it = seen.find(key);
    if (it != seen.end()) {
      d->site_to_pattern[static_cast<size_t>(c)] = it->second;
      d->weight[static_cast<size_t>(it->second)] += 1;
      continue;
    }
    // The map keeps its own copy of the key, so the buffer can be refilled for the next column.
    seen.emplace(key, pos);
    for (int i = 0; i < n; ++i) d->seqs[static_cast<size_t>(i)].state.append(key, static_cast<size_t>(i * k), static_cast<size_t>(k));
    const char *s0 = &key[0];
    int i = 1;
    while (i < n && ml_states_compatible(s0, &key[static_cast<size_t>(i * k)], is_aa, k)) ++i;
    d->invariant[static_cast<size_t>(pos)] = i == n ? ml_assign_state(s0, is_aa, k) : -1;
    d->site_to_pattern[static_cast<size_t>(c)] = pos;
    d->weight[static_cast<size_t>(pos)] += 1;
    // Patterns are indexed by their first stored character, so with k = 3 they start at 0, 3, 6
    // and so on.
    pos += k;
  }
  d->n_columns = len;
  d->n_pattern = pos;
  for (MlSeq &sq : d->seqs) sq.len = pos;
  d->invariant.resize(static_cast<size_t>(pos));
  d->weight.resize(static_cast<size_t>(pos));
  d->ambiguous.resize(static_cast<size_t>(pos));
  // This comes last because the estimate reads the final n_pattern, the weights and the stored
  // characters.
  if (is_aa)
    aa_freqs(d);
  else
    nt_freqs(d);
  return owner.release();
}

// One ambiguous sequence is enough to flag a pattern, and the flag sits at the pattern's first
// character. Flags are overwritten, so the call can be repeated.
void ml_set_ambiguous(MlData *d, int is_aa, int site_width) {
  const int k = site_width < 1 ? 1 : site_width;
  for (int p = 0; p < d->n_pattern; p += k) {
    int amb = 0;
    for (const MlSeq &sq : d->seqs)
      if (ml_is_ambiguous(&sq.state[static_cast<size_t>(p)], is_aa, k)) {
        amb = 1;
        break;
      }
    d->ambiguous[static_cast<size_t>(p)] = amb;
  }
}

void ml_data_freqs(MlData *d, int is_aa) {
  if (is_aa)
    aa_freqs(d);
  else
    nt_freqs(d);
}

// The members are vectors, strings and plain numbers, so the implicit copy constructor shares no
// storage with the original.
MlData *ml_copy_data(const MlData *d) { return new MlData(*d); }

void ml_free_data(MlData *d) { delete d; }
