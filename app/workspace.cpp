// app/workspace.cpp: a workspace holds one tree, keeps it annotated against the species tree and
// draws it.
#include "app/workspace.h"

#include <FL/Fl.H>
#include <FL/fl_draw.H>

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
}

void Workspace::clear_tree() {
  if (!tree) return;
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
}

void Workspace::order_leaves() {
  if (!tree) return;
  tr_set_leaf_keys_by_spec(tree);
  tr_order_leaves(tree);
}

void Workspace::set_size(int w, int h) {
  if (w < 10) w = 10;
  if (h < 10) h = 10;
  params->width = w;
  params->height = h;
  resize(x(), y(), w, h);
}

void Workspace::draw() {
  draw_box();
  // A drawing zoomed out below its labels' width would spill over the page around the widget.
  fl_push_clip(x(), y(), w(), h());
  if (tree) view_draw_tree(tree, params, x(), y());
  fl_pop_clip();
  if (owner) {
    owner->last_tab = nullptr;  // forces the refresh: the tree or its settings may have changed
    owner->update_buttons();
  }
}
