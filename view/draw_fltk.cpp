// view/draw_fltk.cpp: replays the display list of a tree with FLTK's drawing primitives.
#include "view/draw_fltk.h"

#include <FL/Enumerations.H>
#include <FL/fl_draw.H>

#include "view/draw_plan.h"

namespace {

// The RGB triples here match tr_draw_colour_rgb, so a shade changed in one has to change in the
// other.
void set_colour(DrawColour c) {
  switch (c) {
    case DrawColour::Black: fl_color(FL_BLACK); break;
    case DrawColour::Red: fl_color(FL_RED); break;
    case DrawColour::Blue: fl_color(FL_BLUE); break;
    case DrawColour::Orange: fl_color(255, 128, 0); break;
    case DrawColour::DarkGreen: fl_color(0, 100, 0); break;
    case DrawColour::Found: fl_color(255, 255, 0); break;
    case DrawColour::Current: fl_color(0, 255, 255); break;
  }
}

// A zoomed tree is far taller than the visible part of its scroll group; skipping what lies
// outside the clip region keeps a redraw proportional to what is seen. Text boxes are padded
// for ascent and descent.
bool visible(const DrawOp &op) {
  switch (op.kind) {
    // op.y is the baseline, so the box reaches one font size plus 2 above it and as far below:
    // with h = 12 and y = 100 it spans 86 to 114.
    case DrawOpKind::Text: return fl_not_clipped(op.x - 2, op.y - op.h - 2, op.w + 4, 2 * op.h + 4) != 0;
    case DrawOpKind::Line: {
      // Line ends may come in either order, while the clip test wants a top-left corner. The + 1
      // gives a horizontal line a height of 1 instead of an empty box.
      int x = op.x < op.x2 ? op.x : op.x2, y = op.y < op.y2 ? op.y : op.y2;
      int w = (op.x < op.x2 ? op.x2 - op.x : op.x - op.x2) + 1;
      int h = (op.y < op.y2 ? op.y2 - op.y : op.y - op.y2) + 1;
      return fl_not_clipped(x, y, w, h) != 0;
    }
    case DrawOpKind::Rect: return fl_not_clipped(op.x, op.y, op.w, op.h) != 0;
  }
  return true;
}

}  // namespace

DrawPlan view_tree_plan(TreeNode *tree, DrawParams *p, int wx, int wy, const DrawMarks *marks) {
  fl_font(FL_HELVETICA, p->font_size);
  // Works on a copy so that setting place leaves the caller's marks unchanged.
  DrawMarks placing = marks ? *marks : DrawMarks();
  placing.place = true;
  return tr_draw_plan(tree, p, wx, wy, view_text_width, &placing);
}

double view_text_width(const char *text, int size) {
  if (fl_size() != size || fl_font() != FL_HELVETICA) fl_font(FL_HELVETICA, size);
  return fl_width(text);
}

uint32_t view_draw_tree(TreeNode *tree, DrawParams *p, int wx, int wy, const DrawMarks *marks) {
  if (!tree) return 0;
  fl_font(FL_HELVETICA, p->font_size);
  DrawPlan plan = tr_draw_plan(tree, p, wx, wy, view_text_width, marks);
  // Measuring the labels may have left the font at p->font_size - 1, so the size is read back
  // here.
  int font_size = fl_size();
  bool have_colour = false;
  DrawColour colour = DrawColour::Black;
  for (const DrawOp &op : plan.ops) {
    if (!visible(op)) continue;
    // The surface's colour is unknown at the start, so the first visible op sets it whatever it
    // is; skipped ops leave the remembered colour alone.
    if (!have_colour || op.colour != colour) {
      set_colour(op.colour);
      colour = op.colour;
      have_colour = true;
    }
    switch (op.kind) {
      case DrawOpKind::Text:
        if (op.font_size != font_size) {
          fl_font(FL_HELVETICA, op.font_size);
          font_size = op.font_size;
        }
        // A string_view carries no terminator guarantee, hence the explicit length.
        fl_draw(op.text.data(), static_cast<int>(op.text.size()), op.x, op.y);
        break;
      case DrawOpKind::Line:
        if (op.y == op.y2)
          fl_xyline(op.x, op.y, op.x2);
        else
          fl_yxline(op.x, op.y, op.y2);
        break;
      case DrawOpKind::Rect: fl_rectf(op.x, op.y, op.w, op.h); break;
    }
  }
  return plan.uses;
}
