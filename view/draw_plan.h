// view/draw_plan.h: the screen drawing of a tree as a display list, so that it can be built and
// checked without a display and replayed by the one FLTK file (view/draw_fltk.h). Prefix tr_.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tree/tree.h"
#include "view/layout.h"

// Black, red and blue are the toolkit's palette entries; the other two are RGB colours.
enum class DrawColour : uint8_t { Black, Red, Blue, Orange, DarkGreen };
uint32_t tr_draw_colour_rgb(DrawColour c);  // 0xRRGGBB (the palette entries' usual values)

enum class DrawOpKind : uint8_t { Text, Line, Rect };

struct DrawOp {
  DrawOpKind kind;
  DrawColour colour;
  int x, y;        // text: left end of the baseline; line: first end; rect: top-left corner
  int x2, y2;      // line: second end (a line is horizontal or vertical)
  int w, h;        // rect: size; text: the measured width (rounded up) and the font size
  int font_size;   // text: Helvetica size
  std::string_view text;  // borrowed: a node's name, or a label held by the plan
};

// Move-only: the texts of the ops point into the labels (and into the tree's names, so replay a
// plan before the tree changes).
struct DrawPlan {
  std::vector<DrawOp> ops;         // in drawing order
  std::deque<std::string> labels;  // bootstrap and species labels; a deque never moves them
  int is_real = 1;                 // the real-length flag the layout used
  DrawPlan() = default;
  DrawPlan(DrawPlan &&) = default;
  DrawPlan &operator=(DrawPlan &&) = default;
  DrawPlan(const DrawPlan &) = delete;
  DrawPlan &operator=(const DrawPlan &) = delete;
};

// Width in pixels of the text in Helvetica of the given size.
using TextWidthFn = std::function<double(const char *text, int font_size)>;

// The drawing of the tree into a widget at (wx, wy) with the parameters: leaf names (orange for
// Sd=Y), red internal names, dark green bootstrap/species labels, blue branches (red ones for
// nodes left unmarked by a comparison whose root is marked), blue node squares and, with
// show_sdi, red squares for duplications and unannotated nodes. Stores the real-length flag the
// layout used in p->is_real. The tree's sdi slots are borrowed and restored. Null root: no ops.
DrawPlan tr_draw_plan(TreeNode *root, DrawParams *p, int wx, int wy, const TextWidthFn &width_of);
