// fuzz/fuzz_nh.cpp: arbitrary bytes through the NH/NHX reader, every tree back through the writer;
// whatever the writer emits, with any flags, must read back whole to the same shape, names and
// attributes, and the reader's quick paths for tightly written lengths and NHX pairs must give
// what its general token loop gives.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/diag.h"
#include "tree/nh_read.h"
#include "tree/nhx_write.h"

namespace {

std::vector<std::string> leaf_names(const TreeNode *t) {
  std::vector<TreeNode *> leaves(static_cast<size_t>(t->ftime) + 1);
  int n = tr_leaf_nodes(t, leaves.data());
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(leaves[i]->name ? leaves[i]->name : "");
  return out;
}

// A space after every colon is allowed wherever a colon may stand and changes no tree, but it
// sends every length and every NHX pair through the general token loop. Inside a quoted label
// it would change the label, so a colon after a quote on its line (a quoted label never spans
// lines) is left alone.
std::string spaced_colons(const std::string &text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  bool quote_on_line = false;
  for (char c : text) {
    out += c;
    if (c == '\n' || c == '\r') quote_on_line = false;
    if (c == '\'') quote_on_line = true;
    if (c == ':' && !quote_on_line) out += ' ';
  }
  return out;
}

using Attrs = std::map<std::string, std::string>;

Attrs attrs_of(const TreeNode *n) {
  Attrs a;
  if (n->attrs)
    for (uint32_t i = 0; i < n->attrs->end(); ++i)
      if (n->attrs->live(i)) a[n->attrs->buckets[i].key] = n->attrs->buckets[i].value;
  return a;
}

// The attributes a node of a tree that was read must have after writing with the flags and
// reading again. Such a tree has no annotation and every flag 0, and its bootstrap comes from
// its "B" text, which is written back as it is. Keys the flags withhold are gone, and so are
// empty values, which cannot be written; the comparison mark comes with any comment.
Attrs expected_attrs(const TreeNode *n, int flags) {
  Attrs want;
  if (!(flags & TR_NHX_COMMENTS) || !n->attrs) return want;
  const bool all = flags & TR_NHX_ALL_KEYS;
  if (flags & TR_NHX_COMPARE) want["Com"] = "N";
  for (const auto &kv : attrs_of(n)) {
    const std::string &k = kv.first;
    if (k == "B" && kv.second.empty()) {  // nothing to write back but the value it gave
      want[k] = std::to_string(n->bootstrap);
      continue;
    }
    if (kv.second.empty() || k.empty()) continue;
    if (!all && (k == "E" || k == "S" || k == "D" || k == "SIS" || k == "DD")) continue;
    if (!all && k == "Com" && (flags & TR_NHX_COMPARE)) continue;
    want[k] = kv.second;
  }
  return want;
}

void check_round_trip(const TreeNode *t, int flags) {
  std::string text = tr_to_nhx(t, flags);
  int n = 0;
  TreeNode **back = tr_parse_string_all(text.c_str(), &n);
  if (n != 1 || tr_parse_error() != 0 || tr_parse_stray_line() != -1) std::abort();
  std::vector<TreeNode *> a = tr_node_list(t), b = tr_node_list(back[0]);
  if (a.size() != b.size()) std::abort();
  for (size_t i = 0; i < a.size(); ++i) {
    const TreeNode *x = a[i], *y = b[i];
    if (x->n_child != y->n_child || !x->name != !y->name || (x->name && std::strcmp(x->name, y->name) != 0))
      std::abort();
    if ((x->branch_len > -1e30f) != (y->branch_len > -1e30f)) std::abort();
    if (attrs_of(y) != expected_attrs(x, flags)) std::abort();
    if (y->bootstrap != ((flags & TR_NHX_COMMENTS) ? x->bootstrap : -1)) std::abort();
  }
  tr_delete_tree(back[0]);
  std::free(back);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static std::FILE *quiet = std::fopen("/dev/null", "w");  // syntax errors are expected here
  qn_set_diag_stream(quiet);
  std::string text(reinterpret_cast<const char *>(data), size);  // a NUL ends the text
  int n = 0;
  TreeNode **trees = tr_parse_string_all(text.c_str(), &n);
  int n_slow = 0;
  TreeNode **slow = tr_parse_string_all(spaced_colons(text).c_str(), &n_slow);
  if (n_slow != n) std::abort();
  for (int i = 0; i < n; ++i) {
    if (tr_to_nhx(slow[i], 7) != tr_to_nhx(trees[i], 7)) std::abort();
    tr_delete_tree(slow[i]);
  }
  std::free(slow);
  for (int i = 0; i < n; ++i) {
    const TreeNode *t = trees[i];
    std::string nhx = tr_to_nhx(t, 1);
    std::string all = tr_to_nhx(t, 7);
    if (all.size() < nhx.size()) {
      // Flags 7 writes every field flags 1 writes and more: the text can only grow.
      std::abort();
    }
    TreeNode *back = tr_parse_string(nhx.c_str());
    if (!back || back->n_leaf != t->n_leaf || back->ftime != t->ftime || leaf_names(back) != leaf_names(t))
      std::abort();
    tr_delete_tree(back);
    for (int flags = 0; flags < 8; ++flags) check_round_trip(t, flags);
    tr_delete_tree(trees[i]);
  }
  std::free(trees);
  return 0;
}
