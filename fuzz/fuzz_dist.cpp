// fuzz/fuzz_dist.cpp: a fuzzed alignment through the cleaning a build does (mask row, quality
// cut-offs, splice collapsing, low-scoring-segment masking), every distance that applies to it,
// on the original and on resampled columns, and the neighbour-joining trees of those distances.
// The first byte chooses the format and the residue type, the second the resampling seed and a
// cut-off; the rest is the alignment text.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "align/filter.h"
#include "align/seq_align.h"
#include "common/qrand.h"
#include "dist/dist_matrix.h"
#include "dist/nj.h"
#include "fuzz/fuzz_util.h"
#include "species/sdi.h"
#include "species/spec_tree.h"
#include "tree/tree.h"

namespace {

// Cleaning builds a guide tree (cubic in the sequences) and JTT runs a line search per pair:
// larger inputs only slow the search down without reaching other code.
constexpr int kMaxSeqs = 32, kMaxCells = 24000;

int cols(const SeqAlign *ma) { return ma->len > 0 ? ma->len : 0; }
uint8_t gap_of(const SeqAlign *ma) { return ma->is_nucl ? MA_NT_GAP : MA_AA_GAP; }

// The columns of b (same sequences as a) are columns of a, in a's order.
bool columns_are_subsequence(const SeqAlign *a, const SeqAlign *b) {
  if (a->n != b->n) return false;
  int j = 0;
  for (int k = 0; k < cols(b); ++k) {
    for (;; ++j) {
      if (j >= cols(a)) return false;
      bool same = true;
      for (int i = 0; i < a->n && same; ++i) same = a->seq[i][j] == b->seq[i][k];
      if (same) break;
    }
    ++j;
  }
  return true;
}

// masked differs from plain only by residues turned into X (amino acids) or codons turned into
// NNN (nucleotides); gaps stay gaps.
bool only_masked(const SeqAlign *plain, const SeqAlign *masked) {
  if (plain->n != masked->n || plain->len != masked->len) return false;
  for (int i = 0; i < plain->n; ++i) {
    if (std::strcmp(plain->name[i], masked->name[i]) != 0) return false;
    for (int j = 0; j < cols(plain); ++j) {
      uint8_t a = plain->seq[i][j], b = masked->seq[i][j];
      if (a == b) continue;
      if (a == gap_of(plain)) return false;
      if (!plain->is_nucl && b != MA_AA_X) return false;
      if (plain->is_nucl) {
        int c = j - j % 3;
        for (int r = 0; r < 3; ++r)
          if (masked->seq[i][c + r] != MA_NT_N) return false;
      }
    }
  }
  return true;
}

int all_gap_columns(const SeqAlign *ma) {
  int count = 0;
  for (int j = 0; j < cols(ma); ++j) {
    bool all = ma->n > 0;
    for (int i = 0; i < ma->n && all; ++i) all = ma->seq[i][j] == gap_of(ma);
    count += all;
  }
  return count;
}

// Symmetric, zero diagonal, finite; entries in [0, cap], or every off-diagonal entry the value
// given to pairs without a comparable column when no pair has one.
void check_matrix(const DistMatrix *m, float cap, float none) {
  int n = m->n;
  bool any_negative = false;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      float v = m->dist[static_cast<size_t>(i) * n + j];
      if (!std::isfinite(v)) __builtin_trap();
      if (v != m->dist[static_cast<size_t>(j) * n + i]) __builtin_trap();
      if (i == j && v != 0) __builtin_trap();
      if (v > cap) __builtin_trap();
      if (v < 0) any_negative = true;
    }
  if (!any_negative) return;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      if (i != j && m->dist[static_cast<size_t>(i) * n + j] != none) __builtin_trap();
}

// The tree's leaves are the alignment's sequences, each once, numbered by row; every node is
// annotated; lengths are numbers, none negative. The merge type's tree has no lengths at all
// (the build estimates them afterwards), and a root has none.
void check_tree(const TreeNode *t, const SeqAlign *ma) {
  if (!t) __builtin_trap();
  std::vector<TreeNode *> nodes = tr_node_list(t);
  std::vector<int> seen(static_cast<size_t>(ma->n), 0);
  int leaves = 0;
  for (const TreeNode *p : nodes) {
    if (std::isnan(p->branch_len) || !p->sdi) __builtin_trap();
    if (p->branch_len < 0 && p->branch_len > -1e30f) __builtin_trap();
    if (p->n_child > 0) continue;
    ++leaves;
    int k = p->leaf_index;
    if (k < 0 || k >= ma->n || seen[static_cast<size_t>(k)]++) __builtin_trap();
    if (!p->name || std::strcmp(p->name, ma->name[k]) != 0) __builtin_trap();
  }
  if (leaves != ma->n || t->n_leaf != ma->n) __builtin_trap();
}

void release(TreeNode *t) {
  tr_sdi_free(t);
  tr_delete_tree(t);
}

// Every distance type that applies to ma (amino acids, or a codon alignment whose source is the
// nucleotides), with and without resampling, then its NJ tree.
void distances_and_trees(const SeqAlign *ma, TreeNode *spec, unsigned seed) {
  const bool codon = ma->source != nullptr;
  std::vector<int> types = codon ? std::vector<int>{MA_DIST_DN, MA_DIST_DS, MA_DIST_DM, MA_DIST_NTMM}
                                 : std::vector<int>{MA_DIST_MM, MA_DIST_KIMURA, MA_DIST_JTT};
  int has_spec = tr_count_spec_seqs(ma, spec) > 2;
  for (int type : types) {
    for (int resample = 0; resample < 2; ++resample) {
      qn_srand(seed);
      DistMatrixPtr m(ma_new_dist(ma)), m2(ma_new_dist(ma));
      if (type == MA_DIST_DM) {
        ma_ng86_dist(m.get(), ma, resample, type, m2.get());
        check_matrix(m2.get(), 1e6f, -2.0f);
      } else {
        DistContext *c = ma_new_dist_context(type);
        ma_cal_dist(m.get(), ma, resample, c);
        ma_free_dist_context(c);
      }
      // Mismatch proportions are at most 1 and Kimura's correction stops at 10; a JTT search
      // moves only to better points inside its bracket (up to 9 substitutions per site), so it
      // ends there or at its Kimura start; the pair without a comparable column takes twice the
      // largest.
      float cap = type == MA_DIST_MM || type == MA_DIST_NTMM ? 2.0f
                  : type == MA_DIST_KIMURA || type == MA_DIST_JTT ? 20.0f
                                                                  : 1e6f;
      check_matrix(m.get(), cap, type == MA_DIST_JTT ? -0.2f : -2.0f);
      // The merge type builds three trees of its own; the others join the matrix just checked.
      qn_srand(seed);
      TreeNode *t = type == MA_DIST_DM ? tr_nj_from_alignment(ma, 0, nullptr, resample, spec, type, has_spec, resample)
                                       : tr_nj_from_matrix(m.get(), 0, nullptr, resample, spec, has_spec);
      check_tree(t, ma);
      release(t);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static TreeNode *spec = tr_default_spec_tree();
  fuzz_quiet_diagnostics();
  if (size < 3) return 0;
  const int format = data[0] % 3 - 1, is_nucl = (data[0] >> 2) & 1;
  const unsigned seed = data[1];
  const int cutoff = data[1] % 41;
  const std::string text(reinterpret_cast<const char *>(data + 2), size - 2);
  AlignPtr orig(fuzz_read_alignment(text, is_nucl, format));
  if (!orig || orig->n == 0) return 0;
  if (orig->n > kMaxSeqs || static_cast<long>(orig->n) * cols(orig.get()) > kMaxCells) return 0;

  // The mask row: every "MASKSEQ" leaves, the last one picks the columns.
  int masks = 0, last = -1;
  for (int i = 0; i < orig->n; ++i)
    if (std::strcmp(orig->name[i], "MASKSEQ") == 0) ++masks, last = i;
  AlignPtr base(fuzz_read_alignment(text, is_nucl, format));
  int applied = ma_apply_maskseq(base.get());
  if (applied != (masks > 0) || base->n != orig->n - masks) __builtin_trap();
  for (int i = 0; i < base->n; ++i)
    if (std::strcmp(base->name[i], "MASKSEQ") == 0) __builtin_trap();
  if (masks) {
    int kept = 0;
    for (int j = 0; j < cols(orig.get()); ++j) kept += orig->seq[last][j] != gap_of(orig.get());
    if (cols(base.get()) != kept) __builtin_trap();
  }
  if (base->n == 0) return 0;

  // Cut-offs below 1 remove the all-gap columns only; others keep a subsequence of the columns.
  // Masking changes residues, never the shape.
  const bool translatable = [&] {
    if (!base->is_nucl) return true;
    AlignPtr t(ma_trans_align(base.get(), 1));
    return t != nullptr;
  }();
  const int gap_cols = all_gap_columns(base.get());
  AlignPtr cleaned;
  for (int c : {0, 10, cutoff}) {
    AlignPtr plain(fuzz_read_alignment(text, is_nucl, format)), masked(fuzz_read_alignment(text, is_nucl, format));
    ma_apply_maskseq(plain.get());
    ma_apply_maskseq(masked.get());
    ma_filter(plain.get(), 0, c, 0);
    ma_filter(masked.get(), 0, c, 1);
    if (!columns_are_subsequence(base.get(), plain.get())) __builtin_trap();
    if (!only_masked(plain.get(), masked.get())) __builtin_trap();
    if (!translatable && (plain->len != base->len || masked->len != base->len)) __builtin_trap();
    if (translatable && c < 1 && cols(plain.get()) != cols(base.get()) - gap_cols) __builtin_trap();
    if (plain->is_nucl && translatable && cols(plain.get()) % 3 != 0) __builtin_trap();
    if (c == cutoff) cleaned = std::move(masked);
  }
  {
    // Collapsing keeps, in order, a subset of the sequences, at least one per gene.
    AlignPtr col(fuzz_read_alignment(text, is_nucl, format));
    ma_apply_maskseq(col.get());
    ma_filter(col.get(), 1, cutoff, 0);
    if (col->n > base->n || col->n < 1) __builtin_trap();
    for (int i = 0, k = 0; i < col->n; ++i, ++k) {
      while (k < base->n && std::strcmp(base->name[k], col->name[i]) != 0) ++k;
      if (k == base->n) __builtin_trap();
    }
  }

  if (!cleaned->is_nucl) {
    distances_and_trees(cleaned.get(), spec, seed);
  } else if (translatable) {
    AlignPtr codons(ma_trans_align(cleaned.get(), 0));
    if (!codons) __builtin_trap();  // cleaning keeps whole codons
    distances_and_trees(codons.get(), spec, seed);
  } else {
    // Not a coding alignment: only its nucleotide mismatch means anything.
    DistMatrixPtr m(ma_new_dist(cleaned.get()));
    qn_srand(seed);
    ma_mismatch_dist(m.get(), cleaned.get(), seed & 1, 0, nullptr);
    check_matrix(m.get(), 2.0f, -2.0f);
  }
  return 0;
}
