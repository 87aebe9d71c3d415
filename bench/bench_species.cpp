// bench/bench_species.cpp: rooting gene trees by the species tree, on random gene trees whose
// leaves come from the 40 built-in species (so with many duplications).
#include <benchmark/benchmark.h>

#include <random>

#include "species/sdi.h"
#include "species/spec_tree.h"
#include "species/gen_tree.h"

namespace {

// The seed depends only on n, so benchmarks run at the same size get the same gene tree: n = 500
// always seeds with 542.
TreeNode *bench_tree(int n) {
  static TreePtr spec(tr_default_spec_tree());
  std::mt19937 rng(42 + n);
  GeneTreeShape shape;
  shape.unknown = 0.02;
  return gen_gene_tree(rng, n, species_names(spec.get()), shape);
}

template <TreeNode *(*Root)(TreeNode *, TreeNode *)>
void BM_Root(benchmark::State &state) {
  TreePtr spec(tr_default_spec_tree());
  TreePtr base(bench_tree(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    // Root takes over the tree it is given, so each pass roots a fresh copy of base; copying and
    // deleting happen with the clock stopped.
    state.PauseTiming();
    TreeNode *t = tr_copy_tree(base.get());
    state.ResumeTiming();
    // Keep the returned pointer: it is the root that gets deleted below.
    t = Root(t, spec.get());
    benchmark::DoNotOptimize(t);
    state.PauseTiming();
    tr_delete_tree(t);
    state.ResumeTiming();
  }
}

void BM_Annotate(benchmark::State &state) {
  TreePtr spec(tr_default_spec_tree());
  TreePtr t(bench_tree(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    // No copy here: every pass annotates the same tree again, and both calls are timed together.
    benchmark::DoNotOptimize(tr_sdi(t.get(), spec.get(), nullptr));
    benchmark::DoNotOptimize(tr_lost_infer(t.get(), spec.get()));
  }
  tr_sdi_free(t.get());
}

}  // namespace

BENCHMARK(BM_Root<tr_root_by_sdi>)->Name("tr_root_by_sdi")->Arg(500)->Arg(2000)->Arg(5000)->Unit(benchmark::kMillisecond);
// Comparable with tr_root_by_sdi at 500 and 2000 only.
BENCHMARK(BM_Root<tr_root_by_sdi_plain>)->Name("tr_root_by_sdi_plain")->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Annotate)->Name("tr_sdi+tr_lost_infer")->Arg(500)->Arg(5000)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
