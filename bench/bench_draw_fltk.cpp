// bench/bench_draw_fltk.cpp: a full redraw of a 10 000-leaf tree with FLTK into an off-screen
// buffer (run under xvfb-run -a): layout, display list and the toolkit's drawing, with the X
// server's work included (XSync after each redraw).
#include <benchmark/benchmark.h>

#include <cstdio>

#include "bench/view_bench_tree.h"
#include "view/draw_fltk.h"
#include "view/layout.h"
#include "view/navigate.h"
// Last: the X11 headers define macros (NoValue, None, ...) that clash with names above.
#include <FL/Fl.H>
#include <FL/fl_draw.H>
#include <FL/x.H>

namespace {

constexpr int kLeaves = 10000;
constexpr int kView = 600;  // the visible part of a workspace page
Fl_Offscreen g_buffer;


// One redraw of a page kView wide and tall whose workspace is height pixels tall and scrolled
// down by scroll pixels, as the scroll group of a workspace page draws it.
void redraw(TreeNode *t, DrawParams *p, int scroll) {
  fl_begin_offscreen(g_buffer);
  fl_push_clip(0, 0, kView, kView);
  fl_color(FL_WHITE);
  fl_rectf(0, 0, kView, kView);
  view_draw_tree(t, p, 0, -scroll);
  fl_pop_clip();
  fl_end_offscreen();
  XSync(fl_display, False);
}

// Everything on one page: 10 000 leaves squeezed into the unzoomed 600 x 600 workspace, so every
// name, branch and square is drawn.
void BM_RedrawWholeTreeOnePage(benchmark::State &state) {
  TreePtr t(bench_random_tree(kLeaves, 1));
  DrawParams *p = tr_workspace_params(kView, kView);
  for (auto _ : state) redraw(t.get(), p, 0);
  tr_draw_params_free(p);
}
BENCHMARK(BM_RedrawWholeTreeOnePage)->Unit(benchmark::kMillisecond);

// Zoomed so the names do not overlap (14 px a row): the tree is far taller than the page and the
// page shows the middle of it.
void BM_RedrawZoomedScrolled(benchmark::State &state) {
  TreePtr t(bench_random_tree(kLeaves, 1));
  DrawParams *p = tr_workspace_params(kView, 14 * kLeaves);
  for (auto _ : state) redraw(t.get(), p, 7 * kLeaves);
  tr_draw_params_free(p);
}
BENCHMARK(BM_RedrawZoomedScrolled)->Unit(benchmark::kMillisecond);

// The view a 10 000-leaf tree opens with: fitted so that its rows are a line apart (about
// 130 000 px tall), scrolled to its middle.
void BM_RedrawFittedScrolled(benchmark::State &state) {
  TreePtr t(bench_random_tree(kLeaves, 1));
  DrawParams *p = tr_workspace_params(kView, kView);
  fl_font(FL_HELVETICA, p->font_size);
  PageSize fit = tr_fit_size(t.get(), p, {kView, kView, Fl::scrollbar_size(), static_cast<double>(fl_height())},
                             view_text_width);
  p->width = fit.w;
  p->height = fit.h;
  state.counters["height"] = fit.h;
  for (auto _ : state) redraw(t.get(), p, fit.h / 2);
  tr_draw_params_free(p);
}
BENCHMARK(BM_RedrawFittedScrolled)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  // The off-screen buffer is made against the root window: no window needs to be shown.
  fl_open_display();
  fl_window = RootWindow(fl_display, fl_screen);
  g_buffer = fl_create_offscreen(kView, kView);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  fl_delete_offscreen(g_buffer);
  return 0;
}
