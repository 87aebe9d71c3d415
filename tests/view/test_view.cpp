// tests/view/test_view.cpp: layout, the screen display list and the EPS writer.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "view/draw_plan.h"
#include "view/eps.h"
#include "view/layout.h"
#include "view/view_fixture.h"
#include "common/read_file.h"
#include "species/spec_tree.h"
#include "tree/nh_read.h"

using namespace view_test;

namespace {



// Six pixels per character at every size keeps expected coordinates computable by hand.
double six_per_char(const char *text, int) { return 6.0 * static_cast<double>(std::strlen(text)); }

// Blank lines inside the text are kept as empty strings, which lets tests address an EPS header
// line by index. A newline at the very end adds no extra entry, because getline then finds nothing
// more to read.
std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  for (std::string l; std::getline(ss, l);) out.push_back(l);
  return out;
}

// The size test must come first: with a shorter s the unsigned subtraction would wrap to a huge
// position, and compare throws when its start lies past the end.
bool has_suffix(const std::string &s, const std::string &suf) {
  return s.size() >= suf.size() && s.compare(s.size() - suf.size(), suf.size(), suf) == 0;
}

// ------------------------------------------------------------------------------------------ layout

struct Pos {
  // The node is looked up by this name, so it has to occur in the tree of the case. The
  // coordinates next to it are fractions of the drawing scale, from 0 at the left or top to 1 at
  // the right or bottom.
  const char *name;
  float x, y;
};
// One tree, the drawing mode asked for and the mode the layout settles on. The two differ when the
// lengths cannot be used, as when all are unset. The list of positions may leave nodes out, and
// those are not checked.
struct LayoutCase {
  const char *what;
  // A builder rather than a finished tree, so the static table owns no nodes; the test calls it
  // once and hands the result to a TreePtr.
  std::function<TreeNode *()> make;
  int is_real;
  int want_flag;
  std::vector<Pos> want;
};

// Three leaves spread evenly give A, B and C the heights 0, 0.5 and 1. Inner nodes sit midway
// between their first and last child: ab at (0 + 0.5) / 2 = 0.25 and r at (0.25 + 1) / 2 = 0.625,
// whatever the branch lengths are.
TreeNode *three(float ab, float a, float b, float c) {
  return nd("r", NO_LENGTH, {nd("ab", ab, {nd("A", a), nd("B", b)}), nd("C", c)});
}

// With real lengths, x is the summed length from the root divided by the largest sum. In the first
// case B lies at 1 + 3 = 4 and A at 1 + 1 = 2, so they get 1 and 0.5. With equal lengths, leaves
// stand at 1 and each level above them steps left by 1 / (levels of inner nodes + 1): two levels
// put ab at 2/3 and r at 1/3. The overflow case relies on 3e38 + 3e38 exceeding the float range.
const LayoutCase kLayout[] = {
    {"lengths scaled to the farthest node", [] { return three(1, 1, 3, 2); }, 1, 1,
     {{"r", 0, 0.625f}, {"ab", 0.25f, 0.25f}, {"A", 0.5f, 0}, {"B", 1, 0.5f}, {"C", 0.5f, 1}}},
    {"unset lengths switch to equal", [] { return three(NO_LENGTH, NO_LENGTH, NO_LENGTH, NO_LENGTH); }, 1, 0,
     {{"r", 1 / 3.f, 0.625f}, {"ab", 2 / 3.f, 0.25f}, {"A", 1, 0}, {"B", 1, 0.5f}, {"C", 1, 1}}},
    {"zero lengths switch to equal", [] { return three(0, 0, 0, 0); }, 1, 0,
     {{"r", 1 / 3.f, 0.625f}, {"ab", 2 / 3.f, 0.25f}, {"A", 1, 0}, {"B", 1, 0.5f}, {"C", 1, 1}}},
    {"equal lengths asked for", [] { return three(1, 1, 3, 2); }, 0, 0,
     {{"r", 1 / 3.f, 0.625f}, {"ab", 2 / 3.f, 0.25f}, {"A", 1, 0}, {"C", 1, 1}}},
    {"root with two leaves, equal", [] { return nd("r", NO_LENGTH, {nd("A"), nd("B")}); }, 1, 0,
     {{"r", 0.5f, 0.5f}, {"A", 1, 0}, {"B", 1, 1}}},
    {"negative length at the parent's x", [] { return three(-0.5f, 1, 1, 2); }, 1, 1,
     {{"ab", 0, 0.25f}, {"A", 0.5f, 0}, {"B", 0.5f, 0.5f}, {"C", 1, 1}}},
    {"root length counts", [] { return nd("r", 1, {nd("A", 1), nd("B", 3)}); }, 1, 1,
     {{"r", 0.25f, 0.5f}, {"A", 0.5f, 0}, {"B", 1, 1}}},
    {"one leaf at mid-height, real", [] { return nd("A", 2); }, 1, 1, {{"A", 1, 0.5f}}},
    {"one leaf at mid-height, no length", [] { return nd("A"); }, 1, 0, {{"A", 1, 0.5f}}},
    {"overflowing lengths drawn equal", [] { return three(3e38f, 3e38f, 1, 1); }, 1, 0,
     {{"r", 1 / 3.f, 0.625f}, {"A", 1, 0}, {"C", 1, 1}}},
    {"multifurcation centred between first and last child",
     [] { return nd("r", NO_LENGTH, {nd("A", 1), nd("B", 1), nd("C", 1), nd("D", 1)}); }, 1, 1,
     {{"r", 0, 0.5f}, {"B", 1, 1 / 3.f}, {"C", 1, 2 / 3.f}}},
};

// The layout borrows the nodes' sdi field while attached, so the order is attach, compute, read,
// detach. Between attach and detach the original pointer is reachable only through
// tr_layout_saved_sdi, and the detach has to put it back.
TEST(Layout, Coordinates) {
  for (const LayoutCase &c : kLayout) {
    SCOPED_TRACE(c.what);
    TreePtr t(numbered(c.make()));
    int sdi_marker = 0;
    t->sdi = &sdi_marker;  // must come back untouched
    // The return value is tied to the root's ftime: one more than that number.
    EXPECT_EQ(tr_layout_attach(t.get(), 1), t->ftime + 1);
    EXPECT_EQ(tr_layout_coords(t.get(), c.is_real), c.want_flag);
    for (const Pos &w : c.want) {
      SCOPED_TRACE(w.name);
      const NodeLayout *l = tr_layout_of(find(t.get(), w.name));
      EXPECT_FLOAT_EQ(l->x, w.x);
      EXPECT_FLOAT_EQ(l->y, w.y);
    }
    EXPECT_EQ(tr_layout_saved_sdi(t.get()), &sdi_marker);
    tr_layout_attach(t.get(), 0);
    EXPECT_EQ(t->sdi, &sdi_marker);
    // The marker is a local int, not an annotation the tree may own, so it has to be off the root
    // before TreePtr destroys the tree.
    t->sdi = nullptr;
  }
}

TEST(Layout, DeepCaterpillar) {
  // 100 000 leaves nested to one side: every walk of the layout, the plan and the writer must
  // work without recursion.
  const int n = 100000;
  TreeNode *t = nd("L0", 1);
  // Each round makes the tree so far the first child of a new unnamed node, with one fresh leaf
  // beside it. L0 ends up deepest and L99999 directly under the root, for 100,000 leaves and
  // 99,999 inner nodes.
  for (int i = 1; i < n; ++i) t = nd(nullptr, 1, {t, nd(("L" + std::to_string(i)).c_str(), 1)});
  TreePtr root(numbered(t));
  DrawParamsPtr p(tr_workspace_params(600, 600));
  DrawPlan plan = tr_draw_plan(root.get(), p.get(), 0, 0, six_per_char);
  // All lengths are 1, so even the longest path sums to a usable number and the plan must not fall
  // back to equal lengths.
  EXPECT_EQ(plan.is_real, 1);
  std::string eps = tr_eps_string(root.get(), p.get());
  EXPECT_TRUE(has_suffix(eps, "stroke showpage\n"));
  // The writer reached the leaf nearest the root, and the closing line checked above shows that it
  // also finished the drawing.
  EXPECT_NE(eps.find("(L99999) LS"), std::string::npos);
  // A null sdi on the root shows that both the plan and the writer detached their layout again.
  EXPECT_EQ(root->sdi, nullptr);
}

TEST(DrawParams, Defaults) {
  DrawParamsPtr p(tr_draw_params_new());
  EXPECT_EQ(p->width, 640);
  EXPECT_EQ(p->height, 480);
  EXPECT_EQ(p->line_color, 0x0014C8);
  EXPECT_EQ(p->leaf_color, 0);
  EXPECT_EQ(p->inner_color, 0xFF0000);
  EXPECT_EQ(p->bs_color, 0x008000);
  EXPECT_EQ(p->dup_color, 0xFF0000);
  EXPECT_EQ(p->is_real, 1);
  EXPECT_EQ(p->x_margin, 20);
  EXPECT_EQ(p->y_margin, 20);
  EXPECT_EQ(p->font_size, 11);
  EXPECT_EQ(p->show_sdi, 0);
  EXPECT_FLOAT_EQ(p->font_width, 5.5f);
  EXPECT_FLOAT_EQ(p->line_width, 0.5f);
  EXPECT_FLOAT_EQ(p->box_size, 4.0f);
  EXPECT_FLOAT_EQ(p->label_gap, 3.0f);
  EXPECT_STREQ(p->font_name, "Helvetica-Narrow");
  EXPECT_EQ(p->is_color, 1);
  EXPECT_EQ(p->show_bs, 1);
  EXPECT_EQ(p->show_species, 0);
  // A name of exactly DRAW_FONT_NAME_SIZE characters leaves no place for the terminating null, so
  // it is refused with -1 and the previous font stays whole instead of being cut or half
  // overwritten. One character less is the longest name that fits.
  std::string long_name(DRAW_FONT_NAME_SIZE, 'x');
  EXPECT_EQ(tr_draw_params_set_font(p.get(), long_name.c_str()), -1);
  EXPECT_STREQ(p->font_name, "Helvetica-Narrow");
  long_name.pop_back();
  EXPECT_EQ(tr_draw_params_set_font(p.get(), long_name.c_str()), 0);
  EXPECT_EQ(p->font_name, long_name);
}

// ------------------------------------------------------------------------------------ screen plan

struct WantOp {
  DrawOpKind kind;
  DrawColour colour;
  int a, b, c, d;  // text: x y width size; line: x1 y1 x2 y2; rect: x y w h
  const char *text;
};

TEST(DrawPlan, GeometryByHand) {
  // r(A:1,Bb:1) on a 200 x 100 widget at (5, 7): widest name 12 px, so sx = 200 - 40 - 12 = 148,
  // sy = 100 - 40 - 10 = 50, x0 = 25, y0 = 20 + 5 + 7 = 32; squares of side 6 start 3 px up-left.
  TreePtr t(numbered(nd("r", NO_LENGTH, {nd("A", 1), nd("Bb", 1)})));
  // A support value on a leaf gets a label too; it yields the "75" entry in the expected list.
  find(t.get(), "A")->bootstrap = 75;
  DrawParamsPtr p(tr_workspace_params(200, 100));
  p->show_sdi = 0;
  DrawPlan plan = tr_draw_plan(t.get(), p.get(), 5, 7, six_per_char);
  // The order is part of the check: leaf names, inner names, support labels, lines, then squares,
  // so that squares are painted over line ends. Leaf A is at (25 + 148, 32) = (173, 32). Its name
  // starts 6 px to the right at 179, while its label "75", 12 px wide, ends 3 px to the left: 170
  // - 12 = 158. The root is at (25, 57), and its 6 px name ends at 22, hence x = 16.
  const WantOp want[] = {
      {DrawOpKind::Text, DrawColour::Black, 179, 36, 6, 10, "A"},
      {DrawOpKind::Text, DrawColour::Black, 179, 86, 12, 10, "Bb"},
      {DrawOpKind::Text, DrawColour::Red, 16, 55, 6, 10, "r"},
      {DrawOpKind::Text, DrawColour::DarkGreen, 158, 42, 12, 9, "75"},
      {DrawOpKind::Line, DrawColour::Blue, 25, 32, 173, 32, nullptr},
      {DrawOpKind::Line, DrawColour::Blue, 25, 82, 173, 82, nullptr},
      {DrawOpKind::Line, DrawColour::Blue, 25, 32, 25, 82, nullptr},
      {DrawOpKind::Rect, DrawColour::Blue, 170, 29, 6, 6, nullptr},
      {DrawOpKind::Rect, DrawColour::Blue, 170, 79, 6, 6, nullptr},
      {DrawOpKind::Rect, DrawColour::Blue, 22, 54, 6, 6, nullptr},
  };
  // Fatal on a mismatch, because the loop below indexes the expected array with the plan's size.
  ASSERT_EQ(plan.ops.size(), std::size(want));
  for (size_t i = 0; i < plan.ops.size(); ++i) {
    SCOPED_TRACE(i);
    const DrawOp &op = plan.ops[i];
    const WantOp &w = want[i];
    EXPECT_EQ(op.kind, w.kind);
    EXPECT_EQ(op.colour, w.colour);
    // Which fields of an op carry meaning depends on its kind, so only those of the expected kind
    // are compared.
    switch (w.kind) {
      case DrawOpKind::Text:
        EXPECT_EQ(op.text, w.text);
        EXPECT_EQ(op.x, w.a);
        EXPECT_EQ(op.y, w.b);
        EXPECT_EQ(op.w, w.c);
        EXPECT_EQ(op.font_size, w.d);
        break;
      case DrawOpKind::Line:
        EXPECT_EQ(op.x, w.a);
        EXPECT_EQ(op.y, w.b);
        EXPECT_EQ(op.x2, w.c);
        EXPECT_EQ(op.y2, w.d);
        break;
      case DrawOpKind::Rect:
        EXPECT_EQ(op.x, w.a);
        EXPECT_EQ(op.y, w.b);
        EXPECT_EQ(op.w, w.c);
        EXPECT_EQ(op.h, w.d);
        break;
    }
  }
}

// The plan's ops near a node's point: its squares, its horizontal branch, its text.
struct NodeOps {
  // Colours are kept in drawing order, so with two squares on one spot the last entry is the one
  // seen on top.
  std::vector<DrawColour> squares;
  std::vector<DrawColour> branch;  // horizontal line ending at the node
  std::vector<DrawColour> text;
};

// Assumes a plan made with the widget at (0, 0) and with six_per_char, since neither is passed in.
// The params must be the ones the plan was made with, after that call, because tr_draw_plan stores
// the mode it really used in is_real.
NodeOps ops_at(const DrawPlan &plan, const DrawParams &p, const TreeNode *root, const TreeNode *n) {
  // Recompute the node's pixel point from a fresh layout of the same tree.
  tr_layout_attach(const_cast<TreeNode *>(root), 1);
  tr_layout_coords(const_cast<TreeNode *>(root), p.is_real);
  // The coordinates are copied out before the detach on the next line, after which the node no
  // longer carries its layout.
  float x = tr_layout_of(n)->x, y = tr_layout_of(n)->y;
  tr_layout_attach(const_cast<TreeNode *>(root), 0);
  // The widest leaf name narrows the horizontal scale, so it has to be measured exactly as the
  // plan does. Inner names take no part.
  int max_w = 0;
  for (TreeNode *l : tr_node_list(root))
    if (l->n_child == 0 && l->name) max_w = std::max(max_w, static_cast<int>(six_per_char(l->name, 0) + 0.5));
  double px = (p.width - 2 * p.x_margin - max_w) * static_cast<double>(x) + p.x_margin;
  // The font size is halved as an integer: size 11 moves the tree down by 5, not 5.5.
  double py = (p.height - 2 * p.y_margin - p.font_size) * static_cast<double>(y) + p.y_margin + p.font_size / 2;
  NodeOps out;
  // Adding 0.5 before the cast rounds to the nearest pixel for coordinates that are not negative.
  // The plan holds whole pixels, so the comparisons below can be exact.
  int sq_x = static_cast<int>(px - p.box_size / 2 + 0.5), sq_y = static_cast<int>(py - p.box_size / 2 + 0.5);
  for (const DrawOp &op : plan.ops) {
    if (op.kind == DrawOpKind::Rect && op.x == sq_x && op.y == sq_y) out.squares.push_back(op.colour);
    // A branch is recognised by its right end lying on the node. Lines of zero length are left
    // out, as they could not be told from a connector.
    if (op.kind == DrawOpKind::Line && op.y == op.y2 && op.y == static_cast<int>(py + 0.5) &&
        op.x2 == static_cast<int>(px + 0.5) && op.x != op.x2)
      out.branch.push_back(op.colour);
    // Text is matched by its content, not its place, so the trees used here need names that are
    // unique and differ from any label.
    if (op.kind == DrawOpKind::Text && n->name && op.text == n->name) out.text.push_back(op.colour);
  }
  return out;
}

using Colours = std::vector<DrawColour>;
const DrawColour kBlue = DrawColour::Blue, kRed = DrawColour::Red;

// Checks how annotations choose colours, and that drawing leaves those annotations in place.
TEST(DrawPlan, AnnotationColours) {
  TreePtr sp(small_species_tree());
  AnnotatedTree t(small_gene_tree(sp.get()));
  TreeNode *ab = t["a_HUMAN"]->parent;
  set_attr(t["e_CHICK"], "Sd", "Y");
  set_attr(t["a_HUMAN"], "Sd", "N");
  set_attr(t["b_MOUSE"], "Sd", "YES");
  TreeNode *unannotated = t["d_HUMAN"];
  // Removes one annotation to get the unannotated case. The pointer is cleared at once, so the
  // tree does not free the same block again later.
  std::free(unannotated->sdi);
  unannotated->sdi = nullptr;
  // The addresses themselves are recorded: the layout swaps sdi while it works, and each node must
  // get its own pointer back, not merely an equal annotation.
  std::vector<void *> before;
  for (TreeNode *n : tr_node_list(t.root)) before.push_back(n->sdi);

  struct Case {
    const char *what;
    int show_sdi;
    const TreeNode *node;
    Colours squares;
  };
  // With show_sdi on, a duplication gets red alone, and a node without an annotation gets blue
  // with red painted over it. With show_sdi off, the annotations are ignored and each node has the
  // one blue square.
  const Case cases[] = {
      {"duplication: red square, no blue", 1, t["Hs"], {kRed}},
      {"speciation: blue square", 1, ab, {kBlue}},
      {"annotated leaf: blue square", 1, t["a_HUMAN"], {kBlue}},
      {"no annotation: blue, then red", 1, unannotated, {kBlue, kRed}},
      {"duplication without show_sdi: blue", 0, t["Hs"], {kBlue}},
      {"no annotation without show_sdi: blue", 0, unannotated, {kBlue}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    DrawParamsPtr p(tr_workspace_params(600, 600));
    p->show_sdi = c.show_sdi;
    DrawPlan plan = tr_draw_plan(t.root, p.get(), 0, 0, six_per_char);
    EXPECT_EQ(ops_at(plan, *p, t.root, c.node).squares, c.squares);
    std::vector<void *> after;
    for (TreeNode *n : tr_node_list(t.root)) after.push_back(n->sdi);
    EXPECT_EQ(after, before);
  }

  DrawParamsPtr p(tr_workspace_params(600, 600));
  DrawPlan plan = tr_draw_plan(t.root, p.get(), 0, 0, six_per_char);
  // Only the exact value "Y" of the Sd attribute turns a name orange. "N", "YES" and a missing
  // attribute all leave it black.
  const struct {
    const char *leaf;
    DrawColour want;
  } names[] = {{"e_CHICK", DrawColour::Orange},
               {"a_HUMAN", DrawColour::Black},
               {"b_MOUSE", DrawColour::Black},
               {"c_HUMAN", DrawColour::Black}};
  for (const auto &c : names) {
    SCOPED_TRACE(c.leaf);
    EXPECT_EQ(ops_at(plan, *p, t.root, t[c.leaf]).text, Colours{c.want});
  }
  EXPECT_EQ(ops_at(plan, *p, t.root, t["Hs"]).text, Colours{kRed});  // internal name
}

TEST(DrawPlan, ComparedBranches) {
  TreePtr t(numbered(three(1, 1, 1, 1)));
  TreeNode *ab = find(t.get(), "ab"), *a = find(t.get(), "A"), *b = find(t.get(), "B"), *c = find(t.get(), "C");
  // A and the node above it are marked, B and C are not, so one tree holds both kinds of branch.
  a->flag = ab->flag = 1;
  DrawParamsPtr p(tr_workspace_params(600, 600));
  p->show_sdi = 0;
  for (int root_flag : {0, 1}) {
    SCOPED_TRACE(root_flag);
    // The root's flag is the switch for the comparison. While it is 0 the marks of other nodes
    // have no effect and all branches are blue; once it is 1, unmarked branches turn red.
    t->flag = static_cast<uint8_t>(root_flag);
    DrawPlan plan = tr_draw_plan(t.get(), p.get(), 0, 0, six_per_char);
    DrawColour unmarked = root_flag ? kRed : kBlue;
    EXPECT_EQ(ops_at(plan, *p, t.get(), a).branch, Colours{kBlue});
    EXPECT_EQ(ops_at(plan, *p, t.get(), ab).branch, Colours{kBlue});
    EXPECT_EQ(ops_at(plan, *p, t.get(), b).branch, Colours{unmarked});
    EXPECT_EQ(ops_at(plan, *p, t.get(), c).branch, Colours{unmarked});
    for (const DrawOp &op : plan.ops) {
      if (op.kind == DrawOpKind::Line && op.x == op.x2) {
        EXPECT_EQ(op.colour, kBlue);  // the connectors belong to marked nodes
      }
    }
  }
}

TEST(DrawPlan, EqualLengthsStoredBack) {
  // Mixes unset and zero lengths: no path has a positive sum, so there is nothing to scale by and
  // equal lengths take over.
  TreePtr t(numbered(three(NO_LENGTH, 0, 0, NO_LENGTH)));
  DrawParamsPtr p(tr_workspace_params(600, 600));
  DrawPlan plan = tr_draw_plan(t.get(), p.get(), 0, 0, six_per_char);
  EXPECT_EQ(plan.is_real, 0);
  // The fallback is also written to the caller's params, so code that lays out the tree again with
  // them gets the same picture.
  EXPECT_EQ(p->is_real, 0);
  // Equal lengths put the root one third of the scale from the left.
  const int sx = 600 - 40 - 6, x0 = 20;
  // Each match overwrites the previous one, so after the loop this points at the last vertical
  // line.
  const DrawOp *root_connector = nullptr;  // the root comes last in post-order
  for (const DrawOp &op : plan.ops)
    if (op.kind == DrawOpKind::Line && op.x == op.x2) root_connector = &op;
  ASSERT_TRUE(root_connector);
  // The scale is 600 - 40 - 6 = 554 px, the 6 being a one-letter name. A third of it is 184.67,
  // and with the margin of 20 and rounding the connector stands at x = 205.
  EXPECT_EQ(root_connector->x, static_cast<int>(sx / 3.0 + x0 + 0.5));
  // No tree gives an empty plan, not an error.
  EXPECT_TRUE(tr_draw_plan(nullptr, p.get(), 0, 0, six_per_char).ops.empty());
}

// ------------------------------------------------------------------------- labels (screen and EPS)

// The texts of the EPS label lines: "X Y (text) RS" after the oblique font is chosen.
std::vector<std::string> eps_labels(const std::string &eps) {
  std::vector<std::string> out;
  bool in_labels = false;
  for (const std::string &l : lines_of(eps)) {
    if (l.find("-Oblique findfont") != std::string::npos) in_labels = true;
    // Lines before the oblique font is chosen are skipped even when they have the same ending,
    // since only the text after it counts as labels.
    if (!in_labels || !has_suffix(l, ") RS")) continue;
    size_t open = l.find('(');
    // The 5 stands for the opening parenthesis and the four characters of ") RS". For "1 2 (90)
    // RS", 11 long with the parenthesis at 4, this takes 11 - 4 - 5 = 2 characters from position
    // 5: "90". Escapes are returned as written.
    out.push_back(l.substr(open + 1, l.size() - open - 5));
  }
  return out;
}

TEST(Labels, BootstrapAndSpecies) {
  struct Case {
    const char *what;
    // show_bs affects only the EPS; the screen shows a support value either way, which is why the
    // two expected texts can differ.
    int bootstrap, show_bs, show_species, show_sdi;
    bool on_leaf;
    const char *screen, *eps;  // "" = no label
    const char *b_text;        // the "B" value as read, null when none
  };
  // A species name needs both show_species and show_sdi, and on a leaf it also needs a support
  // value beside it. The "B" text wins over the integer only when it agrees with it and says more:
  // "95.5" with 95 is shown as read, "095" adds nothing and gives "95", and "0.98" with 60 is out
  // of date and ignored.
  const Case cases[] = {
      {"species and bootstrap", 90, 1, 1, 1, false, "Euarchontoglires 90", "Euarchontoglires 90", nullptr},
      {"species needs show_sdi", 90, 1, 1, 0, false, "90", "90", nullptr},
      {"bootstrap alone", 90, 1, 0, 1, false, "90", "90", nullptr},
      {"species without bootstrap", -1, 1, 1, 1, false, "Euarchontoglires", "Euarchontoglires", nullptr},
      {"zero bootstrap is no bootstrap", 0, 1, 1, 1, false, "Euarchontoglires", "Euarchontoglires", nullptr},
      {"EPS without bootstrap values keeps species", 90, 0, 1, 1, false, "Euarchontoglires 90", "Euarchontoglires",
       nullptr},
      {"EPS without bootstrap values or species", 90, 0, 0, 1, false, "90", "", nullptr},
      {"nothing to show", -1, 1, 0, 1, false, "", "", nullptr},
      {"leaf bootstrap with species", 80, 1, 1, 1, true, "HUMAN 80", "HUMAN 80", nullptr},
      {"leaf species alone is not shown", -1, 1, 1, 1, true, "", "", nullptr},
      // a support read as text that says more than its integer is shown as read
      {"posterior probability", 0, 1, 1, 1, false, "Euarchontoglires 0.98", "Euarchontoglires 0.98", "0.98"},
      {"decimal support", 95, 1, 0, 1, false, "95.5", "95.5", "95.5"},
      {"fraction on a leaf", 0, 1, 0, 1, true, "0.5", "0.5", "0.5"},
      {"EPS without bootstrap values hides the text too", 0, 0, 0, 1, false, "0.98", "", "0.98"},
      {"plain integer text drawn as the integer", 95, 1, 0, 1, false, "95", "95", "095"},
      {"text replaced by a new value", 60, 1, 0, 1, false, "60", "60", "0.98"},
      {"zero fraction is no support", 0, 1, 1, 1, false, "Euarchontoglires", "Euarchontoglires", "0.0"},
      {"text that is no number", 0, 1, 0, 1, false, "", "", "high"},
  };
  TreePtr sp(small_species_tree());
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    AnnotatedTree t(nd(nullptr, NO_LENGTH, {nd("g", 1, {nd("a_HUMAN", 1), nd("b_MOUSE", 1)}), nd("c_CHICK", 1)}));
    TreeNode *n = c.on_leaf ? t["a_HUMAN"] : t["g"];
    annotate(n, c.on_leaf ? 'N' : 'S', find(sp.get(), c.on_leaf ? "HUMAN" : "Euarchontoglires"));
    n->bootstrap = c.bootstrap;
    if (c.b_text) tr_set_attr(n, "B", c.b_text);
    DrawParamsPtr p(tr_workspace_params(600, 600));
    p->show_bs = c.show_bs;
    p->show_species = c.show_species;
    p->show_sdi = c.show_sdi;
    std::vector<std::string> screen;
    // The loop's hidden reference to ops keeps the whole returned plan alive until the loop ends.
    // Dark green is used to pick out the labels among the other ops.
    for (const DrawOp &op : tr_draw_plan(t.root, p.get(), 0, 0, six_per_char).ops)
      if (op.colour == DrawColour::DarkGreen) {
        screen.emplace_back(op.text);
        EXPECT_EQ(op.font_size, 9);
      }
    // Comparing whole lists also shows that no other node gets a label, and that "nothing to show"
    // means no op at all rather than one with empty text.
    EXPECT_EQ(screen, *c.screen ? std::vector<std::string>{c.screen} : std::vector<std::string>{});
    EXPECT_EQ(eps_labels(tr_eps_string(t.root, p.get())),
              *c.eps ? std::vector<std::string>{c.eps} : std::vector<std::string>{});
  }
}

// ------------------------------------------------------------------------------------------- EPS

TEST(Eps, ExportParams) {
  // Sets values away from the defaults, so each later check can tell whether a field was copied
  // from the workspace or set afresh for the export.
  DrawParamsPtr ws(tr_draw_params_new());
  ws->width = 321;
  ws->height = 123;
  ws->x_margin = 7;
  ws->y_margin = 9;
  ws->is_real = 0;
  ws->show_sdi = 1;
  ws->show_species = 1;
  ws->font_size = 14;
  ws->box_size = 6;  // none of these reach an export
  ws->label_gap = 9;
  ws->is_color = 0;
  ws->show_bs = 0;
  ws->line_width = 2;
  ws->line_color = 1;
  tr_draw_params_set_font(ws.get(), "Times");
  DrawParamsPtr e(tr_export_params(ws.get()));
  // A fresh set of defaults serves as the expected value for fields that an export resets.
  DrawParamsPtr d(tr_draw_params_new());
  EXPECT_EQ(e->width, 321);
  EXPECT_EQ(e->height, 123);
  EXPECT_EQ(e->x_margin, 7);
  EXPECT_EQ(e->y_margin, 9);
  EXPECT_EQ(e->is_real, 0);
  EXPECT_EQ(e->show_sdi, 1);
  EXPECT_EQ(e->show_species, 1);
  EXPECT_EQ(e->font_size, 14);
  // The line width has a value of its own in an export, neither the workspace's 2 nor the default
  // 0.5.
  EXPECT_FLOAT_EQ(e->line_width, 0.3f);
  EXPECT_FLOAT_EQ(e->box_size, d->box_size);
  EXPECT_FLOAT_EQ(e->label_gap, d->label_gap);
  EXPECT_EQ(e->is_color, 1);
  EXPECT_EQ(e->show_bs, 1);
  EXPECT_EQ(e->line_color, d->line_color);
  EXPECT_STREQ(e->font_name, "Helvetica-Narrow");
  EXPECT_NE(e->font_name, ws->font_name);  // its own buffer
}

// The GUI export of the small annotated tree from a 600 x 600 workspace showing species.
std::string small_export(TreeNode *root, int is_color) {
  DrawParamsPtr ws(tr_workspace_params(600, 600));
  ws->show_species = 1;
  DrawParamsPtr e(tr_export_params(ws.get()));
  // Has to follow tr_export_params, which sets is_color to 1 whatever the workspace holds.
  e->is_color = is_color;
  return tr_eps_string(root, e.get());
}

// QN_WRITE_GOLDEN=1 rewrites the golden files from the current output, for review in the diff.
void check_golden(const std::string &text, const std::string &path) {
  // The temporary stream is closed at the end of this statement, so the read on the next line sees
  // the complete file. Binary mode keeps the bytes as they are.
  if (std::getenv("QN_WRITE_GOLDEN")) std::ofstream(path, std::ios::binary) << text;
  EXPECT_EQ(text, qn_read_file(path));
}

TEST(Eps, GoldenSmallTree) {
  TreePtr sp(small_species_tree());
  AnnotatedTree t(small_gene_tree(sp.get()));
  std::string eps = small_export(t.root, 1);
  check_golden(eps, QN_TEST_DATA "/view/small_annotated.eps");
  char *buf = nullptr;
  size_t len = 0;
  // The buffer and length are only dependable once the stream is flushed or closed, so they are
  // read after fclose. The buffer then belongs to the caller and is released with free.
  std::FILE *mem = open_memstream(&buf, &len);
  DrawParamsPtr ws(tr_workspace_params(600, 600));
  ws->show_species = 1;
  DrawParamsPtr e(tr_export_params(ws.get()));
  EXPECT_EQ(tr_write_eps(mem, t.root, e.get()), 0);
  std::fclose(mem);
  EXPECT_EQ(std::string(buf, len), eps);  // the stream gets the same text
  std::free(buf);
  std::vector<std::string> l = lines_of(eps);
  // Fatal, because the checks below index into the lines and would read past the end of a short
  // output.
  ASSERT_GT(l.size(), 12u);
  EXPECT_EQ(l[0], "%!PS-Adobe-3.0 EPSF-3.0");
  // The root's species label ends left of the margin and starts past the page's left edge.
  EXPECT_EQ(l[1], "%%BoundingBox: -11 1 600 600");
  EXPECT_EQ(l[2], "");
  EXPECT_EQ(l[10], "0.3  setlinewidth");
  GsResult gs = run_gs(eps);
  EXPECT_EQ(gs.status, 0) << gs.output;
  EXPECT_EQ(gs.output.find("Error"), std::string::npos) << gs.output;
}

TEST(Eps, GreyLevels) {
  TreePtr sp(small_species_tree());
  AnnotatedTree t(small_gene_tree(sp.get()));
  std::string eps = small_export(t.root, 0);
  check_golden(eps, QN_TEST_DATA "/view/small_annotated_grey.eps");
  std::vector<std::string> greys;
  int squares = 0;
  for (const std::string &l : lines_of(eps)) {
    // Colour commands end in " C", and a grey export may not contain a single one.
    EXPECT_FALSE(has_suffix(l, " C")) << l;
    if (has_suffix(l, "setgray")) greys.push_back(l);
    if (has_suffix(l, " B")) ++squares;
  }
  // Names, labels, branches, then the duplication squares; no ordinary squares at all.
  EXPECT_EQ(greys, (std::vector<std::string>{"0 setgray", "0.2 setgray", "0 setgray", "0 setgray"}));
  EXPECT_EQ(squares, 2);  // the two duplications
  GsResult gs = run_gs(eps);
  EXPECT_EQ(gs.status, 0) << gs.output;
  EXPECT_EQ(gs.output.find("Error"), std::string::npos) << gs.output;
}

TEST(Eps, SecondFillWithoutDuplications) {
  TreePtr sp(small_species_tree());
  AnnotatedTree t(nd(nullptr, NO_LENGTH, {nd("a_HUMAN", 1), nd("b_CHICK", 1)}));
  annotate(t["a_HUMAN"], 'N', find(sp.get(), "HUMAN"));
  annotate(t["b_CHICK"], 'N', find(sp.get(), "CHICK"));
  annotate(t.root, 'S', sp.get());
  std::string eps = small_export(t.root, 1);
  // The second fill is written even when no duplication square precedes it. 16711680 is 0xFF0000,
  // the default dup_color.
  EXPECT_TRUE(has_suffix(eps, " B\nfill\nstroke 16711680 C\nfill\nstroke showpage\n")) << eps;
  EXPECT_EQ(tr_eps_string(nullptr, DrawParamsPtr(tr_workspace_params(600, 600)).get()), "");
}

// A backslash goes before parentheses and backslashes only. A percent sign stays as it is, because
// inside a PostScript string it does not start a comment.
TEST(Eps, EscapesPostScriptStrings) {
  const struct {
    const char *in, *out;
  } cases[] = {
      {"plain_NAME-1.2", "plain_NAME-1.2"},
      {"a(b", "a\\(b"},
      {"c)d", "c\\)d"},
      {"e\\f", "e\\\\f"},
      {"x) show quit (", "x\\) show quit \\("},
      {"%not a comment", "%not a comment"},
      {"", ""},
  };
  for (const auto &c : cases) EXPECT_EQ(tr_ps_escape(c.in), c.out) << c.in;
}

TEST(Eps, HostileNamesRenderAsText) {
  // The species name holds a lone parenthesis as well, so the label text must be escaped just like
  // the node names.
  TreePtr sp(numbered(nd("S(1", NO_LENGTH, {nd("A"), nd("B")})));
  AnnotatedTree t(nd("(in)ner\\", NO_LENGTH,
                     {nd("g", 1, {nd("x) show quit (", 1), nd("a(b", 1)}), nd("c)d", 1), nd("e\\f", 1), nd("zz_last", 1)}));
  annotate(t["g"], 'D', sp.get());
  t["g"]->bootstrap = 50;
  DrawParamsPtr ws(tr_workspace_params(600, 600));
  ws->show_species = 1;
  DrawParamsPtr e(tr_export_params(ws.get()));
  std::string eps = tr_eps_string(t.root, e.get());
  // LS lines carry the leaf names and RS lines the labels, so these two checks cover both ways
  // text enters the file.
  EXPECT_NE(eps.find("(x\\) show quit \\() LS\n"), std::string::npos);
  EXPECT_NE(eps.find("(S\\(1 50) RS\n"), std::string::npos);
  GsResult gs = run_gs(eps);
  EXPECT_EQ(gs.status, 0) << gs.output;
  EXPECT_EQ(gs.output.find("Error"), std::string::npos) << gs.output;
  // The text device shows what was drawn: the hostile name as text, and the names written after
  // it, so nothing ended the drawing early.
  GsResult text = run_gs(eps, "txtwrite");
  EXPECT_EQ(text.status, 0) << text.output;
  for (const char *want : {"x) show quit (", "a(b", "c)d", "e\\f", "zz_last", "(in)ner\\", "S(1 50"})
    EXPECT_NE(text.output.find(want), std::string::npos) << want << "\n" << text.output;
}

// The declared box holds everything Ghostscript draws, whatever the font size and labels; a
// drawing that fits its page keeps the page as its box.
TEST(Eps, BoundingBoxHoldsEverythingDrawn) {
  TreePtr sp(tr_default_spec_tree());
  std::FILE *f = std::fopen(QN_SOURCE_DIR "/examples/globins.nhx", "r");
  ASSERT_TRUE(f);
  AnnotatedTreePtr t(tr_parse_file(f));
  std::fclose(f);
  ASSERT_TRUE(t);
  // The species labels come from the annotations made here, so this has to run before the cases
  // that show species.
  tr_sdi(t.get(), sp.get(), nullptr);
  tr_lost_infer(t.get(), sp.get());
  struct Case {
    int width, font_size, show_species;
    const char *box;  // the declared box when it is known to be the page's, else ""
  };
  const Case cases[] = {
      {600, 10, 0, "1 1 600 600"}, {600, 14, 0, ""}, {600, 20, 0, ""}, {600, 10, 1, ""}, {600, 14, 1, ""},
      {600, 20, 1, ""},            {10, 10, 0, ""},  // zoomed out below the names: the tree lies left of the page
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("width " + std::to_string(c.width) + ", font " + std::to_string(c.font_size) + ", species " +
                 std::to_string(c.show_species));
    DrawParamsPtr ws(tr_workspace_params(c.width, 600));
    ws->font_size = c.font_size;
    ws->show_species = c.show_species;
    DrawParamsPtr e(tr_export_params(ws.get()));
    std::string eps = tr_eps_string(t.get(), e.get());
    double b[4];
    // In a scanf format "%%" matches one percent sign, so four of them match the two that open the
    // line. The assertion makes sure all four numbers were read before they are used.
    ASSERT_EQ(std::sscanf(lines_of(eps)[1].c_str(), "%%%%BoundingBox: %lf %lf %lf %lf", &b[0], &b[1], &b[2], &b[3]), 4);
    if (*c.box) {
      EXPECT_EQ(lines_of(eps)[1], std::string("%%BoundingBox: ") + c.box);
    }
    std::vector<double> ink = gs_ink_box(eps);
    // An empty result means nothing was painted, and the comparisons below need all four values.
    ASSERT_EQ(ink.size(), 4u) << "Ghostscript found no marks";
    EXPECT_GE(ink[0], b[0]);
    EXPECT_GE(ink[1], b[1]);
    EXPECT_LE(ink[2], b[2]);
    EXPECT_LE(ink[3], b[3]);
    // And no wider than needed: within a point and the allowance of what is drawn.
    EXPECT_LT(std::min(1.0, ink[0]) - b[0], 2.0);
    EXPECT_LT(b[2] - std::max(double(c.width), ink[2]), 2.0);
  }
}

}  // namespace
