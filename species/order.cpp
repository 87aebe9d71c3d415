// species/order.cpp: leaf keys, leaf ordering by packed mean keys, and clade comparison.
#include "species/order.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "species/sdi.h"
#include "species/walk.h"

void tr_set_leaf_keys_by_spec(TreeNode *tree) {
  std::vector<TreeNode *> nodes = tr_node_list(tree);
  int leaves = 0;
  for (TreeNode *p : nodes) leaves += p->n_child == 0;
  for (TreeNode *p : nodes) {
    if (p->n_child > 0) continue;
    const SpeciesInfo *si = static_cast<const SpeciesInfo *>(p->sdi);
    p->tag = si && si->species ? si->species->leaf_index : leaves;
  }
}

void tr_set_leaf_keys_by_tree(const TreeNode *ref, TreeNode *target, int default_key) {
  StrIntMap pos;
  int k = 0;
  for (TreeNode *p : tr_node_list(ref)) {
    if (p->n_child > 0) continue;
    if (p->name) pos.put(p->name, k);  // a repeated name keeps its last position
    ++k;
  }
  for (TreeNode *p : tr_node_list(target)) {
    if (p->n_child > 0) continue;
    const int32_t *v = p->name ? pos.get(p->name) : nullptr;
    p->tag = v ? *v : default_key;
  }
}

namespace {

struct OrderScratch {
  uint32_t key;          // mean key << 10 | low 10 bits of the leftmost leaf's key
  const char *rep;       // name of the leftmost leaf (borrowed)
  int leaves;
};

}  // namespace

void tr_order_leaves(TreeNode *tree) {
  if (!tree) return;
  std::vector<TreeNode *> nodes = tr_node_list(tree);
  // Scratch by post-order position; children are found through subtree sizes, so the keys in
  // tag are read before anything renumbers the tree.
  std::unordered_map<const TreeNode *, int> pos_of;
  pos_of.reserve(nodes.size() * 2);
  for (size_t i = 0; i < nodes.size(); ++i) pos_of[nodes[i]] = static_cast<int>(i);
  std::vector<OrderScratch> sc(nodes.size());
  auto less = [&](const TreeNode *a, const TreeNode *b) {
    const OrderScratch &x = sc[pos_of[a]], &y = sc[pos_of[b]];
    if (x.key != y.key) return x.key < y.key;
    return std::strcmp(x.rep ? x.rep : "", y.rep ? y.rep : "") < 0;
  };
  for (size_t i = 0; i < nodes.size(); ++i) {
    TreeNode *p = nodes[i];
    OrderScratch &s = sc[i];
    if (p->n_child == 0) {
      uint32_t k = static_cast<uint32_t>(p->tag);
      s.key = k | (k << 10);
      s.rep = p->name;
      s.leaves = 1;
      continue;
    }
    if (p->n_child == 2) {
      const OrderScratch &a = sc[pos_of[p->child[0]]], &b = sc[pos_of[p->child[1]]];
      if (a.key > b.key || (a.key == b.key && std::strcmp(a.rep ? a.rep : "", b.rep ? b.rep : "") >= 0))
        std::swap(p->child[0], p->child[1]);
    } else {
      std::sort(p->child, p->child + p->n_child, less);
    }
    float sum = 0;
    int leaves = 0;
    for (int k = 0; k < p->n_child; ++k) {
      const OrderScratch &c = sc[pos_of[p->child[k]]];
      sum += static_cast<float>(c.key >> 10) / 256.0f * static_cast<float>(c.leaves);
      leaves += c.leaves;
    }
    s.leaves = leaves;
    uint32_t mean = static_cast<uint32_t>(sum * 256.0f / static_cast<float>(leaves) + 0.5);
    const OrderScratch &first = sc[pos_of[p->child[0]]];
    s.key = (mean << 10) | (first.key & 0x3ffu);
    s.rep = first.rep;
  }
  tr_update_index(tree);
}

namespace {

// Clades of one tree on the common leaves: member bits (words of 64) and signatures of its
// internal nodes only, by post-order position among them. A star of many leaves thus needs one
// member vector, not one per leaf.
struct CladeSet {
  size_t words = 0;
  std::vector<int> at;          // by post-order position: the internal node's index, -1 for leaves
  std::vector<uint64_t> bits;   // words per internal node
  std::vector<uint32_t> sig;    // by internal index
  const uint64_t *of(size_t i) const { return &bits[static_cast<size_t>(at[i]) * words]; }
};

void build_clades(const std::vector<TreeNode *> &nodes, const StrIntMap &number, int L, CladeSet *cs) {
  cs->words = static_cast<size_t>(L) / 64 + 1;
  cs->at.assign(nodes.size(), -1);
  int internal = 0;
  for (size_t i = 0; i < nodes.size(); ++i)
    if (nodes[i]->n_child > 0) cs->at[i] = internal++;
  cs->bits.assign(static_cast<size_t>(internal) * cs->words, 0);
  cs->sig.assign(static_cast<size_t>(internal), 0);
  ChildPositions cp;
  sp_child_positions(nodes, &cp);
  for (size_t i = 0; i < nodes.size(); ++i) {
    const TreeNode *p = nodes[i];
    if (p->n_child == 0) continue;
    uint64_t *m = &cs->bits[static_cast<size_t>(cs->at[i]) * cs->words];
    uint32_t j = 0, x = 0;
    for (int k = 0; k < p->n_child; ++k) {
      const TreeNode *ch = p->child[k];
      if (ch->n_child == 0) {
        const int32_t *v = ch->name ? number.get(ch->name) : nullptr;
        if (!v) continue;
        m[*v / 64] |= uint64_t(1) << (*v % 64);
        ++j;
        x ^= static_cast<uint32_t>(*v);
      } else {
        const uint64_t *cm = cs->of(static_cast<size_t>(cp.of(i, k)));
        for (size_t w = 0; w < cs->words; ++w) {
          uint64_t b = cm[w];
          m[w] |= b;
          while (b) {
            int t = __builtin_ctzll(b);
            b &= b - 1;
            ++j;
            x ^= static_cast<uint32_t>(w * 64 + t);
          }
        }
      }
    }
    cs->sig[static_cast<size_t>(cs->at[i])] = j + static_cast<uint32_t>(L) * x;
  }
}

}  // namespace

int tr_compare_tree(const TreeNode *ref, TreeNode *target, int copy_names) {
  if (!target) return 0;
  std::vector<TreeNode *> rn = tr_node_list(ref), tn = tr_node_list(target);
  StrSet in_ref;
  for (TreeNode *p : rn)
    if (p->n_child == 0 && p->name) in_ref.insert(p->name);
  StrIntMap number;  // common leaf name -> its number in the target's leaf order
  int L = 0;
  for (TreeNode *p : tn) {
    if (p->n_child > 0) continue;
    if (p->name && in_ref.contains(p->name)) {
      p->flag = 1;
      bool fresh = false;
      uint32_t b = number.insert(p->name, &fresh);
      if (fresh) number.buckets[b].value = L++;
    } else {
      p->flag = 0;
    }
  }
  CladeSet rc, tc;
  build_clades(rn, number, L, &rc);
  build_clades(tn, number, L, &tc);
  std::unordered_map<uint32_t, std::vector<int>> by_sig;  // reference clades in post-order
  for (size_t i = 0; i < rn.size(); ++i)
    if (rn[i]->n_child > 0) by_sig[rc.sig[static_cast<size_t>(rc.at[i])]].push_back(static_cast<int>(i));
  std::vector<char> given(rn.size(), 0);
  int found = 0;
  for (size_t i = 0; i < tn.size(); ++i) {
    TreeNode *t = tn[i];
    if (t->n_child == 0) continue;
    int hit = -1;
    auto it = by_sig.find(tc.sig[static_cast<size_t>(tc.at[i])]);
    if (it != by_sig.end())
      for (int r : it->second)
        if (std::memcmp(rc.of(static_cast<size_t>(r)), tc.of(i), rc.words * sizeof(uint64_t)) == 0) {
          hit = r;
          break;
        }
    if (hit < 0) {
      t->flag = 0;
      continue;
    }
    t->flag = 1;
    ++found;
    const TreeNode *r = rn[hit];
    if (copy_names && r->name && !t->name && !given[hit]) {
      t->name = tr_strdup(r->name);
      given[hit] = 1;
    }
  }
  return found;
}
