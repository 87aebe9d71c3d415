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

// Black, red and blue are the toolkit's palette entries; the others are RGB colours. Found and
// Current are the backgrounds of leaf names that a search found (Current: the one stepped to).
enum class DrawColour : uint8_t { Black, Red, Blue, Orange, DarkGreen, Found, Current };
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

// Where a node was drawn, for finding the node under a click: its point and, for a leaf with a
// name, where the name's text went (left end, width, baseline, font size; zero width without).
struct PlacedNode {
  TreeNode *node;  // borrowed
  int x, y;
  int name_x, name_w, name_base, name_size;
};

// What the drawing shows in colour, as bits of DrawPlan::uses, for the legend.
enum DrawUse : uint32_t {
  kUseDupSquare = 1u << 0,      // a red square on a duplication
  kUseUnknownSquare = 1u << 1,  // a red square on a node without species annotation
  kUseComparedRed = 1u << 2,    // red branches of clades a comparison did not find
  kUseSdName = 1u << 3,         // an orange leaf name (Sd=Y)
  kUseInnerName = 1u << 4,      // a red internal node name
  kUseSupport = 1u << 5,        // a dark green support or species label
};

// Marks of the viewer on top of the drawing; every pointer borrowed, null for none.
struct DrawMarks {
  const std::vector<TreeNode *> *found = nullptr;  // leaves whose names get the Found background
  const TreeNode *current = nullptr;               // the found leaf stepped to: Current background
  const TreeNode *selected = nullptr;              // the node clicked: a black frame round its square
  bool place = false;                              // fill DrawPlan::placed
};

// Move-only: the texts of the ops point into the labels (and into the tree's names, so replay a
// plan before the tree changes).
struct DrawPlan {
  std::vector<DrawOp> ops;         // in drawing order
  std::deque<std::string> labels;  // bootstrap and species labels; a deque never moves them
  int is_real = 1;                 // the real-length flag the layout used
  std::vector<PlacedNode> placed;  // every node, in post-order, when the marks ask for it
  uint32_t uses = 0;               // DrawUse bits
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
// Marks (when given) add the backgrounds of found names before every text and the frame of the
// selected node after every square; without marks the drawing is the tree alone.
DrawPlan tr_draw_plan(TreeNode *root, DrawParams *p, int wx, int wy, const TextWidthFn &width_of,
                      const DrawMarks *marks = nullptr);
