// species/merge.cpp: pooling the clades of several trees and choosing the cheapest tree of them.
#include "species/merge.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/diag.h"
#include "species/sdi.h"
#include "species/spec_tree.h"
#include "species/walk.h"

namespace {

// The array grows four slots at a time. Since realloc on a null pointer allocates, a zeroed owner
// with null array, count 0 and capacity 0 is a valid empty list.
template <class T>
void push_grow(T ***arr, int *count, int *cap, T *item) {
  if (*count == *cap) {
    *cap += 4;
    *arr = static_cast<T **>(std::realloc(*arr, sizeof(T *) * *cap));
  }
  (*arr)[(*count)++] = item;
}

// Zeroed memory gives a clade with no splits, best 0 and done 0. The member array holds one byte
// per leaf number, and at least one byte is requested even for size 0.
GClade *new_clade(int size) {
  GClade *c = static_cast<GClade *>(std::calloc(1, sizeof(GClade)));
  c->members = static_cast<uint8_t *>(std::calloc(size > 0 ? size : 1, 1));
  c->best_split = -1;
  return c;
}

// Member count plus size times the XOR of the leaf numbers. With size 4, {1,3} gives 2 + 4*2 = 10,
// and so does {0,2}, so equal signatures don't prove equal clades and callers must compare the
// member bytes.
uint32_t signature(const uint8_t *members, int size) {
  uint32_t j = 0, x = 0;
  for (int t = 0; t < size; ++t)
    if (members[t]) {
      ++j;
      x ^= static_cast<uint32_t>(t);
    }
  return j + static_cast<uint32_t>(size) * x;
}

// Finds the bucket for a signature, or adds an empty one. The hash holds it as a plain pointer, so
// free_G_space has to release it.
GBucket *bucket_for(GSpace *g, uint32_t sig) {
  void **v = g->hash->get(sig);
  if (v) return static_cast<GBucket *>(*v);
  GBucket *b = static_cast<GBucket *>(std::calloc(1, sizeof(GBucket)));
  g->hash->put(sig, static_cast<void *>(b));
  return b;
}

int lost_of(const TreeNode *p) {
  const SpeciesInfo *si = static_cast<const SpeciesInfo *>(p->sdi);
  return si ? si->n_lost : 0;
}

}  // namespace

// Pools every usable tree into shared clades, each listing the distinct ways the trees split it. A
// tree that fails a check is reported and skipped, and g->root stays null if none passes.
GSpace *initialize_G_space(int n, TreeNode **trees) {
  GSpace *g = static_cast<GSpace *>(std::calloc(1, sizeof(GSpace)));
  g->hash = new IntHash;
  g->n_tree = n;
  if (n <= 0 || !trees) return g;
  // The first tree fixes the numbering: leaf k is the k-th leaf in its node list, and the other
  // trees are matched to these names.
  std::vector<TreeNode *> first = tr_node_list(trees[0]);
  std::vector<const char *> names;
  for (TreeNode *p : first)
    if (p->n_child == 0) names.push_back(p->name ? p->name : "");
  const int size = static_cast<int>(names.size());
  g->size = size;
  std::vector<GClade *> leaf_clade(size);
  for (int k = 0; k < size; ++k) {
    GClade *c = new_clade(size);
    c->members[k] = 1;
    c->n_member = 1;
    c->name = tr_strdup(names[k]);
    // A leaf is settled from the start at cost 0, which ends the descent in build_from_G_space.
    c->done = 1;
    GBucket *b = bucket_for(g, 1u + static_cast<uint32_t>(size) * static_cast<uint32_t>(k));
    push_grow(&b->clades, &b->count, &b->capacity, c);
    leaf_clade[k] = c;
    ++g->n_clade;
  }
  std::vector<uint8_t> members(size > 0 ? size : 1);
  for (int t = 0; t < n; ++t) {
    std::vector<TreeNode *> nodes = tr_node_list(trees[t]);
    int leaves = 0, odd = 0;
    for (TreeNode *p : nodes) {
      leaves += p->n_child == 0;
      odd += p->n_child != 0 && p->n_child != 2;
    }
    if (leaves != size) {
      qn_report(__func__, "tree %d has different number of leaves (%d!=%d)\n", t, leaves, size);
      continue;
    }
    // A rooted binary tree with L leaves has 2L - 1 nodes, so 4 leaves need 7.
    int missing = 2 * size - 1 - static_cast<int>(nodes.size());
    // A count can come out right with unary and wider nodes mixed; those are not binary either.
    if (missing != 0 || odd != 0) {
      qn_report(__func__, "tree %d is not a binary rooted tree (%d!=0)\n", t, missing != 0 ? missing : odd);
      continue;
    }
    // Repeated names would leave a leaf number unused: that is a different leaf set too.
    int marked = cpp_mark_leaves(trees[t], size, names.data());
    std::vector<char> hit(size, 0);
    int distinct = 0;
    for (TreeNode *p : nodes)
      if (p->n_child == 0 && p->tag >= 0 && !hit[p->tag]) {
        hit[p->tag] = 1;
        ++distinct;
      }
    if (marked < size || distinct < size) {
      qn_report(__func__, "tree %d has different leaf set\n", t);
      continue;
    }
    // Each node's clade is found through its post-order position.
    std::vector<GClade *> clade_at(nodes.size(), nullptr);
    std::vector<int> sz(nodes.size());
    GClade *root_clade = nullptr;
    for (size_t i = 0; i < nodes.size(); ++i) {
      TreeNode *w = nodes[i];
      sz[i] = 1;
      if (w->n_child == 0) {
        clade_at[i] = leaf_clade[w->tag];
        root_clade = clade_at[i];
        continue;
      }
      // In post-order the right child sits just before its parent, and the left child just before
      // the whole right subtree. For ((A,B),C) the order is A, B, AB, C, root: at i = 4, p1 = 3
      // and p0 = 3 - 1 = 2.
      int p1 = static_cast<int>(i) - 1;
      int p0 = p1 - sz[p1];
      sz[i] += sz[p0] + sz[p1];
      GClade *a = clade_at[p0], *b = clade_at[p1];
      for (int k = 0; k < size; ++k) members[k] = a->members[k] | b->members[k];
      uint32_t sig = signature(members.data(), size);
      GBucket *bk = bucket_for(g, sig);
      GClade *c = nullptr;
      for (int k = 0; k < bk->count && !c; ++k)
        if (std::memcmp(bk->clades[k]->members, members.data(), size) == 0) c = bk->clades[k];
      if (!c) {
        c = new_clade(size);
        std::memcpy(c->members, members.data(), size);
        // The counts add up because the leaf checks above make the two children disjoint.
        c->n_member = a->n_member + b->n_member;
        push_grow(&bk->clades, &bk->count, &bk->capacity, c);
        ++g->n_clade;
      }
      const SpeciesInfo *si = static_cast<const SpeciesInfo *>(w->sdi);
      // Support is stored negated so that stronger means cheaper. A node without a bootstrap of at
      // least 1 counts as 50.
      int support = w->bootstrap >= 1 ? -w->bootstrap : -50;
      GSplit *s = nullptr;
      for (int k = 0; k < c->n_split && !s; ++k)
        if (c->splits[k]->left == a || c->splits[k]->right == a) s = c->splits[k];
      if (s) {
        // A split seen again keeps its strongest support, but its losses and duplication stay
        // those of the first tree that showed it.
        if (support < s->support) s->support = support;
      } else {
        s = static_cast<GSplit *>(std::calloc(1, sizeof(GSplit)));
        int lost = lost_of(w->child[0]) + lost_of(w->child[1]);
        int dup = si && si->type == 'D' ? 1 : 0;
        // A loss weighs 256 and a duplication 65536, leaving support to act below one loss. One
        // duplication, two losses and bootstrap 90 give 256 * 259 - 90 = 66214 once support is
        // added.
        s->cost = 256 * (lost + 256 * dup + 1);
        s->support = support;
        s->left = a;
        s->right = b;
        push_grow(&c->splits, &c->n_split, &c->capacity, s);
        ++g->n_split;
      }
      clade_at[i] = c;
      root_clade = c;
    }
    // Accepted trees share the full leaf set, so their roots all resolve to this same clade.
    g->root = root_clade;
  }
  for (uint32_t i = 0; i < g->hash->end(); ++i) {
    if (!g->hash->live(i)) continue;
    GBucket *b = static_cast<GBucket *>(g->hash->buckets[i].value);
    for (int k = 0; k < b->count; ++k)
      for (int j = 0; j < b->clades[k]->n_split; ++j) {
        GSplit *s = b->clades[k]->splits[j];
        // Added only after all trees are read, since a later tree can still lower the support.
        s->cost += s->support;
      }
  }
  return g;
}

// Settles clades bottom-up with an explicit stack, then copies the cheapest splits into a new
// tree. The result can combine clades from different input trees.
TreeNode *build_from_G_space(GSpace *g) {
  if (!g || !g->root) return nullptr;
  // Choose: a clade is settled once every part of every split is; parts are walked first.
  struct Frame {
    GClade *c;
    int next;
  };
  std::vector<Frame> stack;
  if (!g->root->done) stack.push_back({g->root, 0});
  while (!stack.empty()) {
    // This reference dies when push_back reallocates the stack, so each push is followed at once
    // by continue. next hasn't moved, so the same split is looked at again once its part is
    // settled.
    Frame &f = stack.back();
    GClade *c = f.c;
    if (f.next < c->n_split) {
      GSplit *s = c->splits[f.next];
      if (!s->left->done) {
        stack.push_back({s->left, 0});
        continue;
      }
      if (!s->right->done) {
        stack.push_back({s->right, 0});
        continue;
      }
      s->total = s->left->best + s->right->best + s->cost;
      ++f.next;
      continue;
    }
    // The comparison is strict, so on a tie the split pooled first wins.
    c->best_split = -1;
    for (int k = 0; k < c->n_split; ++k)
      if (c->best_split < 0 || c->splits[k]->total < c->best) {
        c->best = c->splits[k]->total;
        c->best_split = k;
      }
    c->done = 1;
    stack.pop_back();
  }
  // Build from the root down.
  struct Job {
    GClade *c;
    TreeNode *parent;
    int slot;
  };
  TreeNode *root = nullptr;
  std::vector<Job> jobs;
  jobs.push_back({g->root, nullptr, 0});
  while (!jobs.empty()) {
    Job j = jobs.back();
    jobs.pop_back();
    TreeNode *p = tr_new_node();
    if (j.c->n_split == 0 || j.c->best_split < 0) {
      p->name = tr_strdup(j.c->name);
    } else {
      GSplit *s = j.c->splits[j.c->best_split];
      p->n_child = 2;
      p->child = static_cast<TreeNode **>(std::calloc(2, sizeof(TreeNode *)));
      p->bootstrap = -s->support;
      // slot fixes each child's side, so the order in which jobs are popped doesn't affect the
      // shape.
      jobs.push_back({s->right, p, 1});
      jobs.push_back({s->left, p, 0});
    }
    if (j.parent) {
      j.parent->child[j.slot] = p;
      p->parent = j.parent;
    } else {
      root = p;
    }
  }
  tr_update_index(root);
  tr_index_leaves(root);
  // Replaces the support copied from the root's split.
  root->bootstrap = -1;
  return root;
}

void free_G_space(GSpace *g) {
  if (!g) return;
  for (uint32_t i = 0; i < g->hash->end(); ++i) {
    if (!g->hash->live(i)) continue;
    GBucket *b = static_cast<GBucket *>(g->hash->buckets[i].value);
    for (int k = 0; k < b->count; ++k) {
      GClade *c = b->clades[k];
      // Splits only point at their part clades. Each clade, leaves included, is released once
      // through its own bucket.
      for (int j = 0; j < c->n_split; ++j) std::free(c->splits[j]);
      std::free(c->splits);
      std::free(c->members);
      std::free(c->name);
      std::free(c);
    }
    std::free(b->clades);
    std::free(b);
  }
  delete g->hash;
  std::free(g);
}

// The returned tree has its own nodes and names, so the pool can be freed first. Null means no
// input tree was accepted.
TreeNode *tr_mmerge(int n, TreeNode **trees) {
  GSpace *g = initialize_G_space(n, trees);
  TreeNode *t = build_from_G_space(g);
  free_G_space(g);
  if (!t) qn_report(__func__, "no tree to merge!\n");
  return t;
}
