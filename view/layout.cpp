// view/layout.cpp: drawing parameters and the unit-square layout of a tree.
#include "view/layout.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "tree/nh_text.h"
#include "tree/strhash.h"

DrawParams *tr_draw_params_new() {
  DrawParams *p = static_cast<DrawParams *>(std::calloc(1, sizeof(DrawParams)));
  if (!p) std::abort();
  p->width = 640;
  p->height = 480;
  p->line_color = 0x0014C8;
  p->leaf_color = 0x000000;
  p->inner_color = 0xFF0000;
  p->bs_color = 0x008000;
  p->dup_color = 0xFF0000;
  p->is_real = 1;
  p->x_margin = 20;
  p->y_margin = 20;
  p->font_size = 11;
  p->show_sdi = 0;
  p->font_width = 5.5f;
  p->line_width = 0.5f;
  p->box_size = 4.0f;
  p->label_gap = 3.0f;
  p->font_name = static_cast<char *>(std::calloc(DRAW_FONT_NAME_SIZE, 1));
  if (!p->font_name) std::abort();
  std::strcpy(p->font_name, "Helvetica-Narrow");
  p->is_color = 1;
  p->show_bs = 1;
  p->show_species = 0;
  return p;
}

void tr_draw_params_free(DrawParams *p) {
  if (!p) return;
  std::free(p->font_name);
  std::free(p);
}

DrawParams *tr_workspace_params(int w, int h) {
  DrawParams *p = tr_draw_params_new();
  p->width = w;
  p->height = h;
  p->font_size = 10;
  p->show_sdi = 1;
  p->box_size = 6.0f;
  return p;
}

int tr_draw_params_set_font(DrawParams *p, const char *name) {
  if (!name) return -1;
  size_t n = std::strlen(name);
  if (n >= DRAW_FONT_NAME_SIZE) return -1;
  std::memcpy(p->font_name, name, n + 1);
  return 0;
}

int tr_layout_attach(TreeNode *root, int attach) { return tr_layout_attach_list(tr_node_list(root), attach); }

int tr_layout_attach_list(const std::vector<TreeNode *> &nodes, int attach) {
  if (nodes.empty()) return 0;
  if (attach) {
    // One block for the whole tree: the records of a drawing are made and dropped together, and
    // walking them in post-order then reads memory in order.
    NodeLayout *block = static_cast<NodeLayout *>(std::malloc(sizeof(NodeLayout) * nodes.size()));
    if (!block) std::abort();
    for (size_t i = 0; i < nodes.size(); ++i) {
      block[i].x = block[i].y = 0.0f;
      block[i].saved_sdi = nodes[i]->sdi;
      nodes[i]->sdi = &block[i];
    }
  } else {
    NodeLayout *block = tr_layout_of(nodes[0]);
    for (TreeNode *n : nodes) n->sdi = tr_layout_of(n)->saved_sdi;
    std::free(block);
  }
  return static_cast<int>(nodes.size());
}

namespace {

float length_or_zero(float len) { return len >= 0.0f ? len : 0.0f; }

// Root one step from the left, every node one step right of its parent, leaves flush right.
void equal_lengths(const std::vector<TreeNode *> &nodes) {
  TreeNode *root = nodes.back();
  tr_layout_of(root)->x = 1.0f;
  float depth = 1.0f;
  for (size_t i = nodes.size(); i-- > 0;) {  // reverse post-order: parents before children
    const TreeNode *n = nodes[i];
    float x = tr_layout_of(n)->x;
    if (x > depth) depth = x;
    for (int j = 0; j < n->n_child; ++j) tr_layout_of(n->child[j])->x = x + 1.0f;
  }
  for (TreeNode *n : nodes) {
    NodeLayout *l = tr_layout_of(n);
    if (n->n_child == 0 && n != root) l->x = depth;
    l->x /= depth;
  }
}

}  // namespace

int tr_layout_coords(TreeNode *root, int is_real) { return tr_layout_coords_list(tr_node_list(root), is_real); }

int tr_layout_coords_list(const std::vector<TreeNode *> &nodes, int is_real) {
  if (nodes.empty()) return is_real;
  TreeNode *root = nodes.back();
  int n_leaf = 0;
  for (const TreeNode *n : nodes)
    if (n->n_child == 0) ++n_leaf;

  int k = 0;
  for (TreeNode *n : nodes) {
    NodeLayout *l = tr_layout_of(n);
    if (n->n_child == 0) {
      // A lone leaf has no spacing to divide by; mid-height keeps it between the margins.
      l->y = n_leaf > 1 ? static_cast<float>(k) / static_cast<float>(n_leaf - 1) : 0.5f;
      ++k;
    } else {
      l->y = (tr_layout_of(n->child[0])->y + tr_layout_of(n->child[n->n_child - 1])->y) / 2.0f;
    }
  }

  if (is_real) {
    tr_layout_of(root)->x = length_or_zero(root->branch_len);
    float max_x = tr_layout_of(root)->x;
    for (size_t i = nodes.size(); i-- > 0;) {
      const TreeNode *n = nodes[i];
      float x = tr_layout_of(n)->x;
      if (x > max_x) max_x = x;
      for (int j = 0; j < n->n_child; ++j)
        tr_layout_of(n->child[j])->x = x + length_or_zero(n->child[j]->branch_len);
    }
    // Lengths that overflow a float cannot be scaled into the square: draw them as equal.
    if (max_x != 0.0f && std::isfinite(max_x)) {
      for (TreeNode *n : nodes) tr_layout_of(n)->x /= max_x;
      return 1;
    }
  }
  equal_lengths(nodes);
  return 0;
}

std::string tr_support_label(const TreeNode *n) {
  if (n->attrs) {
    char *const *b = static_cast<const StrStrMap *>(n->attrs)->get("B");
    const char *t = b ? *b : nullptr;
    if (t && *t && nh_text::support_of_text(t) == n->bootstrap) {
      const char *d = t + (*t == '+' || *t == '-');
      while (nh_text::is_digit(*d)) ++d;
      if (*d && std::strtod(t, nullptr) > 0) return t;
    }
  }
  return n->bootstrap > 0 ? std::to_string(n->bootstrap) : std::string();
}
