// bench/view_bench_tree.h: a random gene tree for the drawing benchmarks.
#pragma once
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "tree/tree.h"

// n leaves joined at random two at a time (a coalescent-like shape), with random lengths,
// bootstrap values on internal nodes and names of realistic length. Numbered; owned by the caller.
inline TreeNode *bench_random_tree(int n, unsigned seed) {
  static const char *const kSpecies[] = {"HUMAN", "MOUSE", "RAT", "CHICK", "BRARE", "DROME", "CAEEL", "YEAST"};
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> len(0.001f, 0.5f);
  std::vector<TreeNode *> pool;
  for (int i = 0; i < n; ++i) {
    TreeNode *l = tr_new_node();
    std::string name = "ENSG" + std::to_string(100000 + i) + "_" + kSpecies[rng() % 8];
    l->name = tr_strdup(name.c_str());
    l->branch_len = len(rng);
    pool.push_back(l);
  }
  while (pool.size() > 1) {
    size_t i = rng() % pool.size();
    std::swap(pool[i], pool.back());
    TreeNode *a = pool.back();
    pool.pop_back();
    size_t j = rng() % pool.size();
    TreeNode *p = tr_new_node();
    p->n_child = 2;
    p->child = static_cast<TreeNode **>(std::malloc(2 * sizeof(TreeNode *)));
    p->child[0] = pool[j];
    p->child[1] = a;
    p->branch_len = len(rng);
    p->bootstrap = static_cast<int>(rng() % 101);
    pool[j] = p;
  }
  tr_update_index(pool[0]);
  tr_index_leaves(pool[0]);
  return pool[0];
}
