// tests/app_actions/test_actions_build.cpp: the Build dialog's lists and action, run on files
// without a display: what the widgets set in the task, the alerts, and that a failed build or a
// constraint tree leaves every workspace tree as it was.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "action_fixture.h"
#include "app/actions/build.h"
#include "common/capture.h"
#include "common/qrand.h"
#include "common/read_file.h"
#include "common/splits.h"
#include "species/sdi.h"
#include "species/spec_tree.h"
#include "tree/nh_read.h"
#include "tree/nhx_write.h"

namespace {

// Drives act_build with one BuildTask per test, the three workspace trees and an optional progress
// callback, then inspects both the returned BuildResult and what the build left in the task. A
// successful result hands its tree to the test, which must release it; a failed one has a null
// tree and a message. The task outlives a single build, so tests that build twice also show that
// settings and alignment are replaced. The list and label tests need none of this state and run
// without the fixture.
class BuildAction : public ActionTest {
 protected:
  void SetUp() override {
    ActionTest::SetUp();
    // The base SetUp must run first, as it creates spec_. The task only borrows the pointer; spec_
    // sits in the base class and so is destroyed after task_.
    task_.spec = spec_.get();
  }
  BuildResult build(const BuildInputs &in) { return act_build(&task_, in, trees_, progress_); }
  // Counts the masked cells over all rows and columns of the alignment last read, so it needs a
  // build that got as far as loading one.
  int x_count() const {
    int n = 0;
    for (int i = 0; i < task_.ma->n; ++i)
      for (int j = 0; j < task_.ma->len; ++j) n += task_.ma->seq[i][j] == MA_AA_X;
    return n;
  }

  BuildTask task_;
  std::function<void(float)> progress_;
};

TEST(BuildLists, ModelListsFollowTheInputType) {
  struct Case {
    int input_type;
    std::vector<std::string> items;
    std::vector<int> codes;
  };
  // The codon codes run downwards, 6, 5, 4, so a list position cannot be turned into a code by
  // adding a fixed offset.
  const Case cases[] = {
      {0, {"mismatch", "Kimura", "JTT"}, {1, 2, 3}},
      {1, {"merge", "synonymous", "nonsynonymous"}, {6, 5, 4}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.input_type);
    const char *const *items = build_model_items(c.input_type);
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(items[k], c.items[static_cast<size_t>(k)]);
      EXPECT_EQ(build_dist_type(c.input_type, k), c.codes[static_cast<size_t>(k)]);
    }
  }
  // Position 3 is one past the three models and gives 0, which is none of the codes above.
  EXPECT_EQ(build_dist_type(0, 3), 0);
  EXPECT_EQ(std::string(kBuildInputTypes[0]) + "/" + kBuildInputTypes[1], "amino acid/codon");
}

TEST(BuildLists, FormatCodesAndProgressLabels) {
  struct FormatCase {
    int format;
    const char *path;
    int code;
  };
  // Code 1 reads CLUSTAL W, 0 FASTA, and -1 leaves the choice to the reader. Under format 0 the
  // text .aln counts anywhere in the path, so dir.aln/x.fa gives 1; an explicit format wins over
  // the name, so format 1 with x.aln gives 0.
  const FormatCase formats[] = {{0, "x.aln", 1},      {0, "x.fa", -1}, {0, "dir.aln/x.fa", 1},
                                {1, "x.aln", 0},      {2, "x.fa", 1},  {0, "", -1}};
  for (const FormatCase &c : formats) EXPECT_EQ(build_aln_format(c.format, c.path), c.code) << c.format << c.path;
  struct LabelCase {
    float f;
    const char *label;
  };
  // Percentages are rounded to the nearest whole number: 0.994 shows 99%, while 0.996 already
  // shows 100% before the work is complete.
  const LabelCase labels[] = {{0.0f, "0%"}, {1.0f / 3, "33%"}, {0.5f, "50%"}, {0.994f, "99%"}, {0.996f, "100%"},
                              {1.0f, "100%"}};
  for (const LabelCase &c : labels) EXPECT_EQ(build_progress_label(c.f), c.label) << c.f;
}

TEST_F(BuildAction, EmptyConstraintWorkspaceAlerts) {
  fill(0, "((REM2_HUMAN,REM2_MOUSE),REM2_RAT);");
  for (int k : {1, 2}) {
    BuildInputs in;
    // The alignment is a good one, so the empty workspace is the sole reason to fail. That check
    // comes before any reading, which is why task_.ma stays null.
    in.alignment = put("rem2.aln", data("align/rem2_17mammals_protein.aln"));
    in.apply = true;
    in.cons_workspace = k;
    DiagCapture diag;
    BuildResult r = build(in);
    EXPECT_EQ(r.tree, nullptr);
    EXPECT_EQ(r.message, std::string("No tree is found in workspace ") + (k == 1 ? "Dionysis" : "Selena") + ".");
    EXPECT_EQ(diag.text(), "");
    EXPECT_EQ(task_.ma, nullptr) << "nothing was read";
  }
}

// A build that gives no tree keeps its line on standard error and shows the same to the user.
TEST_F(BuildAction, FailuresAlertWithTheStandardErrorLines) {
  struct Case {
    const char *what;
    std::string path;  // "" : a file with the text below
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"missing file", "/nonexistent/x.fa", "", "[FNglobal::build_tree] fail to load alignment in file /nonexistent/x.fa"},
      {"empty name", "", "", "[FNglobal::build_tree] fail to load alignment in file "},
      {"a tree file", "tree.nh", "((a,b),c);\n", "[tr_build_tree] too few sequences to build a tree (0)"},
      {"one sequence", "one.fa", ">a_HUMAN\nMKV\n", "[tr_build_tree] too few sequences to build a tree (1)"},
      {"broken CLUSTAL W", "bad.aln", "CLUSTAL\n\na MKV\nb MK\n", "[ma_read_aln_alignment] fail to parse ALN format."},
      {"only gap columns", "gaps.fa", ">a_HUMAN\n---\n>b_MOUSE\n---\n>c_RAT\n---\n",
       "[tr_build_tree] no alignment column is left after filtering (quality cut-off 10)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fill(0, "(A_HUMAN,B_MOUSE);");
    std::string before = tr_to_nhx(trees_[0], 1);
    BuildInputs in;
    // Cases without text pass their path on unchanged, so the missing file and the empty name are
    // never created.
    in.alignment = c.text.empty() ? c.path : put(c.path, c.text);
    DiagCapture diag;
    BuildResult r = build(in);
    EXPECT_EQ(r.tree, nullptr);
    EXPECT_EQ(r.message, c.message);
    // An exact comparison: the message appears once, with a newline, and nothing else is printed.
    EXPECT_EQ(diag.text(), c.message + "\n");
    EXPECT_EQ(tr_to_nhx(trees_[0], 1), before);
  }
}

// What the widgets hold reaches the task: replicates, cut-off, model, and the mask LSS box, which
// decides whether low-scoring segments become X.
TEST_F(BuildAction, WidgetsFillTheTask) {
  std::string path = put("kinases.fa", data("align/pkinase_PF00069_seed.fasta"));
  std::vector<float> seen;
  progress_ = [&seen](float f) { seen.push_back(f); };
  BuildInputs in;
  in.alignment = path;
  in.bootstrap = "4";
  in.cutoff = "0";
  in.model = 1;
  // Bootstrap replicates draw random numbers; a fixed seed makes the run repeatable.
  qn_srand(2);
  BuildResult masked = build(in);
  ASSERT_TRUE(masked.tree) << masked.message;
  EXPECT_EQ(task_.n_done, 4);
  EXPECT_EQ(task_.dist_type, 2);
  EXPECT_EQ(task_.qual_cutoff, 0);
  // Four replicates report five steps, k/5 for k from 1 to 5, so the fourth call gives 0.8 and the
  // last one 1.0.
  EXPECT_EQ(seen, (std::vector<float>{0.2f, 0.4f, 0.6f, 0.8f, 1.0f}));
  // After the build the task keeps no pointer to the tree, which now belongs to the result, nor to
  // a constraint or the callback.
  EXPECT_EQ(task_.tree, nullptr);
  EXPECT_EQ(task_.cons, nullptr);
  EXPECT_FALSE(task_.progress);
  // Taken now because the next build replaces task_.ma.
  int with_mask = x_count();
  int len = task_.ma->len;
  // The annotation is released while the tree still exists, then the tree itself.
  tr_sdi_free(masked.tree);
  tr_delete_tree(masked.tree);

  in.mask_lss = false;
  BuildResult plain = build(in);
  ASSERT_TRUE(plain.tree);
  EXPECT_EQ(task_.mask_lss, 0);
  // Equal lengths make the two X counts comparable: the difference comes from masking, not from
  // dropped columns.
  EXPECT_EQ(task_.ma->len, len);
  EXPECT_LT(x_count(), with_mask);
  tr_sdi_free(plain.tree);
  tr_delete_tree(plain.tree);
}

// Format "auto" with a name without ".aln" lets the reader look at the first byte, so a CLUSTAL W
// file named x.fa is read as one; format "fasta" forces FASTA and finds nothing.
TEST_F(BuildAction, AutoFormatLooksAtTheFile) {
  std::string path = put("x.fa", data("align/rem2_17mammals_protein.aln"));
  BuildInputs in;
  in.alignment = path;
  in.bootstrap = "0";
  BuildResult r = build(in);
  ASSERT_TRUE(r.tree) << r.message;
  EXPECT_EQ(r.tree->n_leaf, 17);
  tr_sdi_free(r.tree);
  tr_delete_tree(r.tree);
  in.format = 1;
  DiagCapture quiet;
  BuildResult forced = build(in);
  EXPECT_EQ(forced.tree, nullptr);
  EXPECT_EQ(forced.message, "[tr_build_tree] too few sequences to build a tree (0)");
}

// A constraint tree of another workspace shapes the result and comes back unchanged.
TEST_F(BuildAction, ConstraintFromAWorkspace) {
  // Pairing human with mouse and rat with chimpanzee goes against the accepted relationships, so
  // finding these splits points to the constraint and not to the sequences. It names 5 of the 17
  // leaves, and the splits are checked among those five.
  fill(2, "((REM2_HUMAN,REM2_MOUSE),(REM2_RAT,REM2_PANTR),REM2_BOVIN);");
  std::string before = tr_to_nhx(trees_[2], 1 | 4);
  BuildInputs in;
  in.alignment = put("rem2.aln", data("align/rem2_17mammals_protein.aln"));
  in.bootstrap = "3";
  in.apply = true;
  in.cons_workspace = 2;
  BuildResult r = build(in);
  ASSERT_TRUE(r.tree) << r.message;
  // Takes ownership, so the tree is released even when a later check fails.
  AnnotatedTreePtr t(r.tree);
  const std::set<std::string> among = {"REM2_HUMAN", "REM2_MOUSE", "REM2_RAT", "REM2_PANTR", "REM2_BOVIN"};
  EXPECT_TRUE(tree_splits(t.get(), among, {"REM2_HUMAN", "REM2_MOUSE"})) << tr_to_nhx(t.get(), 1);
  EXPECT_TRUE(tree_splits(t.get(), among, {"REM2_RAT", "REM2_PANTR"})) << tr_to_nhx(t.get(), 1);
  EXPECT_EQ(tr_to_nhx(trees_[2], 1 | 4), before);
  // The constraint is detached from the task, so a later build does not inherit it.
  EXPECT_EQ(task_.n_cons, 0);
  EXPECT_EQ(task_.cons, nullptr);
}

}  // namespace
