// tests/app/test_ml_dialog.cpp: the ML dialog's window in process: the citation notice and the
// dialog opened by its key, the fields that follow the input type, the rate categories and the
// "estimate" boxes, the question before a run, alerts, and the ML tree going to the current
// workspace.
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Float_Input.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Int_Input.H>

#include <string>
#include <vector>

#include "app/actions/ml.h"
#include "common/capture.h"
#include "gui_fixture.h"
#include "ml/phyml.h"
#include "tree/nhx_write.h"

namespace {

const char *kCodons = QN_TEST_DATA "/dist/rem2_8x280_codons.fasta";
// Two leaves, against the eight of a tree built from kCodons, so n_leaf alone tells whether a run
// replaced the loaded tree.
const char *kPair = "(REM2_HUMAN:0.1,REM2_MOUSE:0.2);";

// Drives the dialog through its widgets and their callbacks. The two hooks record messages and
// questions, so a test can check their text and order; alerts_ comes from GuiTest.
class MlDialogTest : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function, so it is checked
    // here before app_ is used.
    if (IsSkipped() || HasFatalFailure()) return;
    app_->message_hook = [this](const std::string &m) { messages_.push_back(m); };
    // The hook reads answer_ when the question is asked, not when the hook is set, so a test can
    // still change the reply after SetUp.
    app_->question_hook = [this](const std::string &q) {
      questions_.push_back(q);
      return answer_;
    };
  }
  MlDialog &dlg() { return app_->ml_dlg; }
  void open() {
    app_->show_ml();
    settle();
  }
  std::vector<std::string> model_items() { return items(dlg().model); }
  // In FLTK value() changes the box without running its callback. The explicit do_callback()
  // stands in for the click that updates the dependent fields.
  void tick(Fl_Check_Button *b, int on) {
    b->value(on);
    b->do_callback();
    settle();
  }
  // Types the number into "Rate Categories:" and commits it.
  void rate_categories(const char *n) {
    dlg().n_cat->value(n);
    dlg().n_cat->do_callback();
    settle();
  }
  void press_build() {
    Fl_Button *b = button_in(app_->ml_window, "&Build");
    // A failed ASSERT leaves only this helper: the test is marked failed, but its body continues
    // after press_build().
    ASSERT_TRUE(b);
    b->do_callback();
    settle();
  }

  std::vector<std::string> messages_, questions_;
  bool answer_ = true;
};

TEST_F(MlDialogTest, KeyShowsTheCitationThenTheDialog) {
  ASSERT_TRUE(app_->phyml_button);
  EXPECT_TRUE(app_->phyml_button->active());
  press('p', FL_CTRL);
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0],
            "If you use PHYML in your work, please cite its paper:\n\nThe PHYML authors (2003). A simple, fast, and "
            "accurate algorithm to\n  estimate large phylogenies by maximum likelihood. Syst Biol, 52(5), 696-704");
  ASSERT_TRUE(app_->ml_window);
  EXPECT_TRUE(app_->ml_window->shown());
  EXPECT_STREQ(app_->ml_window->label(), "Phyml");
  EXPECT_EQ(app_->ml_window->w(), 350);
  EXPECT_EQ(app_->ml_window->h(), 490);
  EXPECT_EQ(model_items(), (std::vector<std::string>{"HKY", "JC69", "K2P", "F81", "F84", "TN93", "GTR"}));
  struct Field {
    Fl_Input *w;
    const char *text;
    bool active;
  };
  // Two fields start inactive for different reasons: kappa because its estimate box is ticked,
  // alpha because there is only one rate category, although its box is unticked.
  const Field fields[] = {{dlg().kappa, "4.0", false}, {dlg().pinv, "0.0", true},     {dlg().n_cat, "1", true},
                          {dlg().alpha, "1.0", false}, {dlg().bootstrap, "0", true}, {dlg().cutoff, "11", true}};
  for (const Field &f : fields) {
    SCOPED_TRACE(f.w->label());
    EXPECT_STREQ(f.w->value(), f.text);
    EXPECT_EQ(f.w->active() != 0, f.active);
  }
  struct Box {
    Fl_Check_Button *b;
    int on;
    bool active;
  };
  const Box boxes[] = {{dlg().kappa_estimate, 1, true},
                       {dlg().pinv_estimate, 0, true},
                       {dlg().alpha_estimate, 0, false},
                       {dlg().mask_lss, 1, true},
                       {dlg().apply, 0, false}};  // no tree anywhere
  for (const Box &b : boxes) {
    SCOPED_TRACE(b.b->tooltip());
    EXPECT_EQ(b.b->value(), b.on);
    EXPECT_EQ(b.b->active() != 0, b.active);
  }
  EXPECT_FALSE(dlg().input_tree->active());
  // Each Phyml command shows the notice again.
  press('p', FL_CTRL);
  EXPECT_EQ(messages_.size(), 2u);
}

TEST_F(MlDialogTest, InputTypeSwitchesTheModelsAndTheTsTvFields) {
  open();
  choose(dlg().input_type, 1);
  EXPECT_EQ(model_items(), (std::vector<std::string>{"WAG", "JTT", "MtREV", "Dayhoff"}));
  EXPECT_EQ(dlg().model->value(), 0);
  EXPECT_FALSE(dlg().kappa_estimate->active());
  EXPECT_FALSE(dlg().kappa->active());
  choose(dlg().input_type, 0);
  EXPECT_EQ(model_items()[0], "HKY");
  EXPECT_TRUE(dlg().kappa_estimate->active());
  EXPECT_FALSE(dlg().kappa->active()) << "the box is still ticked";
  // The kappa field needs both input type 0 and an unticked box. The steps below change one
  // condition at a time, and switching the type back and forth must not alter the tick.
  tick(dlg().kappa_estimate, 0);
  EXPECT_TRUE(dlg().kappa->active());
  choose(dlg().input_type, 1);
  EXPECT_FALSE(dlg().kappa->active());
  choose(dlg().input_type, 0);
  EXPECT_TRUE(dlg().kappa->active()) << "the box is unticked";
  // The pinv field follows its own box alone; no change of input type is needed here.
  tick(dlg().pinv_estimate, 1);
  EXPECT_FALSE(dlg().pinv->active());
  tick(dlg().pinv_estimate, 0);
  EXPECT_TRUE(dlg().pinv->active());
}

TEST_F(MlDialogTest, RateCategoriesGovernTheAlphaFields) {
  open();
  rate_categories("4");
  EXPECT_TRUE(dlg().alpha_estimate->active());
  EXPECT_TRUE(dlg().alpha->active());
  tick(dlg().alpha_estimate, 1);
  EXPECT_FALSE(dlg().alpha->active());
  // Unticked first, so that the inactive alpha field below is due to the single category and not
  // to the tick.
  tick(dlg().alpha_estimate, 0);
  rate_categories("1");
  EXPECT_FALSE(dlg().alpha_estimate->active());
  EXPECT_FALSE(dlg().alpha->active());
  // Goes from 8 to 1 to 2 categories with the box ticked at 8. One category disables both widgets;
  // two enable the box again, but its surviving tick keeps the alpha field off.
  rate_categories("8");
  tick(dlg().alpha_estimate, 1);
  rate_categories("1");
  rate_categories("2");
  EXPECT_TRUE(dlg().alpha_estimate->active());
  EXPECT_FALSE(dlg().alpha->active()) << "the box kept its tick";
}

// The widgets reach the engine: ticked boxes pass "estimate", the others their field's value.
TEST_F(MlDialogTest, BuiltTreeGoesToTheCurrentWorkspace) {
  load(0, kPair);
  const std::string before = tr_to_nhx(ws(0)->tree, 1);
  // Page numbers count from zero and match ws(): the build must land in ws(2), while the tree
  // loaded into ws(0) stays untouched.
  app_->show_page(2);
  open();
  dlg().alignment->value(kCodons);
  rate_categories("4");
  tick(dlg().alpha_estimate, 1);
  // No callback is run for this field, so the 0.1 checked below shows that the text is read when
  // Build is pressed.
  dlg().pinv->value("0.1");
  press_build();
  EXPECT_EQ(questions_, (std::vector<std::string>{kMlQuestion}));
  // The streamed alerts_[0] is evaluated only when the expectation fails, that is when the vector
  // has an element.
  EXPECT_TRUE(alerts_.empty()) << alerts_[0];
  ASSERT_TRUE(ws(2)->tree);
  EXPECT_EQ(ws(2)->tree->n_leaf, 8);
  EXPECT_NE(ws(2)->tree->attrs, nullptr) << "no Loglk on the root";
  EXPECT_EQ(tr_to_nhx(ws(0)->tree, 1), before) << "other workspaces keep their trees";
  const PhymlParams *p = dlg().params;
  EXPECT_EQ(p->model_name, "HKY");
  EXPECT_EQ(p->is_nucl, 1);
  // Kappa and alpha are both ticked and arrive as negative numbers, the mark for "estimate"; the
  // unticked pinv arrives as its typed value.
  EXPECT_LT(p->kappa, 0);
  EXPECT_LT(p->alpha, 0);
  EXPECT_FLOAT_EQ(p->pinv, 0.1f);
  EXPECT_EQ(p->n_cat, 4);
  EXPECT_TRUE(dlg().apply->active());
  settle();
  EXPECT_TRUE(app_->save_button->active()) << "the page's buttons follow the new tree";
  // The result carries no species annotation; Root gives it one.
  EXPECT_EQ(ws(2)->tree->sdi, nullptr);
  // Rooting acts on the current page. The leaf count must stay 8 while sdi goes from null to set.
  press('r', FL_CTRL);
  ASSERT_TRUE(ws(2)->tree);
  EXPECT_EQ(ws(2)->tree->n_leaf, 8);
  EXPECT_NE(ws(2)->tree->sdi, nullptr);
}

TEST_F(MlDialogTest, DecliningTheQuestionRunsNothing) {
  load(1, kPair);
  app_->show_page(1);
  open();
  dlg().alignment->value(kCodons);
  answer_ = false;
  press_build();
  EXPECT_EQ(questions_.size(), 1u);
  EXPECT_TRUE(alerts_.empty());
  ASSERT_TRUE(ws(1)->tree);
  EXPECT_EQ(ws(1)->tree->n_leaf, 2);
  // With input type 0 the dialog offers HKY first, so a filled parameter set would name HKY; WAG
  // shows that declining left it alone.
  EXPECT_EQ(dlg().params->model_name, "WAG") << "the parameters were filled before the answer";
}

// An empty input-tree workspace, an unopenable file and an engine error each alert once and
// leave the current workspace's tree as it was.
TEST_F(MlDialogTest, FailuresAlertAndKeepTheWorkspace) {
  load(0, kPair);
  const std::string before = tr_to_nhx(ws(0)->tree, 1);
  // Opened after the load, since the apply box is active only when some workspace holds a tree.
  open();
  ASSERT_TRUE(dlg().apply->active());
  tick(dlg().apply, 1);
  EXPECT_TRUE(dlg().input_tree->active());
  // Item 1 is the second workspace, which this test leaves empty, so the first press fails on the
  // input tree although the alignment is good.
  choose(dlg().input_tree, 1);
  dlg().alignment->value(kCodons);
  press_build();
  // Unticked so that the next press gets past the input tree and fails on the file name instead.
  tick(dlg().apply, 0);
  EXPECT_FALSE(dlg().input_tree->active());
  dlg().alignment->value("/nonexistent/aln.fa");
  press_build();
  dlg().alignment->value(kCodons);
  // With four categories and the estimate box unticked, the alpha field is active and its text
  // reaches the engine.
  rate_categories("4");
  dlg().alpha->value("0.0000001");
  // Created just before the third press, so the text searched below belongs to the engine error
  // and not to the earlier failures.
  DiagCapture diag;
  press_build();
  // Comparing the whole vector checks the order as well as the count: three presses, one alert
  // each.
  EXPECT_EQ(alerts_, (std::vector<std::string>{"No tree is found in workspace Dionysis.",
                                               "Fail to open file '/nonexistent/aln.fa'.",
                                               "Alpha must be a positive number"}));
  EXPECT_NE(diag.text().find("\nAlpha must be a positive number\n"), std::string::npos) << diag.text();
  ASSERT_TRUE(ws(0)->tree);
  EXPECT_EQ(tr_to_nhx(ws(0)->tree, 1), before);
  EXPECT_TRUE(app_->ml_window->shown()) << "the dialog stays usable";
}

}  // namespace
