// app/workspace.h: the widget that shows one tree of a workspace page, with its drawing settings.
#pragma once
#include <FL/Fl_Widget.H>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tree/tree.h"
#include "view/layout.h"
#include "view/navigate.h"

class FNglobal;
class Fl_Scroll;

class Workspace : public Fl_Widget {
 public:
  Workspace(int x, int y, int w, int h, FNglobal *owner);  // owner borrowed; may be null in tests
  ~Workspace() override;
  Workspace(const Workspace &) = delete;
  Workspace &operator=(const Workspace &) = delete;

  FNglobal *owner;   // borrowed: the application object (species tree, button refresh)
  TreeNode *tree;    // the tree shown, null when empty; owned, carries species annotation
  DrawParams *params;  // owned

  // Replaces the tree with the next tree of the stream, annotated against the owner's species
  // tree. A null stream changes nothing; a stream without a readable tree leaves it empty.
  void load_tree(std::FILE *fp);
  // The same, except that a stream without a readable tree leaves the tree as it was and returns
  // false with the reason in *why (when given): the reader's message, such as "syntax error in
  // line 3" (lines counted from 1), or "no tree in the file". The reader's own line still goes to
  // standard error.
  bool read_tree(std::FILE *fp, std::string *why = nullptr);
  void set_tree(TreeNode *root);  // takes ownership of root; null changes nothing
  void clear_tree();
  // Both write through a temporary file renamed over the target, so a failure never damages an
  // existing file. They return 0, or 1 after reporting on standard error; *msg (when given) then
  // holds the same text for the user.
  int save_nhx(const char *path, std::string *msg = nullptr);
  int export_eps(const char *path, std::string *msg = nullptr);
  void root_tree();
  void order_leaves();
  void set_size(int w, int h);  // each below 10 becomes 10; the size is the user's from now on

  // The viewer. A tree that arrives (read_tree, load_tree, set_tree) and whose leaf names would
  // overlap at the current size is drawn at its fitted size instead (tr_fit_size); a tree that
  // fits keeps the size. The fitted size of one tree is not kept for the next one: that is fitted
  // from the size the user had.
  void fit();  // the fitted size for the page shown, keeping the middle of the view in view
  PageSize fitted_size() const;  // what fit() sets
  PageSize page_size() const;    // the visible area of the page (its scroll group's inside)
  // Searches the leaf names (tr_find_leaves) and scrolls to the first match; an empty text clears.
  void find(const std::string &text);
  void find_step(int delta);  // to the next (+1) or previous (-1) match, cyclically, scrolled to
  const std::string &find_text() const { return find_text_; }
  const std::vector<TreeNode *> &found() const { return found_; }
  TreeNode *current_found() const { return found_at_ >= 0 ? found_[found_at_] : nullptr; }
  std::string find_count() const;  // "3 of 12", "not found", or "" without a search
  // Selects the node drawn under the window point (x, y), or clears the selection when there is
  // none there. Returns the node.
  TreeNode *select_at(int x, int y);
  TreeNode *selected() const { return selected_; }
  uint32_t drawn_uses() const { return drawn_uses_; }  // DrawUse bits of the last drawing
  // Scrolling and zooming as the wheel does them: by pixels, and by wheel notches around the
  // window point (x, y) (negative notches enlarge).
  void scroll_by(int dx, int dy);
  void zoom_wheel(bool horizontal, int notches, int x, int y);
  int scroll_x() const;  // the scroll group's position; 0 outside one
  int scroll_y() const;

  int handle(int event) override;

 protected:
  void draw() override;

 private:
  struct View {  // the scroll position and the part of the drawing seen, in pixels
    int x, y, w, h;
  };
  Fl_Scroll *scroller() const;  // the scroll group around the workspace, null when there is none
  View view() const;
  void scroll_to(int x, int y);
  void apply_size(int w, int h);
  FitInput fit_input(const PageSize &page) const;
  void arrived();    // a new tree: fitted when it needs it, search and selection renewed
  void refind();     // the matches of the find text in the tree as it is now, the first current
  void show_current();
  int name_width();  // of the widest leaf name at the current font size, cached

  std::string find_text_;
  std::vector<TreeNode *> found_;  // borrowed leaves of tree
  int found_at_ = -1;
  TreeNode *selected_ = nullptr;  // borrowed node of tree
  uint32_t drawn_uses_ = 0;
  bool auto_fit_ = false;  // the size is a fit, not the user's; fit_base_ is the user's
  PageSize fit_base_{0, 0};
  int name_width_ = -1, name_width_font_ = -1;
};
