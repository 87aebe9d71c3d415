// app/fn_global.cpp: the application object, its windows and the commands behind every button.
#include "app/fn_global.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_File_Chooser.H>
#include <FL/Fl_File_Input.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Return_Button.H>
#include <FL/Fl_Scroll.H>
#include <FL/Fl_Tabs.H>
#include <FL/Fl_Toggle_Button.H>
#include <FL/fl_ask.H>
#include <FL/filename.H>

#include <sys/stat.h>

#include <cstdlib>
#include <vector>

#include "app/actions/back_trans.h"
#include "app/actions/tree_dialogs.h"
#include "app/dialog_widgets.h"
#include "app/status_line.h"
#include "app/workspace.h"
#include "ml/ml_tree.h"
#include "ml/phyml.h"
#include "species/sdi.h"
#include "species/spec_tree.h"
#include "tree/nh_read.h"

const char *const kOpenTreePattern = "New Hampshire (*.{nh,nhx,nwk,newick,tre,tree,txt})";

const char *const kHelpText =
    "Orvanta-" QN_VERSION ", FLTK GUI to Quillon.\n"
    "Orvanta developers\n"
    "\n"
    "(Move mouse over buttons to see instructions.)\n"
    "\n"
    "Fit (z): show the tree with every leaf name readable.\n"
    "Find (^f): highlight the leaves whose names hold the text; Enter: next, Shift+Enter: previous.\n"
    "Mouse wheel: scroll (Shift: sideways); Ctrl+wheel: zoom in y, Shift+Ctrl+wheel: zoom in x.\n"
    "Click a node: its details in the status line at the bottom.";

// ---- file choosers ----

// The chooser's field starts with its folder's path selected, so the first key typed replaces it
// and the field holds a bare name. The chooser's own handling of the field reads a bare name
// against the program's working folder, not the folder shown, and writes the full name back with
// the cursor at its start: the next key lands in front of it, the name then seems to hold
// folders, and "ml.nhx" typed key by key became "DIR/x/DIR/h/.../DIR/m". Only a listed file
// that the typed start completes to put the cursor back. So a bare name (or one that starts with
// "~" or "$VAR") is made full here, against the folder shown and with the cursor where the typing
// left it, before that handling sees it.
static std::string full_chooser_name(const char *typed, const char *folder) {
  std::string name = typed ? typed : "";
  if (name.empty() || name[0] == '/') return name;
  if (name[0] == '~' || name[0] == '$') {
    std::vector<char> expanded(name.size() + FL_PATH_MAX);
    fl_filename_expand(expanded.data(), static_cast<int>(expanded.size()), name.c_str());
    name = expanded.data();
    if (!name.empty() && name[0] == '/') return name;
  }
  // The list of file systems (after a "/" typed over the folder) names them from the root.
  std::string dir = folder && *folder ? folder : "/";
  if (dir.back() != '/') dir += '/';
  return dir + name;
}

static Fl_File_Input *find_name_field(Fl_Group *g) {
  for (int k = 0; k < g->children(); ++k) {
    Fl_Widget *w = g->child(k);
    if (auto *in = dynamic_cast<Fl_File_Input *>(w)) return in;
    if (Fl_Group *sub = w->as_group())
      if (Fl_File_Input *in = find_name_field(sub)) return in;
  }
  return nullptr;
}

Fl_Input *chooser_name_field(Fl_File_Chooser *fc) {
  Fl_Window *win = fc && fc->newButton ? fc->newButton->window() : nullptr;
  return win ? find_name_field(win) : nullptr;
}

// The chooser's own callback of its name field; the same for every chooser.
static Fl_Callback *g_chooser_name_cb = nullptr;

static void cb_chooser_name(Fl_Widget *w, void *data) {
  auto *in = static_cast<Fl_Input *>(w);
  auto *fc = static_cast<Fl_File_Chooser *>(data);
  const std::string full = full_chooser_name(in->value(), fc->directory());
  // The cursor and the selection keep their distance from the end of the text.
  const int after_pos = in->size() - in->position(), after_mark = in->size() - in->mark();
  if (full != in->value()) {
    in->value(full.c_str(), static_cast<int>(full.size()));
    in->position(in->size() - after_pos, in->size() - after_mark);
  }
  const bool enter = Fl::event_key() == FL_Enter || Fl::event_key() == FL_KP_Enter;
  g_chooser_name_cb(w, nullptr);
  if (enter) return;  // the chooser has taken the name, or opened the folder named
  if (in->size() == 0) {
    // A "/" typed over the folder's path shows the list of file systems and empties the field:
    // the slash stays, the start of the full name being typed.
    if (full == "/") in->value("/");
    return;
  }
  // A name with "~" or "$" anywhere is expanded again at every key and comes back wholly selected,
  // so the next key would replace it: the cursor goes back after the text typed.
  if (in->position() == 0 && in->mark() == in->size() && after_pos < static_cast<int>(full.size())) {
    const int at = in->size() > after_pos ? in->size() - after_pos : 0;
    in->position(at, at);
  }
}

// The chooser's name field goes through cb_chooser_name first. A toolkit whose chooser is built
// otherwise (no such field, or a callback that needs its own data) keeps its own handling.
static void mend_name_field(Fl_File_Chooser *fc) {
  Fl_Input *in = chooser_name_field(fc);
  if (!in || in->user_data() || !in->callback()) return;
  if (g_chooser_name_cb && in->callback() != g_chooser_name_cb) return;
  g_chooser_name_cb = in->callback();
  in->callback(cb_chooser_name, fc);
}

static Fl_File_Chooser *new_chooser(const char *title, const char *pattern, int type, int text_size) {
  Fl_File_Chooser *fc = new Fl_File_Chooser(".", pattern, type, title);
  if (text_size > 0) fc->textsize(text_size);
  mend_name_field(fc);
  return fc;
}

FNglobal::FNglobal()
    : merge_dlg{this, nullptr, nullptr}, compare_dlg{this, nullptr}, trans_dlg{this, nullptr, nullptr, nullptr} {
  const char *aln = "FASTA (*.{mfa,fa*})\tCLUSTALW (*.aln)";
  // Tree files come with many endings; NH text written by other programs is often .nwk or .tre.
  fc_open_tree = new_chooser("Open Tree", kOpenTreePattern, Fl_File_Chooser::SINGLE, 12);
  fc_write_eps = new_chooser("Write EPS", "EPS (*.{eps,EPS})", Fl_File_Chooser::CREATE, 12);
  fc_save_tree = new_chooser("Save Tree", "New Hampshire (*.nhx)", Fl_File_Chooser::CREATE, 12);
  fc_open_aln = new_chooser("Open Alignment", aln, Fl_File_Chooser::SINGLE, 12);
  fc_open_aln_ml = new_chooser("Open Alignment", aln, Fl_File_Chooser::SINGLE, 0);
  fc_open_aa = new_chooser("Open Amino Acids Alignment", aln, Fl_File_Chooser::SINGLE, 0);
  fc_open_nt = new_chooser("Open Nucleotide Seqences", "FASTA (*.{fna,fa*})", Fl_File_Chooser::SINGLE, 0);
  fc_write_nt = new_chooser("Write Nucleotide Alignment", aln, Fl_File_Chooser::CREATE, 0);
  species_tree = tr_default_spec_tree();
  build_dlg.owner = this;
  build_dlg.task.spec = species_tree;  // borrowed
  ml_init_constants();  // seeds the random generator with the time
  ml_dlg.owner = this;
  ml_dlg.params = phyml_params_new();
}

FNglobal::~FNglobal() {
  delete trans_window;
  delete compare_window;
  delete build_window;
  delete ml_window;
  delete merge_window;
  delete main_window;  // its workspaces release their trees
  for (Fl_File_Chooser *fc : {fc_open_tree, fc_write_eps, fc_save_tree, fc_open_aln, fc_open_aln_ml, fc_open_aa,
                              fc_open_nt, fc_write_nt})
    delete fc;
  tr_delete_tree(species_tree);
  phyml_params_free(ml_dlg.params);
}

// ---- callbacks: each hands over to its FNglobal at once ----

static FNglobal *app_of(void *self) { return static_cast<FNglobal *>(self); }
static void cb_open(Fl_Widget *, void *self) { app_of(self)->cmd_open(); }
static void cb_save(Fl_Widget *, void *self) { app_of(self)->cmd_save(); }
static void cb_export(Fl_Widget *, void *self) { app_of(self)->cmd_export(); }
static void cb_root(Fl_Widget *, void *self) { app_of(self)->cmd_root(); }
static void cb_order(Fl_Widget *, void *self) { app_of(self)->cmd_order(); }
static void cb_show_compare(Fl_Widget *, void *self) { app_of(self)->compare_window->show(); }
static void cb_show_merge(Fl_Widget *, void *self) { app_of(self)->merge_window->show(); }
static void cb_show_trans(Fl_Widget *, void *self) { app_of(self)->trans_window->show(); }
static void cb_show_build(Fl_Widget *, void *self) { app_of(self)->show_build(); }
static void cb_show_ml(Fl_Widget *, void *self) { app_of(self)->show_ml(); }
static void cb_help(Fl_Widget *, void *self) { app_of(self)->cmd_help(); }
static void cb_quit(Fl_Widget *, void *) { std::exit(0); }
static void cb_prev(Fl_Widget *, void *self) { app_of(self)->show_page(app_of(self)->step_workspace(-1)); }
static void cb_next(Fl_Widget *, void *self) { app_of(self)->show_page(app_of(self)->step_workspace(+1)); }
static void cb_real(Fl_Widget *, void *self) { app_of(self)->toggle_real(); }
static void cb_spec(Fl_Widget *, void *self) { app_of(self)->toggle_species(); }
static void cb_zoom_in_x(Fl_Widget *, void *self) { app_of(self)->zoom(100, 0); }
static void cb_zoom_out_x(Fl_Widget *, void *self) { app_of(self)->zoom(-100, 0); }
static void cb_zoom_in_y(Fl_Widget *, void *self) { app_of(self)->zoom(0, 100); }
static void cb_zoom_out_y(Fl_Widget *, void *self) { app_of(self)->zoom(0, -100); }
static void cb_font_smaller(Fl_Widget *, void *self) { app_of(self)->font_step(-1); }
static void cb_font_larger(Fl_Widget *, void *self) { app_of(self)->font_step(+1); }
static void cb_tabs(Fl_Widget *, void *self) { app_of(self)->update_buttons(); }
static void cb_fit(Fl_Widget *, void *self) { app_of(self)->cmd_fit(); }
static void cb_find(Fl_Widget *, void *self) { app_of(self)->find_changed(); }
static void cb_hide_window(Fl_Widget *w, void *) { w->window()->hide(); }
static void cb_merge(Fl_Widget *, void *self) { app_of(self)->merge_trees(); }
static void cb_compare(Fl_Widget *, void *self) { app_of(self)->compare_trees(); }
static void cb_trans(Fl_Widget *, void *self) { app_of(self)->back_translate(); }
static void cb_browse_aa(Fl_Widget *, void *self) {
  app_of(self)->browse(app_of(self)->fc_open_aa, app_of(self)->trans_dlg.aa);
}
static void cb_browse_nt(Fl_Widget *, void *self) {
  app_of(self)->browse(app_of(self)->fc_open_nt, app_of(self)->trans_dlg.nt);
}
static void cb_browse_out(Fl_Widget *, void *self) {
  app_of(self)->browse(app_of(self)->fc_write_nt, app_of(self)->trans_dlg.out);
}

// ---- windows ----

// The main window's own keys act only while it has the keyboard. A key that a dialog or a file
// chooser did not use is offered as a shortcut to the widget under the pointer and to the first
// window too, so without this typing into a dialog could change the tree behind it.
static bool main_window_has_keyboard(const Fl_Widget *w) {
  const Fl_Widget *focus = Fl::focus();
  return !focus || !w->window() || focus->inside(w->window());
}

// While the Find field has the keyboard, keys are text: the plain keys of the main window's
// commands (r, s, x, ...) do not act, those with Ctrl or Alt still do.
static bool text_field_has_keyboard() {
  return dynamic_cast<Fl_Input *>(Fl::focus()) && !Fl::event_state(FL_CTRL | FL_ALT | FL_META);
}

// The Find field: Enter steps to the next match (Shift+Enter to the previous one) instead of
// leaving the field.
class FindInput : public Fl_Input {
 public:
  FindInput(int x, int y, int w, int h, const char *label, FNglobal *app) : Fl_Input(x, y, w, h, label), app_(app) {}
  int handle(int event) override {
    if (event == FL_KEYBOARD && (Fl::event_key() == FL_Enter || Fl::event_key() == FL_KP_Enter)) {
      app_->find_step(Fl::event_state(FL_SHIFT) ? -1 : 1);
      return 1;
    }
    return Fl_Input::handle(event);
  }

 private:
  FNglobal *app_;  // borrowed
};

template <class Base>
class MainWindowButton : public Base {
 public:
  using Base::Base;
  int handle(int event) override {
    if (event == FL_SHORTCUT && (!main_window_has_keyboard(this) || text_field_has_keyboard())) return 0;
    return Base::handle(event);
  }
};

// Escape would close the window through its callback, ending the program and every workspace
// with it: only Quit and the window's close box end the program.
static void cb_main_window(Fl_Widget *w, void *) {
  if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape) return;
  w->hide();
}

struct ButtonSpec {
  const char *label;
  int x, y, w, h;
  const char *tooltip;
  int shortcut;
  Fl_Callback *cb;
  Fl_Button *FNglobal::*field;  // where the button is kept, or null
  bool active;
};

static const ButtonSpec kCommandButtons[] = {
    {"&Open", 3, 634, 35, 20, "load a tree (^o)", FL_CTRL + 'o', cb_open, nullptr, true},
    {"&Save", 41, 634, 35, 20, "save current tree (^s)", FL_CTRL + 's', cb_save, &FNglobal::save_button, false},
    {"&Expt", 79, 634, 35, 20, "export current tree (^e)", FL_CTRL + 'e', cb_export, &FNglobal::expt_button, false},
    {"&Build", 122, 634, 35, 20, "build tree (^b)", FL_CTRL + 'b', cb_show_build, &FNglobal::build_button, true},
    {"&Root", 160, 634, 35, 20, "root current tree (^r)", FL_CTRL + 'r', cb_root, &FNglobal::root_button, false},
    {"Or&der", 198, 634, 35, 20, "order leaves (^d)", FL_CTRL + 'd', cb_order, &FNglobal::order_button, false},
    {"&Comp", 236, 634, 35, 20, "compare trees (^c)", FL_CTRL + 'c', cb_show_compare, &FNglobal::comp_button, false},
    {"&Merge", 274, 634, 35, 20, "merge trees (^m)", FL_CTRL + 'm', cb_show_merge, &FNglobal::merge_button, false},
    {"&Trans", 317, 634, 35, 20, "back translate aa multialignment (^t)", FL_CTRL + 't', cb_show_trans, nullptr,
     true},
    {"&Phyml", 355, 634, 35, 20, "build PHYML tree (^p)", FL_CTRL + 'p', cb_show_ml, &FNglobal::phyml_button, true},
    {"&Help", 528, 634, 35, 20, "help (^h)", FL_CTRL + 'h', cb_help, nullptr, true},
    {"&Quit", 566, 634, 35, 20, "exit (^q)", FL_CTRL + 'q', cb_quit, nullptr, true},
};

static const ButtonSpec kViewButtons[] = {
    {"X+", 454, 3, 22, 20, "zoom in x (X)", 'X', cb_zoom_in_x, nullptr, true},
    {"X-", 479, 3, 22, 20, "zoom out x (x)", 'x', cb_zoom_out_x, nullptr, true},
    {"Y+", 504, 3, 22, 20, "zoom in y (Y)", 'Y', cb_zoom_in_y, nullptr, true},
    {"Y-", 529, 3, 22, 20, "zoom out y (y)", 'y', cb_zoom_out_y, nullptr, true},
};

static Fl_Button *add_button(FNglobal *g, const ButtonSpec &s) {
  Fl_Button *b = new MainWindowButton<Fl_Button>(s.x, s.y, s.w, s.h, s.label);
  b->box(FL_PLASTIC_UP_BOX);
  b->labelsize(11);
  b->tooltip(s.tooltip);
  b->shortcut(s.shortcut);
  if (s.cb) b->callback(s.cb, g);
  if (!s.active) b->deactivate();
  if (s.field) g->*s.field = b;
  return b;
}

static Fl_Button *add_toggle(FNglobal *g, const char *label, int x, const char *tooltip, int key, Fl_Callback *cb,
                             int on) {
  Fl_Toggle_Button *b = new MainWindowButton<Fl_Toggle_Button>(x, 3, 45, 20, label);
  b->box(FL_PLASTIC_UP_BOX);
  b->labelsize(11);
  b->tooltip(tooltip);
  b->shortcut(key);
  b->when(FL_WHEN_CHANGED);  // the setting follows the moment the toggle is pressed
  b->callback(cb, g);
  b->value(on);
  return b;
}

void FNglobal::make_main_window() {
  // One row below the command buttons holds the viewer's Fit, Find and status line.
  Fl_Double_Window *w = new Fl_Double_Window(604, 680, "Orvanta");
  w->labelsize(11);
  w->callback(cb_main_window);
  tabs = new Fl_Tabs(0, 0, 604, 632);
  tabs->box(FL_PLASTIC_THIN_UP_BOX);
  tabs->callback(cb_tabs, this);
  for (int i = 0; i < 3; ++i) {
    Fl_Group *page = new Fl_Group(0, 25, 604, 607, kWorkspaceNames[i]);
    page->labelsize(11);
    Fl_Scroll *scroll = new Fl_Scroll(0, 28, 604, 604);
    scroll->box(FL_THIN_DOWN_FRAME);
    workspace[i] = new Workspace(2, 30, 600, 600, this);
    scroll->end();
    page->end();
    if (i > 0) page->hide();
  }
  tabs->end();

  for (const ButtonSpec &s : kCommandButtons) add_button(this, s);
  // The arrows sit right of the page tabs. A wide system font can make the tabs reach past 150,
  // and a tab drawn over a button hides it: then they move right just enough (there is room up
  // to the Real toggle).
  int tabs_end = 0;
  for (int x = 0; x < 300; ++x)
    if (tabs->which(x, tabs->y() + 12)) tabs_end = x;
  int arrow_x = tabs_end + 3 > 150 ? tabs_end + 3 : 150;
  Fl_Button *prev = add_button(this, {"@<", arrow_x, 3, 20, 20, "previous workspace (,)", ',', cb_prev, nullptr, true});
  Fl_Button *next =
      add_button(this, {"@>", arrow_x + 23, 3, 20, 20, "next workspace (.)", '.', cb_next, nullptr, true});
  prev->labelsize(FL_NORMAL_SIZE);
  next->labelsize(FL_NORMAL_SIZE);
  real_button = add_toggle(this, "Real", 353, "real/equal length (r)", 'r', cb_real, 1);
  spec_button = add_toggle(this, "Spec", 401, "show/hide taxa (s)", 's', cb_spec, 0);
  for (const ButtonSpec &s : kViewButtons) add_button(this, s);
  Fl_Button *smaller = add_button(this, {"F", 554, 3, 22, 20, "smaller font (f)", 'f', cb_font_smaller, nullptr, true});
  smaller->labelsize(9);
  Fl_Button *larger = add_button(this, {"F", 579, 3, 22, 20, "larger font (F)", 'F', cb_font_larger, nullptr, true});
  larger->labelfont(FL_BOLD);
  larger->labelsize(FL_NORMAL_SIZE);

  fit_button = add_button(this, {"Fit", 3, 657, 35, 20, "fit tree to window (z)", 'z', cb_fit, nullptr, true});
  find_input = new FindInput(70, 657, 120, 20, "Find", this);
  find_input->labelsize(11);
  find_input->textsize(11);
  find_input->tooltip("find leaves by name (^f); Enter: next, Shift+Enter: previous");
  find_input->shortcut(FL_CTRL + 'f');
  find_input->when(FL_WHEN_CHANGED);
  find_input->callback(cb_find, this);
  find_count = new Fl_Box(193, 657, 56, 20);
  find_count->labelsize(11);
  find_count->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_CLIP);
  status_line = new StatusLine(252, 657, 349, 20);

  // Growing the window grows the pages; the buttons keep their size and stay with their edge:
  // the invisible box lies in the gap between the left and the right groups of both rows.
  Fl_Group *grow = new Fl_Group(352, 100, 1, 500);
  grow->end();
  w->resizable(grow);
  w->end();
  main_window = w;
}

static Fl_Choice *add_workspace_choice(const char *label, int x, int y) {
  Fl_Choice *c = new Fl_Choice(x, y, 130, 20, label);
  c->box(FL_PLASTIC_UP_BOX);
  c->down_box(FL_BORDER_BOX);
  for (const char *item : kWorkspaceChoices) c->add(item);
  c->value(0);
  return c;
}

static Fl_Button *add_dialog_button(Fl_Button *b, Fl_Callback *cb, void *data) {
  b->box(FL_PLASTIC_UP_BOX);
  b->callback(cb, data);
  return b;
}

void FNglobal::make_merge_window() {
  Fl_Double_Window *w = new Fl_Double_Window(245, 130, "Tree Merge");
  w->box(FL_PLASTIC_THIN_UP_BOX);
  merge_dlg.tree1 = add_workspace_choice("Tree &1:", 75, 25);
  merge_dlg.tree2 = add_workspace_choice("Tree &2:", 75, 50);
  add_dialog_button(new Fl_Return_Button(35, 90, 70, 25, "&Merge"), cb_merge, this);
  add_dialog_button(new Fl_Button(140, 90, 70, 25, "&Close"), cb_hide_window, nullptr);
  w->end();
  merge_window = w;
}

void FNglobal::make_compare_window() {
  Fl_Double_Window *w = new Fl_Double_Window(245, 110, "Compare Trees");
  w->box(FL_PLASTIC_THIN_UP_BOX);
  compare_dlg.tree = add_workspace_choice("Tree:", 70, 25);
  add_dialog_button(new Fl_Return_Button(30, 65, 85, 25, "Com&pare"), cb_compare, this);
  add_dialog_button(new Fl_Button(130, 65, 85, 25, "&Close"), cb_hide_window, nullptr);
  w->end();
  compare_window = w;
}

void FNglobal::make_trans_window() {
  Fl_Double_Window *w = new Fl_Double_Window(350, 160, "Back Translate");
  trans_dlg.aa = new Fl_Input(110, 30, 145, 20, "AA alignment:");
  trans_dlg.nt = new Fl_Input(110, 55, 145, 20, "NT sequences:");
  trans_dlg.out = new Fl_Input(110, 80, 145, 20, "NT aln output:");
  add_dialog_button(new Fl_Button(265, 29, 60, 22, "Browse"), cb_browse_aa, this);
  add_dialog_button(new Fl_Button(265, 54, 60, 22, "Browse"), cb_browse_nt, this);
  add_dialog_button(new Fl_Button(265, 79, 60, 22, "Browse"), cb_browse_out, this);
  add_dialog_button(new Fl_Return_Button(80, 120, 60, 25, "&Trans"), cb_trans, this);
  add_dialog_button(new Fl_Button(210, 120, 60, 25, "&Close"), cb_hide_window, nullptr);
  w->end();
  trans_window = w;
}

void FNglobal::load_command_line(int argc, char **argv) {
  for (int i = 0; i < 3 && i + 1 < argc; ++i) {
    std::FILE *fp = tr_get_fp(argv[i + 1]);  // ends the program when the file cannot be opened
    workspace[i]->load_tree(fp);
    if (fp != stdin) std::fclose(fp);
  }
}

// ---- workspaces and buttons ----

Workspace *FNglobal::current_workspace() const {
  int i = current_index();
  return i < 0 ? nullptr : workspace[i];
}

int FNglobal::current_index() const {
  for (int i = 0; i < 3; ++i)
    if (workspace[i] && workspace[i]->visible_r()) return i;
  return -1;
}

int FNglobal::step_workspace(int delta) const {
  int i = current_index();
  if (i < 0) i = 0;
  return (i + delta + 3) % 3;
}

void FNglobal::update_buttons() {
  Workspace *ws = current_workspace();
  Fl_Widget *page = tabs->value();
  if (page == last_tab) return;
  last_tab = page;
  int n_trees = 0;
  for (Workspace *w : workspace)
    if (w && w->tree) ++n_trees;
  bool has_tree = ws && ws->tree;
  for (Fl_Button *b : {save_button, expt_button, root_button, order_button, comp_button}) set_active(b, has_tree);
  set_active(merge_button, n_trees >= 2);
  if (ws) {
    spec_button->value(ws->params->show_species ? 1 : 0);
    real_button->value(ws->params->is_real ? 1 : 0);
  }
  update_status();
  // Every workspace draw ends here. While some window is shown but not yet exposed the toolkit
  // keeps its damage flag raised, so a flush from inside that draw would draw the same window
  // again, and that draw would flush again, until the stack runs out: flush at the outer level only.
  static bool flushing = false;
  if (flushing) return;
  flushing = true;
  Fl::flush();
  flushing = false;
}

void FNglobal::show_page(int i) {
  if (i < 0 || i > 2 || !workspace[i]) return;
  tabs->value(workspace[i]->parent()->parent());
  update_buttons();
  Fl::flush();
}

void FNglobal::update_status() {
  if (!status_line) return;
  Workspace *ws = current_workspace();
  // Each page keeps its own search; the field shows the one of the page shown.
  const std::string text = ws ? ws->find_text() : "";
  if (find_input && text != find_input->value()) find_input->value(text.c_str());
  const std::string count = ws ? ws->find_count() : "";
  if (find_count && count != (find_count->label() ? find_count->label() : "")) find_count->copy_label(count.c_str());
  if (ws && ws->selected())
    status_line->show_text(tr_node_details(ws->selected()));
  else
    status_line->show_legend(ws && ws->tree ? tr_legend(ws->drawn_uses()) : std::vector<LegendItem>());
}

void FNglobal::redraw_current() {
  Workspace *ws = current_workspace();
  if (!ws) return;
  ws->redraw();
  ws->parent()->redraw();
}

void FNglobal::alert(const std::string &msg) {
  if (alert_hook)
    alert_hook(msg);
  else
    fl_alert("%s", msg.c_str());
}

void FNglobal::message(const std::string &msg) {
  if (message_hook)
    message_hook(msg);
  else
    fl_message("%s", msg.c_str());
}

bool FNglobal::ask(const std::string &question) {
  if (question_hook) return question_hook(question);
  return fl_choice("%s", fl_no, fl_yes, nullptr, question.c_str()) == 1;
}

static bool is_directory(const char *path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Shows the chooser until it is closed; returns its first selection, or "" when there is none.
// A chooser closed by its window's close box still reports the folder it shows as a selection:
// that is no choice (read as a tree file it would end the program in the reader).
static std::string choose_file(Fl_File_Chooser *fc) {
  fc->show();
  while (fc->shown()) Fl::wait();
  const char *name = fc->count() > 0 ? fc->value(1) : nullptr;
  return name && !is_directory(name) ? name : "";
}

// ---- commands ----

void FNglobal::cmd_open() {
  std::string path = choose_file(fc_open_tree);
  if (!path.empty()) open_tree_file(path.c_str());
}

void FNglobal::open_tree_file(const char *path) {
  Workspace *ws = current_workspace();
  if (!ws) return;
  // A folder opens as a stream but fails on the first read, which ends the program.
  std::FILE *fp = is_directory(path) ? nullptr : std::fopen(path, "r");
  if (!fp) return;
  // The tree shown may exist nowhere else (a merge, a re-rooting): it goes only once the file
  // gave a tree to replace it.
  std::string why;
  bool read = ws->read_tree(fp, &why);
  std::fclose(fp);
  if (!read) {
    alert(std::string("Cannot read a tree from ") + path + ": " + why);
    return;
  }
  redraw_current();
}

void FNglobal::cmd_save() {
  std::string path = choose_file(fc_save_tree);
  if (!path.empty()) save_tree_file(path.c_str());
}

void FNglobal::save_tree_file(const char *path) {
  Workspace *ws = current_workspace();
  std::string msg;
  if (ws && ws->save_nhx(path, &msg) != 0 && !msg.empty()) alert(msg);
}

void FNglobal::cmd_export() {
  std::string path = choose_file(fc_write_eps);
  if (!path.empty()) export_tree_file(path.c_str());
}

void FNglobal::export_tree_file(const char *path) {
  Workspace *ws = current_workspace();
  std::string msg;
  if (ws && ws->export_eps(path, &msg) != 0 && !msg.empty()) alert(msg);
}

void FNglobal::cmd_root() {
  if (Workspace *ws = current_workspace()) ws->root_tree();
  redraw_current();
}

void FNglobal::cmd_order() {
  if (Workspace *ws = current_workspace()) ws->order_leaves();
  redraw_current();
}

void FNglobal::zoom(int dw, int dh) {
  Workspace *ws = current_workspace();
  if (!ws) return;
  ws->set_size(ws->w() + dw, ws->h() + dh);
  redraw_current();
}

void FNglobal::font_step(int delta) {
  Workspace *ws = current_workspace();
  if (!ws) return;
  int size = ws->params->font_size + delta;
  ws->params->font_size = size < 5 ? 5 : size;
  redraw_current();
}

void FNglobal::toggle_species() {
  Workspace *ws = current_workspace();
  if (!ws) return;
  ws->params->show_species = !ws->params->show_species;
  redraw_current();
}

void FNglobal::toggle_real() {
  Workspace *ws = current_workspace();
  if (!ws) return;
  ws->params->is_real = !ws->params->is_real;
  redraw_current();
}

void FNglobal::cmd_fit() {
  Workspace *ws = current_workspace();
  if (!ws) return;
  ws->fit();
  redraw_current();
}

void FNglobal::find_changed() {
  Workspace *ws = current_workspace();
  if (!ws || !find_input) return;
  ws->find(find_input->value());
  update_status();
}

void FNglobal::find_step(int delta) {
  Workspace *ws = current_workspace();
  if (!ws) return;
  // Enter on a text not searched yet (the field was filled by hand) searches it first.
  if (find_input && ws->find_text() != find_input->value())
    ws->find(find_input->value());
  else
    ws->find_step(delta);
  update_status();
}

void FNglobal::cmd_help() { fl_message("%s", kHelpText); }

// ---- dialog actions ----

void FNglobal::merge_trees() {
  TreeNode *trees[3] = {workspace[0]->tree, workspace[1]->tree, workspace[2]->tree};
  MergeResult r = act_merge(trees, merge_dlg.tree1->value(), merge_dlg.tree2->value(), species_tree);
  if (!r.message.empty()) alert(r.message);
  install_tree(r.tree);
  merge_window->hide();
}

void FNglobal::install_tree(TreeNode *tree) {
  if (!tree) return;
  if (Workspace *ws = current_workspace()) {
    ws->set_tree(tree);  // the workspace owns it now
    redraw_current();
  } else {
    tr_sdi_free(tree);
    tr_delete_tree(tree);
  }
}

void FNglobal::compare_trees() {
  TreeNode *trees[3] = {workspace[0]->tree, workspace[1]->tree, workspace[2]->tree};
  std::string msg = act_compare(trees, compare_dlg.tree->value(), current_index());
  if (!msg.empty()) alert(msg);
  redraw_current();
  compare_window->hide();
}

void FNglobal::back_translate() {
  std::string msg = act_back_translate(trans_dlg.aa->value(), trans_dlg.nt->value(), trans_dlg.out->value());
  if (!msg.empty()) alert(msg);
  trans_window->hide();
}

void FNglobal::browse(Fl_File_Chooser *fc, Fl_Input *field) {
  std::string path = choose_file(fc);
  if (!path.empty()) field->value(path.c_str());
}
