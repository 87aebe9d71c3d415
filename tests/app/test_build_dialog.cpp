// tests/app/test_build_dialog.cpp: the Build dialog's window in process: opened by its key, the
// model list following the input type, the apply box, the progress bar, alerts, and the built tree
// going to the current workspace.
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Int_Input.H>
#include <FL/Fl_Progress.H>

#include <string>
#include <vector>

#include "app/actions/build.h"
#include "common/capture.h"
#include "common/qrand.h"
#include "gui_fixture.h"
#include "tree/nhx_write.h"

namespace {

// Drives the Build dialog through its widgets and checks widget states, alerts and workspaces.
// GuiTest supplies the application object app_ and the list alerts_, both new for each test, and
// SetUp adds the build window. Tests set inputs, run callbacks directly and let settle() process
// pending events. show_build() brings the apply box into line with the workspaces, so it is called
// after a tree is loaded or cleared.
const char *kRem2 = QN_TEST_DATA "/align/rem2_17mammals_protein.aln";
// Two leaves, so a kept tree cannot be confused with the 17-leaf built one.
const char *kPair = "(REM2_HUMAN:0.1,REM2_MOUSE:0.2);";

class BuildDialogTest : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    // A skip or fatal failure in the base SetUp returns from that function alone, so without this
    // test the next line would use an app_ that is null when no display is set.
    if (IsSkipped() || HasFatalFailure()) return;
    app_->make_build_window();
  }
  BuildDialog &dlg() { return app_->build_dlg; }
  std::vector<std::string> model_items() { return items(dlg().model); }
  void press_build() {
    Fl_Button *b = button_in(app_->build_window, "&Build");
    ASSERT_TRUE(b);
    b->do_callback();
    settle();
  }
};

TEST_F(BuildDialogTest, KeyOpensTheDialogWithItsDefaults) {
  EXPECT_TRUE(button("&Build")->active());
  EXPECT_FALSE(app_->build_window->shown());
  press('b', FL_CTRL);
  EXPECT_TRUE(app_->build_window->shown());
  EXPECT_STREQ(app_->build_window->label(), "Build");
  EXPECT_EQ(app_->build_window->w(), 350);
  EXPECT_EQ(app_->build_window->h(), 265);
  EXPECT_STREQ(dlg().bootstrap->value(), "100");
  EXPECT_STREQ(dlg().cutoff->value(), "10");
  EXPECT_EQ(dlg().mask_lss->value(), 1);
  EXPECT_EQ(model_items(), (std::vector<std::string>{"mismatch", "Kimura", "JTT"}));
  EXPECT_STREQ(dlg().progress->label(), "0%");
  // No tree anywhere: no constraint can be applied.
  EXPECT_FALSE(dlg().apply->active());
  EXPECT_FALSE(dlg().cons_tree->active());
}

TEST_F(BuildDialogTest, InputTypeSwitchesTheModelList) {
  choose(dlg().input_type, 1);
  EXPECT_EQ(model_items(), (std::vector<std::string>{"merge", "synonymous", "nonsynonymous"}));
  EXPECT_EQ(dlg().model->value(), 0);
  EXPECT_EQ(build_dist_type(dlg().input_type->value(), dlg().model->value()), 6);
  choose(dlg().model, 2);
  choose(dlg().input_type, 0);
  EXPECT_EQ(model_items(), (std::vector<std::string>{"mismatch", "Kimura", "JTT"}));
  // The choice goes back to the first model: index 2 left over from the other list would pick a
  // different one.
  EXPECT_EQ(dlg().model->value(), 0);
}

TEST_F(BuildDialogTest, ApplyBoxFollowsTheWorkspaces) {
  load(2, kPair);
  app_->show_build();
  settle();
  ASSERT_TRUE(dlg().apply->active());
  dlg().apply->value(1);
  // Setting value() does not run the callback in FLTK, and it is the callback that enables the
  // tree list.
  dlg().apply->do_callback();
  EXPECT_TRUE(dlg().cons_tree->active());
  // Workspace 1 is empty: the build stops with an alert and reads nothing.
  dlg().alignment->value(kRem2);
  choose(dlg().cons_tree, 1);
  press_build();
  EXPECT_EQ(alerts_, (std::vector<std::string>{"No tree is found in workspace Dionysis."}));
  EXPECT_EQ(ws(0)->tree, nullptr);
  // Once no workspace holds a tree the box goes off and is cleared, so it cannot stop every build.
  ws(2)->clear_tree();
  app_->show_build();
  settle();
  EXPECT_FALSE(dlg().apply->active());
  EXPECT_EQ(dlg().apply->value(), 0);
  EXPECT_FALSE(dlg().cons_tree->active());
}

TEST_F(BuildDialogTest, BuiltTreeGoesToTheCurrentWorkspace) {
  load(0, kPair);
  // The current workspace differs from the one holding a tree, so the test shows which of the two
  // decides the target.
  app_->show_page(1);
  app_->show_build();
  dlg().alignment->value(kRem2);
  dlg().bootstrap->value("10");
  // A fixed seed makes the random bootstrap, 10 rounds here, repeat from run to run.
  qn_srand(4);
  press_build();
  EXPECT_TRUE(alerts_.empty());
  ASSERT_TRUE(ws(1)->tree);
  EXPECT_EQ(ws(1)->tree->n_leaf, 17);
  EXPECT_EQ(ws(0)->tree->n_leaf, 2) << "other workspaces keep their trees";
  EXPECT_EQ(dlg().progress->value(), 1.0f);
  EXPECT_STREQ(dlg().progress->label(), "100%");
  EXPECT_TRUE(dlg().apply->active());
  settle();
  EXPECT_TRUE(app_->save_button->active()) << "the page's buttons follow the new tree";
}

TEST_F(BuildDialogTest, FailedBuildAlertsAndKeepsTheWorkspace) {
  load(0, kPair);
  std::string before = tr_to_nhx(ws(0)->tree, 1);
  app_->show_build();
  dlg().alignment->value("/nonexistent/aln.fa");
  DiagCapture diag;
  press_build();
  EXPECT_EQ(diag.text(), "[FNglobal::build_tree] fail to load alignment in file /nonexistent/aln.fa\n");
  // The alert carries the diagnostic text without its newline.
  EXPECT_EQ(alerts_, (std::vector<std::string>{"[FNglobal::build_tree] fail to load alignment in file /nonexistent/aln.fa"}));
  ASSERT_TRUE(ws(0)->tree);
  EXPECT_EQ(tr_to_nhx(ws(0)->tree, 1), before);
}

}  // namespace
