// dist/build.cpp: the bootstrapped neighbour-joining build of a gene tree from an alignment, and
// the tripartition counting of its bootstrap.
#include "dist/build.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "align/filter.h"
#include "common/diag.h"
#include "dist/dist_matrix.h"
#include "dist/nj.h"
#include "species/order.h"
#include "species/sdi.h"
#include "species/spec_tree.h"

BuildTask::~BuildTask() { ma_free(ma); }

namespace {

bool is_codon_type(int t) { return t == MA_DIST_DN || t == MA_DIST_DS || t == MA_DIST_DM || t == MA_DIST_NTMM; }

// The split table of an internal node: entries 0 ... L-1 give each leaf's part (1 under the first
// child, 2 under the second, 0 elsewhere), entry L the node key.
int32_t *split_table(const TreeNode *p) { return static_cast<int32_t *>(p->sdi); }

void report(const BuildTask *task, double f) {
  if (task->progress) task->progress(static_cast<float>(f));
}

}  // namespace

void tr_prepare_bootstrap(TreeNode *tree) {
  if (!tree) return;
  const int L = tree->n_leaf;
  int32_t all = 0;  // XOR of 0 ... L-1
  for (int k = 0; k < L; ++k) all ^= k;
  std::vector<TreeNode *> nodes = tr_node_list(tree);
  for (TreeNode *p : nodes) {
    if (p->n_child == 0) continue;
    p->bootstrap = 0;
    int32_t *tab = static_cast<int32_t *>(std::calloc(static_cast<size_t>(L) + 1, sizeof(int32_t)));
    if (!tab) {
      qn_report(__func__, "out of memory\n");
      std::abort();
    }
    p->sdi = tab;
    int32_t count[3] = {0, 0, 0}, x[3] = {0, 0, 0};
    for (int part = 1; part <= 2 && part <= p->n_child; ++part) {
      const TreeNode *c = p->child[part - 1];
      if (c->n_child == 0) {
        if (c->leaf_index >= 0 && c->leaf_index < L) tab[c->leaf_index] = part;
        continue;
      }
      const int32_t *ct = split_table(c);
      for (int k = 0; k < L; ++k)
        if (ct[k]) tab[k] = part;
    }
    for (int k = 0; k < L; ++k) {
      int part = tab[k];
      if (part == 0) continue;
      ++count[part];
      x[part] ^= k;
    }
    count[0] = L - count[1] - count[2];
    x[0] = all ^ x[1] ^ x[2];
    // Wrapping 32-bit arithmetic, as a signed int would give if it wrapped: the key is only a
    // quick filter before the leaf-by-leaf comparison, so a collision costs time, never a result.
    int32_t key = 0;
    for (int q = 0; q < 3; ++q) {
      int32_t v = static_cast<int32_t>(static_cast<uint32_t>(x[q]) * static_cast<uint32_t>(L) +
                                       static_cast<uint32_t>(count[q]));
      if (q == 0 || v > key) key = v;
    }
    tab[L] = key;
  }
}

// True when the two tables split the L leaves into the same three non-empty parts.
static bool same_tripartition(const int32_t *a, const int32_t *b, int L) {
  int map[3] = {-1, -1, -1};
  for (int k = 0; k < L; ++k) {
    int pa = a[k], pb = b[k];
    if (map[pa] < 0)
      map[pa] = pb;
    else if (map[pa] != pb)
      return false;
  }
  if (map[0] < 0 || map[1] < 0 || map[2] < 0) return false;  // an empty part: the root
  return map[0] != map[1] && map[0] != map[2] && map[1] != map[2];
}

void tr_update_bootstrap(TreeNode *tree, TreeNode *replicate) {
  if (!tree || !replicate) return;
  if (tree->n_leaf != replicate->n_leaf) {
    qn_report(__func__, "not seem to be a resampled tree\n");
    return;
  }
  const int L = tree->n_leaf;
  std::vector<TreeNode *> tn = tr_node_list(tree), rn = tr_node_list(replicate);
  std::vector<int32_t *> rtab;
  for (TreeNode *r : rn)
    if (r->n_child > 0) rtab.push_back(split_table(r));
  // Each replicate node supports one node at most; a matched one is taken out of the search.
  std::vector<char> used(rtab.size(), 0);
  for (TreeNode *t : tn) {
    if (t->n_child == 0) continue;
    const int32_t *a = split_table(t);
    for (size_t j = 0; j < rtab.size(); ++j) {
      if (used[j] || rtab[j][L] != a[L] || !same_tripartition(a, rtab[j], L)) continue;
      ++t->bootstrap;
      used[j] = 1;
      rtab[j][L] = 0;
      break;
    }
  }
}

void tr_bootstrap_to_percent(TreeNode *tree, int n) {
  if (!tree || n <= 0) return;
  for (TreeNode *p : tr_node_list(tree))
    if (p->n_child > 0) p->bootstrap = static_cast<int32_t>(p->bootstrap * 100.0 / n + 0.5);
}

TreeNode *tr_build_tree(BuildTask *task) {
  task->tree = nullptr;
  task->n_done = 0;
  ma_free(task->ma);
  task->ma = nullptr;
  if (!task->fp_align) {
    qn_report(__func__, "no alignment to read\n");
    return nullptr;
  }
  const bool codon = is_codon_type(task->dist_type);
  task->ma = ma_load_alignment(task->fp_align, codon ? 1 : 0, task->aln_format);
  if (!task->ma) return nullptr;
  if (task->apply_mask) ma_apply_maskseq(task->ma);
  ma_filter(task->ma, task->collapse_splice, task->qual_cutoff, task->mask_lss);
  // One sequence makes no tree, and none means the file held no alignment at all.
  if (task->ma->n < 2) {
    qn_report(__func__, "too few sequences to build a tree (%d)\n", task->ma->n);
    return nullptr;
  }
  // Without a column every distance is the fill value: the tree would be an arbitrary order of
  // joins with lengths 0, and every replicate the same, so each clade would show full support.
  if (task->ma->len <= 0) {
    qn_report(__func__, "no alignment column is left after filtering (quality cut-off %d)\n", task->qual_cutoff);
    return nullptr;
  }

  SeqAlign *nt = nullptr;  // the nucleotide alignment while ma is its codon form
  if (codon) {
    ma_ng86_init();
    nt = task->ma;
    task->ma = ma_trans_align(nt, 0);
    if (!task->ma) {
      ma_ng86_free();
      ma_free(nt);
      return nullptr;
    }
  }
  // Puts the nucleotide alignment back for the caller and drops the codon form.
  auto finish = [&](TreeNode *t) {
    if (codon) {
      ma_ng86_free();
      ma_free(task->ma);
      task->ma = nt;
    }
    task->tree = t;
    return t;
  };

  const SeqAlign *ma = task->ma;
  TreeNode *spec = task->spec;
  int n_spec = tr_count_spec_seqs(ma, spec);
  task->has_spec = n_spec > 2;
  if (n_spec == 0) qn_report(__func__, "no species information is available\n");

  TreeNode *T = tr_nj_from_alignment(ma, task->n_cons, task->cons, task->root_is_constraint, spec, task->dist_type,
                                     task->has_spec, 0);
  if (!T) return finish(nullptr);
  tr_sdi_free(T);
  const int n_boot = task->n_boot > 0 ? task->n_boot : 0;
  report(task, 1.0 / (n_boot + 1));

  if (n_boot > 0) {
    tr_prepare_bootstrap(T);
    int used = 0;
    for (int i = 0; i < n_boot; ++i) {
      TreeNode *R = tr_nj_from_alignment(ma, 0, nullptr, 0, spec, task->dist_type, task->has_spec, 1);
      if (R) {
        tr_sdi_free(R);
        tr_prepare_bootstrap(R);
        tr_update_bootstrap(T, R);
        tr_free_all_sdi(R);
        tr_delete_tree(R);
        ++used;
      }
      report(task, static_cast<double>(i + 2) / (n_boot + 1));
    }
    tr_free_all_sdi(T);
    task->n_done = used;
    tr_bootstrap_to_percent(T, task->n_done);
  }

  if (task->dist_type == MA_DIST_DM) {
    // Branch lengths in nucleotide differences rather than merged-tree units.
    DistMatrixPtr m(ma_new_dist(ma));
    ma_mismatch_dist(m.get(), ma, 0, 0, nullptr);
    tr_est_w_by_nj(T, m.get(), nullptr);
  }
  tr_sdi(T, spec, nullptr);
  tr_lost_infer(T, spec);
  if (task->reorder) {
    tr_set_leaf_keys_by_spec(T);
    tr_order_leaves(T);
  }
  return finish(T);
}
