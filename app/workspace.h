// app/workspace.h: the widget that shows one tree of a workspace page, with its drawing settings.
#pragma once
#include <FL/Fl_Widget.H>

#include <cstdio>
#include <string>

#include "tree/tree.h"
#include "view/layout.h"

class FNglobal;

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
  void set_size(int w, int h);  // each below 10 becomes 10

 protected:
  void draw() override;
};
