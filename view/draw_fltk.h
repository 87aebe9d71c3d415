// view/draw_fltk.h: screen drawing of a tree with FLTK. Compiled into the orvanta program only.
#pragma once
#include "tree/tree.h"
#include "view/layout.h"

// Draws the tree into the current FLTK drawing surface with the widget's top-left corner at
// (wx, wy), in Helvetica at p->font_size; stores the real-length flag the layout used in
// p->is_real. Call from a widget's draw(). Null tree: draws nothing. The tree's sdi slots are
// borrowed and restored.
void view_draw_tree(TreeNode *tree, DrawParams *p, int wx, int wy);
