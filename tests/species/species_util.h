// tests/species/species_util.h: small helpers shared by the species tests.
#pragma once
#include <string>

#include "species/sdi.h"
#include "species/spec_tree.h"
#include "tree/nh_read.h"
#include "tree/nhx_write.h"

// The whole text on one line: the writer breaks lines after every comma and before every ")".
inline std::string flat(const TreeNode *t, int flags) {
  std::string s = tr_to_nhx(t, flags), out;
  for (char c : s)
    if (c != '\n') out += c;
  return out;
}

inline TreeNode *parse(const char *text) { return tr_parse_string(text); }

// ((A*,B*)X,D*)R: three starred species under two clades.
inline TreeNode *small_spec() { return tr_prepare_spec_tree(parse("((A*,B*)X,D*)R;")); }

// Annotates as loading a tree does.
inline int annotate(TreeNode *gene, const TreeNode *spec, int *lost = nullptr) {
  int d = tr_sdi(gene, spec, nullptr);
  int l = tr_lost_infer(gene, spec);
  if (lost) *lost = l;
  return d;
}
