// view/navigate.cpp: fitting, scrolling, finding, hit-testing, node details and the legend.
#include "view/navigate.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "species/sdi.h"

namespace {

int clamp_scroll(double s, int view, int size) {
  const int top = size > view ? size - view : 0;
  if (!(s > 0)) return 0;  // also NaN
  if (s > top) return top;
  return static_cast<int>(std::lround(s));
}

// Sizes stay far below the int range (and the drawing's own clamp of coordinates).
constexpr double kMaxSize = 1e9;

int to_size(double v) { return v > kMaxSize ? static_cast<int>(kMaxSize) : static_cast<int>(std::ceil(v)); }

std::string lower(const std::string &s) {
  std::string out(s);
  for (char &c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

int tr_leaf_count(const TreeNode *root) {
  int leaves = 0;
  if (root)
    for (const TreeNode *n : tr_node_list(root)) leaves += n->n_child == 0;
  return leaves;
}

int tr_leaf_name_width(const TreeNode *root, int font_size, const TextWidthFn &width_of) {
  int widest = 0;
  if (!root) return 0;
  for (const TreeNode *n : tr_node_list(root))
    if (n->n_child == 0 && n->name) {
      // As the drawing measures it, so the fitted page is the one it draws.
      double w = width_of(n->name, font_size) + 0.5;
      int px = w > kMaxSize ? static_cast<int>(kMaxSize) : static_cast<int>(w);
      widest = std::max(widest, px);
    }
  return widest;
}

PageSize tr_fit_size(const TreeNode *root, const DrawParams *p, const FitInput &in, const TextWidthFn &width_of) {
  const PageSize page{in.page_w, in.page_h};
  if (!root) return page;
  const int leaves = tr_leaf_count(root);
  const int name_w = tr_leaf_name_width(root, p->font_size, width_of);

  // Leaf k is drawn at sy * k / (leaves - 1) below the first one, sy being the height less the
  // margins and one font size; one pixel more keeps float rounding from losing the last pixel.
  const int fixed_y = 2 * p->y_margin + p->font_size;
  const double rows = leaves - 1;
  int h = page.h;
  if (rows > 0 && page.h - fixed_y < in.line_height * rows) h = to_size(fixed_y + std::ceil(in.line_height * rows) + 1);

  // The tree part is what the widest name leaves of the width; a quarter of the page's inner
  // width keeps its branches readable.
  const int room = std::max(0, (page.w - 2 * p->x_margin) / 4);
  const int wide_enough = 2 * p->x_margin + name_w + room;
  int w = page.w;
  if (page.w < wide_enough) {
    w = wide_enough;
  } else if (h > page.h) {
    // A taller drawing brings a vertical scroll bar; the width it leaves needs no horizontal one.
    w = std::max({page.w - in.scrollbar, wide_enough, 10});
  }
  return {w, h};
}

int tr_zoom_scroll(int old_size, int new_size, int fixed, int lead, int scroll, int pointer, int view) {
  const double at = static_cast<double>(scroll) + pointer;
  const double old_scaled = static_cast<double>(old_size) - fixed, new_scaled = static_cast<double>(new_size) - fixed;
  const double now = old_scaled > 0 ? lead + (at - lead) * new_scaled / old_scaled : at;
  return clamp_scroll(now - pointer, view, new_size);
}

int tr_scroll_to_show(int from, int to, int scroll, int view, int size) {
  if (from >= scroll && to <= scroll + view) return clamp_scroll(scroll, view, size);
  return clamp_scroll((static_cast<double>(from) + to) / 2 - view / 2.0, view, size);
}

int tr_wheel_zoom(int size, int steps, int low, int high) {
  low = std::min(low, size);
  high = std::max(high, size);
  double s = static_cast<double>(size) * std::pow(1.25, -steps);
  int out = s > high ? high : static_cast<int>(std::lround(s));
  if (steps < 0 && out <= size) out = size + 1;  // a small drawing still grows
  return std::clamp(out, low, high);
}

std::vector<TreeNode *> tr_find_leaves(const TreeNode *root, const std::string &text) {
  std::vector<TreeNode *> found;
  if (!root || text.empty()) return found;
  const std::string want = lower(text);
  for (TreeNode *n : tr_node_list(root))
    if (n->n_child == 0 && n->name && lower(n->name).find(want) != std::string::npos) found.push_back(n);
  return found;
}

TreeNode *tr_hit_node(const DrawPlan &plan, int x, int y, int box_size, int slack) {
  TreeNode *best = nullptr;
  long best_d = 0;
  const int reach = box_size / 2 + slack;
  for (const PlacedNode &pl : plan.placed) {
    long d = -1;
    const long dx = x - pl.x, dy = y - pl.y;
    if (std::labs(dx) <= reach && std::labs(dy) <= reach) d = dx * dx + dy * dy;
    // On a name: as near as the middle of its row is.
    if (pl.name_w > 0 && x >= pl.name_x && x <= pl.name_x + pl.name_w && y >= pl.name_base - pl.name_size &&
        y <= pl.name_base + pl.name_size / 4) {
      const long mid = pl.name_base - pl.name_size / 3;
      const long dn = (y - mid) * (y - mid);
      if (d < 0 || dn < d) d = dn;
    }
    if (d >= 0 && (!best || d < best_d)) {
      best = pl.node;
      best_d = d;
    }
  }
  return best;
}

std::string tr_node_details(const TreeNode *n) {
  if (!n) return "";
  const bool leaf = n->n_child == 0;
  std::string out = n->name && *n->name ? n->name : leaf ? "unnamed leaf" : "unnamed node";
  const SpeciesInfo *s = static_cast<const SpeciesInfo *>(n->sdi);
  out += ": species ";
  out += s && s->species ? (s->species->name ? s->species->name : "?") : "unknown";
  out += ", ";
  if (leaf)
    out += "leaf";
  else if (!s)
    out += "not annotated";
  else
    out += s->type == 'D' ? "duplication" : s->type == 'S' ? "speciation" : "undetermined";
  const std::string support = tr_support_label(n);
  out += ", support " + (support.empty() ? std::string("none") : support);
  out += ", length ";
  if (n->branch_len > -1e30f) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", static_cast<double>(n->branch_len));
    out += buf;
  } else {
    out += "none";
  }
  const int leaves = tr_leaf_count(n);
  out += ", " + std::to_string(leaves) + (leaves == 1 ? " leaf" : " leaves");
  return out;
}

std::vector<LegendItem> tr_legend(uint32_t uses) {
  std::vector<LegendItem> items;
  const bool dup = uses & kUseDupSquare, unknown = uses & kUseUnknownSquare;
  if (dup || unknown)
    items.push_back({LegendItem::Square, DrawColour::Red,
                     dup && unknown ? "duplication or no species" : dup ? "duplication" : "no species"});
  if (uses & kUseComparedRed) items.push_back({LegendItem::Line, DrawColour::Red, "not in compared tree"});
  if (uses & kUseSdName) items.push_back({LegendItem::Text, DrawColour::Orange, "Sd=Y leaf"});
  if (uses & kUseInnerName) items.push_back({LegendItem::Text, DrawColour::Red, "node name"});
  if (uses & kUseSupport) items.push_back({LegendItem::Text, DrawColour::DarkGreen, "support"});
  return items;
}

std::string tr_legend_text(const std::vector<LegendItem> &items) {
  std::string out;
  for (const LegendItem &it : items) {
    const char *colour = it.colour == DrawColour::Red      ? "red"
                         : it.colour == DrawColour::Orange ? "orange"
                         : it.colour == DrawColour::DarkGreen ? "green"
                                                              : "blue";
    const char *mark = it.mark == LegendItem::Square ? " square" : it.mark == LegendItem::Line ? " branch" : "";
    if (!out.empty()) out += "; ";
    out += std::string(colour) + mark + ": " + it.text;
  }
  return out;
}
