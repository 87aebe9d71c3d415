// fuzz/fuzz_nh.cpp: arbitrary bytes through the NH/NHX reader, every tree back through the writer;
// the plain NHX text must read back to the same shape and leaf names, and the reader's quick paths
// for tightly written lengths and NHX pairs must give what its general token loop gives.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
// sends every length and every NHX pair through the general token loop.
std::string spaced_colons(const std::string &text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    out += c;
    if (c == ':') out += ' ';
  }
  return out;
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
    tr_delete_tree(trees[i]);
  }
  std::free(trees);
  return 0;
}
