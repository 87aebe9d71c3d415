// tests/view/test_navigate.cpp: the viewer's computations: the fitted page, zoom and scroll
// positions, finding leaves, the node under a click, node details, the legend and the marks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tree/nh_read.h"
#include "view/draw_plan.h"
#include "view/layout.h"
#include "view/navigate.h"
#include "view/view_fixture.h"

using namespace view_test;

namespace {

double six_per_char(const char *text, int) { return 6.0 * static_cast<double>(std::strlen(text)); }

// The leaf names' texts of a plan, top to bottom.
std::vector<const DrawOp *> leaf_texts(const DrawPlan &plan) {
  std::vector<const DrawOp *> out;
  for (const DrawOp &op : plan.ops)
    if (op.kind == DrawOpKind::Text && op.colour == DrawColour::Black) out.push_back(&op);
  return out;
}

int closest_rows(const DrawPlan &plan) {
  std::vector<const DrawOp *> t = leaf_texts(plan);
  int closest = 1 << 30;
  for (size_t i = 1; i < t.size(); ++i) closest = std::min(closest, t[i]->y - t[i - 1]->y);
  return closest;
}

// ------------------------------------------------------------------------------------------- fit

TEST(Fit, ReadableTreesKeepThePageOthersGetRowsALineApart) {
  const FitInput in{600, 600, 16, 12.0};
  // 550 px of rows (600 less margins and a font size) hold 45 gaps of 12 px, not 46.
  struct Case {
    const char *what;
    int leaves;
    PageSize want;
  };
  const Case cases[] = {
      {"five leaves", 5, {600, 600}},
      {"46 leaves, rows 12.2 px apart", 46, {600, 600}},
      {"47 leaves, rows 11.96 px apart", 47, {584, 50 + 46 * 12 + 1}},  // the scroll bar's width off
      {"1000 leaves", 1000, {584, 50 + 999 * 12 + 1}},
  };
  DrawParamsPtr p(tr_workspace_params(600, 600));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TreePtr t(tr_parse_string(family_nh(c.leaves, 7).c_str()));
    ASSERT_TRUE(t);
    PageSize got = tr_fit_size(t.get(), p.get(), in, six_per_char);
    EXPECT_EQ(got.w, c.want.w);
    EXPECT_EQ(got.h, c.want.h);
  }
  EXPECT_EQ(tr_fit_size(nullptr, p.get(), in, six_per_char), (PageSize{600, 600}));
}

TEST(Fit, TheFittedDrawingHasNoOverlappingNamesAndRoomForItsBranches) {
  DrawParamsPtr p(tr_workspace_params(600, 600));
  for (int leaves : {100, 1000}) {
    SCOPED_TRACE(leaves);
    TreePtr t(tr_parse_string(family_nh(leaves, 3).c_str()));
    ASSERT_TRUE(t);
    p->width = p->height = 600;
    EXPECT_LT(closest_rows(tr_draw_plan(t.get(), p.get(), 0, 0, six_per_char)), 12);  // overlapping as specified
    PageSize fit = tr_fit_size(t.get(), p.get(), {600, 600, 16, 12.0}, six_per_char);
    p->width = fit.w;
    p->height = fit.h;
    DrawPlan plan = tr_draw_plan(t.get(), p.get(), 0, 0, six_per_char);
    EXPECT_GE(closest_rows(plan), 12);
    for (const DrawOp *op : leaf_texts(plan)) EXPECT_LE(op->x + op->w, fit.w - 20 + 7) << op->text;
  }
  // A name wider than the page: the page widens so the tree keeps a quarter of its inside.
  TreePtr wide(tr_parse_string(("(" + std::string(100, 'w') + ":1,b:1);").c_str()));
  p->width = p->height = 600;
  PageSize fit = tr_fit_size(wide.get(), p.get(), {600, 600, 16, 12.0}, six_per_char);
  EXPECT_EQ(fit, (PageSize{40 + 600 + 140, 600}));
}

// ------------------------------------------------------------------------------ zoom and scroll

TEST(Scroll, ZoomKeepsThePointUnderThePointer) {
  struct Case {
    int old_size, new_size, fixed, lead, scroll, pointer, view;
  };
  const Case cases[] = {
      {1200, 1500, 30, 25, 300, 200, 600},   // zoom in, middle of the drawing
      {1500, 1200, 30, 25, 600, 10, 600},    // zoom out near the top of the view
      {12050, 15000, 30, 25, 6000, 599, 584},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.old_size);
    int s = tr_zoom_scroll(c.old_size, c.new_size, c.fixed, c.lead, c.scroll, c.pointer, c.view);
    // The unit position (fraction of the scaled part) under the pointer, before and after.
    double before = (c.scroll + c.pointer - c.lead) / double(c.old_size - c.fixed);
    double after = (s + c.pointer - c.lead) / double(c.new_size - c.fixed);
    EXPECT_NEAR(before, after, 1.0 / (c.new_size - c.fixed));  // one pixel
  }
  // Clamped to the drawing: never before its start, never past its end.
  EXPECT_EQ(tr_zoom_scroll(1200, 600, 30, 25, 500, 300, 600), 0);
  EXPECT_EQ(tr_zoom_scroll(1200, 2400, 30, 25, 600, 599, 600), 1800);
  EXPECT_EQ(tr_zoom_scroll(600, 400, 30, 25, 0, 300, 600), 0);
}

TEST(Scroll, ShowingASpan) {
  struct Case {
    int from, to, scroll, view, size, want;
  };
  const Case cases[] = {
      {100, 110, 50, 600, 5000, 50},      // in view already: stays
      {3000, 3010, 0, 600, 5000, 2705},   // below: centred
      {10, 20, 3000, 600, 5000, 0},       // above, near the start: clamped to 0
      {4990, 5000, 0, 600, 5000, 4400},   // near the end: clamped to the last position
      {300, 310, 0, 600, 400, 0},         // a drawing smaller than the view
  };
  for (const Case &c : cases) EXPECT_EQ(tr_scroll_to_show(c.from, c.to, c.scroll, c.view, c.size), c.want) << c.from;
}

TEST(Scroll, WheelZoomSteps) {
  struct Case {
    int size, steps, low, high, want;
  };
  const Case cases[] = {
      {1000, -1, 600, 100000, 1250}, {1000, 1, 600, 100000, 800},   {1000, -2, 600, 100000, 1563},
      {700, 1, 600, 100000, 600},    {90000, -1, 600, 100000, 100000},
      {2, -1, 600, 100000, 3},       // a drawing the keys made tiny still grows
      {300, 1, 600, 100000, 300},    // and never grows by zooming out
  };
  for (const Case &c : cases) EXPECT_EQ(tr_wheel_zoom(c.size, c.steps, c.low, c.high), c.want) << c.size << " " << c.steps;
}

// ------------------------------------------------------------------------------------------ find

TEST(Find, LeavesContainingTheTextTopToBottom) {
  TreePtr t(tr_parse_string("((HBB_HUMAN,hbb_MOUSE)HBB,(HBA_HUMAN,(MB_HUMAN,Hbb2_RAT)));"));
  ASSERT_TRUE(t);
  struct Case {
    const char *text;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"hbb", {"HBB_HUMAN", "hbb_MOUSE", "Hbb2_RAT"}},  // any case; the internal "HBB" is no leaf
      {"_HUMAN", {"HBB_HUMAN", "HBA_HUMAN", "MB_HUMAN"}},
      {"B2_r", {"Hbb2_RAT"}},
      {"CYGB", {}},
      {"", {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> got;
    for (const TreeNode *n : tr_find_leaves(t.get(), c.text)) got.push_back(n->name);
    EXPECT_EQ(got, c.want);
  }
  EXPECT_TRUE(tr_find_leaves(nullptr, "a").empty());
}

// -------------------------------------------------------------------- click, details and legend

TEST(Hit, NodeUnderAClick) {
  TreePtr sp(small_species_tree());
  AnnotatedTree t(small_gene_tree(sp.get()));
  DrawParamsPtr p(tr_workspace_params(400, 300));
  DrawMarks placing;
  placing.place = true;
  DrawPlan plan = tr_draw_plan(t.root, p.get(), 10, 20, six_per_char, &placing);
  ASSERT_EQ(plan.placed.size(), static_cast<size_t>(t.root->ftime + 1));
  EXPECT_TRUE(tr_draw_plan(t.root, p.get(), 10, 20, six_per_char).placed.empty());  // a drawing needs none
  for (const PlacedNode &pl : plan.placed) {
    SCOPED_TRACE(pl.node->name ? pl.node->name : "internal");
    EXPECT_EQ(tr_hit_node(plan, pl.x + 2, pl.y - 2, 6, 3), pl.node);  // on its square
    if (pl.node->n_child == 0) {
      EXPECT_EQ(tr_hit_node(plan, pl.name_x + pl.name_w - 1, pl.name_base - 3, 6, 3), pl.node);  // on its name
    }
  }
  EXPECT_EQ(tr_hit_node(plan, 12, 22, 6, 3), nullptr);     // the empty corner
  EXPECT_EQ(tr_hit_node(plan, 395, 150, 6, 3), nullptr);   // right of every name
}

TEST(Details, OneLinePerNode) {
  TreePtr sp(small_species_tree());
  AnnotatedTree t(small_gene_tree(sp.get()));
  TreeNode *ab = t["a_HUMAN"]->parent, *root = t.root;
  struct Case {
    const TreeNode *node;
    const char *want;
  };
  const Case cases[] = {
      {t["a_HUMAN"], "a_HUMAN: species HUMAN, leaf, support none, length 0.1, 1 leaf"},
      {ab, "unnamed node: species Euarchontoglires, speciation, support 90, length 0.05, 2 leaves"},
      {t["Hs"], "Hs: species HUMAN, duplication, support none, length 0.2, 2 leaves"},
      {root, "unnamed node: species Amniota, speciation, support none, length none, 5 leaves"},
  };
  for (const Case &c : cases) EXPECT_EQ(tr_node_details(c.node), c.want);
  // Without annotation (a tree built by the ML engine), and with a support read as text.
  TreePtr bare(tr_parse_string("((A:0.5,B:0.25):1e-05[&&NHX:B=0.98],C);"));
  ASSERT_TRUE(bare);
  EXPECT_EQ(tr_node_details(bare->child[0]), "unnamed node: species unknown, not annotated, support 0.98, length 1e-05, 2 leaves");
  EXPECT_EQ(tr_node_details(bare->child[1]), "C: species unknown, leaf, support none, length none, 1 leaf");
}

TEST(Legend, FollowsTheColoursDrawn) {
  TreePtr sp(small_species_tree());
  struct Case {
    const char *what;
    std::function<void(TreeNode *root, DrawParams *p)> setup;
    std::string want;
  };
  const Case cases[] = {
      {"annotated, duplications marked", [](TreeNode *, DrawParams *) {},
       "red square: duplication; red: node name; green: support"},
      {"duplications not marked", [](TreeNode *, DrawParams *p) { p->show_sdi = 0; }, "red: node name; green: support"},
      {"compared, one clade not found",
       [](TreeNode *r, DrawParams *) {
         for (TreeNode *n : tr_node_list(r)) n->flag = n != r->child[0];
       },
       "red square: duplication; red branch: not in compared tree; red: node name; green: support"},
      {"Sd=Y leaf, unannotated node",
       [](TreeNode *r, DrawParams *) {
         set_attr(find(r, "e_CHICK"), "Sd", "Y");
         std::free(find(r, "d_HUMAN")->sdi);
         find(r, "d_HUMAN")->sdi = nullptr;
       },
       "red square: duplication or no species; orange: Sd=Y leaf; red: node name; green: support"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    AnnotatedTree t(small_gene_tree(sp.get()));
    DrawParamsPtr p(tr_workspace_params(400, 300));
    c.setup(t.root, p.get());
    DrawPlan plan = tr_draw_plan(t.root, p.get(), 0, 0, six_per_char);
    EXPECT_EQ(tr_legend_text(tr_legend(plan.uses)), c.want);
  }
  // Nothing in colour: no legend (one leaf, not annotated).
  TreePtr one(tr_parse_string("(A,B);"));
  DrawParamsPtr p(tr_workspace_params(400, 300));
  p->show_sdi = 0;
  EXPECT_TRUE(tr_legend(tr_draw_plan(one.get(), p.get(), 0, 0, six_per_char).uses).empty());
}

TEST(Marks, FoundNamesOnBackgroundsAndTheSelectedNodeFramed) {
  TreePtr sp(small_species_tree());
  AnnotatedTree t(small_gene_tree(sp.get()));
  DrawParamsPtr p(tr_workspace_params(400, 300));
  DrawPlan plain = tr_draw_plan(t.root, p.get(), 0, 0, six_per_char);
  std::vector<TreeNode *> found = tr_find_leaves(t.root, "human");
  ASSERT_EQ(found.size(), 3u);
  DrawMarks marks;
  marks.found = &found;
  marks.current = found[1];
  marks.selected = t["Hs"];
  marks.place = true;
  DrawPlan marked = tr_draw_plan(t.root, p.get(), 0, 0, six_per_char, &marks);

  // The plan is the plain one with three boxes before the first text and four lines at the end.
  std::vector<const DrawOp *> boxes;
  size_t first_text = 0;
  while (marked.ops[first_text].kind != DrawOpKind::Text) {
    boxes.push_back(&marked.ops[first_text]);
    ++first_text;
  }
  ASSERT_EQ(boxes.size(), 3u);
  ASSERT_EQ(marked.ops.size(), plain.ops.size() + 3 + 4);
  for (size_t i = 0; i < plain.ops.size(); ++i) {
    EXPECT_EQ(marked.ops[i + 3].kind, plain.ops[i].kind);
    EXPECT_EQ(marked.ops[i + 3].x, plain.ops[i].x);
    EXPECT_EQ(marked.ops[i + 3].y, plain.ops[i].y);
  }
  for (size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(found[k]->name);
    const DrawOp &box = *boxes[k];
    EXPECT_EQ(box.kind, DrawOpKind::Rect);
    EXPECT_EQ(box.colour, k == 1 ? DrawColour::Current : DrawColour::Found);
    // Under the name's text: its whole width, baseline and capitals inside.
    const PlacedNode *pl = nullptr;
    for (const PlacedNode &q : marked.placed)
      if (q.node == found[k]) pl = &q;
    ASSERT_TRUE(pl);
    EXPECT_LE(box.x, pl->name_x);
    EXPECT_GE(box.x + box.w, pl->name_x + pl->name_w);
    EXPECT_LT(box.y, pl->name_base - 7);
    EXPECT_GT(box.y + box.h, pl->name_base);
    EXPECT_LE(box.h, p->font_size + 2);  // no taller than a fitted row
  }
  // The frame: black, a closed square round the node's square with a pixel between.
  const PlacedNode *hs = nullptr;
  for (const PlacedNode &q : marked.placed)
    if (q.node == t["Hs"]) hs = &q;
  ASSERT_TRUE(hs);
  int left = 1 << 30, right = -(1 << 30), top = 1 << 30, bottom = -(1 << 30);
  for (size_t i = marked.ops.size() - 4; i < marked.ops.size(); ++i) {
    const DrawOp &op = marked.ops[i];
    EXPECT_EQ(op.kind, DrawOpKind::Line);
    EXPECT_EQ(op.colour, DrawColour::Black);
    left = std::min({left, op.x, op.x2}), right = std::max({right, op.x, op.x2});
    top = std::min({top, op.y, op.y2}), bottom = std::max({bottom, op.y, op.y2});
  }
  EXPECT_EQ(right - left, bottom - top);
  EXPECT_LT(left, hs->x - 3);
  EXPECT_GT(right, hs->x + 3);
  EXPECT_LT(top, hs->y - 3);
  EXPECT_GT(bottom, hs->y + 3);
  // Empty marks draw the tree alone.
  DrawMarks none;
  std::vector<TreeNode *> nothing;
  none.found = &nothing;
  EXPECT_EQ(tr_draw_plan(t.root, p.get(), 0, 0, six_per_char, &none).ops.size(), plain.ops.size());
}

}  // namespace
