// view/layout.h: drawing parameters and the unit-square layout of a tree shared by the screen
// drawing and EPS export. Prefix tr_.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tree/tree.h"

// Drawing parameters of one workspace or one export. Colours are 0xRRGGBB.
struct DrawParams {
  int32_t width;         // drawing width in pixels (points in EPS)
  int32_t height;        // drawing height
  int32_t line_color;    // EPS colour of branches and node squares
  int32_t leaf_color;    // EPS colour of leaf names
  int32_t inner_color;   // EPS colour of internal labels
  int32_t bs_color;      // EPS colour of bootstrap and species labels
  int32_t dup_color;     // EPS colour of duplication squares
  int32_t is_real;       // 1 = branch lengths, 0 = equal lengths
  int32_t x_margin;      // left and right margin
  int32_t y_margin;      // top and bottom margin
  int32_t font_size;     // names; labels use one less
  int32_t show_sdi;      // mark duplications from the nodes' species annotation
  float font_width;      // EPS estimate of one character's width
  float line_width;      // EPS line width
  float box_size;        // side of the node squares
  float label_gap;       // gap between a node and its labels
  char *font_name;       // owned buffer of DRAW_FONT_NAME_SIZE bytes, NUL-terminated
  int32_t is_color;      // EPS in colour (1) or grey levels (0)
  int32_t show_bs;       // EPS shows bootstrap values
  int32_t show_species;  // species of internal nodes next to their bootstrap value
};

constexpr size_t DRAW_FONT_NAME_SIZE = 256;

DrawParams *tr_draw_params_new();           // never null; the defaults listed in layout.cpp
void tr_draw_params_free(DrawParams *p);    // font-name buffer first; null allowed
// The parameters a workspace starts with for a widget of w x h: the defaults with font size
// 10, duplications marked and node squares of side 6. Owned by the caller.
DrawParams *tr_workspace_params(int w, int h);

struct DrawParamsRelease {
  void operator()(DrawParams *p) const { tr_draw_params_free(p); }
};
using DrawParamsPtr = std::unique_ptr<DrawParams, DrawParamsRelease>;  // for callers and tests

// Copies the font name into the buffer. Returns 0, or -1 (buffer unchanged) when the name does
// not fit or is null.
int tr_draw_params_set_font(DrawParams *p, const char *name);

// Per-node record that lives only while one drawing or export runs. While attached, a node's sdi
// points here and its species annotation is reached through saved_sdi.
struct NodeLayout {
  float x;           // 0..1, root side at the left
  float y;           // 0..1, first leaf at the top
  void *saved_sdi;   // borrowed: the node's own sdi slot, put back on detach
};

// attach 1: gives every node a NodeLayout (x = y = 0) holding its sdi; attach 0: puts every sdi
// back and frees the records. Each attach must be followed by a detach of the same, unchanged
// tree (the records are one block, found again through the first node in post-order). Returns
// the node count.
int tr_layout_attach(TreeNode *root, int attach);
// Layout of an attached tree: with is_real, x follows branch lengths (negative or unset ones
// count as 0) scaled so the farthest node is at 1; without, or when no length is positive, the
// root is one step from the left and every leaf at the right (also when the lengths add up past
// the float range). Leaves are evenly spaced in y, a
// lone leaf at mid-height. Returns the real-length flag actually used.
int tr_layout_coords(TreeNode *root, int is_real);

// The same on a post-order list from tr_node_list (the last entry is the root), for callers
// that walk the nodes themselves: one walk of the tree serves the whole drawing.
int tr_layout_attach_list(const std::vector<TreeNode *> &nodes, int attach);
int tr_layout_coords_list(const std::vector<TreeNode *> &nodes, int is_real);

// Accessors for an attached tree.
inline NodeLayout *tr_layout_of(const TreeNode *n) { return static_cast<NodeLayout *>(n->sdi); }
// The node's species annotation (a SpeciesInfo, species/sdi.h) behind its layout; borrowed.
inline void *tr_layout_saved_sdi(const TreeNode *n) { return tr_layout_of(n)->saved_sdi; }

// The support label of a node, as the drawing and EPS show it: the text its "B" value was read
// from when that is no plain integer (a posterior probability "0.98", "95.5") and no algorithm
// has set another value since, else the bootstrap integer; empty when the support is not
// positive.
std::string tr_support_label(const TreeNode *n);
