// view/font_metrics.h: published metrics of the PostScript fonts that EPS drawings name, so a
// drawing can declare a bounding box that holds its text. Prefix tr_.
#pragma once
#include <cstdint>

// One glyph in units of 1/1000 of the font size: its advance and the box of its outline (all
// zero when it leaves no ink). Coordinates are from the pen position on the baseline.
struct GlyphMetrics {
  int16_t wx, llx, lly, urx, ury;
};

struct FontMetrics {
  const char *name;
  GlyphMetrics ascii[95];  // bytes 32 (space) .. 126 in the font's standard encoding
  GlyphMetrics other;      // any other byte: the widest advance and the font's whole box
};

// The metrics of Helvetica, Helvetica-Narrow and their -Oblique variants by exact name. Any other
// name is measured as Helvetica (as Helvetica-Oblique when it ends in "-Oblique"). Never null.
const FontMetrics *tr_font_metrics(const char *name);

// Area covered by drawn marks, in the drawing's units; empty until something is added.
struct InkBox {
  double llx = 0, lly = 0, urx = 0, ury = 0;
  bool empty = true;
  void add(double x0, double y0, double x1, double y1);
};

// Advance width of the text shown in the font at the size (PostScript's stringwidth).
double tr_text_width(const FontMetrics *f, double size, const char *text);
// Adds to *box the outlines of the text shown with the pen starting at (x, y) on the baseline.
void tr_text_ink(const FontMetrics *f, double size, const char *text, double x, double y, InkBox *box);
