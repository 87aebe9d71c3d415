// bench/bench_ml.cpp: the likelihood engine's two hot paths on generated data: one full
// evaluation (ml_lk, every edge) and one local evaluation at an edge (ml_update_lk_at_edge: both
// sides refreshed, then the value at the edge). Figures per pattern x edge x rate category:
//   HKY, 4 gamma categories, 512 tips x 1000 columns;  WAG, 4 gamma categories, 128 tips x 300 columns.
// The "ns_per_pattern_edge_cat" counter (printed with a unit "s" that stands for ns here) is the
// time of one call divided by patterns x edges x categories, where edges counts the edges whose
// arrays the call works through: every edge for ml_lk, 3 for the local evaluation (its two
// refreshed sides and the evaluation at the edge). ml_lk is timed with all_directions 0 (the
// value, as parameter searches ask for it) and 1 (every partial, as after a topology change).
// Pin to one core for stable figures: taskset -c 2 build/bench/bench_ml
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "ml/ml_fixture.h"

namespace {

struct Setup {
  bool nucl;
  const char *model;
  int tips, columns;
};
const Setup kHky{true, "HKY", 512, 1000};
const Setup kWag{false, "WAG", 128, 300};

std::unique_ptr<MlRun> make(const Setup &s) {
  PhymlParams p = ml_params(s.nucl, s.model, 4.0f, 0.5f, 4);
  auto run = std::make_unique<MlRun>(ml_make_run(ml_random_seqs(s.tips, s.columns, !s.nucl, 42),
                                                 ml_random_tree(s.tips, 17), p));
  run->lk();
  return run;
}

void report(benchmark::State &state, const MlRun &run, double edges) {
  double units = run.tree->n_pattern * edges * run.model()->n_rate_cat;
  state.counters["patterns"] = run.tree->n_pattern;
  state.counters["ns_per_pattern_edge_cat"] =
      benchmark::Counter(units * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_FullLk(benchmark::State &state, const Setup &s) {
  std::unique_ptr<MlRun> run = make(s);
  run->tree->all_directions = 0;  // the value only, as the parameter searches ask for it
  for (auto _ : state) benchmark::DoNotOptimize(run->lk());
  report(state, *run, static_cast<double>(run->tree->edges.size()));
}

void BM_FullLkAllDirections(benchmark::State &state, const Setup &s) {
  std::unique_ptr<MlRun> run = make(s);
  for (auto _ : state) benchmark::DoNotOptimize(run->lk());
  report(state, *run, static_cast<double>(run->tree->edges.size()));
}

void BM_UpdateLkAtEdge(benchmark::State &state, const Setup &s) {
  std::unique_ptr<MlRun> run = make(s);
  MlTree *t = run->tree.get();
  // an internal edge, so that both sides are refreshed from two neighbours each
  MlEdge *e = nullptr;
  for (MlEdge *x : t->edges)
    if (!x->right->is_tip && !e) e = x;
  for (auto _ : state) benchmark::DoNotOptimize(ml_update_lk_at_edge(e, t));
  report(state, *run, 3.0);
}

BENCHMARK_CAPTURE(BM_FullLk, hky_512x1000, kHky)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FullLkAllDirections, hky_512x1000, kHky)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_UpdateLkAtEdge, hky_512x1000, kHky)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_FullLk, wag_128x300, kWag)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FullLkAllDirections, wag_128x300, kWag)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_UpdateLkAtEdge, wag_128x300, kWag)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
