// view/draw_plan.cpp: the screen drawing of a tree as a display list.
#include "view/draw_plan.h"

#include <cmath>
#include <cstring>

#include "species/sdi.h"

uint32_t tr_draw_colour_rgb(DrawColour c) {
  switch (c) {
    case DrawColour::Black: return 0x000000;
    case DrawColour::Red: return 0xFF0000;
    case DrawColour::Blue: return 0x0000FF;
    case DrawColour::Orange: return 0xFF8000;
    case DrawColour::DarkGreen: return 0x006400;
  }
  return 0;
}

namespace {

// Pixel coordinates truncate toward zero. The clamp keeps a huge zoom from overflowing an int.
int trunc_px(double v) {
  if (!(v > -1e9)) return -1000000000;  // also catches NaN
  if (v > 1e9) return 1000000000;
  return static_cast<int>(v);
}

const SpeciesInfo *annotation(const TreeNode *n) {
  return static_cast<const SpeciesInfo *>(tr_layout_saved_sdi(n));
}

bool is_dup(const TreeNode *n) {
  const SpeciesInfo *s = annotation(n);
  return s && s->type == 'D';
}

const char *species_name(const TreeNode *n) {
  const SpeciesInfo *s = annotation(n);
  if (!s || !s->species) return nullptr;
  return s->species->name ? s->species->name : "";
}

bool has_sd_mark(const TreeNode *n) {
  if (!n->attrs) return false;
  char *const *v = n->attrs->get("Sd");
  return v && *v && std::strcmp(*v, "Y") == 0;
}

}  // namespace

DrawPlan tr_draw_plan(TreeNode *root, DrawParams *p, int wx, int wy, const TextWidthFn &width_of) {
  DrawPlan plan;
  plan.is_real = p->is_real;
  if (!root) return plan;
  std::vector<TreeNode *> parents;
  std::vector<TreeNode *> nodes = tr_layout_order(root, &parents);
  tr_layout_attach(root, 1);
  p->is_real = plan.is_real = tr_layout_coords(root, p->is_real);

  const int fs = p->font_size;
  std::vector<double> leaf_width(nodes.size(), 0.0);
  int max_w = 0;
  for (size_t i = 0; i < nodes.size(); ++i) {
    const TreeNode *n = nodes[i];
    if (n->n_child != 0 || !n->name) continue;
    leaf_width[i] = width_of(n->name, fs);
    int w = trunc_px(leaf_width[i] + 0.5);
    if (w > max_w) max_w = w;
  }
  const int sx = p->width - 2 * p->x_margin - max_w;
  const int sy = p->height - 2 * p->y_margin - fs;
  const int x0 = p->x_margin + wx;
  const int y0 = p->y_margin + fs / 2 + wy;
  auto px = [&](const TreeNode *n) { return static_cast<double>(sx) * tr_layout_of(n)->x + x0; };
  auto py = [&](const TreeNode *n) { return static_cast<double>(sy) * tr_layout_of(n)->y + y0; };

  plan.ops.reserve(nodes.size() * 4);
  auto text = [&](DrawColour c, double x, double y, double w, int size, std::string s) {
    if (s.empty()) return;
    DrawOp op{};
    op.kind = DrawOpKind::Text;
    op.colour = c;
    op.x = trunc_px(x);
    op.y = trunc_px(y);
    op.w = trunc_px(std::ceil(w));
    op.h = size;
    op.font_size = size;
    op.text = std::move(s);
    plan.ops.push_back(std::move(op));
  };
  auto line = [&](DrawColour c, double x1, double y1, double x2, double y2) {
    DrawOp op{};
    op.kind = DrawOpKind::Line;
    op.colour = c;
    op.x = trunc_px(x1);
    op.y = trunc_px(y1);
    op.x2 = trunc_px(x2);
    op.y2 = trunc_px(y2);
    plan.ops.push_back(std::move(op));
  };
  const double half_box = p->box_size / 2.0;
  const int side = trunc_px(p->box_size + 0.5);
  auto square = [&](DrawColour c, const TreeNode *n) {
    DrawOp op{};
    op.kind = DrawOpKind::Rect;
    op.colour = c;
    op.x = trunc_px(px(n) - half_box + 0.5);
    op.y = trunc_px(py(n) - half_box + 0.5);
    op.w = op.h = side;
    plan.ops.push_back(std::move(op));
  };

  // Leaf names, left-aligned beyond the leaf.
  for (size_t i = 0; i < nodes.size(); ++i) {
    const TreeNode *n = nodes[i];
    if (n->n_child != 0 || !n->name) continue;
    DrawColour c = has_sd_mark(n) ? DrawColour::Orange : DrawColour::Black;
    text(c, px(n) + 2 * p->label_gap + 0.5, py(n) + fs / 2.0 - 1, leaf_width[i], fs, n->name);
  }
  // Internal names, right-aligned just above the node.
  for (const TreeNode *n : nodes) {
    if (n->n_child == 0 || !n->name || !*n->name) continue;
    double w = width_of(n->name, fs);
    text(DrawColour::Red, px(n) - p->label_gap - w + 0.5, py(n) - 1.5, w, fs, n->name);
  }
  // Bootstrap and species labels, right-aligned just below the branch end.
  const int label_fs = fs - 1;
  const bool with_species = p->show_species && p->show_sdi;
  for (const TreeNode *n : nodes) {
    const char *sp = with_species ? species_name(n) : nullptr;
    std::string label;
    if (n->bootstrap > 0) {
      label = sp ? std::string(sp) + " " + std::to_string(n->bootstrap) : std::to_string(n->bootstrap);
    } else if (n->n_child != 0 && sp) {
      label = sp;
    }
    if (label.empty()) continue;
    double w = width_of(label.c_str(), label_fs);
    text(DrawColour::DarkGreen, px(n) - p->label_gap - w + 0.5, py(n) + fs + 0.5, w, label_fs,
         std::move(label));
  }
  // Branches: a horizontal line from the parent to each node, a vertical one across each
  // internal node's children.
  const bool compared = root->flag != 0;
  for (size_t i = 0; i < nodes.size(); ++i) {
    const TreeNode *n = nodes[i];
    DrawColour c = compared && n->flag == 0 ? DrawColour::Red : DrawColour::Blue;
    if (n != root) {
      double y = py(n) + 0.5;
      line(c, px(parents[i]) + 0.5, y, px(n) + 0.5, y);
    }
    if (n->n_child != 0) {
      double x = px(n) + 0.5;
      line(c, x, py(n->child[0]) + 0.5, x, py(n->child[n->n_child - 1]) + 0.5);
    }
  }
  // Node squares: blue ones, then red ones over duplications and nodes without annotation.
  for (const TreeNode *n : nodes)
    if (!(p->show_sdi && is_dup(n))) square(DrawColour::Blue, n);
  if (p->show_sdi)
    for (const TreeNode *n : nodes)
      if (!annotation(n) || is_dup(n)) square(DrawColour::Red, n);

  tr_layout_attach(root, 0);
  return plan;
}
