// app/status_line.h: the one-line status at the bottom of the main window: the details of the
// node clicked, or the legend of the colours the drawing uses.
#pragma once
#include <FL/Fl_Box.H>

#include <string>
#include <vector>

#include "view/navigate.h"

class StatusLine : public Fl_Box {
 public:
  StatusLine(int x, int y, int w, int h);
  // Each redraws only when what it shows changes; the tooltip holds the whole line.
  void show_text(const std::string &text);
  void show_legend(const std::vector<LegendItem> &items);
  // What is shown, in words: the text, or the legend as tr_legend_text gives it.
  const std::string &text() const { return text_; }
  bool is_legend() const { return legend_; }

 protected:
  void draw() override;

 private:
  std::string text_;
  std::vector<LegendItem> items_;
  bool legend_ = false;
};
