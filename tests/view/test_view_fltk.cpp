// tests/view/test_view_fltk.cpp: the screen drawing replayed with FLTK into an off-screen buffer
// and read back, so the colours and places a user sees are checked pixel by pixel. Needs an X
// display (skipped without DISPLAY; scripts/test.sh runs the suite under Xvfb).
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "view/draw_fltk.h"
#include "view/draw_plan.h"
#include "view/layout.h"
#include "view/view_fixture.h"
// Last: the X11 headers behind FLTK define macros (NoValue, None) that clash with names above.
#include <FL/Fl.H>
#include <FL/fl_draw.H>
#include <FL/x.H>

using namespace view_test;

// The toolkit's font libraries keep their caches until exit; those are not our leaks.
extern "C" const char *__lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libX11.so\nleak:libXft.so\n";
}

namespace {

constexpr int kW = 400, kH = 300;

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb &o) const { return r == o.r && g == o.g && b == o.b; }
};
std::ostream &operator<<(std::ostream &os, const Rgb &c) { return os << c.r << "," << c.g << "," << c.b; }

class Screen : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY";
    // The buffer is made against the root window, so no window of ours is mapped on a display
    // that other GUI tests may share.
    fl_open_display();
    fl_window = RootWindow(fl_display, fl_screen);
    buffer_ = fl_create_offscreen(kW, kH);
    open_ = true;
  }
  void TearDown() override {
    if (open_) fl_delete_offscreen(buffer_);
  }
  // Draws the tree on white the way a workspace at (wx, wy) does and reads the pixels back.
  // With clip, the buffer is a clip region as a scroll group sets one around its child.
  void draw(TreeNode *t, DrawParams *p, int wx = 0, int wy = 0, bool clip = false) {
    fl_begin_offscreen(buffer_);
    fl_color(FL_WHITE);
    fl_rectf(0, 0, kW, kH);
    if (clip) fl_push_clip(0, 0, kW, kH);
    view_draw_tree(t, p, wx, wy);
    if (clip) fl_pop_clip();
    fl_end_offscreen();
    read_back();
  }
  // Straight from the buffer with Xlib: a read that fails is reported, and nothing but this
  // buffer (no screen, where other tests' windows may be) is ever read.
  void read_back() {
    pixels_.assign(kW * kH * 3, 0);
    XImage *img = XGetImage(fl_display, buffer_, 0, 0, kW, kH, AllPlanes, ZPixmap);
    ASSERT_TRUE(img) << "XGetImage failed";
    const Visual *v = fl_visual->visual;
    auto channel = [](unsigned long px, unsigned long mask) {
      if (!mask) return 0;
      int shift = 0;
      while (!((mask >> shift) & 1)) ++shift;
      unsigned long max = mask >> shift;
      return static_cast<int>(((px & mask) >> shift) * 255 / max);
    };
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        unsigned long px = XGetPixel(img, x, y);
        unsigned char *q = &pixels_[(y * kW + x) * 3];
        q[0] = static_cast<unsigned char>(channel(px, v->red_mask));
        q[1] = static_cast<unsigned char>(channel(px, v->green_mask));
        q[2] = static_cast<unsigned char>(channel(px, v->blue_mask));
      }
    XDestroyImage(img);
  }
  Rgb at(int x, int y) const {
    const unsigned char *q = &pixels_[(y * kW + x) * 3];
    return {q[0], q[1], q[2]};
  }
  // Pixels inside the box that are close to the colour (text is anti-aliased).
  int near(int x, int y, int w, int h, Rgb c) const {
    int k = 0;
    for (int j = y; j < y + h; ++j)
      for (int i = x; i < x + w; ++i) {
        if (i < 0 || j < 0 || i >= kW || j >= kH) continue;
        Rgb p = at(i, j);
        if (std::abs(p.r - c.r) < 40 && std::abs(p.g - c.g) < 40 && std::abs(p.b - c.b) < 40) ++k;
      }
    return k;
  }
  // The plan the drawing replays, with FLTK's text widths.
  DrawPlan plan(TreeNode *t, DrawParams *p, int wx = 0, int wy = 0) {
    int saved = p->is_real;
    DrawPlan pl = tr_draw_plan(t, p, wx, wy, [](const char *s, int size) {
      fl_font(FL_HELVETICA, size);
      return fl_width(s);
    });
    p->is_real = saved;
    return pl;
  }

  bool open_ = false;
  Fl_Offscreen buffer_ = 0;
  std::vector<unsigned char> pixels_;
};

const Rgb kWhite{255, 255, 255}, kRed{255, 0, 0}, kBlue{0, 0, 255}, kOrange{255, 128, 0}, kBlack{0, 0, 0},
    kDarkGreen{0, 100, 0};

TEST_F(Screen, SquaresNamesAndLabelsInTheirColours) {
  TreePtr sp(small_species_tree());
  AnnotatedTree t(small_gene_tree(sp.get()));
  set_attr(t["e_CHICK"], "Sd", "Y");
  DrawParamsPtr p(tr_workspace_params(kW, kH));
  const int wx = 3, wy = 5;  // the widget's place in its window
  DrawPlan pl = plan(t.root, p.get(), wx, wy);
  draw(t.root, p.get(), wx, wy);

  // Each square's centre shows the colour the plan gave it last (red ones are drawn over blue).
  std::vector<std::pair<int, int>> red_centres, blue_centres;
  for (const DrawOp &op : pl.ops) {
    if (op.kind != DrawOpKind::Rect) continue;
    Rgb want = op.colour == DrawColour::Red ? kRed : kBlue;
    EXPECT_EQ(at(op.x + op.w / 2, op.y + op.h / 2), want) << op.x << "," << op.y;
    (op.colour == DrawColour::Red ? red_centres : blue_centres).emplace_back(op.x, op.y);
  }
  EXPECT_EQ(red_centres.size(), 2u);  // the two duplications; every other node is annotated
  // Text lands where the plan put it, in its colour.
  for (const DrawOp &op : pl.ops) {
    if (op.kind != DrawOpKind::Text) continue;
    SCOPED_TRACE(std::string(op.text));
    Rgb want = op.colour == DrawColour::Orange ? kOrange
               : op.colour == DrawColour::Red  ? kRed
               : op.colour == DrawColour::DarkGreen ? kDarkGreen
                                                    : kBlack;
    EXPECT_GT(near(op.x, op.y - op.font_size, op.w, op.font_size + 3, want), 3);
    if (op.text == "e_CHICK") {
      EXPECT_EQ(op.colour, DrawColour::Orange);
    }
  }
  EXPECT_EQ(at(1, 1), kWhite);  // nothing outside the margins
}

TEST_F(Screen, ComparedBranchesRed) {
  TreePtr t(numbered(nd("r", NO_LENGTH, {nd("ab", 1, {nd("A", 1), nd("B", 1)}), nd("C", 2)})));
  t->flag = 1;
  tr_find_by_name(t.get(), "ab")->flag = 1;
  tr_find_by_name(t.get(), "A")->flag = 1;
  DrawParamsPtr p(tr_workspace_params(kW, kH));
  p->show_sdi = 0;
  DrawPlan pl = plan(t.get(), p.get());
  draw(t.get(), p.get());
  for (const DrawOp &op : pl.ops) {
    if (op.kind != DrawOpKind::Line || op.y != op.y2 || op.x2 - op.x < 20) continue;
    // Midway along each horizontal branch, clear of the squares at its ends.
    EXPECT_EQ(at((op.x + op.x2) / 2, op.y), op.colour == DrawColour::Red ? kRed : kBlue);
  }
  EXPECT_GT(near(0, 0, kW, kH, kRed), 50);  // B's and C's branches
}

TEST_F(Screen, ScrolledTallTreeSkipsOnlyWhatIsHidden) {
  // 200 leaves 15 px apart, scrolled so the page shows rows from the middle: what lies outside
  // the clip is skipped, and the page must look exactly as when everything is drawn.
  TreeNode *t = nd("L0", 1);
  for (int i = 1; i < 200; ++i) t = nd(i % 7 ? nullptr : "in", 0.5f, {t, nd(("L" + std::to_string(i)).c_str(), 1)});
  TreePtr root(numbered(t));
  for (TreeNode *n : tr_node_list(root.get()))
    if (n->n_child) n->bootstrap = 50 + n->ftime % 50;
  DrawParamsPtr p(tr_workspace_params(kW, kH));
  p->height = 200 * 15;
  for (int scroll : {0, 1234, 2800}) {
    SCOPED_TRACE(scroll);
    draw(root.get(), p.get(), 0, -scroll, false);
    std::vector<unsigned char> all = pixels_;
    draw(root.get(), p.get(), 0, -scroll, true);
    EXPECT_TRUE(all == pixels_);
    EXPECT_GT(near(0, 0, kW, kH, kBlack), 100);  // names are on the page
  }
}

TEST_F(Screen, LinesOfATreeTallerThanTheWindowSystemsCoordinates) {
  // A fitted tree of thousands of leaves is far taller than the 16-bit coordinates of X: the
  // root's connector, from the first leaf to the middle of the rest, still crosses the page
  // scrolled to anywhere between them.
  TreeNode *rest = nd("L1", 1);
  for (int i = 2; i < 6000; ++i) rest = nd(nullptr, 0.001f, {rest, nd(("L" + std::to_string(i)).c_str(), 1)});
  TreePtr root(numbered(nd("r", NO_LENGTH, {nd("L0", 1), rest})));
  DrawParamsPtr p(tr_workspace_params(kW, kH));
  p->height = 6000 * 13;
  const int root_x = view_tree_plan(root.get(), p.get(), 0, 0).placed.back().x;
  for (int scroll : {30000, 40000, 50000}) {
    SCOPED_TRACE(scroll);
    draw(root.get(), p.get(), 0, -scroll, true);
    for (int y = 0; y < kH; y += 50) EXPECT_EQ(at(root_x, y), kBlue) << y;
  }
}

TEST_F(Screen, EmptyWorkspaceStaysWhite) {
  DrawParamsPtr p(tr_workspace_params(kW, kH));
  draw(nullptr, p.get());
  EXPECT_EQ(near(0, 0, kW, kH, kWhite), kW * kH);
}

}  // namespace
