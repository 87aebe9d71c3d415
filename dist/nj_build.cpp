// dist/nj_build.cpp: from an alignment or a matrix to a rooted, annotated NJ tree, and the count
// of sequences whose species the species tree knows.
#include <cstring>
#include <vector>

#include "align/seq_align.h"
#include "dist/dist_matrix.h"
#include "dist/nj.h"
#include "species/merge.h"
#include "species/order.h"
#include "species/sdi.h"
#include "species/spec_tree.h"

TreeNode *tr_nj_from_matrix(DistMatrix *m, int n_cons, TreeNode **cons, int root_is_constraint, TreeNode *spec,
                            int has_spec) {
  TreeNode *t = tr_nj(m, n_cons, cons, root_is_constraint);
  if (!t) return nullptr;
  if (t->n_child == 2) tr_balance_root(t);
  t = has_spec && spec ? tr_root_by_sdi(t, spec) : tr_root_by_midpoint(t);
  for (int k = 0; k < n_cons; ++k)
    if (cons && cons[k]) tr_compare_tree(cons[k], t, 1);
  tr_sdi(t, spec, nullptr);
  tr_lost_infer(t, spec);
  return t;
}

namespace {

void release(TreeNode *t) {
  tr_sdi_free(t);
  tr_delete_tree(t);
}

// The "dm" type: NJ trees of pN, pS and the nucleotide mismatch, merged into the tree with the
// fewest duplications and losses; where they tie the nucleotide tree wins, then the pN tree.
TreeNode *merged_codon_tree(const SeqAlign *ma, int n_cons, TreeNode **cons, int root_is_constraint, TreeNode *spec,
                            int has_spec, int resample) {
  DistMatrixPtr ms(ma_new_dist(ma)), mn(ma_new_dist(ma));
  ma_ng86_dist(ms.get(), ma, resample, MA_DIST_DM, mn.get());
  TreeNode *tn = tr_nj_from_matrix(mn.get(), n_cons, cons, root_is_constraint, spec, has_spec);
  TreeNode *ts = tn ? tr_nj_from_matrix(ms.get(), n_cons, cons, root_is_constraint, spec, has_spec) : nullptr;
  TreeNode *tp = nullptr;
  if (ts) {
    ma_mismatch_dist(ms.get(), ma, resample, 0, nullptr);  // the nucleotides of the source
    tp = tr_nj_from_matrix(ms.get(), n_cons, cons, root_is_constraint, spec, has_spec);
  }
  TreeNode *t = nullptr;
  if (tp) {
    TreeNode *three[3] = {tp, tn, ts};
    t = tr_mmerge(3, three);
    if (t) {
      cpp_set_leaf_index(t, ma->n, ma->name);
      tr_sdi(t, spec, nullptr);
      tr_lost_infer(t, spec);
    }
  }
  release(tp), release(tn), release(ts);
  return t;
}

}  // namespace

TreeNode *tr_nj_from_alignment(const SeqAlign *ma, int n_cons, TreeNode **cons, int root_is_constraint,
                               TreeNode *spec, int dist_type, int has_spec, int resample) {
  if (!ma) return nullptr;
  if (dist_type == MA_DIST_DM) return merged_codon_tree(ma, n_cons, cons, root_is_constraint, spec, has_spec, resample);
  DistMatrixPtr m(ma_new_dist(ma));
  DistContext *c = ma_new_dist_context(dist_type);
  ma_cal_dist(m.get(), ma, resample, c);
  ma_free_dist_context(c);
  return tr_nj_from_matrix(m.get(), n_cons, cons, root_is_constraint, spec, has_spec);
}

int tr_count_spec_seqs(const SeqAlign *ma, const TreeNode *spec) {
  if (!ma || !spec) return 0;
  std::vector<const char *> species;
  for (const TreeNode *p : tr_node_list(spec))
    if (p->n_child == 0 && p->name) species.push_back(p->name);
  int count = 0;
  for (int i = 0; i < ma->n; ++i) {
    const char *u = ma->name[i] ? std::strrchr(ma->name[i], '_') : nullptr;
    if (!u) continue;
    for (const char *s : species)
      if (std::strcmp(u + 1, s) == 0) {
        ++count;
        break;
      }
  }
  return count;
}
