// bench/bench_ml.cpp: the likelihood engine's two hot paths on generated data: one full
// evaluation (ml_lk, every edge) and one local evaluation at an edge (ml_update_lk_at_edge: both
// sides refreshed, then the value at the edge). Figures per pattern x edge x rate category:
//   HKY, 4 gamma categories, 512 tips x 1000 columns;  WAG, 4 gamma categories, 128 tips x 300 columns.
// The "ns_per_pattern_edge_cat" counter (printed with a unit "s" that stands for ns here) is the
// time of one call divided by patterns x edges x categories, where edges counts the edges whose
// arrays the call works through: every edge for ml_lk, 3 for the local evaluation (its two
// refreshed sides and the evaluation at the edge). ml_lk is timed with all_directions 0 (the
// value, as parameter searches ask for it) and 1 (every partial, as after a topology change).
// Each is run with every instruction set of the kernels the processor has (the name ends in
// "/baseline", "/avx2" or "/avx512"; the program itself uses the last).
// The data sets are built once and warmed up, so that every repetition works in the same memory.
// Pin to one core for stable figures: taskset -c 2 build/bench/bench_ml
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ml/lk_kernels.h"
#include "ml/ml_fixture.h"

namespace {

struct Setup {
  const char *name;
  bool nucl;
  const char *model;
  int tips, columns;
};
const Setup kSetups[] = {{"hky_512x1000", true, "HKY", 512, 1000}, {"wag_128x300", false, "WAG", 128, 300}};
const char *const kIsaNames[] = {"baseline", "avx2", "avx512"};

MlRun *run_for(const Setup &s) {
  static std::map<const Setup *, std::unique_ptr<MlRun>> runs;
  std::unique_ptr<MlRun> &r = runs[&s];
  if (!r) {
    PhymlParams p = ml_params(s.nucl, s.model, 4.0f, 0.5f, 4);
    r = std::make_unique<MlRun>(ml_make_run(ml_random_seqs(s.tips, s.columns, !s.nucl, 42), ml_random_tree(s.tips, 17), p));
    for (int k = 0; k < 5; ++k) r->lk();
  }
  r->tree->all_directions = 1;
  r->lk();
  return r.get();
}

void report(benchmark::State &state, const MlRun &run, double edges) {
  double units = run.tree->n_pattern * edges * run.model()->n_rate_cat;
  state.counters["patterns"] = run.tree->n_pattern;
  state.counters["ns_per_pattern_edge_cat"] =
      benchmark::Counter(units * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void full_lk(benchmark::State &state, const Setup *s, int isa, int all_directions) {
  ml_kernel_set_isa(isa);
  MlRun *run = run_for(*s);
  run->tree->all_directions = all_directions;
  for (auto _ : state) benchmark::DoNotOptimize(run->lk());
  run->tree->all_directions = 1;
  report(state, *run, static_cast<double>(run->tree->edges.size()));
}

void update_lk_at_edge(benchmark::State &state, const Setup *s, int isa) {
  ml_kernel_set_isa(isa);
  MlRun *run = run_for(*s);
  MlTree *t = run->tree.get();
  // an internal edge, so that both sides are refreshed from two neighbours each
  MlEdge *e = nullptr;
  for (MlEdge *x : t->edges)
    if (!x->right->is_tip && !e) e = x;
  for (auto _ : state) benchmark::DoNotOptimize(ml_update_lk_at_edge(e, t));
  report(state, *run, 3.0);
}

}  // namespace

int main(int argc, char **argv) {
  for (const Setup &s : kSetups)
    for (int isa = 0; isa <= ml_kernel_isa_max(); ++isa) {
      std::string tail = std::string("/") + s.name + "/" + kIsaNames[isa];
      benchmark::RegisterBenchmark(("BM_FullLk" + tail).c_str(), full_lk, &s, isa, 0)->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("BM_FullLkAllDirections" + tail).c_str(), full_lk, &s, isa, 1)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("BM_UpdateLkAtEdge" + tail).c_str(), update_lk_at_edge, &s, isa)
          ->Unit(benchmark::kMicrosecond);
    }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
