// species/spec_tree.cpp: species-tree preparation, gene-to-species mapping, duplicate-name
// removal, subtree extraction and attribute copying.
#include "species/spec_tree.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/diag.h"
#include "species/sdi.h"
#include "species/walk.h"

// Works in post-order, so the counts of the children are final when their parent adds them up. Run
// it once per tree: it removes the stars it reads, and a second run would set every leaf to 0.
TreeNode *tr_prepare_spec_tree(TreeNode *spec) {
  for (TreeNode *p : tr_node_list(spec)) {
    if (p->name) {
      char *dash = std::strchr(p->name, '-');
      // The dash is cut before the star is looked for, so a star behind the dash is gone by then
      // and does not count.
      if (dash) *dash = '\0';
    }
    if (p->n_child > 0) {
      int k = 0;
      // Counts children, not starred leaves: for ((A*,B*),C) the inner node gets 2 but the root
      // gets 1.
      for (int i = 0; i < p->n_child; ++i) k += p->child[i]->bootstrap > 0;
      p->bootstrap = k;
    } else {
      char *star = p->name ? std::strchr(p->name, '*') : nullptr;
      if (star) *star = '\0';
      p->bootstrap = star ? 1 : 0;
    }
  }
  return spec;
}

int tr_spec_star_all(TreeNode *spec) {
  std::vector<TreeNode *> nodes = tr_node_list(spec);
  int starred = 0;
  for (TreeNode *p : nodes) starred += p->n_child == 0 && p->bootstrap > 0;
  // One starred leaf is enough to leave all counts untouched; an empty node list returns 0 here.
  if (starred > 0 || nodes.empty()) return starred;
  for (TreeNode *p : nodes) {
    if (p->n_child == 0) {
      p->bootstrap = 1;
      ++starred;
    } else {
      p->bootstrap = p->n_child;  // every child now has a positive count
    }
  }
  return starred;
}

TreeNode **tr_map_gene_to_spec(const TreeNode *gene, const TreeNode *spec) {
  if (!gene || !spec) return nullptr;
  StrNodeMap species;
  for (TreeNode *s : tr_node_list(spec))
    if (s->n_child == 0 && s->name) species.put(s->name, s);  // a later leaf wins
  std::vector<TreeNode *> nodes = tr_node_list(gene);
  size_t n = nodes.size();
  // Zeroed memory makes null the default, so each leaf skipped below reads as having no species.
  TreeNode **map = static_cast<TreeNode **>(std::calloc(n, sizeof(TreeNode *)));
  for (TreeNode *g : nodes) {
    if (g->n_child > 0 || g->leaf_index < 0 || static_cast<size_t>(g->leaf_index) >= n || !g->name)
      continue;
    // Searching from the right lets gene names contain underscores: "ABC_1_HUMAN" looks up
    // "HUMAN". A name without one stays unmapped.
    const char *us = std::strrchr(g->name, '_');
    if (!us) continue;
    TreeNode **hit = species.get(us + 1);
    map[g->leaf_index] = hit ? *hit : nullptr;
  }
  return map;
}

namespace {

// Shared by the two functions below, which differ only in the field that store writes.
template <class Store>
int mark_by_names(TreeNode *root, int n, const char *const *names, Store store) {
  std::vector<TreeNode *> nodes = tr_node_list(root);
  // Internal nodes are reset too, so no mark from an earlier call survives.
  for (TreeNode *p : nodes) store(p, -1);
  StrIntMap pos;
  for (int i = 0; i < n; ++i)
    if (names[i]) pos.put(names[i], i);  // a repeated name keeps its last position
  int marked = 0;
  for (TreeNode *p : nodes) {
    if (p->n_child > 0 || !p->name) continue;
    const int32_t *k = pos.get(p->name);
    if (!k) continue;
    store(p, *k);
    // Counts leaves, not names: two leaves with the same listed name both get its position and add
    // 2.
    ++marked;
  }
  return marked;
}

}  // namespace

int cpp_mark_leaves(TreeNode *root, int n, const char *const *names) {
  return mark_by_names(root, n, names, [](TreeNode *p, int v) { p->tag = v; });
}

int cpp_set_leaf_index(TreeNode *root, int n, const char *const *names) {
  return mark_by_names(root, n, names, [](TreeNode *p, int v) { p->leaf_index = v; });
}

// Copies bottom-up: image[i] is the copy standing for node i, or null when no marked leaf lies
// below it. For ((A:1,B:2):3,C:4) with A and C marked, B has no image, the inner node is replaced
// by A with length 3+1=4, and the root joins A and C.
TreeNode *cpp_subtree_aux(const TreeNode *root) {
  if (!root) return nullptr;
  std::vector<TreeNode *> nodes = tr_node_list(root);
  for (size_t i = 0; i < nodes.size(); ++i) {
    // Children are found in image through their ftime, so stale numbers would pick wrong nodes.
    // Checking all of them first means nothing has been allocated when this fails.
    if (nodes[i]->ftime != static_cast<int>(i)) {
      qn_report(__func__, "consistency check failed: %d!=%d\n", static_cast<int>(i), nodes[i]->ftime);
      return nullptr;
    }
  }
  std::vector<TreeNode *> image(nodes.size(), nullptr);
  std::vector<TreeNode *> kept;
  for (size_t i = 0; i < nodes.size(); ++i) {
    const TreeNode *p = nodes[i];
    if (p->n_child == 0) {
      if (p->tag < 0) continue;
      TreeNode *q = tr_new_node();
      q->name = tr_strdup(p->name);
      q->leaf_index = p->tag;
      q->branch_len = p->branch_len;
      q->bootstrap = p->bootstrap;
      tr_copy_attrs(q, p);
      image[i] = q;
      continue;
    }
    kept.clear();
    for (int k = 0; k < p->n_child; ++k) {
      TreeNode *c = image[p->child[k]->ftime];
      if (c) kept.push_back(c);
    }
    if (kept.empty()) continue;
    if (kept.size() == 1) {
      // The single survivor takes the place of its parent, and chains of such nodes add up step by
      // step. If either length is unset, the sum is unset. This also applies at the root.
      kept[0]->branch_len = sp_add_len(p->branch_len, kept[0]->branch_len);
      image[i] = kept[0];
      continue;
    }
    TreeNode *q = tr_new_node();
    q->n_child = static_cast<int32_t>(kept.size());
    q->child = static_cast<TreeNode **>(std::malloc(sizeof(TreeNode *) * kept.size()));
    for (size_t k = 0; k < kept.size(); ++k) {
      q->child[k] = kept[k];
      // Parent links are set only when a joining node is made, so the topmost copy gets none here.
      kept[k]->parent = q;
    }
    q->name = tr_strdup(p->name);
    q->branch_len = p->branch_len;
    q->bootstrap = p->bootstrap;
    q->flag = p->flag;
    image[i] = q;
  }
  // The root comes last in post-order, so its image is the whole result.
  return image.back();
}

TreeNode *cpp_subtree(TreeNode *root, int n, const char *const *names) {
  if (!root || n <= 0 || !names) return nullptr;
  if (cpp_mark_leaves(root, n, names) == 0) return nullptr;
  TreeNode *sub = cpp_subtree_aux(root);
  if (sub) {
    sub->parent = nullptr;
    // cpp_subtree_aux does not number the new nodes, so it is done here, after the parent link is
    // cleared.
    tr_update_index(sub);
  }
  return sub;
}

TreeNode *cpp_check_tree(TreeNode *root) {
  if (!root) return nullptr;
  StrSet seen, repeated;
  for (TreeNode *p : tr_node_list(root)) {
    if (p->n_child > 0 || !p->name) continue;
    bool fresh = false;
    seen.insert(p->name, &fresh);
    // The second and later sightings of a name land here; the set keeps one entry however often it
    // repeats.
    if (!fresh) repeated.insert(p->name);
  }
  if (repeated.n_used == 0) return root;
  for (uint32_t i = 0; i < repeated.end(); ++i) {
    if (!repeated.live(i)) continue;
    // Taking the repeated names out of seen leaves those that occur exactly once: leaves A, B, A,
    // C give B and C, so no copy of A is kept.
    seen.erase_key(repeated.buckets[i].key);
    qn_report(__func__, "duplicated leaf %s\n", repeated.buckets[i].key);
  }
  tr_update_index(root);  // stale numbering must not make the rebuild fail and lose the tree
  std::vector<const char *> names;
  for (uint32_t i = 0; i < seen.end(); ++i)
    if (seen.live(i)) names.push_back(seen.buckets[i].key);
  TreeNode *sub = names.empty() ? nullptr : cpp_subtree(root, static_cast<int>(names.size()), names.data());
  // The old tree goes only after the rebuild, which reads its nodes, and its annotation is
  // released while those nodes still exist.
  tr_sdi_free(root);
  tr_delete_tree(root);
  return sub;
}

uint32_t tr_set_attr(TreeNode *node, const char *key, const char *value) {
  if (!node->attrs) node->attrs = new StrStrMap;
  bool fresh = false;
  // For a key already present, fresh stays false and the index is that of the existing entry,
  // whose value is then replaced.
  uint32_t i = node->attrs->insert(key, &fresh);
  // The old value belongs to this node: replacing it must not leak it.
  if (!fresh) std::free(node->attrs->buckets[i].value);
  node->attrs->buckets[i].value = tr_strdup(value);
  return i;
}

// Adds to dst: equal keys are overwritten and its other attributes stay. A source without a table
// leaves dst unchanged.
void tr_copy_attrs(TreeNode *dst, const TreeNode *src) {
  const StrStrMap *h = src->attrs;
  if (!h) return;
  for (uint32_t i = 0; i < h->end(); ++i)
    if (h->live(i)) tr_set_attr(dst, h->buckets[i].key, h->buckets[i].value);
}
