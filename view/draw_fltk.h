// view/draw_fltk.h: screen drawing of a tree with FLTK. Compiled into the orvanta program only.
#pragma once
#include <cstdint>

#include "tree/tree.h"
#include "view/draw_plan.h"
#include "view/layout.h"

// Draws the tree into the current FLTK drawing surface with the widget's top-left corner at
// (wx, wy), in Helvetica at p->font_size, with the viewer's marks when given; stores the
// real-length flag the layout used in p->is_real. Call from a widget's draw(). Null tree: draws
// nothing. The tree's sdi slots are borrowed and restored. Returns the DrawUse bits of the plan.
uint32_t view_draw_tree(TreeNode *tree, DrawParams *p, int wx, int wy, const DrawMarks *marks = nullptr);
// The plan that view_draw_tree replays, measured with the toolkit's Helvetica (a display must be
// open), with where every node went (DrawPlan::placed); for finding what lies under a click.
DrawPlan view_tree_plan(TreeNode *tree, DrawParams *p, int wx, int wy, const DrawMarks *marks = nullptr);
// Width of the text in the toolkit's Helvetica of the size.
double view_text_width(const char *text, int size);
