// fuzz/fuzz_build.cpp: the whole distance-tree build on a small fuzzed alignment with a few
// bootstrap replicates. The first byte chooses the distance type and the replicates, the second
// the cut-off and the cleaning switches; then the alignment text, and after a NUL an optional
// constraint tree in NH text.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "align/seq_align.h"
#include "common/qrand.h"
#include "dist/build.h"
#include "fuzz/fuzz_util.h"
#include "species/sdi.h"
#include "species/spec_tree.h"
#include "tree/nh_read.h"
#include "tree/nhx_write.h"
#include "tree/tree.h"

namespace {

// Each replicate is a full distance matrix and NJ tree; keep an input to a few milliseconds.
constexpr int kMaxSeqs = 24, kMaxCells = 12000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static TreeNode *spec = tr_default_spec_tree();
  fuzz_quiet_diagnostics();
  if (size < 3) return 0;
  const int dist_type = 1 + data[0] % 7;
  const int n_boot = (data[0] >> 3) % 4;
  const bool codon = dist_type >= 4;
  const char *p = reinterpret_cast<const char *>(data + 2);
  size_t n_text = size - 2;
  const char *nul = static_cast<const char *>(std::memchr(p, 0, n_text));
  std::string text(p, nul ? static_cast<size_t>(nul - p) : n_text);
  std::string cons_text = nul ? std::string(nul + 1, static_cast<size_t>(p + n_text - nul - 1)) : "";

  // The size limit is judged on the file as read, before any cleaning.
  {
    AlignPtr ma(fuzz_read_alignment(text, codon ? 1 : 0, -1));
    if (!ma || ma->n > kMaxSeqs || static_cast<long>(ma->n) * (ma->len > 0 ? ma->len : 0) > kMaxCells) return 0;
  }
  TreeNode *cons = cons_text.empty() ? nullptr : tr_parse_string(cons_text.c_str());
  if (cons && cons->ftime > 400) {
    tr_delete_tree(cons);
    cons = nullptr;
  }
  const std::string cons_before = cons ? tr_to_nhx(cons, TR_NHX_COMMENTS | TR_NHX_COMPARE) : "";

  std::FILE *f = text.empty() ? nullptr : fmemopen(const_cast<char *>(text.data()), text.size(), "r");
  if (!f) {
    tr_delete_tree(cons);
    return 0;
  }
  qn_srand(data[1]);
  std::vector<float> progress;
  BuildTask task;
  task.fp_align = f;
  task.aln_format = -1;
  task.dist_type = dist_type;
  task.n_boot = n_boot;
  task.qual_cutoff = data[1] % 32;
  task.mask_lss = (data[1] >> 5) & 1;
  task.collapse_splice = (data[1] >> 6) & 1;
  task.apply_mask = (data[1] >> 7) & 1;
  task.root_is_constraint = (data[0] >> 5) & 1;
  task.spec = spec;
  TreeNode *cons_arr[1] = {cons};
  task.n_cons = cons ? 1 : 0;
  task.cons = cons ? cons_arr : nullptr;
  task.progress = [&progress](float x) { progress.push_back(x); };
  TreeNode *t = tr_build_tree(&task);
  std::fclose(f);
  task.fp_align = nullptr;
  if (t != task.tree) __builtin_trap();
  task.tree = nullptr;

  // Only an alignment that cannot be read or translated, or that leaves fewer than two
  // sequences or no column, gives no tree: one constraint tree can always be kept.
  if (!t && task.ma && task.ma->n >= 2 && task.ma->len > 0) __builtin_trap();
  if (t) {
    // The leaves are the cleaned alignment's sequences, each once; the alignment the task keeps
    // is the nucleotide one for codon types.
    const SeqAlign *ma = task.ma;
    if (!ma || (codon && !ma->is_nucl)) __builtin_trap();
    std::multiset<std::string> want, got;
    for (int i = 0; i < ma->n; ++i) want.insert(ma->name[i]);
    for (const TreeNode *q : tr_node_list(t)) {
      if (std::isnan(q->branch_len) || !q->sdi) __builtin_trap();
      // Every branch has a length, for the merge type too (estimated on the merged tree).
      if (q != t && !(q->branch_len >= 0)) __builtin_trap();
      if (q->n_child == 0) {
        got.insert(q->name ? q->name : "");
        if (q->bootstrap != -1) __builtin_trap();
      } else if (n_boot > 0 && (q->bootstrap < 0 || q->bootstrap > 100)) {
        __builtin_trap();
      }
    }
    if (got != want) __builtin_trap();
    if (task.n_done != n_boot) __builtin_trap();
    // Progress: 1/(n+1), 2/(n+1), ..., 1.
    if (progress.size() != static_cast<size_t>(n_boot) + 1) __builtin_trap();
    for (size_t k = 0; k < progress.size(); ++k)
      if (std::fabs(progress[k] - static_cast<float>(k + 1) / static_cast<float>(n_boot + 1)) > 1e-6f) __builtin_trap();
    // The annotated tree reads back whole.
    std::string nhx = tr_to_nhx(t, 1);
    int n = 0;
    TreeNode **back = tr_parse_string_all(nhx.c_str(), &n);
    if (n != 1 || back[0]->n_leaf != t->n_leaf) __builtin_trap();
    tr_delete_tree(back[0]);
    std::free(back);
    tr_sdi_free(t);
    tr_delete_tree(t);
  }
  if (cons) {
    if (tr_to_nhx(cons, TR_NHX_COMMENTS | TR_NHX_COMPARE) != cons_before) __builtin_trap();
    tr_delete_tree(cons);
  }
  return 0;
}
