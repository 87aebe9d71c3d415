// view/eps.cpp: the EPS writer. The page layout follows the screen drawing, with PostScript's y
// axis pointing up, so y is flipped against the page height.
#include "view/eps.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>

#include "species/sdi.h"
#include "view/font_metrics.h"

namespace {

void appendf(std::string *out, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Formats into a stack buffer first and turns to the string itself only when the result does not
// fit. A result of exactly 256 characters already takes the second path, since the terminator
// needs a place too.
void appendf(std::string *out, const char *fmt, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  // A formatting error appends nothing.
  if (n < 0) return;
  if (static_cast<size_t>(n) < sizeof buf) {
    out->append(buf, static_cast<size_t>(n));
    return;
  }
  size_t at = out->size();
  out->resize(at + static_cast<size_t>(n) + 1);
  // The first vsnprintf used up the argument list, so it is started again. The string is given one
  // extra character for the terminator and then cut back: n = 300 grows it by 301 and leaves 300.
  va_start(ap, fmt);
  std::vsnprintf(&(*out)[at], static_cast<size_t>(n) + 1, fmt, ap);
  va_end(ap);
  out->resize(at + static_cast<size_t>(n));
}

// Meant for the time between the two tr_layout_attach_list calls, when a layout record sits in
// front of the species annotation in sdi.
const SpeciesInfo *annotation(const TreeNode *n) {
  return static_cast<const SpeciesInfo *>(tr_layout_saved_sdi(n));
}

// A node without annotation gives false here, so callers that mark unknown nodes test annotation()
// separately.
bool is_dup(const TreeNode *n) {
  const SpeciesInfo *s = annotation(n);
  return s && s->type == 'D';
}

// Null means there is no species to show; a species without a name gives an empty string, which
// still counts as a label part.
const char *species_name(const TreeNode *n) {
  const SpeciesInfo *s = annotation(n);
  if (!s || !s->species) return nullptr;
  return s->species->name ? s->species->name : "";
}

// C unpacks a 0xRRGGBB integer, lowest byte first, and rolls the parts into red, green, blue
// order: 0xFF8000 becomes 1 0.502 0. LX takes x1 x2 y and LY takes y1 y2 x. RS subtracts the
// string's width from x to right-align it. L, LX, LY and B only add to the path, so nothing shows
// until a later stroke or fill.
const char kProcedures[] =
    "/C { dup 255 and 255 div exch dup -8 bitshift 255 and 255 div 3 1 roll -16 bitshift 255 and "
    "255 div 3 1 roll setrgbcolor } bind def\n"
    "/L { 4 2 roll moveto lineto } bind def\n"
    "/LX { dup 4 -1 roll exch moveto lineto } bind def\n"
    "/LY { dup 4 -1 roll moveto exch lineto } bind def\n"
    "/LS { 3 1 roll moveto show } bind def\n"
    "/RS { dup stringwidth pop 4 -1 roll exch sub 3 -1 roll moveto show } bind def\n"
    "/B { 4 copy 3 1 roll exch 6 2 roll 8 -2 roll moveto lineto lineto lineto closepath } bind "
    "def\n";

}  // namespace

// An unescaped parenthesis or backslash would change where a PostScript string ends or what it
// holds: a(b) is written as a\(b\). Null gives an empty string.
std::string tr_ps_escape(const char *text) {
  std::string out;
  if (!text) return out;
  for (const char *s = text; *s; ++s) {
    if (*s == '(' || *s == ')' || *s == '\\') out += '\\';
    out += *s;
  }
  return out;
}

// Fields not copied here, such as the colours and box_size, keep the defaults of
// tr_draw_params_new, so a new viewer setting reaches the export only when it is added to this
// list.
DrawParams *tr_export_params(const DrawParams *ws) {
  DrawParams *p = tr_draw_params_new();
  p->width = ws->width;
  p->height = ws->height;
  p->x_margin = ws->x_margin;
  p->y_margin = ws->y_margin;
  p->is_real = ws->is_real;
  p->show_sdi = ws->show_sdi;
  p->show_species = ws->show_species;
  p->font_size = ws->font_size;
  p->line_width = 0.3f;
  return p;
}

std::string tr_eps_string(TreeNode *root, const DrawParams *p) {
  std::string out;
  if (!root) return out;
  std::vector<TreeNode *> parents;
  std::vector<TreeNode *> nodes = tr_node_list(root, &parents);
  // X, Y and annotation() all read the attached records, so they must stay in place until the
  // matching detach near the end; a return in between would leave the tree's sdi slots borrowed.
  tr_layout_attach_list(nodes, 1);
  tr_layout_coords_list(nodes, p->is_real);

  const int W = p->width, H = p->height, F = p->font_size;
  size_t m = 0;
  for (const TreeNode *n : nodes)
    if (n->n_child == 0 && n->name) m = std::max(m, std::strlen(n->name));
  // Room for leaf names is estimated as the longest name's byte count times font_width, not
  // measured: W = 600, margins of 20, 10 bytes and font_width 5 leave 510. Names that run wider
  // are caught by the ink box.
  const float sx = static_cast<float>(W - 2 * p->x_margin) - static_cast<float>(m) * p->font_width;
  const int sy = H - 2 * p->y_margin - F;
  const int x0 = p->x_margin;
  const int y0 = p->y_margin + F / 2;
  auto X = [&](const TreeNode *n) { return sx * tr_layout_of(n)->x + x0; };
  // With H = 400, a y_margin of 20 and F = 12, sy is 348 and y0 is 26, so layout y 0 lands at 374
  // and layout y 1 at 26.
  auto Y = [&](const TreeNode *n) { return H - sy * tr_layout_of(n)->y - y0; };
  out.reserve(256 + nodes.size() * 96);

  // Everything drawn is measured as it is written; the header goes in front at the end.
  InkBox ink;
  const FontMetrics *upright = tr_font_metrics(p->font_name);
  // Has to name the same font as the findfont for the labels below, or the measured ink would not
  // match what is printed.
  const std::string oblique_name = std::string(p->font_name) + "-Oblique";
  const FontMetrics *oblique = tr_font_metrics(oblique_name.c_str());
  auto text_from = [&](const FontMetrics *f, int size, const char *text, double x, double y) {
    tr_text_ink(f, size, text, x, y, &ink);
  };
  // Mirrors RS: x is the right end, so the width is taken off to find where the ink starts.
  auto text_to = [&](const FontMetrics *f, int size, const char *text, double x, double y) {
    tr_text_ink(f, size, text, x - tr_text_width(f, size, text), y, &ink);
  };
  const double half_line = p->line_width / 2.0;
  out += kProcedures;
  appendf(&out, "%g  setlinewidth\n\n", p->line_width);
  appendf(&out, "/FS %d def\n", F);
  appendf(&out, "/FS4 FS 4 div def\n");
  appendf(&out, "/%s findfont FS scalefont setfont\n\n", p->font_name);

  if (p->is_color)
    appendf(&out, "stroke %d C\n", p->leaf_color);
  else
    appendf(&out, "%g setgray\n", 0.0);
  for (const TreeNode *n : nodes)
    if (n->n_child == 0) {
      // The baseline sits a quarter of the font size below the node to centre the name on it. FS4
      // does that shift in PostScript, and the ink call repeats it as F / 4.0.
      appendf(&out, "%g %g FS4 sub (%s) LS\n", X(n) + 2 * p->label_gap, Y(n), tr_ps_escape(n->name).c_str());
      text_from(upright, F, n->name, X(n) + 2 * p->label_gap, Y(n) - F / 4.0);
    }

  // Without colour the black set for the leaf names simply stays in force.
  if (p->is_color) appendf(&out, "stroke %d C\n", p->inner_color);
  for (const TreeNode *n : nodes)
    if (n->n_child != 0 && n->name && *n->name) {
      appendf(&out, "%g %g FS4 add (%s) RS\n", X(n) - p->label_gap, Y(n), tr_ps_escape(n->name).c_str());
      text_to(upright, F, n->name, X(n) - p->label_gap, Y(n) + F / 4.0);
    }

  // Labels are one size smaller than names; the F - 1 passed to text_to has to follow any change
  // here.
  appendf(&out, "/FS %d def\n", F - 1);
  appendf(&out, "/FS4 FS 4 div def\n");
  appendf(&out, "/%s-Oblique findfont FS scalefont setfont\n\n", p->font_name);
  if (p->is_color)
    appendf(&out, "stroke %d C\n", p->bs_color);
  else
    appendf(&out, "%g setgray\n", 0.2);
  const bool with_species = p->show_sdi && p->show_species;
  for (const TreeNode *n : nodes) {
    const char *sp = with_species ? species_name(n) : nullptr;
    // With show_bs off the support is dropped, but internal nodes can still show their species. A
    // leaf gets a label only when it has support text, because its species alone is not drawn.
    std::string label = p->show_bs ? tr_support_label(n) : std::string();
    if (!label.empty()) {
      if (sp) label = std::string(sp) + " " + label;
    } else if (n->n_child != 0 && sp) {
      label = sp;
    } else {
      continue;
    }
    // Puts the baseline 0.9 of the font size below the node, so 9 points at F = 10, which keeps
    // the label under the branch.
    const double ly = H - sy * tr_layout_of(n)->y - 0.9 * F - y0;
    appendf(&out, "%g %g (%s) RS\n", X(n) - p->label_gap, ly, tr_ps_escape(label.c_str()).c_str());
    text_to(oblique, F - 1, label.c_str(), X(n) - p->label_gap, ly);
  }

  if (p->is_color)
    appendf(&out, "stroke %d C\n", p->line_color);
  else
    appendf(&out, "%g setgray\n", 0.0);
  // Lines end flat at their end points and reach half the line width to either side.
  auto line_x = [&](double x1, double x2, double y) {
    appendf(&out, "%g %g %g LX\n", x1, x2, y);
    ink.add(x1, y - half_line, x2, y + half_line);
  };
  auto line_y = [&](double y1, double y2, double x) {
    appendf(&out, "%g %g %g LY\n", y1, y2, x);
    ink.add(x - half_line, y1, x + half_line, y2);
  };
  // A stub from the left margin to the root, which the screen plan does not draw. The root is
  // skipped in the loop because it has no parent to start from.
  line_x(x0, X(root), Y(root));
  for (size_t i = 0; i < nodes.size(); ++i)
    if (nodes[i] != root) line_x(X(parents[i]), X(nodes[i]), Y(nodes[i]));
  for (const TreeNode *n : nodes)
    if (n->n_child != 0) line_y(Y(n->child[0]), Y(n->child[n->n_child - 1]), X(n));
  // Paints all the branches at once and empties the path; otherwise the fill of the squares would
  // take in the branch lines as well.
  appendf(&out, "stroke\n");

  const float h = p->box_size / 2;
  auto square = [&](const TreeNode *n) {
    float x = X(n), y = Y(n);
    appendf(&out, "%g %g %g %g B\n", x - h, y - h, x + h, y + h);
    ink.add(x - h, y - h, x + h, y + h);
  };
  // In colour, the ordinary squares are filled in the line colour still in force before dup_color
  // is set. Without colour they are left out, and only duplications and unannotated nodes get a
  // square, in black.
  if (p->is_color) {
    for (const TreeNode *n : nodes)
      if (!(p->show_sdi && is_dup(n))) square(n);
    appendf(&out, "fill\n");
    appendf(&out, "stroke %d C\n", p->dup_color);
  } else {
    appendf(&out, "%g setgray\n", 0.0);
  }
  if (p->show_sdi) {
    for (const TreeNode *n : nodes)
      if (!annotation(n) || is_dup(n)) square(n);
    appendf(&out, "fill\n");
  }
  appendf(&out, "stroke showpage\n");
  // Last use of the layout records is above; from here on only the collected ink and the text are
  // needed.
  tr_layout_attach_list(nodes, 0);

  // The page of the drawing, widened to whole points wherever a mark reaches past it: a long name
  // at a large font size, or a label right-aligned to a node near the left margin.
  // Renderers round outlines out to their pixels: at small sizes Ghostscript marks up to about
  // 0.15 point beyond a glyph's published box, hence the allowance.
  const double allowance = 0.5;
  // Starts from the page and only ever grows: ink reaching left to -3.2 moves the edge to
  // floor(-3.7) = -4, while ink inside the page changes nothing.
  double bx0 = 1, by0 = 1, bx1 = W, by1 = H;
  if (!ink.empty) {
    bx0 = std::min(bx0, std::floor(ink.llx - allowance)), by0 = std::min(by0, std::floor(ink.lly - allowance));
    bx1 = std::max(bx1, std::ceil(ink.urx + allowance)), by1 = std::max(by1, std::ceil(ink.ury + allowance));
  }
  std::string head;
  // Each %% prints a single percent sign. The header is built last because the box is known only
  // now, yet it must open the file.
  appendf(&head, "%%!PS-Adobe-3.0 EPSF-3.0\n");
  appendf(&head, "%%%%BoundingBox:");
  appendf(&head, " %g %g %g %g\n\n", bx0, by0, bx1, by1);
  return head + out;
}

// Returns 0 on success and -1 on a short write or when the stream's error flag is set, even from
// an earlier write. A null root writes nothing and counts as success. The stream is neither
// flushed nor closed, so an error in buffered data may surface only when the caller does so.
int tr_write_eps(std::FILE *fp, TreeNode *root, const DrawParams *p) {
  std::string text = tr_eps_string(root, p);
  if (std::fwrite(text.data(), 1, text.size(), fp) != text.size()) return -1;
  return std::ferror(fp) ? -1 : 0;
}
