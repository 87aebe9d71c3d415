// bench/bench_view.cpp: layout, screen display list and EPS text of a 10 000-leaf tree, without
// a display.
#include <benchmark/benchmark.h>

#include <cstring>

#include "bench/view_bench_tree.h"
#include "view/draw_plan.h"
#include "view/eps.h"
#include "view/layout.h"

namespace {

constexpr int kLeaves = 10000;


// The layout as a drawing computes it: one walk, attach, coordinates, detach.
void BM_Layout(benchmark::State &state) {
  TreePtr t(bench_random_tree(kLeaves, 1));
  for (auto _ : state) {
    std::vector<TreeNode *> nodes = tr_node_list(t.get());
    tr_layout_attach_list(nodes, 1);
    benchmark::DoNotOptimize(tr_layout_coords_list(nodes, 1));
    tr_layout_attach_list(nodes, 0);
  }
}
BENCHMARK(BM_Layout)->Unit(benchmark::kMillisecond);

// The display list of a redraw, with a text width of a fixed 6 px per character standing in for
// the toolkit's measurement.
void BM_DrawPlan(benchmark::State &state) {
  TreePtr t(bench_random_tree(kLeaves, 1));
  DrawParams *p = tr_workspace_params(600, 14 * kLeaves);
  auto width = [](const char *s, int) { return 6.0 * static_cast<double>(std::strlen(s)); };
  for (auto _ : state) {
    DrawPlan plan = tr_draw_plan(t.get(), p, 0, 0, width);
    benchmark::DoNotOptimize(plan.ops.data());
  }
  tr_draw_params_free(p);
}
BENCHMARK(BM_DrawPlan)->Unit(benchmark::kMillisecond);

void BM_EpsText(benchmark::State &state) {
  TreePtr t(bench_random_tree(kLeaves, 1));
  DrawParams *ws = tr_workspace_params(600, 14 * kLeaves);
  DrawParams *p = tr_export_params(ws);
  size_t bytes = 0;
  for (auto _ : state) {
    std::string eps = tr_eps_string(t.get(), p);
    bytes = eps.size();
    benchmark::DoNotOptimize(eps.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  tr_draw_params_free(p);
  tr_draw_params_free(ws);
}
BENCHMARK(BM_EpsText)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
