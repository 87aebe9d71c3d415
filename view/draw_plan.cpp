// view/draw_plan.cpp: the screen drawing of a tree as a display list.
#include "view/draw_plan.h"

#include <cmath>
#include <cstring>
#include <unordered_set>

#include "species/sdi.h"

uint32_t tr_draw_colour_rgb(DrawColour c) {
  switch (c) {
    case DrawColour::Black: return 0x000000;
    case DrawColour::Red: return 0xFF0000;
    case DrawColour::Blue: return 0x0000FF;
    case DrawColour::Orange: return 0xFF8000;
    case DrawColour::DarkGreen: return 0x006400;
    case DrawColour::Found: return 0xFFFF00;
    case DrawColour::Current: return 0x00FFFF;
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

DrawPlan tr_draw_plan(TreeNode *root, DrawParams *p, int wx, int wy, const TextWidthFn &width_of,
                      const DrawMarks *marks) {
  DrawPlan plan;
  plan.is_real = p->is_real;
  if (!root) return plan;
  std::vector<TreeNode *> parents;
  std::vector<TreeNode *> nodes = tr_node_list(root, &parents);
  tr_layout_attach_list(nodes, 1);
  p->is_real = plan.is_real = tr_layout_coords_list(nodes, p->is_real);
  const NodeLayout *base = tr_layout_of(nodes[0]);  // the records are one block in node order

  // One pass over the scattered nodes gathers what the drawing needs into an array read in order.
  struct Info {
    double x, y;  // the node's point in pixels, filled once the scales are known
    int parent, first, last;
    const char *name, *species;
    std::string support;
    bool leaf, marked, dup, annotated, sd_mark;
    double width;  // of a leaf's name
  };
  const size_t n = nodes.size();
  std::vector<Info> info(n);
  const int fs = p->font_size;
  const bool with_species = p->show_species && p->show_sdi;
  int max_w = 0;
  for (size_t i = 0; i < n; ++i) {
    const TreeNode *nd = nodes[i];
    Info &f = info[i];
    f.parent = parents[i] ? static_cast<int>(tr_layout_of(parents[i]) - base) : -1;
    f.leaf = nd->n_child == 0;
    f.first = f.leaf ? -1 : static_cast<int>(tr_layout_of(nd->child[0]) - base);
    f.last = f.leaf ? -1 : static_cast<int>(tr_layout_of(nd->child[nd->n_child - 1]) - base);
    f.name = nd->name;
    f.support = tr_support_label(nd);
    f.marked = nd->flag != 0;
    const SpeciesInfo *s = annotation(nd);
    f.annotated = s != nullptr;
    f.dup = s && s->type == 'D';
    f.species = with_species ? species_name(nd) : nullptr;
    f.sd_mark = f.leaf && has_sd_mark(nd);
    f.width = 0.0;
    if (f.leaf && f.name) {
      f.width = width_of(f.name, fs);
      int w = trunc_px(f.width + 0.5);
      if (w > max_w) max_w = w;
    }
  }
  const int sx = p->width - 2 * p->x_margin - max_w;
  const int sy = p->height - 2 * p->y_margin - fs;
  const int x0 = p->x_margin + wx;
  const int y0 = p->y_margin + fs / 2 + wy;
  for (size_t i = 0; i < n; ++i) {
    info[i].x = static_cast<double>(sx) * base[i].x + x0;
    info[i].y = static_cast<double>(sy) * base[i].y + y0;
  }
  tr_layout_attach_list(nodes, 0);

  plan.ops.reserve(n * 5);
  // Only a plan made to find a click or a search's place keeps where every node went.
  const bool place = marks && marks->place;
  if (place) {
    plan.placed.resize(n);
    for (size_t i = 0; i < n; ++i) {
      PlacedNode &pl = plan.placed[i];
      pl.node = nodes[i];
      pl.x = trunc_px(info[i].x + 0.5);
      pl.y = trunc_px(info[i].y + 0.5);
      pl.name_x = pl.name_w = pl.name_base = pl.name_size = 0;
    }
  }
  auto text = [&](DrawColour c, double x, double y, double w, int size, std::string_view s) {
    if (s.empty()) return;
    DrawOp op{};
    op.kind = DrawOpKind::Text;
    op.colour = c;
    op.x = trunc_px(x);
    op.y = trunc_px(y);
    op.w = trunc_px(std::ceil(w));
    op.h = size;
    op.font_size = size;
    op.text = s;
    plan.ops.push_back(op);
  };
  auto line = [&](DrawColour c, double x1, double y1, double x2, double y2) {
    DrawOp op{};
    op.kind = DrawOpKind::Line;
    op.colour = c;
    op.x = trunc_px(x1);
    op.y = trunc_px(y1);
    op.x2 = trunc_px(x2);
    op.y2 = trunc_px(y2);
    plan.ops.push_back(op);
  };
  const double half_box = p->box_size / 2.0;
  const int side = trunc_px(p->box_size + 0.5);
  auto square = [&](DrawColour c, const Info &f) {
    DrawOp op{};
    op.kind = DrawOpKind::Rect;
    op.colour = c;
    op.x = trunc_px(f.x - half_box + 0.5);
    op.y = trunc_px(f.y - half_box + 0.5);
    op.w = op.h = side;
    plan.ops.push_back(op);
  };

  // Leaf names, left-aligned beyond the leaf; the boxes of found names go under every text.
  const bool searched = marks && ((marks->found && !marks->found->empty()) || marks->current);
  std::unordered_set<const TreeNode *> found;
  if (searched && marks->found) found.insert(marks->found->begin(), marks->found->end());
  std::vector<DrawOp> boxes;
  const size_t first_text = plan.ops.size();
  for (size_t i = 0; i < n; ++i) {
    const Info &f = info[i];
    if (!f.leaf || !f.name) continue;
    text(f.sd_mark ? DrawColour::Orange : DrawColour::Black, f.x + 2 * p->label_gap + 0.5, f.y + fs / 2.0 - 1,
         f.width, fs, f.name);
    if (!*f.name) continue;
    if (f.sd_mark) plan.uses |= kUseSdName;
    const DrawOp &op = plan.ops.back();
    if (place) {
      plan.placed[i].name_x = op.x;
      plan.placed[i].name_w = op.w;
      plan.placed[i].name_base = op.y;
      plan.placed[i].name_size = op.font_size;
    }
    const bool is_current = searched && nodes[i] == marks->current;
    if (!is_current && !(searched && found.count(nodes[i]))) continue;
    // From just above the capitals to just below the descenders: no taller than a fitted row.
    DrawOp box{};
    box.kind = DrawOpKind::Rect;
    box.colour = is_current ? DrawColour::Current : DrawColour::Found;
    box.x = op.x - 2;
    box.y = op.y - fs + 1;
    box.w = op.w + 4;
    box.h = fs + 2;
    boxes.push_back(box);
  }
  plan.ops.insert(plan.ops.begin() + static_cast<std::ptrdiff_t>(first_text), boxes.begin(), boxes.end());
  // Internal names, right-aligned just above the node.
  for (const Info &f : info) {
    if (f.leaf || !f.name || !*f.name) continue;
    double w = width_of(f.name, fs);
    text(DrawColour::Red, f.x - p->label_gap - w + 0.5, f.y - 1.5, w, fs, f.name);
    plan.uses |= kUseInnerName;
  }
  // Bootstrap and species labels, right-aligned just below the branch end.
  const int label_fs = fs - 1;
  for (const Info &f : info) {
    std::string label;
    if (!f.support.empty()) {
      label = f.species ? std::string(f.species) + " " + f.support : f.support;
    } else if (!f.leaf && f.species) {
      label = f.species;
    }
    if (label.empty()) continue;
    const std::string &kept = plan.labels.emplace_back(std::move(label));
    double w = width_of(kept.c_str(), label_fs);
    text(DrawColour::DarkGreen, f.x - p->label_gap - w + 0.5, f.y + fs + 0.5, w, label_fs, kept);
    plan.uses |= kUseSupport;
  }
  // Branches: a horizontal line from the parent to each node, a vertical one across each
  // internal node's children.
  const bool compared = root->flag != 0;
  for (const Info &f : info) {
    DrawColour c = compared && !f.marked ? DrawColour::Red : DrawColour::Blue;
    if (c == DrawColour::Red && (f.parent >= 0 || !f.leaf)) plan.uses |= kUseComparedRed;
    if (f.parent >= 0) {
      double y = f.y + 0.5;
      line(c, info[f.parent].x + 0.5, y, f.x + 0.5, y);
    }
    if (!f.leaf) {
      double x = f.x + 0.5;
      line(c, x, info[f.first].y + 0.5, x, info[f.last].y + 0.5);
    }
  }
  // Node squares: blue ones, then red ones over duplications and nodes without annotation.
  for (const Info &f : info)
    if (!(p->show_sdi && f.dup)) square(DrawColour::Blue, f);
  if (p->show_sdi)
    for (const Info &f : info)
      if (!f.annotated || f.dup) {
        square(DrawColour::Red, f);
        plan.uses |= f.dup ? kUseDupSquare : kUseUnknownSquare;
      }
  // The frame of the node clicked, a pixel clear of its square.
  if (marks && marks->selected)
    for (size_t i = 0; i < n; ++i) {
      if (nodes[i] != marks->selected) continue;
      const int x = trunc_px(info[i].x - half_box + 0.5) - 2, y = trunc_px(info[i].y - half_box + 0.5) - 2;
      const int e = side + 3;
      line(DrawColour::Black, x, y, x + e, y);
      line(DrawColour::Black, x, y + e, x + e, y + e);
      line(DrawColour::Black, x, y, x, y + e);
      line(DrawColour::Black, x + e, y, x + e, y + e);
    }
  return plan;
}
