// species/walk.cpp: node lists for the species module.
#include "species/walk.h"

std::vector<TreeNode *> sp_post_order(const TreeNode *root) {
  std::vector<TreeNode *> out;
  if (!root) return out;
  struct Frame {
    TreeNode *node;
    int next;
  };
  std::vector<Frame> stack;
  stack.push_back({const_cast<TreeNode *>(root), 0});
  while (!stack.empty()) {
    Frame &f = stack.back();
    if (f.next < f.node->n_child) {
      TreeNode *c = f.node->child[f.next++];
      stack.push_back({c, 0});
    } else {
      out.push_back(f.node);
      stack.pop_back();
    }
  }
  return out;
}

float sp_add_len(float a, float b) { return a > -1e30f && b > -1e30f ? a + b : NO_LENGTH; }
