// tests/species/gen_tree.h: random gene trees for the species tests and benchmarks.
#pragma once
#include <random>
#include <string>
#include <vector>

#include "species/walk.h"
#include "tree/tree.h"

struct GeneTreeShape {
  double multi = 0;     // chance that a join takes 3 .. width nodes instead of two
  int width = 3;
  double no_len = 0;    // chance that a branch has no length
  double zero_len = 0;  // chance that a branch has length 0
  double unknown = 0;   // chance that a leaf's species is not in the list
};

// Joins random nodes until one is left: leaf names are "gN_SPECIES" with the species drawn from
// the list, so most trees carry many duplications. Indexed; the caller owns the tree.
inline TreeNode *gen_gene_tree(std::mt19937 &rng, int n, const std::vector<std::string> &species,
                               const GeneTreeShape &shape) {
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<TreeNode *> pool;
  auto length = [&]() -> float {
    double r = u(rng);
    if (r < shape.no_len) return NO_LENGTH;
    if (r < shape.no_len + shape.zero_len) return 0;
    return static_cast<float>(0.01 + u(rng));
  };
  for (int i = 0; i < n; ++i) {
    TreeNode *l = tr_new_node();
    std::string sp = u(rng) < shape.unknown ? "NOSUCH" : species[rng() % species.size()];
    std::string name = "g" + std::to_string(i) + "_" + sp;
    l->name = tr_strdup(name.c_str());
    l->branch_len = length();
    pool.push_back(l);
  }
  while (pool.size() > 1) {
    size_t k = 2;
    if (pool.size() >= 3 && u(rng) < shape.multi) {
      k = 3 + rng() % (shape.width > 3 ? shape.width - 2 : 1);
      if (k > pool.size()) k = pool.size();
    }
    TreeNode *p = tr_new_node();
    p->n_child = static_cast<int32_t>(k);
    p->child = static_cast<TreeNode **>(std::malloc(sizeof(TreeNode *) * k));
    for (size_t j = 0; j < k; ++j) {
      size_t at = rng() % pool.size();
      p->child[j] = pool[at];
      pool[at] = pool.back();
      pool.pop_back();
    }
    p->branch_len = length();
    pool.push_back(p);
  }
  TreeNode *root = pool[0];
  root->branch_len = NO_LENGTH;
  tr_update_index(root);
  tr_index_leaves(root);
  return root;
}

// The leaf names of a species tree.
inline std::vector<std::string> species_names(const TreeNode *spec) {
  std::vector<std::string> out;
  for (TreeNode *p : tr_node_list(spec))
    if (p->n_child == 0) out.push_back(p->name);
  return out;
}
