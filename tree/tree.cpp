// tree/tree.cpp: node records, numbering, iterative traversals, copying and freeing.
#include "tree/tree.h"

#include "common/xalloc.h"

#include <cassert>
#include <cstdlib>
#include <cstring>
#include <vector>

// The zeroed block already gives null pointers and no children. The fields set here are those
// where zero would mean something: bootstrap 0 would be written as a support value, and leaf_index
// 0 is a real slot in tr_leaves_by_index.
TreeNode *tr_new_node() {
  TreeNode *p = static_cast<TreeNode *>(qn_xcalloc(1, sizeof(TreeNode)));
  p->bootstrap = -1;
  p->leaf_index = -1;
  p->branch_len = NO_LENGTH;
  return p;
}

char *tr_strdup(const char *s) {
  if (!s) return nullptr;
  size_t n = std::strlen(s) + 1;
  char *p = static_cast<char *>(qn_xmalloc(n));
  std::memcpy(p, s, n);
  return p;
}

namespace {

// Post-order walk with an explicit (node, next child) stack, so depth costs heap, not stack.
template <class Visit>
void post_order_walk(const TreeNode *root, Visit visit) {
  if (!root) return;
  struct Frame {
    const TreeNode *node;
    int next;
  };
  std::vector<Frame> stack;
  stack.push_back({root, 0});
  while (!stack.empty()) {
    Frame &f = stack.back();
    if (f.next < f.node->n_child) {
      // Advance f.next before pushing: push_back may move the stack's storage, after which f
      // dangles.
      const TreeNode *c = f.node->child[f.next++];
      stack.push_back({c, 0});
    } else {
      const TreeNode *n = f.node;
      stack.pop_back();
      visit(const_cast<TreeNode *>(n));
    }
  }
}

// Pre-order with the last child examined first; visit returns true to stop.
template <class Visit>
const TreeNode *pre_order_search(const TreeNode *root, Visit visit) {
  if (!root) return nullptr;
  std::vector<const TreeNode *> stack;
  stack.push_back(root);
  while (!stack.empty()) {
    const TreeNode *n = stack.back();
    stack.pop_back();
    if (visit(n)) return n;
    // Children are pushed left to right and popped from the back, so children A, B, C are visited
    // as C, B, A, each with its whole subtree before the next.
    for (int i = 0; i < n->n_child; ++i) stack.push_back(n->child[i]);
  }
  return nullptr;
}

// The node list of a whole tree: the root's cache when it has one, else a fresh walk.
std::vector<TreeNode *> node_list(const TreeNode *root) {
  std::vector<TreeNode *> v;
  // The cache is taken as it stands, so it must match the current tree and be in post-order with
  // the root last; tr_copy_tree and tr_delete_tree both rely on that order.
  if (root->node_cache) {
    v.assign(root->node_cache, root->node_cache + root->n_cache);
  } else {
    post_order_walk(root, [&](TreeNode *n) { v.push_back(n); });
  }
  return v;
}

}  // namespace

// Run this after changing the shape of a tree: it resets tag and rebuilds parent, ftime and n_leaf
// from the child arrays alone. For ((A,B),C) ftime becomes A 0, B 1, their parent 2, C 3 and the
// root 4, and the result is 5, the node count.
int tr_update_index(TreeNode *root) {
  if (!root) return 0;
  pre_order_search(root, [](const TreeNode *cn) {
    TreeNode *n = const_cast<TreeNode *>(cn);
    n->tag = 0;
    for (int i = 0; i < n->n_child; ++i) n->child[i]->parent = n;
    return false;
  });
  struct Frame {
    TreeNode *node;
    int next;
    int leaves_before;
  };
  std::vector<Frame> stack;
  int c = 0, l = 0;
  stack.push_back({root, 0, 0});
  while (!stack.empty()) {
    Frame &f = stack.back();
    if (f.next < f.node->n_child) {
      TreeNode *ch = f.node->child[f.next++];
      // l counts the leaves finished so far. Saving it on entry lets a node find its own leaves by
      // subtraction on exit: in ((A,B),C) the inner node enters at 0 and leaves at 2, so n_leaf is
      // 2.
      stack.push_back({ch, 0, l});
    } else {
      TreeNode *n = f.node;
      int before = f.leaves_before;
      stack.pop_back();
      n->ftime = c++;
      if (n->n_child == 0) {
        n->n_leaf = l + 1 - before;
        ++l;
      } else {
        n->n_leaf = l - before;
      }
    }
  }
  return c;
}

int tr_index_leaves(TreeNode *root) {
  int l = 0;
  // Leaves are numbered from 0, left to right; internal nodes get -1, which tr_leaves_by_index
  // skips.
  post_order_walk(root, [&](TreeNode *n) { n->leaf_index = n->n_child == 0 ? l++ : -1; });
  return l;
}

int tr_post_order(const TreeNode *root, TreeNode **out) {
  assert(out && "out");
  int k = 0;
  post_order_walk(root, [&](TreeNode *n) { out[k++] = n; });
  return k;
}

int tr_internal_nodes(const TreeNode *root, TreeNode **out) {
  assert(out && "out");
  int k = 0;
  post_order_walk(root, [&](TreeNode *n) {
    if (n->n_child > 0) out[k++] = n;
  });
  return k;
}

int tr_leaf_nodes(const TreeNode *root, TreeNode **out) {
  assert(out && "out");
  int k = 0;
  post_order_walk(root, [&](TreeNode *n) {
    if (n->n_child == 0) out[k++] = n;
  });
  return k;
}

// Needs leaf_index and the root's n_leaf to be current. Slots are filled by index, so visiting
// order does not matter, but the result is the stored n_leaf, not a count of slots written.
int tr_leaves_by_index(const TreeNode *root, TreeNode **out) {
  assert(out && "out");
  if (!root) return 0;
  pre_order_search(root, [&](const TreeNode *n) {
    if (n->n_child == 0 && n->leaf_index >= 0) out[n->leaf_index] = const_cast<TreeNode *>(n);
    return false;
  });
  return root->n_leaf;
}

TreeNode *tr_in_subtree(const TreeNode *root, const TreeNode *node) {
  if (!root || !node) return nullptr;
  return const_cast<TreeNode *>(pre_order_search(root, [&](const TreeNode *n) { return n == node; }));
}

// Internal nodes match too. With duplicate names the search order decides: a parent comes before
// its descendants, and a later sibling before an earlier one.
TreeNode *tr_find_by_name(const TreeNode *root, const char *name) {
  if (!root || !name) return nullptr;
  return const_cast<TreeNode *>(pre_order_search(
      root, [&](const TreeNode *n) { return n->name && std::strcmp(n->name, name) == 0; }));
}

void tr_free_all_sdi(TreeNode *root) {
  post_order_walk(root, [](TreeNode *n) {
    std::free(n->sdi);
    n->sdi = nullptr;
  });
}

// Only drops the pointers; the annotation memory stays with whoever else holds it, unlike in
// tr_free_all_sdi.
void tr_clear_all_sdi(TreeNode *root) {
  post_order_walk(root, [](TreeNode *n) { n->sdi = nullptr; });
}

void tr_free_attrs(TreeNode *node) {
  str_map_free(node->attrs);
  node->attrs = nullptr;
}

// Copies shape, names and numbers; attrs, sdi and node_cache stay null in the copy.
TreeNode *tr_copy_tree(const TreeNode *root) {
  if (!root) return nullptr;
  std::vector<TreeNode *> nodes = node_list(root);
  std::vector<TreeNode *> stack;
  stack.reserve(nodes.size());
  for (const TreeNode *p : nodes) {
    TreeNode *q = tr_new_node();
    q->n_child = p->n_child;
    q->bootstrap = p->bootstrap;
    q->name = tr_strdup(p->name);
    q->flag = p->flag;
    q->leaf_index = p->leaf_index;
    q->tag = p->tag;
    q->ftime = p->ftime;
    q->n_leaf = p->n_leaf;
    q->branch_len = p->branch_len;
    if (q->n_child > 0) {
      q->child = static_cast<TreeNode **>(qn_xmalloc(sizeof(TreeNode *) * q->n_child));
      // Post-order leaves the copied children on top of the stack, last child uppermost, so
      // filling from the last slot down restores their order.
      for (int i = q->n_child - 1; i >= 0; --i) {
        q->child[i] = stack.back();
        stack.pop_back();
        q->child[i]->parent = q;
      }
    }
    stack.push_back(q);
  }
  assert(stack.size() == 1);
  return stack.back();
}

int tr_delete_tree(TreeNode *root) {
  if (!root) return 0;
  // The list is complete before anything is freed, because a walk would still read child arrays.
  std::vector<TreeNode *> nodes = node_list(root);
  for (TreeNode *n : nodes) {
    std::free(n->child);
    std::free(n->name);
    std::free(n->sdi);
    tr_free_attrs(n);
    std::free(n->node_cache);  // the root is last, so its cache outlives every other node
    std::free(n);
  }
  return 0;
}

std::vector<TreeNode *> tr_node_list(const TreeNode *root, std::vector<TreeNode *> *parents) {
  std::vector<TreeNode *> out;
  if (parents) parents->clear();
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
      // With the node popped, the top frame is its parent, so parents lines up with the result
      // index by index and ends with null for the root. Stored parent fields are not consulted.
      if (parents) parents->push_back(stack.empty() ? nullptr : stack.back().node);
    }
  }
  return out;
}
