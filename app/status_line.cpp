// app/status_line.cpp: the status line's text and the legend's coloured marks.
#include "app/status_line.h"

#include <FL/Fl.H>
#include <FL/fl_draw.H>

namespace {

// Other colours are split from a packed value, red highest: 0x336699 gives 51, 102, 153.
void set_colour(DrawColour c) {
  const uint32_t rgb = tr_draw_colour_rgb(c);
  switch (c) {  // the palette entries the drawing itself uses
    case DrawColour::Black: fl_color(FL_BLACK); return;
    case DrawColour::Red: fl_color(FL_RED); return;
    case DrawColour::Blue: fl_color(FL_BLUE); return;
    default: fl_color(static_cast<uchar>(rgb >> 16), static_cast<uchar>(rgb >> 8), static_cast<uchar>(rgb));
  }
}

}  // namespace

StatusLine::StatusLine(int x, int y, int w, int h) : Fl_Box(x, y, w, h) {
  box(FL_THIN_DOWN_BOX);
  labelsize(11);
}

void StatusLine::show_text(const std::string &text) {
  // The same words shown as a legend do not count as unchanged, since they were drawn with marks.
  if (!legend_ && text == text_) return;
  legend_ = false;
  items_.clear();
  text_ = text;
  tooltip(nullptr);
  copy_tooltip(text_.empty() ? nullptr : text_.c_str());
  redraw();
}

void StatusLine::show_legend(const std::vector<LegendItem> &items) {
  std::string text = tr_legend_text(items);
  // Skips the redraw only if a legend with these words is already shown.
  if (legend_ && text == text_) return;
  legend_ = true;
  items_ = items;
  text_ = text;
  tooltip(nullptr);
  copy_tooltip(text_.empty() ? nullptr : text_.c_str());
  redraw();
}

void StatusLine::draw() {
  draw_box();
  const int x0 = x() + Fl::box_dx(box()) + 3, y0 = y() + Fl::box_dy(box());
  const int w0 = w() - Fl::box_dw(box()) - 6, h0 = h() - Fl::box_dh(box());
  // A line too long for the box is cut here; its tooltip still has all of it.
  fl_push_clip(x0, y0, w0, h0);
  fl_font(FL_HELVETICA, labelsize());
  // Centres the text vertically: with h0 20, font height 14 and descent 3, the baseline is 17 - 3
  // = 14 below y0.
  const int base = y0 + (h0 + fl_height()) / 2 - fl_descent();
  if (!legend_) {
    fl_color(FL_BLACK);
    fl_draw(text_.c_str(), x0, base);
  } else {
    int at = x0;
    const int mid = y0 + h0 / 2;
    for (const LegendItem &it : items_) {
      set_colour(it.colour);
      if (it.mark == LegendItem::Square) {
        fl_rectf(at, mid - 3, 7, 7);
        // Seven pixels of mark and three of gap; the line below takes 14 and 3.
        at += 10;
      } else if (it.mark == LegendItem::Line) {
        fl_rectf(at, mid - 1, 14, 2);
        at += 17;
      }
      // Words after a mark are black; an item without one is written in its own colour.
      if (it.mark != LegendItem::Text) fl_color(FL_BLACK);
      fl_draw(it.text.c_str(), at, base);
      at += static_cast<int>(fl_width(it.text.c_str())) + 12;
    }
  }
  fl_pop_clip();
}
