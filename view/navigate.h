// view/navigate.h: what the tree viewer computes around a drawing, without a display: the page
// size at which a tree is readable, scroll positions for zooming and for showing a place, the
// leaves a search finds, the node under a click, the one-line details of a node and the legend
// of the colours drawn. Prefix tr_.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tree/tree.h"
#include "view/draw_plan.h"
#include "view/layout.h"

// The visible part of a workspace page and the font's measures, as the toolkit gives them.
struct FitInput {
  int page_w, page_h;  // the area the drawing is seen in
  int scrollbar;       // width of a scroll bar, taken from the width when the drawing is taller
  double line_height;  // of the names' font at p->font_size
};
struct PageSize {
  int w, h;
  bool operator==(const PageSize &o) const { return w == o.w && h == o.h; }
};

// Leaves at and below root; 0 for null.
int tr_leaf_count(const TreeNode *root);

// The widest leaf name as the drawing measures it (its width + 0.5, truncated); 0 without names.
int tr_leaf_name_width(const TreeNode *root, int font_size, const TextWidthFn &width_of);

// The drawing size at which the tree is readable, from the parameters' margins and font: the page
// itself when its leaf rows are at least a line height apart and its tree part keeps a quarter of
// the page's inner width beside the widest name; otherwise as tall as rows a line height apart
// need and as wide as that name and that quarter need (never smaller than the page, less the
// scroll bar a taller drawing shows). Null root: the page.
PageSize tr_fit_size(const TreeNode *root, const DrawParams *p, const FitInput &in, const TextWidthFn &width_of);

// Scroll offset along one axis after the drawing's size changes from old_size to new_size, such
// that the drawing point seen at `pointer` (from the start of the view) stays there. `fixed` is
// the part of the size that does not scale (margins, names), `lead` where the scaled part begins.
// Clamped to [0, new_size - view] (0 when the drawing is smaller than the view).
int tr_zoom_scroll(int old_size, int new_size, int fixed, int lead, int scroll, int pointer, int view);
// The scroll offset that shows the span [from, to] of a drawing of `size` in a view: unchanged
// when it is in view already, else the span centred; clamped as above.
int tr_scroll_to_show(int from, int to, int scroll, int view, int size);
// The size after `steps` wheel notches (negative: larger) of a zoom by 5/4 a notch, kept within
// [low, high].
int tr_wheel_zoom(int size, int steps, int low, int high);

// The leaves whose names contain the text, ignoring the case of ASCII letters, from the top of
// the drawing to its bottom; none for an empty text.
std::vector<TreeNode *> tr_find_leaves(const TreeNode *root, const std::string &text);

// The node drawn under (x, y): within `slack` pixels of its square, or on a leaf's name; the
// nearest when several are. Null when none.
TreeNode *tr_hit_node(const DrawPlan &plan, int x, int y, int box_size, int slack);

// One line about a node of an annotated tree (its sdi slot holds its SpeciesInfo or null): name,
// species, type, support, branch length and the leaves below, for example
// "HBA_HUMAN: species HUMAN, leaf, support none, length 0.04, 1 leaf".
std::string tr_node_details(const TreeNode *n);

// One entry of the legend: a coloured mark and what it means.
struct LegendItem {
  enum Mark : uint8_t { Square, Line, Text } mark;
  DrawColour colour;
  std::string text;  // drawn in the colour itself for Text marks
};
// The legend of the DrawUse bits of a drawing; empty when it uses none of the colours.
std::vector<LegendItem> tr_legend(uint32_t uses);
// The legend as plain text ("red square: duplication; ..."), for tooltips and tests.
std::string tr_legend_text(const std::vector<LegendItem> &items);
