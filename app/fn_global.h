// app/fn_global.h: the application object: windows, file choosers, the three workspaces, the
// species tree, and the commands of the main window and its dialogs.
#pragma once
#include <functional>
#include <string>

#include "dist/build.h"
#include "tree/tree.h"

class Fl_Box;
class Fl_Button;
class Fl_Check_Button;
class Fl_Choice;
class Fl_Double_Window;
class Fl_File_Chooser;
class Fl_Float_Input;
class Fl_Input;
class Fl_Int_Input;
class Fl_Progress;
class Fl_Tabs;
class Fl_Widget;
class StatusLine;
class Workspace;
class FNglobal;
struct PhymlParams;

// Widgets of the dialogs; all pointers borrowed (their windows own the widgets).
struct BuildDialog {
  BuildTask task;  // settings kept between builds; its spec is the application's species tree
  FNglobal *owner;
  Fl_Input *alignment = nullptr;
  Fl_Int_Input *bootstrap = nullptr;
  Fl_Int_Input *cutoff = nullptr;
  Fl_Choice *input_type = nullptr;
  Fl_Choice *model = nullptr;
  Fl_Choice *format = nullptr;
  Fl_Choice *cons_tree = nullptr;
  Fl_Progress *progress = nullptr;
  Fl_Check_Button *apply = nullptr;
  Fl_Check_Button *mask_lss = nullptr;
  std::string progress_label;  // the bar keeps a pointer to this text
};
struct MlDialog {
  FNglobal *owner = nullptr;
  PhymlParams *params = nullptr;  // owned; filled before each run
  Fl_Input *alignment = nullptr;
  Fl_Int_Input *bootstrap = nullptr;
  Fl_Int_Input *cutoff = nullptr;
  Fl_Int_Input *n_cat = nullptr;
  Fl_Float_Input *kappa = nullptr;
  Fl_Float_Input *pinv = nullptr;
  Fl_Float_Input *alpha = nullptr;
  Fl_Choice *input_tree = nullptr;
  Fl_Choice *input_type = nullptr;
  Fl_Choice *model = nullptr;
  Fl_Choice *format = nullptr;
  Fl_Check_Button *apply = nullptr;
  Fl_Check_Button *kappa_estimate = nullptr;
  Fl_Check_Button *alpha_estimate = nullptr;
  Fl_Check_Button *pinv_estimate = nullptr;
  Fl_Check_Button *mask_lss = nullptr;
};
struct MergeDialog {
  FNglobal *owner;
  Fl_Choice *tree1;
  Fl_Choice *tree2;
};
struct CompareDialog {
  FNglobal *owner;
  Fl_Choice *tree;
};
struct TransDialog {
  FNglobal *owner;
  Fl_Input *aa;   // amino-acid alignment
  Fl_Input *nt;   // nucleotide sequences
  Fl_Input *out;  // nucleotide alignment written
};

// Filter of the Open chooser.
extern const char *const kOpenTreePattern;
// Help text of the Help command.
extern const char *const kHelpText;
// The field of a file chooser where a name is typed; null when the toolkit's chooser has none.
Fl_Input *chooser_name_field(Fl_File_Chooser *fc);

class FNglobal {
 public:
  FNglobal();   // file choosers, species tree and dialog records; no windows yet
  ~FNglobal();  // the program never destroys it; tests do
  FNglobal(const FNglobal &) = delete;
  FNglobal &operator=(const FNglobal &) = delete;

  // Windows, owned.
  Fl_Double_Window *build_window = nullptr;
  Fl_Double_Window *main_window = nullptr;
  Fl_Double_Window *merge_window = nullptr;
  Fl_Double_Window *compare_window = nullptr;
  Fl_Double_Window *trans_window = nullptr;
  Fl_Double_Window *ml_window = nullptr;
  // File choosers, owned.
  Fl_File_Chooser *fc_open_tree = nullptr;
  Fl_File_Chooser *fc_write_eps = nullptr;
  Fl_File_Chooser *fc_save_tree = nullptr;
  Fl_File_Chooser *fc_open_aln = nullptr;
  Fl_File_Chooser *fc_open_aln_ml = nullptr;
  Fl_File_Chooser *fc_open_aa = nullptr;
  Fl_File_Chooser *fc_open_nt = nullptr;
  Fl_File_Chooser *fc_write_nt = nullptr;
  // Widgets of the main window, borrowed.
  Fl_Button *spec_button = nullptr;
  Fl_Button *real_button = nullptr;
  Fl_Tabs *tabs = nullptr;
  Fl_Widget *last_tab = nullptr;  // page seen by the last update_buttons; null forces the next one
  Workspace *workspace[3] = {nullptr, nullptr, nullptr};
  BuildDialog build_dlg;
  MlDialog ml_dlg;
  MergeDialog merge_dlg;
  CompareDialog compare_dlg;
  TransDialog trans_dlg;
  TreeNode *species_tree = nullptr;  // owned; never changed while the program runs
  Fl_Button *save_button = nullptr;
  Fl_Button *comp_button = nullptr;
  Fl_Button *expt_button = nullptr;
  Fl_Button *order_button = nullptr;
  Fl_Button *merge_button = nullptr;
  Fl_Button *root_button = nullptr;
  Fl_Button *build_button = nullptr;
  Fl_Button *phyml_button = nullptr;
  // The viewer's row at the bottom of the main window, borrowed.
  Fl_Button *fit_button = nullptr;
  Fl_Input *find_input = nullptr;
  Fl_Box *find_count = nullptr;  // "3 of 12" beside the Find field
  StatusLine *status_line = nullptr;
  // Shows a message to the user; the alert box unless a test puts its own function here.
  std::function<void(const std::string &)> alert_hook;
  // The same for the message box and for the yes/no question (true: yes).
  std::function<void(const std::string &)> message_hook;
  std::function<bool(const std::string &)> question_hook;

  // Window builders, in start-up order. Each window starts hidden.
  void make_main_window();
  void make_build_window();  // app/build_window.cpp
  void make_ml_window();     // app/ml_window.cpp
  void make_merge_window();
  void make_compare_window();
  void make_trans_window();
  // Loads the first three tree files of the command line into workspaces 0, 1, 2 ("-" is standard
  // input). A file that cannot be opened ends the program with status 1.
  void load_command_line(int argc, char **argv);

  Workspace *current_workspace() const;  // the one on the page shown; null when none is shown
  int current_index() const;             // its index, -1 when none
  int step_workspace(int delta) const;   // index of the shown workspace moved cyclically
  void update_buttons();
  // The Find field, its count and the status line follow the workspace shown: the details of its
  // node clicked, else the legend of its drawing.
  void update_status();
  void show_page(int i);

  // Commands. Those that take a file name are the part after the file chooser.
  void cmd_open();
  // Reads the first tree of the file into the current workspace. A file that holds no readable
  // tree leaves the workspace as it was and alerts "Cannot read a tree from PATH: REASON"; one
  // that cannot be opened changes nothing.
  void open_tree_file(const char *path);
  void cmd_save();
  void save_tree_file(const char *path);
  void cmd_export();
  void export_tree_file(const char *path);
  void cmd_root();
  void cmd_order();
  void zoom(int dw, int dh);
  void font_step(int delta);
  void toggle_species();
  void toggle_real();
  void cmd_fit();
  void find_changed();        // the Find field's text was edited
  void find_step(int delta);  // Enter (+1) or Shift+Enter (-1) in the Find field
  void cmd_help();
  // Dialog actions.
  void show_build();  // sets up the Build dialog (creating it when needed) and shows it
  void build_tree();
  void build_input_type_changed();
  void build_apply_toggled();
  void show_ml();  // the citation notice, then the ML dialog (created when needed)
  void ml_build();
  void ml_input_type_changed();
  void ml_apply_toggled();
  void ml_estimate_toggled();  // any of the three boxes, and a committed "Rate Categories:"
  void merge_trees();
  void compare_trees();
  void back_translate();
  void browse(Fl_File_Chooser *fc, Fl_Input *field);

  void alert(const std::string &msg);
  void message(const std::string &msg);
  bool ask(const std::string &question);
  // Gives an annotated result tree to the current workspace and redraws it (null: nothing); with
  // no workspace shown the tree is released.
  void install_tree(TreeNode *tree);
  void redraw_current();
};
