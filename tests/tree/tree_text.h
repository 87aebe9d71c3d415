// tests/tree/tree_text.h: compact descriptions and generated texts of trees for the reader and
// writer tests.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "tree/tree.h"

// "(a:0.1,b)lbl:2#95{B=95,S=x}": names, lengths (%g), bootstrap after '#', attributes in slot
// order. Built from the post-order list, so deep trees are fine.
inline std::string describe(const TreeNode *root) {
  if (!root) return "null";
  std::vector<TreeNode *> v(static_cast<size_t>(root->ftime) + 1);
  int n = tr_post_order(root, v.data());
  std::vector<std::string> st;
  for (int i = 0; i < n; ++i) {
    const TreeNode *p = v[i];
    std::string s;
    if (p->n_child > 0) {
      size_t k = st.size() - static_cast<size_t>(p->n_child);
      s = "(";
      for (size_t j = k; j < st.size(); ++j) s += (j > k ? "," : "") + st[j];
      s += ")";
      st.resize(k);
    }
    if (p->name) s += p->name;
    if (p->branch_len > -1e30f) {
      char buf[40];
      std::snprintf(buf, sizeof buf, ":%g", p->branch_len);
      s += buf;
    }
    if (p->bootstrap >= 0) s += "#" + std::to_string(p->bootstrap);
    if (p->attrs) {
      s += "{";
      bool first = true;
      for (uint32_t j = 0; j < p->attrs->end(); ++j) {
        if (!p->attrs->live(j)) continue;
        s += (first ? "" : ",") + std::string(p->attrs->buckets[j].key) + "=" + p->attrs->buckets[j].value;
        first = false;
      }
      s += "}";
    }
    st.push_back(s);
  }
  return st.back();
}

// A caterpillar of n leaves as text: (L0:1,(L1:1,(...)):0.5); nested to the right, or
// ((L0,L1):0.5,L2):0.5 ... nested to the left. Every internal node but the root has a length.
inline std::string caterpillar_text(int n, bool right) {
  std::string s;
  if (right) {
    for (int i = 0; i < n - 1; ++i) s += "(L" + std::to_string(i) + ":1,";
    s += "L" + std::to_string(n - 1) + ":1";
    for (int i = 0; i < n - 1; ++i) s += i < n - 2 ? "):0.5" : ")";
  } else {
    s.append(static_cast<size_t>(n - 1), '(');
    s += "L0:1";
    for (int i = 1; i < n; ++i) s += ",L" + std::to_string(i) + ":1" + (i < n - 1 ? "):0.5" : ")");
  }
  return s + ";";
}
