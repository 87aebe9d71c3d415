// app/workspace.cpp: a workspace holds one tree, keeps it annotated against the species tree and
// draws it.
#include "app/workspace.h"

#include <FL/Fl.H>
#include <FL/Fl_Scroll.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <cstdlib>

#include "app/fn_global.h"
#include "common/diag.h"
#include "common/fileio.h"
#include "species/order.h"
#include "species/sdi.h"
#include "tree/nh_read.h"
#include "tree/nhx_write.h"
#include "view/draw_fltk.h"
#include "view/eps.h"

Workspace::Workspace(int x, int y, int w, int h, FNglobal *owner_)
    : Fl_Widget(x, y, w, h), owner(owner_), tree(nullptr), params(tr_workspace_params(w, h)) {
  box(FL_FLAT_BOX);
  color(FL_WHITE);
}

Workspace::~Workspace() {
  clear_tree();
  tr_draw_params_free(params);
}

static TreeNode *species_of(const Workspace *ws) { return ws->owner ? ws->owner->species_tree : nullptr; }

static void annotate(TreeNode *tree, TreeNode *species) {
  if (!tree || !species) return;
  tr_sdi(tree, species, nullptr);
  tr_lost_infer(tree, species);
}

// What the reader said while reading, also passed on to the diagnostic stream as it was.
class ReaderMessages {
 public:
  ReaderMessages() : previous_(qn_diag_stream()), mem_(open_memstream(&buf_, &len_)) {
    if (mem_) qn_set_diag_stream(mem_);
  }
  ~ReaderMessages() { std::free(buf_); }
  ReaderMessages(const ReaderMessages &) = delete;
  ReaderMessages &operator=(const ReaderMessages &) = delete;
  std::string finish() {
    if (!mem_) return "";
    std::fclose(mem_);
    mem_ = nullptr;
    qn_set_diag_stream(previous_);
    std::string text(buf_ ? buf_ : "", len_);
    qn_print("%s", text.c_str());
    return text;
  }

 private:
  std::FILE *previous_;
  char *buf_ = nullptr;
  size_t len_ = 0;
  std::FILE *mem_;
};

// "ERROR: syntax error in line 2, near (B_MOUSE,0)" -> "syntax error in line 3": the reader
// counts lines from 0, people and editors from 1.
static std::string reader_reason(const std::string &said) {
  const std::string lead = "ERROR: ";
  size_t at = said.find(lead);
  if (at == std::string::npos) return "no tree in the file";
  std::string line = said.substr(at + lead.size());
  line = line.substr(0, line.find('\n'));
  line = line.substr(0, line.find(", near ("));
  const std::string in_line = " in line ";
  size_t k = line.rfind(in_line);
  if (k != std::string::npos) {
    const std::string digits = line.substr(k + in_line.size());
    if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos && digits.size() < 10)
      line = line.substr(0, k + in_line.size()) + std::to_string(std::stol(digits) + 1);
  }
  return line;
}

bool Workspace::read_tree(std::FILE *fp, std::string *why) {
  if (!fp) return false;
  ReaderMessages messages;
  TreeNode *t = tr_parse_file(fp);
  std::string said = messages.finish();
  if (!t) {
    if (why) *why = reader_reason(said);
    return false;
  }
  clear_tree();
  tree = t;
  annotate(tree, species_of(this));
  arrived();
  return true;
}

void Workspace::load_tree(std::FILE *fp) {
  if (!fp) return;
  if (!read_tree(fp)) clear_tree();
}

void Workspace::set_tree(TreeNode *root) {
  if (!root) return;
  clear_tree();
  tree = root;
  arrived();
}

void Workspace::clear_tree() {
  if (!tree) return;
  selected_ = nullptr;
  found_.clear();
  found_at_ = -1;
  name_width_ = -1;
  tr_sdi_free(tree);
  tr_delete_tree(tree);
  tree = nullptr;
}

// Writes text to path atomically; on failure reports "[func] fail to create PATH" and gives the
// user the same line with the reason.
static int write_output(const char *func, const char *path, const std::string &text, std::string *msg) {
  std::string why;
  if (qn_write_file_atomic(path, text.data(), text.size(), &why) == 0) return 0;
  qn_report(func, "fail to create %s\n", path);
  if (msg) *msg = std::string("[") + func + "] fail to create " + path + " (" + why + ")";
  return 1;
}

int Workspace::save_nhx(const char *path, std::string *msg) {
  if (!tree) return 1;
  return write_output("Workspace::save_nhx", path, tr_to_nhx(tree, 1), msg);
}

int Workspace::export_eps(const char *path, std::string *msg) {
  if (!tree) {
    qn_report("Workspace::export_eps", "Nothing to export\n");
    if (msg) *msg = "[Workspace::export_eps] Nothing to export";
    return 1;
  }
  DrawParams *p = tr_export_params(params);
  std::string text = tr_eps_string(tree, p);
  tr_draw_params_free(p);
  return write_output("Workspace::export_eps", path, text, msg);
}

void Workspace::root_tree() {
  if (!tree) return;
  TreeNode *species = species_of(this);
  // Re-rooting may free the old root node with a plain free, and the blocks would no longer
  // describe the tree anyway: release them first, annotate the new rooting afterwards.
  tr_sdi_free(tree);
  tree = tr_root_by_sdi(tree, species);
  annotate(tree, species);
  selected_ = nullptr;  // re-rooting may have freed it
  refind();
}

void Workspace::order_leaves() {
  if (!tree) return;
  tr_set_leaf_keys_by_spec(tree);
  tr_order_leaves(tree);
  refind();
}

void Workspace::set_size(int w, int h) {
  auto_fit_ = false;
  apply_size(w, h);
}

void Workspace::apply_size(int w, int h) {
  if (w < 10) w = 10;
  if (h < 10) h = 10;
  params->width = w;
  params->height = h;
  resize(x(), y(), w, h);
}

// ---- the viewer ----

Fl_Scroll *Workspace::scroller() const { return dynamic_cast<Fl_Scroll *>(parent()); }

// The workspace sits two pixels inside its scroll group's frame, so the page it is seen in is
// the group's size less four.
PageSize Workspace::page_size() const {
  const Fl_Scroll *s = scroller();
  if (!s) return {w(), h()};
  return {std::max(10, s->w() - 4), std::max(10, s->h() - 4)};
}

FitInput Workspace::fit_input(const PageSize &page) const {
  fl_open_display();  // trees named on the command line arrive before any window is shown
  fl_font(FL_HELVETICA, params->font_size);
  return {page.w, page.h, Fl::scrollbar_size(), static_cast<double>(fl_height())};
}

PageSize Workspace::fitted_size() const {
  PageSize page = page_size();
  if (!tree) return page;
  return tr_fit_size(tree, params, fit_input(page), view_text_width);
}

void Workspace::arrived() {
  selected_ = nullptr;
  name_width_ = -1;
  refind();
  const PageSize now{w(), h()};
  const PageSize base = auto_fit_ ? fit_base_ : now;
  const PageSize fitted = tr_fit_size(tree, params, fit_input(base), view_text_width);
  auto_fit_ = !(fitted == base);
  if (auto_fit_) fit_base_ = base;
  if (fitted == now) return;
  apply_size(fitted.w, fitted.h);
  scroll_to(0, 0);
}

void Workspace::refind() {
  found_ = tr_find_leaves(tree, find_text_);
  found_at_ = found_.empty() ? -1 : 0;
}

void Workspace::fit() {
  if (!tree) return;
  const View v = view();
  const double mid_x = (v.x + v.w / 2.0) / std::max(1, w()), mid_y = (v.y + v.h / 2.0) / std::max(1, h());
  const PageSize page = page_size();
  const PageSize fitted = fitted_size();
  apply_size(fitted.w, fitted.h);
  auto_fit_ = !(fitted == page);
  fit_base_ = page;
  const View after = view();
  scroll_to(static_cast<int>(mid_x * fitted.w - after.w / 2.0), static_cast<int>(mid_y * fitted.h - after.h / 2.0));
}

Workspace::View Workspace::view() const {
  const Fl_Scroll *s = scroller();
  if (!s) return {0, 0, w(), h()};
  const int sx = s->xposition(), sy = s->yposition();
  // Where the workspace's corner is at scroll position 0, and the inside of the group's frame.
  const int bx = x() + sx, by = y() + sy;
  const int ix = s->x() + Fl::box_dx(s->box()), iy = s->y() + Fl::box_dy(s->box());
  const int iw = s->w() - Fl::box_dw(s->box()), ih = s->h() - Fl::box_dh(s->box());
  const int bar = Fl::scrollbar_size();
  // The group shows a bar for each direction the drawing overflows, and one bar may make the
  // drawing overflow the other way.
  bool vbar = by + h() > iy + ih, hbar = bx + w() > ix + iw - (vbar ? bar : 0);
  vbar = by + h() > iy + ih - (hbar ? bar : 0);
  return {sx, sy, ix + iw - (vbar ? bar : 0) - bx, iy + ih - (hbar ? bar : 0) - by};
}

int Workspace::scroll_x() const { return scroller() ? scroller()->xposition() : 0; }
int Workspace::scroll_y() const { return scroller() ? scroller()->yposition() : 0; }

void Workspace::scroll_to(int sx, int sy) {
  Fl_Scroll *s = scroller();
  if (!s) return;
  const View v = view();
  sx = std::clamp(sx, 0, std::max(0, w() - v.w));
  sy = std::clamp(sy, 0, std::max(0, h() - v.h));
  if (sx != s->xposition() || sy != s->yposition()) s->scroll_to(sx, sy);
  s->redraw();
}

void Workspace::scroll_by(int dx, int dy) {
  const View v = view();
  scroll_to(v.x + dx, v.y + dy);
}

int Workspace::name_width() {
  if (name_width_ < 0 || name_width_font_ != params->font_size) {
    fl_font(FL_HELVETICA, params->font_size);
    name_width_ = tr_leaf_name_width(tree, params->font_size, view_text_width);
    name_width_font_ = params->font_size;
  }
  return name_width_;
}

void Workspace::zoom_wheel(bool horizontal, int notches, int px, int py) {
  if (!tree || notches == 0) return;
  const View v = view();
  const PageSize page = page_size();
  const int leaves = tr_leaf_count(tree);
  auto_fit_ = false;
  if (horizontal) {
    const int nw = tr_wheel_zoom(w(), notches, page.w, 50 * page.w);
    const int sx = tr_zoom_scroll(w(), nw, 2 * params->x_margin + name_width(), params->x_margin, v.x,
                                  px - (x() + v.x), v.w);
    apply_size(nw, h());
    scroll_to(sx, v.y);
  } else {
    // Up to a hundred pixels a leaf row: far past readable, still a bounded drawing.
    const int nh = tr_wheel_zoom(h(), notches, page.h, std::max(page.h, 100 * leaves + 1000));
    const int sy = tr_zoom_scroll(h(), nh, 2 * params->y_margin + params->font_size,
                                  params->y_margin + params->font_size / 2, v.y, py - (y() + v.y), v.h);
    apply_size(w(), nh);
    scroll_to(v.x, sy);
  }
  redraw();
}

void Workspace::find(const std::string &text) {
  find_text_ = text;
  refind();
  if (found_at_ >= 0) show_current();
  redraw();
}

void Workspace::find_step(int delta) {
  if (found_.empty()) return;
  const int n = static_cast<int>(found_.size());
  found_at_ = ((found_at_ + delta) % n + n) % n;
  show_current();
  redraw();
}

std::string Workspace::find_count() const {
  if (find_text_.empty() || !tree) return "";
  if (found_.empty()) return "not found";
  return std::to_string(found_at_ + 1) + " of " + std::to_string(found_.size());
}

// Scrolls so that the current match's name is in view, in the middle when it was not.
void Workspace::show_current() {
  TreeNode *leaf = current_found();
  if (!leaf) return;
  const DrawPlan plan = view_tree_plan(tree, params, 0, 0);
  for (const PlacedNode &pl : plan.placed) {
    if (pl.node != leaf) continue;
    const View v = view();
    const int sy = tr_scroll_to_show(pl.name_base - pl.name_size, pl.name_base + pl.name_size / 3, v.y, v.h, h());
    const int sx = tr_scroll_to_show(pl.x, pl.name_x + pl.name_w, v.x, v.w, w());
    scroll_to(sx, sy);
    return;
  }
}

TreeNode *Workspace::select_at(int px, int py) {
  TreeNode *hit = nullptr;
  if (tree) {
    const DrawPlan plan = view_tree_plan(tree, params, x(), y());
    hit = tr_hit_node(plan, px, py, static_cast<int>(params->box_size), 3);
  }
  if (hit != selected_) {
    selected_ = hit;
    redraw();
  }
  return hit;
}

int Workspace::handle(int event) {
  switch (event) {
    case FL_PUSH:
      // A click on the drawing gives the keyboard back to the main window's keys.
      if (Fl::focus() && Fl::focus() != this) Fl::focus(this);
      if (Fl::event_button() == FL_LEFT_MOUSE) {
        select_at(Fl::event_x(), Fl::event_y());
        if (owner) owner->update_status();
      }
      return 1;
    case FL_MOUSEWHEEL: {
      int dx = Fl::event_dx(), dy = Fl::event_dy();
      if (Fl::event_state(FL_CTRL)) {
        const bool horizontal = Fl::event_state(FL_SHIFT) != 0;
        zoom_wheel(horizontal, dy ? dy : dx, Fl::event_x(), Fl::event_y());
        return 1;
      }
      if (Fl::event_state(FL_SHIFT) && dx == 0) std::swap(dx, dy);  // Shift turns the wheel sideways
      const int step = 3 * (params->font_size + 2);  // about three leaf rows of a fitted tree
      scroll_by(dx * step, dy * step);
      return 1;
    }
    default: return Fl_Widget::handle(event);
  }
}

void Workspace::draw() {
  draw_box();
  // A drawing zoomed out below its labels' width would spill over the page around the widget. A
  // fitted drawing may be far taller than the range of the window system's coordinates: the
  // clip is cut to the part of the window it can show.
  int cx = x(), cy = y(), cw = w(), ch = h();
  if (const Fl_Window *win = window()) {
    const int x1 = std::min(cx + cw, win->w()), y1 = std::min(cy + ch, win->h());
    cx = std::max(cx, 0);
    cy = std::max(cy, 0);
    cw = std::max(0, x1 - cx);
    ch = std::max(0, y1 - cy);
  }
  fl_push_clip(cx, cy, cw, ch);
  DrawMarks marks;
  marks.found = &found_;
  marks.current = current_found();
  marks.selected = selected_;
  drawn_uses_ = tree ? view_draw_tree(tree, params, x(), y(), &marks) : 0;
  fl_pop_clip();
  if (owner) {
    owner->last_tab = nullptr;  // forces the refresh: the tree or its settings may have changed
    owner->update_buttons();
  }
}
