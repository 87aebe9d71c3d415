// fuzz/fuzz_sdi.cpp: gene trees from fuzzed NH/NHX text through annotation, rooting (the linear
// search checked against the straightforward one on small trees), ordering, comparison, merging
// and subtree extraction, against the built-in species tree.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "species/merge.h"
#include "species/order.h"
#include "species/sdi.h"
#include "species/spec_tree.h"
#include "species/walk.h"
#include "tree/nh_read.h"
#include "tree/nhx_write.h"
#include "tree/tree.h"

namespace {

// The linear rooting search gives the straightforward one's counts, heights and root to the bit
// while every sum of lengths stays finite. A length beyond single precision reads as infinity,
// and the two searches then reach infinity or NaN by different sums and may break ties apart;
// such trees are still run through everything, only not compared.
bool lengths_stay_finite(const TreeNode *root) {
  double total = 0;
  for (const TreeNode *p : tr_node_list(root))
    if (p->branch_len >= 0) total += p->branch_len;
  return total < 1e37;
}

// Annotated text, species names and losses included, reads back as one tree with every leaf.
void reads_back_whole(const std::string &text, int leaves) {
  int n = 0;
  TreeNode **back = tr_parse_string_all(text.c_str(), &n);
  if (n != 1 || tr_parse_error() != 0 || tr_parse_stray_line() != -1 || back[0]->n_leaf != leaves) std::abort();
  tr_delete_tree(back[0]);
  std::free(back);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static TreeNode *spec = tr_default_spec_tree();
  fuzz_quiet_diagnostics();
  std::string text(reinterpret_cast<const char *>(data), size);
  int n = 0;
  TreeNode **trees = tr_parse_string_all(text.c_str(), &n);
  const std::string spec_before = tr_to_nhx(spec, 1);
  for (int i = 0; i < n && i < 4; ++i) {
    TreeNode *t = trees[i];
    tr_sdi(t, spec, nullptr);
    tr_lost_infer(t, spec);
    std::string annotated = tr_to_nhx(t, 1);
    reads_back_whole(annotated, t->n_leaf);
    TreeNode *copy = tr_copy_tree(t);
    tr_sdi_free(t);
    t = tr_root_by_sdi(t, spec);
    const bool compare = copy->ftime < 80 && lengths_stay_finite(copy);
    if (compare && copy->n_child >= 2) {
      std::vector<RootCandidate> quick, slow;
      sp_root_candidates(copy, spec, &quick);
      sp_root_candidates_plain(copy, spec, &slow);
      if (quick.size() != slow.size()) std::abort();
      for (size_t k = 0; k < quick.size(); ++k)
        if (quick[k].dup != slow[k].dup || quick[k].lost != slow[k].lost ||
            std::memcmp(&quick[k].height, &slow[k].height, sizeof(float)) != 0)
          std::abort();
    }
    if (compare) {
      TreeNode *plain = tr_root_by_sdi_plain(tr_copy_tree(copy), spec);
      if (tr_to_nhx(plain, 0) != tr_to_nhx(t, 0)) std::abort();
      tr_delete_tree(plain);
    }
    tr_sdi(t, spec, nullptr);
    tr_lost_infer(t, spec);
    reads_back_whole(tr_to_nhx(t, 5), t->n_leaf);
    tr_set_leaf_keys_by_spec(t);
    tr_order_leaves(t);
    tr_sdi(copy, spec, nullptr);
    tr_lost_infer(copy, spec);
    tr_compare_tree(copy, t, 1);
    tr_set_leaf_keys_by_tree(copy, t, 0);
    tr_order_leaves(t);
    TreeNode *pair[2] = {t, copy};
    TreeNode *merged = tr_mmerge(2, pair);
    tr_delete_tree(merged);
    const char *names[3] = {"a_HUMAN", "b_MOUSE", t->name ? t->name : "x"};
    TreeNode *sub = cpp_subtree(t, 3, names);
    tr_delete_tree(sub);
    tr_sdi_free(copy);
    tr_delete_tree(copy);
    TreeNode *checked = cpp_check_tree(t);  // frees t when it has to rebuild
    if (checked) {
      tr_sdi_free(checked);
      tr_delete_tree(checked);
    }
    trees[i] = nullptr;
  }
  for (int i = 0; i < n; ++i) tr_delete_tree(trees[i]);
  std::free(trees);
  if (tr_to_nhx(spec, 1) != spec_before) std::abort();
  return 0;
}
