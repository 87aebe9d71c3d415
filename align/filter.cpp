// align/filter.cpp: column filters, the mask row, splice-form collapsing and low-scoring-segment
// masking of alignments.
#include "align/filter.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/diag.h"
#include "dist/dist_matrix.h"
#include "dist/nj.h"
#include "species/sdi.h"
#include "tree/tree.h"

namespace {

uint8_t gap_code(const SeqAlign *ma) { return ma->is_nucl ? MA_NT_GAP : MA_AA_GAP; }

// Keeps the columns j with keep[j] set, in order, in every sequence; returns the new length.
int keep_columns(SeqAlign *ma, const std::vector<char> &keep) {
  int len = ma->len > 0 ? ma->len : 0;
  int kept = 0;
  for (int j = 0; j < len; ++j) kept += keep[static_cast<size_t>(j)] ? 1 : 0;
  if (kept == len) return len;
  for (int i = 0; i < ma->n; ++i) {
    uint8_t *s = ma->seq[i];
    int t = 0;
    for (int j = 0; j < len; ++j)
      if (keep[static_cast<size_t>(j)]) s[t++] = s[j];
    s[t] = 0;
  }
  ma->len = kept;
  return kept;
}

void free_sequence(SeqAlign *ma, int i) {
  std::free(ma->name[i]);
  std::free(ma->seq[i]);
  if (ma->gene) std::free(ma->gene[i]);
  if (ma->comment) std::free(ma->comment[i]);
}

// Removes (and releases) the sequences i with drop[i] set; the others close up in order.
int drop_sequences(SeqAlign *ma, const std::vector<char> &drop) {
  int t = 0;
  for (int i = 0; i < ma->n; ++i) {
    if (drop[static_cast<size_t>(i)]) {
      free_sequence(ma, i);
      continue;
    }
    ma->name[t] = ma->name[i];
    ma->seq[t] = ma->seq[i];
    if (ma->gene) ma->gene[t] = ma->gene[i];
    if (ma->comment) ma->comment[t] = ma->comment[i];
    ++t;
  }
  for (int i = t; i < ma->n; ++i) {
    ma->name[i] = nullptr;
    ma->seq[i] = nullptr;
    if (ma->gene) ma->gene[i] = nullptr;
    if (ma->comment) ma->comment[i] = nullptr;
  }
  int removed = ma->n - t;
  ma->n = t;
  return removed;
}

// Of sequences sharing a gene, marks all but the first one with the highest per-sequence score.
// Every pair is compared, marked or not, so a later equal score never beats an earlier one.
std::vector<char> splice_forms_to_drop(const SeqAlign *ma, const ColumnQuality *q, bool *any) {
  std::vector<char> drop(static_cast<size_t>(ma->n), 0);
  *any = false;
  if (!ma->gene) return drop;
  for (int j = 0; j < ma->n; ++j) {
    const char *gj = ma->gene[j];
    if (!gj) continue;
    for (int k = j + 1; k < ma->n; ++k) {
      const char *gk = ma->gene[k];
      if (!gk || std::strcmp(gj, gk) != 0) continue;
      int loser = q->seq_score[j] < q->seq_score[k] ? j : k;
      drop[static_cast<size_t>(loser)] = 1;
      *any = true;
    }
  }
  return drop;
}

}  // namespace

int ma_filter_gap_columns(SeqAlign *ma) {
  int len = ma->len > 0 ? ma->len : 0;
  if (ma->n == 0 || len == 0) return 0;
  uint8_t gap = gap_code(ma);
  std::vector<char> keep(static_cast<size_t>(len), 0);
  for (int i = 0; i < ma->n; ++i) {
    const uint8_t *s = ma->seq[i];
    for (int j = 0; j < len; ++j)
      if (s[j] != gap) keep[static_cast<size_t>(j)] = 1;
  }
  return len - keep_columns(ma, keep);
}

int ma_apply_maskseq(SeqAlign *ma) {
  std::vector<char> drop(static_cast<size_t>(ma->n), 0);
  int mask = -1;
  for (int i = 0; i < ma->n; ++i) {
    if (std::strcmp(ma->name[i], "MASKSEQ") != 0) continue;
    drop[static_cast<size_t>(i)] = 1;
    mask = i;
  }
  if (mask < 0) return 0;
  int len = ma->len > 0 ? ma->len : 0;
  uint8_t gap = gap_code(ma);
  std::vector<char> keep(static_cast<size_t>(len));
  for (int j = 0; j < len; ++j) keep[static_cast<size_t>(j)] = ma->seq[mask][j] != gap;
  drop_sequences(ma, drop);
  keep_columns(ma, keep);
  return 1;
}

void ma_filter_by_quality(SeqAlign *ma, ColumnQuality *q, int cutoff) {
  int len = ma->len > 0 ? ma->len : 0;
  std::vector<char> keep(static_cast<size_t>(len));
  int t = 0;
  for (int j = 0; j < len; ++j) {
    bool k = q->score[j] >= cutoff;
    keep[static_cast<size_t>(j)] = k;
    if (k) q->score[t++] = q->score[j];
  }
  q->len = t;
  keep_columns(ma, keep);
}

void ma_filter_codons_by_quality(SeqAlign *ma_nt, SeqAlign *ma_aa, ColumnQuality *q, int cutoff) {
  int len = ma_aa->len > 0 ? ma_aa->len : 0;
  std::vector<char> keep_aa(static_cast<size_t>(len)), keep_nt(static_cast<size_t>(3 * len));
  int t = 0;
  for (int j = 0; j < len; ++j) {
    bool k = q->score[j] >= cutoff;
    keep_aa[static_cast<size_t>(j)] = k;
    for (int r = 0; r < 3; ++r) keep_nt[static_cast<size_t>(3 * j + r)] = k;
    if (k) q->score[t++] = q->score[j];
  }
  q->len = t;
  keep_columns(ma_aa, keep_aa);
  keep_columns(ma_nt, keep_nt);
}

void ma_filter(SeqAlign *ma, int collapse, int cutoff, int mask) {
  if (ma->is_nucl) {
    ma_nucl_filter(ma, collapse, cutoff, mask);
    return;
  }
  QualityPtr q(ma_column_quality(ma));
  if (collapse) {
    bool any = false;
    std::vector<char> drop = splice_forms_to_drop(ma, q.get(), &any);
    if (any) {
      drop_sequences(ma, drop);
      q.reset(ma_column_quality(ma));
    }
  }
  if (cutoff < 1)
    ma_filter_gap_columns(ma);
  else
    ma_filter_by_quality(ma, q.get(), cutoff);
  q.reset();
  if (mask) ma_mask_lss(ma, nullptr);
}

void ma_nucl_filter(SeqAlign *ma, int collapse, int cutoff, int mask) {
  std::unique_ptr<SeqAlign, void (*)(SeqAlign *)> t(ma_trans_align(ma, 1), ma_free);
  if (!t) {
    qn_report(__func__, "fail to translate a nucleotide alignment. Filtering abort.\n");
    return;
  }
  QualityPtr q(ma_column_quality(t.get()));
  if (collapse) {
    bool any = false;
    std::vector<char> drop = splice_forms_to_drop(t.get(), q.get(), &any);
    if (any) {
      drop_sequences(t.get(), drop);
      drop_sequences(ma, drop);
      q.reset(ma_column_quality(t.get()));
    }
  }
  if (cutoff < 1) {
    // The translation succeeded, so every gap in ma belongs to a whole gap codon: the all-gap
    // nucleotide columns come in codon triples, and they are exactly the all-gap columns of t.
    ma_filter_gap_columns(ma);
    ma_filter_gap_columns(t.get());
  } else {
    ma_filter_codons_by_quality(ma, t.get(), q.get(), cutoff);
  }
  q.reset();
  if (mask) ma_mask_lss(t.get(), ma);
}

std::vector<float> ma_tree_weights(const SeqAlign *ma_aa) {
  int n = ma_aa->n;
  std::vector<float> w(static_cast<size_t>(n > 0 ? n : 0), 0.0f);
  if (n == 0) return w;
  TreePtr tree(tr_nj_from_alignment(ma_aa, 0, nullptr, 0, nullptr, MA_DIST_MM, 0, 0));
  double sum = 0;
  if (tree) {
    std::vector<TreeNode *> nodes = tr_node_list(tree.get());
    for (TreeNode *leaf : nodes) {
      if (leaf->n_child > 0 || leaf->leaf_index < 0 || leaf->leaf_index >= n) continue;
      double wi = 0;
      for (const TreeNode *p = leaf; p->parent; p = p->parent)
        if (p->branch_len > 0) wi += static_cast<double>(p->branch_len) / p->n_leaf;
      w[static_cast<size_t>(leaf->leaf_index)] = static_cast<float>(wi);
      sum += wi;
    }
    tr_sdi_free(tree.get());
  }
  // Without lengths, or when one sequence carries all the weight, the scores of that sequence
  // would divide by 1 - w = 0: such a tree says nothing about redundancy, so all weigh the same.
  bool usable = sum > 0;
  if (usable) {
    for (float &x : w) {
      x = static_cast<float>(x / sum);
      if (1.0f - x <= 0.0f) usable = false;
    }
  }
  if (!usable)
    for (float &x : w) x = 1.0f / static_cast<float>(n);
  return w;
}

std::vector<int> ma_mask_scores(const SeqAlign *ma_aa, int k, const std::vector<float> &w) {
  int n = ma_aa->n, len = ma_aa->len > 0 ? ma_aa->len : 0;
  std::vector<int> score(static_cast<size_t>(len), 0);
  float rest = 1.0f - w[static_cast<size_t>(k)];
  std::vector<int> wi(static_cast<size_t>(n));
  for (int j = 0; j < n; ++j) {
    // Weights that leave nothing to the others (not made by ma_tree_weights) count all alike.
    double share = rest > 0 ? w[static_cast<size_t>(j)] / rest : 1.0 / (n > 1 ? n - 1 : 1);
    wi[static_cast<size_t>(j)] = static_cast<int>(share * 1000 + 0.5);
  }
  // pair[a][b] = 1 + BLOSUM62(a, b), 0 when either is a gap; codes above the gap (there are none
  // in an amino-acid alignment) count as X.
  static const auto pair = [] {
    std::vector<std::array<int, MA_AA_GAP + 1>> t(MA_AA_GAP + 1);
    for (int x = 0; x <= MA_AA_GAP; ++x)
      for (int y = 0; y <= MA_AA_GAP; ++y)
        t[static_cast<size_t>(x)][static_cast<size_t>(y)] =
            x == MA_AA_GAP || y == MA_AA_GAP ? 0 : 1 + ma_blosum62[x][y];
    return t;
  }();
  auto code = [](uint8_t c) -> size_t { return c > MA_AA_GAP ? MA_AA_X : c; };
  // Sequence by sequence, so both rows are read in order: the sums are integers, the same in any
  // order, and this is several times faster on large alignments than column by column.
  const uint8_t *sk = ma_aa->seq[k];
  std::vector<const int *> row(static_cast<size_t>(len));
  for (int c = 0; c < len; ++c) row[static_cast<size_t>(c)] = pair[code(sk[c])].data();
  for (int j = 0; j < n; ++j) {
    int wj = wi[static_cast<size_t>(j)];
    if (j == k || wj == 0) continue;
    const uint8_t *sj = ma_aa->seq[j];
    for (int c = 0; c < len; ++c) score[static_cast<size_t>(c)] += wj * row[static_cast<size_t>(c)][code(sj[c])];
  }
  return score;
}

void mask_one_seq(SeqAlign *ma_aa, SeqAlign *ma_nt, int k, const std::vector<float> &w) {
  if (ma_nt && (ma_nt->len != 3 * ma_aa->len || ma_nt->n != ma_aa->n)) {
    qn_report(__func__, "'ma_nt' is inconsistent with 'ma'. 'ma_nt' is skipped.\n");
    ma_nt = nullptr;
  }
  int len = ma_aa->len > 0 ? ma_aa->len : 0;
  if (len == 0) return;
  std::vector<int> s = ma_mask_scores(ma_aa, k, w);
  // Positions are 1 ... len. A position is low when both the best-ending sum from the left and
  // the one from the right (each clamped at 0 from above) are negative there.
  std::vector<int64_t> rt(static_cast<size_t>(len) + 2, 0);
  for (int p = len; p >= 1; --p) {
    int64_t v = rt[static_cast<size_t>(p) + 1] + s[static_cast<size_t>(p) - 1];
    rt[static_cast<size_t>(p)] = v < 0 ? v : 0;
  }
  uint8_t *seq = ma_aa->seq[k];
  auto mask_run = [&](int l, int p) {  // positions l ... p-1
    int residues = 0;
    for (int q = l; q < p; ++q) residues += seq[q - 1] != MA_AA_GAP;
    if (residues <= 9) return;
    for (int q = l; q < p; ++q) {
      if (seq[q - 1] == MA_AA_GAP) continue;
      seq[q - 1] = MA_AA_X;
      if (ma_nt) std::memset(ma_nt->seq[k] + 3 * (q - 1), MA_NT_N, 3);
    }
  };
  int64_t lf = 0;
  int mark = 0;  // start of the open run: the last not-low position before it, or 1
  for (int p = 1; p <= len; ++p) {
    int64_t v = lf + s[static_cast<size_t>(p) - 1];
    lf = v < 0 ? v : 0;
    bool low = lf < 0 && rt[static_cast<size_t>(p)] < 0;
    if (low) {
      if (mark == 0) mark = p;
      continue;
    }
    int l = mark;
    mark = p;
    if (l > 0 && p - l > 9) mask_run(l, p);
  }
}

void ma_mask_lss(SeqAlign *ma_aa, SeqAlign *ma_nt) {
  if (ma_aa->n <= 2) return;
  std::vector<float> w = ma_tree_weights(ma_aa);
  for (int k = 0; k < ma_aa->n; ++k) mask_one_seq(ma_aa, ma_nt, k, w);
}
