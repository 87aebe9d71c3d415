// tests/app/test_gui.cpp: the main window, its commands and dialogs, driven in process.
#include <FL/Fl_Choice.H>
#include <FL/Fl_File_Chooser.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Tabs.H>
#include <FL/filename.H>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "app/actions/tree_dialogs.h"
#include "app/status_line.h"
#include "gui_fixture.h"
#include "view/draw_fltk.h"
#include "view/navigate.h"
#include "view/view_fixture.h"
#include "tests/common/capture.h"
#include "tests/common/read_file.h"
#include "species/sdi.h"
#include "tree/nhx_write.h"
// Last: the X11 headers behind it define macros (None) that clash with names above.
#include <FL/fl_draw.H>

namespace {

const char *kGlobins = "(((HBB_HUMAN:0.02,HBB_MOUSE:0.12):0.05,(HBA_HUMAN:0.04,HBA_MOUSE:0.09):0.2):0.1,CYGB_CHICK:0.5);";
const char *kGlobins2 = "((HBB_HUMAN:0.02,HBB_MOUSE:0.12):0.05,((HBA_HUMAN:0.04,HBA_MOUSE:0.09):0.2,CYGB_CHICK:0.5):0.1);";
const char *kPair = "(A_HUMAN:0.1,B_MOUSE:0.2);";

std::string temp_dir() {
  char tmpl[] = "/tmp/orvanta_gui_XXXXXX";
  const char *d = mkdtemp(tmpl);
  return d ? d : "";
}

using Gui = GuiTest;

TEST_F(Gui, ButtonStatesAtStartUp) {
  struct Case {
    const char *label;
    bool active;
  };
  const Case cases[] = {{"&Save", false}, {"&Expt", false}, {"&Root", false}, {"Or&der", false},
                        {"&Comp", false}, {"&Merge", false}, {"&Open", true},  {"&Trans", true},
                        {"&Build", true}, {"&Phyml", true},
                        {"&Help", true},  {"&Quit", true},   {"@<", true},     {"@>", true},
                        {"X+", true},     {"X-", true},      {"Real", true},   {"Spec", true}};
  for (int page = 0; page < 3; ++page) {
    app_->show_page(page);
    settle();
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.label) + " on page " + std::to_string(page));
      Fl_Button *b = button(c.label);
      ASSERT_TRUE(b);
      EXPECT_EQ(b->active() != 0, c.active);
    }
  }
  EXPECT_EQ(button("Real")->value(), 1);
  EXPECT_EQ(button("Spec")->value(), 0);
}

TEST_F(Gui, ButtonsFollowTheTreesOnEveryPage) {
  load(0, kGlobins);
  load(2, kPair);
  for (int page = 0; page < 3; ++page) {
    SCOPED_TRACE("page " + std::to_string(page));
    app_->show_page(page);
    settle();
    EXPECT_EQ(app_->current_index(), page);
    EXPECT_TRUE(app_->merge_button->active());
    bool has_tree = page != 1;
    for (Fl_Button *b : {app_->save_button, app_->expt_button, app_->root_button, app_->order_button,
                         app_->comp_button})
      EXPECT_EQ(b->active() != 0, has_tree) << b->label();
  }
  // With one tree left, Merge goes off as soon as the workspace is drawn again.
  ws(2)->clear_tree();
  ws(2)->redraw();
  settle();
  EXPECT_FALSE(app_->merge_button->active());
  EXPECT_FALSE(app_->save_button->active());
}

TEST_F(Gui, PageKeysStepCyclically) {
  struct Case {
    int shown, delta, expected;
  };
  const Case cases[] = {{0, -1, 2}, {2, +1, 0}, {1, -1, 0}, {1, +1, 2}, {0, +1, 1}};
  for (const Case &c : cases) {
    app_->show_page(c.shown);
    EXPECT_EQ(app_->step_workspace(c.delta), c.expected) << c.shown << " " << c.delta;
  }
  // The keys go through the same steps: "," on the first page shows the third.
  app_->show_page(0);
  settle();
  press(',');
  EXPECT_EQ(app_->current_index(), 2);
  EXPECT_EQ(app_->tabs->value(), ws(2)->parent()->parent());
  press('.');
  EXPECT_EQ(app_->current_index(), 0);
  press('.');
  EXPECT_EQ(app_->current_index(), 1);
}

TEST_F(Gui, FontAndZoomKeysStopAtTheirFloors) {
  load(0, kGlobins);
  for (int k = 0; k < 8; ++k) press('f');
  EXPECT_EQ(ws(0)->params->font_size, 5);
  press('f', FL_SHIFT);
  EXPECT_EQ(ws(0)->params->font_size, 6);

  for (int k = 0; k < 8; ++k) press('x');
  EXPECT_EQ(ws(0)->w(), 10);
  EXPECT_EQ(ws(0)->params->width, 10);
  press('x', FL_SHIFT);
  EXPECT_EQ(ws(0)->w(), 110);
  press('y', FL_SHIFT);
  EXPECT_EQ(ws(0)->h(), 700);
  EXPECT_EQ(ws(0)->params->height, 700);
  for (int k = 0; k < 8; ++k) press('y');
  EXPECT_EQ(ws(0)->h(), 10);
  // Only the workspace shown changed.
  EXPECT_EQ(ws(1)->w(), 600);
  EXPECT_EQ(ws(1)->params->font_size, 10);
}

TEST_F(Gui, TogglesFollowThePageShown) {
  load(0, kGlobins);
  load(1, kGlobins2);
  press('s');  // page 0: species on
  EXPECT_EQ(ws(0)->params->show_species, 1);
  press('r');  // page 0: equal lengths
  EXPECT_EQ(ws(0)->params->is_real, 0);
  press('.');
  EXPECT_EQ(app_->spec_button->value(), 0);
  EXPECT_EQ(app_->real_button->value(), 1);
  EXPECT_EQ(ws(1)->params->show_species, 0);
  press(',');
  EXPECT_EQ(app_->spec_button->value(), 1);
  EXPECT_EQ(app_->real_button->value(), 0);
  // A tree without usable lengths switches its workspace to equal lengths, and the toggle follows.
  load(0, "((A_HUMAN,B_MOUSE),C_CHICK);");
  press('r');
  EXPECT_EQ(ws(0)->params->is_real, 0);
  EXPECT_EQ(app_->real_button->value(), 0);
}

TEST_F(Gui, LoadingReplacesTheTreeAndAnnotatesIt) {
  load(0, kGlobins);
  ASSERT_TRUE(ws(0)->tree);
  EXPECT_EQ(ws(0)->tree->n_leaf, 5);
  struct Case {
    const char *nh;
    int leaves;
    char root_type;  // of the annotation made on load
  };
  const Case cases[] = {
      {kPair, 2, 'S'},
      {"((A_HUMAN,B_HUMAN),C_HUMAN);", 3, 'D'},
      {"((gene_a,gene_b),gene_c);", 3, 'N'},  // no known species: undetermined, still loaded
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.nh);
    load(0, c.nh);  // the tree before is released (the sanitizer build checks that)
    ASSERT_TRUE(ws(0)->tree);
    EXPECT_EQ(ws(0)->tree->n_leaf, c.leaves);
    ASSERT_NE(ws(0)->tree->sdi, nullptr);
    EXPECT_EQ(static_cast<SpeciesInfo *>(ws(0)->tree->sdi)->type, c.root_type);
    EXPECT_TRUE(app_->save_button->active());
  }
  // A stream without a tree empties the workspace.
  DiagCapture diag;
  load(0, "not a tree");
  EXPECT_EQ(ws(0)->tree, nullptr);
}

TEST_F(Gui, CommandLineLoadsAtMostThreeTrees) {
  std::string dir = temp_dir();
  ASSERT_FALSE(dir.empty());
  const char *texts[3] = {kPair, "((A_HUMAN,B_MOUSE),C_CHICK);", kGlobins};
  std::vector<std::string> names = {"orvanta"};
  for (int k = 0; k < 3; ++k) {
    names.push_back(dir + "/t" + std::to_string(k) + ".nh");
    std::ofstream(names.back()) << texts[k];
  }
  names.push_back(dir + "/missing.nh");  // would end the program if it were opened
  std::vector<char *> argv;
  for (std::string &s : names) argv.push_back(&s[0]);
  app_->load_command_line(static_cast<int>(argv.size()), argv.data());
  int leaves[3] = {2, 3, 5};
  for (int k = 0; k < 3; ++k) {
    ASSERT_TRUE(ws(k)->tree) << k;
    EXPECT_EQ(ws(k)->tree->n_leaf, leaves[k]);
  }
  for (int k = 1; k < 4; ++k) std::remove(names[k].c_str());
  rmdir(dir.c_str());
}

TEST_F(Gui, OpenLoadsAFileAndIgnoresOneThatCannotBeOpened) {
  std::string dir = temp_dir();
  std::string path = dir + "/pair.nh";
  std::ofstream(path) << kPair;
  app_->open_tree_file(path.c_str());
  ASSERT_TRUE(ws(0)->tree);
  TreeNode *before = ws(0)->tree;
  for (const std::string &bad : {dir + "/no such file.nh", dir}) {  // a folder opens but cannot be read
    app_->open_tree_file(bad.c_str());
    EXPECT_EQ(ws(0)->tree, before);
  }
  EXPECT_EQ(ws(0)->tree->n_leaf, 2);
  EXPECT_TRUE(alerts_.empty());
  std::remove(path.c_str());
  rmdir(dir.c_str());
}

// Answers the next showing of a file chooser with a path, or closes it without a choice ("").
struct ChooserAnswer {
  Fl_File_Chooser *fc;
  std::string path;
};
void answer_chooser(void *data) {
  ChooserAnswer *a = static_cast<ChooserAnswer *>(data);
  if (!a->fc->shown()) {
    Fl::repeat_timeout(0.01, answer_chooser, data);
    return;
  }
  if (!a->path.empty()) a->fc->value(a->path.c_str());
  a->fc->hide();
}

TEST_F(Gui, CommandsTakeTheFileChosenInTheirChooser) {
  std::string dir = temp_dir();
  std::string tree = dir + "/pair.nh", saved = dir + "/saved.nhx", eps = dir + "/saved.eps";
  std::ofstream(tree) << kPair;
  struct Case {
    const char *what;
    Fl_File_Chooser *FNglobal::*chooser;
    std::string path;
  };
  const Case cases[] = {
      {"open, no choice", &FNglobal::fc_open_tree, ""},  // the chooser still offers its folder
      {"open", &FNglobal::fc_open_tree, tree},
      {"save", &FNglobal::fc_save_tree, saved},
      {"export", &FNglobal::fc_write_eps, eps},
      {"browse", &FNglobal::fc_open_aa, tree},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ChooserAnswer a{app_.get()->*c.chooser, c.path};
    Fl::add_timeout(0.01, answer_chooser, &a);
    std::string what = c.what;
    if (what.rfind("open", 0) == 0) app_->cmd_open();
    if (what == "save") app_->cmd_save();
    if (what == "export") app_->cmd_export();
    if (what == "browse") app_->browse(app_->fc_open_aa, app_->trans_dlg.aa);
    Fl::remove_timeout(answer_chooser, &a);
    settle();
    if (what == "open, no choice") {
      EXPECT_EQ(ws(0)->tree, nullptr);
    }
    if (what == "open") {
      ASSERT_TRUE(ws(0)->tree);
      EXPECT_EQ(ws(0)->tree->n_leaf, 2);
    }
    if (what == "save") {
      EXPECT_EQ(qn_read_file(saved), tr_to_nhx(ws(0)->tree, 1));
    }
    if (what == "export") {
      EXPECT_EQ(qn_read_file(eps).rfind("%!PS-Adobe-3.0 EPSF-3.0\n", 0), 0u);
    }
    if (what == "browse") {
      EXPECT_EQ(std::string(app_->trans_dlg.aa->value()), tree);
    }
  }
  EXPECT_TRUE(alerts_.empty());
  for (const std::string &p : {tree, saved, eps}) std::remove(p.c_str());
  rmdir(dir.c_str());
}

TEST_F(Gui, MergeDialogAlertsOrPutsTheResultInTheCurrentWorkspace) {
  Fl_Button *merge = button_in(app_->merge_window, "&Merge");
  ASSERT_TRUE(merge);
  load(0, kGlobins);
  load(2, kGlobins2);
  app_->merge_window->show();
  app_->merge_dlg.tree1->value(0);
  app_->merge_dlg.tree2->value(0);
  merge->do_callback();
  ASSERT_EQ(alerts_.size(), 1u);
  EXPECT_EQ(alerts_[0], "Please select two trees.");
  EXPECT_FALSE(app_->merge_window->shown());
  EXPECT_EQ(ws(1)->tree, nullptr);

  app_->show_page(1);
  app_->merge_window->show();
  app_->merge_dlg.tree2->value(2);
  merge->do_callback();
  settle();
  EXPECT_EQ(alerts_.size(), 1u);
  ASSERT_TRUE(ws(1)->tree);
  EXPECT_EQ(ws(1)->tree->n_leaf, 5);
  EXPECT_TRUE(app_->save_button->active());  // the redraw refreshed the buttons
}

TEST_F(Gui, CompareWithAnEmptyWorkspaceAlertsAndChangesNothing) {
  Fl_Button *compare = button_in(app_->compare_window, "Com&pare");
  ASSERT_TRUE(compare);
  load(0, kGlobins);
  std::string before = tr_to_nhx(ws(0)->tree, 1 | 2);
  app_->compare_window->show();
  app_->compare_dlg.tree->value(2);
  compare->do_callback();
  ASSERT_EQ(alerts_.size(), 1u);
  EXPECT_EQ(alerts_[0], "No tree is found in workspace Selena.");
  EXPECT_EQ(tr_to_nhx(ws(0)->tree, 1 | 2), before);

  // Against a tree that lacks one clade: that clade is marked, the others are not.
  load(2, kGlobins2);
  app_->compare_dlg.tree->value(2);
  compare->do_callback();
  EXPECT_EQ(alerts_.size(), 1u);
  EXPECT_NE(tr_to_nhx(ws(0)->tree, 1 | 2).find(":Com=N"), std::string::npos);
  EXPECT_TRUE(ws(0)->tree->flag);
}

TEST_F(Gui, SaveAndExportWriteCompleteFiles) {
  load(0, kGlobins);
  std::string dir = temp_dir();
  std::string nhx = dir + "/saved.nhx", eps = dir + "/saved.eps";
  app_->save_tree_file(nhx.c_str());
  app_->export_tree_file(eps.c_str());
  EXPECT_TRUE(alerts_.empty());
  EXPECT_EQ(qn_read_file(nhx), tr_to_nhx(ws(0)->tree, 1));
  TreePtr back(tr_parse_string(qn_read_file(nhx).c_str()));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->n_leaf, 5);
  std::string ps = qn_read_file(eps);
  EXPECT_EQ(ps.rfind("%!PS-Adobe-3.0 EPSF-3.0\n", 0), 0u);
  EXPECT_NE(ps.find("%%BoundingBox: 1 1 600 600\n"), std::string::npos);
  EXPECT_NE(ps.find("0.3  setlinewidth"), std::string::npos);
  for (const std::string &p : {nhx, eps}) std::remove(p.c_str());
  rmdir(dir.c_str());
}

TEST_F(Gui, SaveIntoAnUnwritableFolderReportsAndKeepsTheOldFile) {
  load(0, kGlobins);
  std::vector<std::string> targets = {"/proc/version"};  // a folder nobody can create files in
  std::string dir;
  if (geteuid() != 0) {  // root writes into any folder whatever its mode
    dir = temp_dir();
    targets.push_back(dir + "/old.nhx");
    std::ofstream(targets.back()) << "(old_A,old_B);\n";
    chmod(dir.c_str(), 0555);
  }
  for (const std::string &target : targets) {
    SCOPED_TRACE(target);
    alerts_.clear();
    std::string old = qn_read_file(target);
    ASSERT_FALSE(old.empty());
    for (int export_it = 0; export_it < 2; ++export_it) {
      DiagCapture diag;
      if (export_it)
        app_->export_tree_file(target.c_str());
      else
        app_->save_tree_file(target.c_str());
      const char *func = export_it ? "[Workspace::export_eps]" : "[Workspace::save_nhx]";
      EXPECT_EQ(diag.text(), std::string(func) + " fail to create " + target + "\n");
      ASSERT_EQ(alerts_.size(), static_cast<size_t>(export_it + 1));
      EXPECT_EQ(alerts_.back().rfind(std::string(func) + " fail to create " + target, 0), 0u);
      EXPECT_EQ(qn_read_file(target), old);
    }
  }
  if (!dir.empty()) {
    chmod(dir.c_str(), 0755);
    std::remove(targets.back().c_str());
    rmdir(dir.c_str());
  }
}

TEST_F(Gui, ExportOfAnEmptyWorkspaceWritesNothing) {
  std::string dir = temp_dir();
  std::string eps = dir + "/empty.eps";
  DiagCapture diag;
  app_->export_tree_file(eps.c_str());
  EXPECT_EQ(diag.text(), "[Workspace::export_eps] Nothing to export\n");
  ASSERT_EQ(alerts_.size(), 1u);
  EXPECT_EQ(access(eps.c_str(), F_OK), -1);
  rmdir(dir.c_str());
}

TEST_F(Gui, RootAndOrderKeepTheTreeAnnotated) {
  // Rooted inside the HBB clade: rooting by the species tree moves the root back to CYGB.
  load(0, "(HBB_HUMAN:0.1,(HBB_MOUSE:0.1,((HBA_HUMAN:0.1,HBA_MOUSE:0.1):0.1,CYGB_CHICK:0.3):0.1):0.1);");
  press('r', FL_CTRL);
  TreeNode *t = ws(0)->tree;
  ASSERT_TRUE(t);
  EXPECT_EQ(t->n_leaf, 5);
  EXPECT_NE(t->sdi, nullptr);
  bool cygb_at_root = false;
  for (int k = 0; k < t->n_child; ++k)
    cygb_at_root |= t->child[k]->name && std::string(t->child[k]->name) == "CYGB_CHICK";
  EXPECT_TRUE(cygb_at_root) << tr_to_nhx(t, 0);
  press('d', FL_CTRL);
  EXPECT_EQ(ws(0)->tree, t);
  EXPECT_NE(t->sdi, nullptr);
}

TEST_F(Gui, BackTranslateReadsItsFieldsAndAlertsTheOutcome) {
  Fl_Button *trans = button_in(app_->trans_window, "&Trans");
  ASSERT_TRUE(trans);
  press('t', FL_CTRL);
  EXPECT_TRUE(app_->trans_window->shown());
  app_->trans_dlg.aa->value("/nonexistent/aa.fa");
  app_->trans_dlg.nt->value("/nonexistent/nt.fa");
  app_->trans_dlg.out->value("/nonexistent/out.fa");
  trans->do_callback();
  ASSERT_EQ(alerts_.size(), 1u);
  EXPECT_FALSE(alerts_[0].empty());
  EXPECT_FALSE(app_->trans_window->shown());
}

TEST_F(Gui, AFileWithoutATreeKeepsTheTreeShownAndAlerts) {
  std::string dir = temp_dir();
  load(0, kGlobins);
  TreeNode *before = ws(0)->tree;
  struct Case {
    const char *what, *text;
    std::string reason, said;  // the alert after "PATH: ", and how the reader's line on standard error starts
  };
  const Case cases[] = {
      {"no closing parenthesis or semicolon", "(A_HUMAN,B_MOUSE", "syntax error in line 1",
       "ERROR: syntax error in line 0, near (B_MOUSE,"},
      {"error on the third line", "((A_HUMAN,\nB_MOUSE),\nC_CHICK));\n", "syntax error in line 3",
       "ERROR: syntax error in line 2, near (C_CHICK,"},
      {"empty file", "", "no tree in the file", ""},
      {"an alignment", ">seq1\nACGT\n", "syntax error in line 2", "ERROR: syntax error in line 1, near (ACGT,"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    alerts_.clear();
    std::string path = dir + "/bad.nh";
    std::ofstream(path) << c.text;
    DiagCapture diag;
    app_->open_tree_file(path.c_str());
    settle();
    EXPECT_EQ(ws(0)->tree, before);
    EXPECT_EQ(ws(0)->tree->n_leaf, 5);
    EXPECT_TRUE(app_->save_button->active());
    ASSERT_EQ(alerts_.size(), 1u);
    EXPECT_EQ(alerts_[0], "Cannot read a tree from " + path + ": " + c.reason);
    EXPECT_EQ(diag.text().substr(0, c.said.size()), c.said);
    if (c.said.empty()) {
      EXPECT_EQ(diag.text(), "");
    }
    std::remove(path.c_str());
  }
  // The command line keeps its rule: a file without a tree leaves its workspace empty.
  std::string empty = dir + "/empty.nh";
  std::ofstream(empty) << "";
  std::vector<std::string> names = {"orvanta", empty};
  std::vector<char *> argv;
  for (std::string &n : names) argv.push_back(&n[0]);
  app_->load_command_line(2, argv.data());
  EXPECT_EQ(ws(0)->tree, nullptr);
  std::remove(empty.c_str());
  rmdir(dir.c_str());
}

// Sends one key press to the window w, as the toolkit delivers a key that the server gave w.
char g_no_text[1] = {0};
void key_to(Fl_Window *w, int key) {
  char text[2] = {static_cast<char>(key), 0};
  Fl::e_keysym = key;
  Fl::e_state = 0;
  Fl::e_text = text;
  Fl::e_length = 1;
  Fl::handle(FL_KEYBOARD, w);
  Fl::e_text = g_no_text;
  Fl::e_length = 0;
  for (int k = 0; k < 5; ++k) Fl::check();
}

TEST_F(Gui, EscapeClosesDialogsButNotTheMainWindow) {
  load(0, kGlobins);
  Fl::focus(button("&Open"));
  key_to(app_->main_window, FL_Escape);
  EXPECT_TRUE(app_->main_window->shown());
  EXPECT_TRUE(ws(0)->tree);
  for (Fl_Double_Window *dialog : {app_->trans_window, app_->merge_window, app_->compare_window}) {
    SCOPED_TRACE(dialog->label());
    dialog->show();
    settle();
    Fl::focus(dialog->child(0));
    key_to(dialog, FL_Escape);
    EXPECT_FALSE(dialog->shown());
    EXPECT_TRUE(app_->main_window->shown());
  }
  // The close box still closes the main window, which ends the program's event loop.
  Fl::handle(FL_CLOSE, app_->main_window);
  EXPECT_FALSE(app_->main_window->shown());
}

// A key that the dialog's widget does not use is offered as a shortcut to the widget under the
// pointer, here the drawing of the main window.
TEST_F(Gui, MainWindowKeysDoNothingWhileADialogHasTheKeyboard) {
  load(0, kGlobins);
  struct Case {
    const char *dialog;
    Fl_Double_Window *FNglobal::*window;
  };
  const Case cases[] = {{"Back Translate", &FNglobal::trans_window}, {"Compare", &FNglobal::compare_window}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.dialog);
    Fl_Double_Window *dialog = app_.get()->*c.window;
    dialog->show();
    settle();
    for (int k = 0; k < dialog->children(); ++k)  // a button: it takes no letters itself
      if (dialog->child(k)->label() && std::string(dialog->child(k)->label()) == "&Close") Fl::focus(dialog->child(k));
    ASSERT_TRUE(Fl::focus() && Fl::focus()->window() == dialog);
    for (int key : {'r', 's', 'x', 'X', 'y', 'f', '.', ','}) {
      SCOPED_TRACE(std::string(1, static_cast<char>(key)));
      Fl::belowmouse(ws(0));
      key_to(dialog, key);
      EXPECT_EQ(ws(0)->params->is_real, 1);
      EXPECT_EQ(ws(0)->params->show_species, 0);
      EXPECT_EQ(ws(0)->w(), 600);
      EXPECT_EQ(ws(0)->h(), 600);
      EXPECT_EQ(ws(0)->params->font_size, 10);
      EXPECT_EQ(app_->current_index(), 0);
    }
    dialog->hide();
    settle();
  }
  // Back in the main window the same key acts.
  Fl::focus(button("&Open"));
  Fl::belowmouse(ws(0));
  key_to(app_->main_window, 'r');
  EXPECT_EQ(ws(0)->params->is_real, 0);
}

TEST_F(Gui, OpenChooserShowsCommonTreeFileNames) {
  std::string pattern = app_->fc_open_tree->filter();  // the chooser keeps the pattern alone
  for (const char *name : {"a.nh", "a.nhx", "a.nwk", "a.newick", "a.tre", "a.tree", "a.txt"})
    EXPECT_TRUE(fl_filename_match(name, pattern.c_str())) << name;
  for (const char *name : {"a.fa", "a.aln", "a.eps", "a.nhxx"}) EXPECT_FALSE(fl_filename_match(name, pattern.c_str())) << name;
}

// ------------------------------------------------------------------------------------ viewer

// The workspace's handling of a click or a wheel notch at the window point (x, y).
void click(Workspace *w, int x, int y) {
  Fl::e_x = x;
  Fl::e_y = y;
  Fl::e_keysym = FL_Button + FL_LEFT_MOUSE;
  Fl::e_state = FL_BUTTON1;
  w->handle(FL_PUSH);
  Fl::e_state = 0;
  for (int k = 0; k < 5; ++k) Fl::check();
}
void wheel(Workspace *w, int x, int y, int dy, int state) {
  Fl::e_x = x;
  Fl::e_y = y;
  Fl::e_dx = 0;
  Fl::e_dy = dy;
  Fl::e_state = state;
  w->handle(FL_MOUSEWHEEL);
  Fl::e_state = 0;
  Fl::e_dy = 0;
  for (int k = 0; k < 5; ++k) Fl::check();
}

// The smallest distance between the baselines of neighbouring leaf names as the screen draws them.
int closest_rows(Workspace *w) {
  DrawPlan plan = view_tree_plan(w->tree, w->params, 0, 0);
  int closest = 1 << 30, last = -(1 << 30);
  for (const PlacedNode &pl : plan.placed)
    if (pl.name_w > 0) {
      closest = std::min(closest, pl.name_base - last);
      last = pl.name_base;
    }
  return closest;
}

TEST_F(Gui, ATreeWhoseNamesOverlapArrivesFittedAndFitReturnsToIt) {
  load(0, kGlobins);
  EXPECT_EQ(ws(0)->w(), 600);
  EXPECT_EQ(ws(0)->h(), 600);
  const std::string family = view_test::family_nh(100, 5);
  load(0, family.c_str());
  fl_font(FL_HELVETICA, 10);
  const int line = fl_height();
  const PageSize fit = ws(0)->fitted_size();
  EXPECT_GT(fit.h, 600);
  EXPECT_EQ(ws(0)->w(), fit.w);
  EXPECT_EQ(ws(0)->h(), fit.h);
  EXPECT_EQ(ws(0)->params->height, fit.h);  // what Export writes
  EXPECT_GE(closest_rows(ws(0)), line);
  // The zoom keys step from the fitted view; Fit goes back to it.
  press('y', FL_SHIFT);
  EXPECT_EQ(ws(0)->h(), fit.h + 100);
  press('z');
  EXPECT_EQ(ws(0)->h(), fit.h);
  // The next tree is fitted from the size the user had, not from this fit.
  load(0, kGlobins);
  EXPECT_EQ(ws(0)->w(), 600);
  EXPECT_EQ(ws(0)->h(), 600);
  // Results of Build, Phyml and Merge arrive through install_tree.
  app_->install_tree(tr_parse_string(family.c_str()));
  settle();
  EXPECT_EQ(ws(0)->h(), fit.h);
  EXPECT_GE(closest_rows(ws(0)), line);
  // A size the user chose stays for a tree that fits it.
  press('x', FL_SHIFT);
  load(0, kGlobins);
  EXPECT_EQ(ws(0)->w(), fit.w + 100);
  EXPECT_EQ(ws(0)->h(), fit.h);
}

TEST_F(Gui, FindHighlightsCountsAndStepsWithoutFiringTheMainKeys) {
  const std::string family = view_test::family_nh(100, 5);
  load(0, family.c_str());
  press('f', FL_CTRL);
  ASSERT_EQ(Fl::focus(), app_->find_input);
  for (char c : std::string("g009")) press(c);
  EXPECT_STREQ(app_->find_input->value(), "g009");
  EXPECT_STREQ(app_->find_count->label(), "1 of 10");  // G0090 .. G0099
  ASSERT_EQ(ws(0)->found().size(), 10u);
  // The first match lay below the page: the view scrolled to show its name.
  auto in_view = [&](const TreeNode *leaf) {
    DrawPlan plan = view_tree_plan(ws(0)->tree, ws(0)->params, 0, 0);
    for (const PlacedNode &pl : plan.placed)
      if (pl.node == leaf)
        return pl.name_base - pl.name_size >= ws(0)->scroll_y() && pl.name_base <= ws(0)->scroll_y() + 600 - 16;
    return false;
  };
  EXPECT_EQ(std::string(ws(0)->current_found()->name).substr(0, 5), "G0090");
  EXPECT_GT(ws(0)->scroll_y(), 0);
  EXPECT_TRUE(in_view(ws(0)->current_found()));
  press(FL_Enter);
  EXPECT_STREQ(app_->find_count->label(), "2 of 10");
  EXPECT_EQ(std::string(ws(0)->current_found()->name).substr(0, 5), "G0091");
  press(FL_Enter, FL_SHIFT);
  press(FL_Enter, FL_SHIFT);
  EXPECT_STREQ(app_->find_count->label(), "10 of 10");
  EXPECT_TRUE(in_view(ws(0)->current_found()));
  // Keys typed into the field are text, not the commands of the main window.
  const int w = ws(0)->w(), font = ws(0)->params->font_size;
  for (int key : {'x', 'r', 's', 'f', ',', 'z'}) press(key);
  EXPECT_STREQ(app_->find_input->value(), "g009xrsf,z");
  EXPECT_STREQ(app_->find_count->label(), "not found");
  EXPECT_EQ(ws(0)->w(), w);
  EXPECT_EQ(ws(0)->params->is_real, 1);
  EXPECT_EQ(ws(0)->params->show_species, 0);
  EXPECT_EQ(ws(0)->params->font_size, font);
  EXPECT_EQ(app_->current_index(), 0);
  // Each page keeps its own search.
  app_->show_page(1);
  settle();
  EXPECT_STREQ(app_->find_input->value(), "");
  EXPECT_STREQ(app_->find_count->label(), "");
  app_->show_page(0);
  settle();
  EXPECT_STREQ(app_->find_input->value(), "g009xrsf,z");
  // A click on the drawing gives the keys back to the main window.
  click(ws(0), ws(0)->x() + 3, ws(0)->y() + 3);
  press('r');
  EXPECT_EQ(ws(0)->params->is_real, 0);
}

TEST_F(Gui, AClickShowsTheNodesDetailsAndElsewhereTheLegend) {
  load(0, kGlobins);
  ASSERT_TRUE(app_->status_line->is_legend());
  EXPECT_EQ(app_->status_line->text(), "red square: duplication");
  DrawPlan plan = view_tree_plan(ws(0)->tree, ws(0)->params, ws(0)->x(), ws(0)->y());
  const TreeNode *root = ws(0)->tree;
  for (const PlacedNode &pl : plan.placed) {
    if (pl.node->name && std::string(pl.node->name) == "HBA_MOUSE") {
      click(ws(0), pl.name_x + 5, pl.name_base - 4);  // on the name
      EXPECT_EQ(ws(0)->selected(), pl.node);
      EXPECT_FALSE(app_->status_line->is_legend());
      EXPECT_EQ(app_->status_line->text(), "HBA_MOUSE: species MOUSE, leaf, support none, length 0.09, 1 leaf");
    }
    if (pl.node == root) {
      click(ws(0), pl.x + 1, pl.y + 2);  // on the square
      EXPECT_EQ(app_->status_line->text(), tr_node_details(root));
    }
  }
  click(ws(0), ws(0)->x() + 590, ws(0)->y() + 590);
  EXPECT_EQ(ws(0)->selected(), nullptr);
  EXPECT_TRUE(app_->status_line->is_legend());
  EXPECT_EQ(app_->status_line->text(), "red square: duplication");
  // A selection does not outlive its tree.
  click(ws(0), plan.placed.back().x, plan.placed.back().y);
  ASSERT_TRUE(ws(0)->selected());
  press('r', FL_CTRL);
  EXPECT_EQ(ws(0)->selected(), nullptr);
  EXPECT_TRUE(app_->status_line->is_legend());
}

TEST_F(Gui, TheWheelScrollsAndWithCtrlZoomsAroundThePointer) {
  const std::string family = view_test::family_nh(100, 5);
  load(0, family.c_str());
  const int h = ws(0)->h(), w = ws(0)->w();
  wheel(ws(0), 300, 300, 1, 0);
  EXPECT_EQ(ws(0)->scroll_y(), 36);  // three rows of 12 px
  wheel(ws(0), 300, 300, -1, 0);
  EXPECT_EQ(ws(0)->scroll_y(), 0);
  wheel(ws(0), 300, 300, -1, 0);
  EXPECT_EQ(ws(0)->scroll_y(), 0);  // not before the start
  // The fraction of the tree's height under the pointer stays under it.
  wheel(ws(0), 300, 300, 3, 0);
  const int py = 400;
  auto under = [&](int size, int scroll) {
    return (py - 30 + scroll - (20 + 5)) / double(size - 50);  // widget top at 30, margins 20, font 10
  };
  const double before = under(h, ws(0)->scroll_y());
  wheel(ws(0), 300, py, -1, FL_CTRL);
  EXPECT_EQ(ws(0)->h(), (h * 5 + 2) / 4);
  EXPECT_EQ(ws(0)->w(), w);
  EXPECT_NEAR(under(ws(0)->h(), ws(0)->scroll_y()), before, 1.0 / (ws(0)->h() - 50));  // a pixel
  wheel(ws(0), 300, py, 1, FL_CTRL);
  EXPECT_EQ(ws(0)->h(), h);
  wheel(ws(0), 300, py, -1, FL_CTRL | FL_SHIFT);
  EXPECT_EQ(ws(0)->h(), h);
  EXPECT_EQ(ws(0)->w(), (w * 5 + 2) / 4);
  EXPECT_EQ(ws(0)->params->width, ws(0)->w());
}

}  // namespace
