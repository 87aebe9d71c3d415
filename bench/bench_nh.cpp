// bench/bench_nh.cpp: read and write throughput of NH/NHX text for a random binary tree of
// 100 000 leaves with lengths, bootstrap values and NHX attributes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tree/nh_read.h"
#include "tree/nhx_write.h"

namespace {

const char *kSpecies[] = {"HUMAN", "MOUSE", "RAT", "CHICK", "DANRE", "DROME", "CAEEL", "YEAST"};

void put_attr(TreeNode *n, const char *key, const std::string &value) {
  if (!n->attrs) n->attrs = new StrStrMap;
  uint32_t i = n->attrs->insert(key);
  n->attrs->buckets[i].value = tr_strdup(value.c_str());
}

// Joins random pairs until one root is left, so depths vary as in real gene trees.
TreeNode *random_tree(int leaves, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> len(0.0f, 0.5f);
  std::vector<TreeNode *> pool;
  for (int i = 0; i < leaves; ++i) {
    TreeNode *n = tr_new_node();
    const char *sp = kSpecies[rng() % 8];
    n->name = tr_strdup(("GENE" + std::to_string(i) + "_" + sp).c_str());
    n->branch_len = len(rng);
    put_attr(n, "S", sp);
    pool.push_back(n);
  }
  while (pool.size() > 1) {
    size_t a = rng() % pool.size();
    std::swap(pool[a], pool.back());
    TreeNode *x = pool.back();
    pool.pop_back();
    size_t b = rng() % pool.size();
    TreeNode *p = tr_new_node();
    p->n_child = 2;
    p->child = static_cast<TreeNode **>(std::malloc(2 * sizeof(TreeNode *)));
    p->child[0] = pool[b];
    p->child[1] = x;
    p->branch_len = len(rng);
    p->bootstrap = static_cast<int>(rng() % 101);
    put_attr(p, "D", rng() % 4 ? "N" : "Y");
    put_attr(p, "B", std::to_string(p->bootstrap));
    pool[b] = p;
  }
  tr_update_index(pool[0]);
  tr_index_leaves(pool[0]);
  return pool[0];
}

// The text with NHX comments on every node (S on leaves, B and D inside), or plain NH.
const std::string &bench_text(bool nhx) {
  static TreePtr built(random_tree(100000, 42));
  static std::string with = tr_to_nhx(built.get(), 5), plain = tr_to_nhx(built.get(), 0);
  return nhx ? with : plain;
}

// Written trees are trees that were read, as in the program, so this one comes from the text.
const TreeNode *bench_tree() {
  static TreePtr t(tr_parse_string(bench_text(true).c_str()));
  return t.get();
}

void release(TreeNode **v, int n) {
  for (int i = 0; i < n; ++i) tr_delete_tree(v[i]);
  std::free(v);
}

// range(0): 1 for the NHX text, 0 for the plain one. Freeing the trees is not timed.
void BM_ReadString(benchmark::State &state) {
  const std::string &text = bench_text(state.range(0) != 0);
  for (auto _ : state) {
    int n = 0;
    TreeNode **v = tr_parse_string_all(text.c_str(), &n);
    state.PauseTiming();
    if (n != 1) state.SkipWithError("the tree did not read");
    release(v, n);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadString)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_ReadFile(benchmark::State &state) {
  const std::string &text = bench_text(true);
  std::FILE *f = std::tmpfile();
  std::fwrite(text.data(), 1, text.size(), f);
  for (auto _ : state) {
    std::rewind(f);
    int n = 0;
    TreeNode **v = tr_parse_file_all(f, &n);
    state.PauseTiming();
    if (n != 1) state.SkipWithError("the tree did not read");
    release(v, n);
    state.ResumeTiming();
  }
  std::fclose(f);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadFile)->Unit(benchmark::kMillisecond);

// range(0): the output flags.
void BM_Write(benchmark::State &state) {
  const TreeNode *t = bench_tree();
  int flags = static_cast<int>(state.range(0));
  size_t bytes = 0;
  for (auto _ : state) {
    char *s = tr_to_nhx_string(t, flags);
    benchmark::DoNotOptimize(s);
    bytes += std::strlen(s);
    std::free(s);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_Write)->Arg(0)->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
