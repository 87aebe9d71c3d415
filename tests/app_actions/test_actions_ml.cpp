// tests/app_actions/test_actions_ml.cpp: the ML dialog's action run on files without a display:
// what the widgets hand the engine (model, data type, the "estimate" boxes), the format choice,
// the cleaning of the alignment, the apply road, and the alerts of runs that give no tree, which
// leave every workspace tree as it was.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "action_fixture.h"
#include "app/actions/ml.h"
#include "common/capture.h"
#include "common/read_file.h"
#include "common/splits.h"
#include "species/sdi.h"
#include "species/spec_tree.h"
#include "tree/nh_read.h"
#include "tree/nhx_write.h"
#include "tree/strhash.h"

namespace {

const char *kRem2Species[8] = {"HUMAN", "MOUSE", "RAT", "BOVIN", "CANFA", "ECHTE", "MONDO", "ORNAN"};

std::string root_attr(const TreeNode *n, const char *key) {
  char *const *v = n && n->attrs ? static_cast<const StrStrMap *>(n->attrs)->get(key) : nullptr;
  return v && *v ? *v : "<none>";
}

// Name and residues of each record of a FASTA text.
std::vector<std::pair<std::string, std::string>> fasta_rows(const std::string &text) {
  std::vector<std::pair<std::string, std::string>> rows;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line[0] == '>')
      rows.push_back({line.substr(1, line.find(' ') == std::string::npos ? std::string::npos : line.find(' ') - 1), ""});
    else if (!rows.empty())
      rows.back().second += line;
  }
  return rows;
}

double loglk(const TreeNode *t) { return std::atof(root_attr(t, "Loglk").c_str()); }

std::set<std::string> leaf_names(const TreeNode *t) {
  std::set<std::string> s;
  for (const TreeNode *p : tr_node_list(t))
    if (p->n_child == 0 && p->name) s.insert(p->name);
  return s;
}

class MlAction : public ActionTest {
 protected:
  void SetUp() override {
    ActionTest::SetUp();
    params_.reset(phyml_params_new());
  }
  // Inputs for the 8 REM2 coding sequences (840 nt), the dialog's defaults otherwise.
  MlInputs codons() const {
    MlInputs in;
    in.alignment = std::string(QN_TEST_DATA) + "/dist/rem2_8x280_codons.fasta";
    return in;
  }
  MlInputs proteins() const {
    MlInputs in;
    in.alignment = std::string(QN_TEST_DATA) + "/dist/rem2_8x280_protein.fasta";
    in.input_type = 1;
    return in;
  }
  TreePtr run(const MlInputs &in) {
    MlResult r = act_ml(params_.get(), in, trees_);
    EXPECT_TRUE(r.tree) << r.message;
    EXPECT_EQ(r.message, "");
    return TreePtr(r.tree);
  }

  std::unique_ptr<PhymlParams, void (*)(PhymlParams *)> params_{nullptr, phyml_params_free};
};

TEST(MlLists, ModelListsFollowTheInputType) {
  int n = 0;
  const char *const *nt = ml_model_items(0, &n);
  EXPECT_EQ(std::vector<std::string>(nt, nt + n),
            (std::vector<std::string>{"HKY", "JC69", "K2P", "F81", "F84", "TN93", "GTR"}));
  const char *const *aa = ml_model_items(1, &n);
  EXPECT_EQ(std::vector<std::string>(aa, aa + n), (std::vector<std::string>{"WAG", "JTT", "MtREV", "Dayhoff"}));
  EXPECT_EQ(std::string(kMlInputTypes[0]) + "/" + kMlInputTypes[1], "nucleotide/amino acid");
}

// "amino acid" with "JTT" hands the engine that name with the nucleotide flag cleared; the name
// reaches the engine (WAG gives another likelihood) and the tree holds all eight proteins.
TEST_F(MlAction, AminoAcidModelReachesTheEngine) {
  MlInputs in = proteins();
  in.model = 1;
  TreePtr jtt = run(in);
  ASSERT_TRUE(jtt);
  EXPECT_EQ(params_->model_name, "JTT");
  EXPECT_EQ(params_->is_nucl, 0);
  EXPECT_EQ(jtt->n_leaf, 8);
  EXPECT_EQ(root_attr(jtt.get(), "RatioCons"), "0.000000");
  EXPECT_EQ(root_attr(jtt.get(), "LoglkSpec"), "0.000000");
  in.model = 0;
  TreePtr wag = run(in);
  ASSERT_TRUE(wag);
  EXPECT_EQ(params_->model_name, "WAG");
  EXPECT_NE(root_attr(jtt.get(), "Loglk"), root_attr(wag.get(), "Loglk"));

  MlInputs nt = codons();
  nt.model = 5;
  TreePtr tn93 = run(nt);
  ASSERT_TRUE(tn93);
  EXPECT_EQ(params_->model_name, "TN93");
  EXPECT_EQ(params_->is_nucl, 1);
  EXPECT_EQ(tn93->n_leaf, 8);
}

// A ticked "estimate" box passes its parameter as estimated: the field's value then makes no
// difference, and the likelihood is at least that of the field's fixed value. Unticked, the
// field's value is used as it is.
TEST_F(MlAction, EstimateBoxesPassTheParameterAsEstimated) {
  struct Case {
    const char *what;
    std::string MlInputs::*field;
    bool MlInputs::*box;
    float PhymlParams::*param;
    const char *far, *other;  // a poor fixed value, and another one
  };
  const Case cases[] = {
      {"ts/tv", &MlInputs::kappa, &MlInputs::kappa_estimate, &PhymlParams::kappa, "0.3", "30"},
      {"invariant sites", &MlInputs::pinv, &MlInputs::pinv_estimate, &PhymlParams::pinv, "0.7", "0.0"},
      {"alpha", &MlInputs::alpha, &MlInputs::alpha_estimate, &PhymlParams::alpha, "50", "0.2"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    MlInputs in = codons();
    in.n_cat = "4";
    in.*c.box = true;
    in.*c.field = c.far;
    TreePtr est1 = run(in);
    EXPECT_LT(params_.get()->*c.param, 0);
    in.*c.field = c.other;
    TreePtr est2 = run(in);
    in.*c.box = false;
    in.*c.field = c.far;
    TreePtr fixed = run(in);
    ASSERT_TRUE(est1 && est2 && fixed);
    EXPECT_FLOAT_EQ(params_.get()->*c.param, static_cast<float>(std::atof(c.far)));
    EXPECT_EQ(root_attr(est1.get(), "Loglk"), root_attr(est2.get(), "Loglk"));
    EXPECT_GT(loglk(est1.get()), loglk(fixed.get()) + 1);
  }
}

// A box that does not apply passes nothing: the alpha box with one rate category. And a ts/tv
// value left in its disabled field does not stop an amino-acid run.
TEST_F(MlAction, BoxesThatDoNotApplyAreNotRead) {
  MlInputs in = codons();
  in.alpha_estimate = true;
  in.alpha = "1.0";
  TreePtr one_rate = run(in);
  EXPECT_FLOAT_EQ(params_->alpha, 1.0f);
  EXPECT_EQ(params_->n_cat, 1);
  MlInputs aa = proteins();
  aa.kappa_estimate = true;
  aa.kappa = "0";  // refused for nucleotides
  TreePtr protein = run(aa);
  EXPECT_EQ(params_->is_nucl, 0);
}

// The format choice is read: a CLUSTAL W file under "aln", or under "auto" whatever its name (the
// first byte decides); "fasta" reads no sequence from it and says so.
TEST_F(MlAction, FormatChoiceIsRead) {
  const std::string aln = data("align/rem2_17mammals_protein.aln");
  struct Case {
    int format;
    const char *name;
    int leaves;  // 0: no tree
  };
  const Case cases[] = {{2, "rem2.txt", 17}, {0, "rem2.aln", 17}, {0, "rem2.fa", 17}, {1, "rem2.aln", 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.format) + " " + c.name);
    MlInputs in;
    in.input_type = 1;
    in.format = c.format;
    in.alignment = put(c.name, aln);
    DiagCapture diag;
    MlResult r = act_ml(params_.get(), in, trees_);
    TreePtr t(r.tree);
    if (c.leaves) {
      ASSERT_TRUE(t) << r.message;
      EXPECT_EQ(t->n_leaf, c.leaves);
      EXPECT_EQ(leaf_names(t.get()).count("REM2_HUMAN"), 1u);
    } else {
      EXPECT_FALSE(t);
      EXPECT_EQ(r.message,
                "[phyml_core] your alignment should contain at least 4 sequences if you intend to use the `phyml' "
                "module.");
    }
  }
}

// The alignment is cleaned before the run: the MASKSEQ row goes and keeps only the columns it
// marks, and all-gap columns go, so the run equals one on the alignment cut by hand.
TEST_F(MlAction, AlignmentIsCleanedFirst) {
  auto rows = fasta_rows(data("dist/rem2_8x280_codons.fasta"));
  ASSERT_EQ(rows.size(), 8u);
  const size_t keep = 420;  // whole codons
  std::string masked, cut;
  for (const auto &r : rows) {
    // three all-gap columns (one codon) after the kept part, then the rest
    masked += ">" + r.first + "\n" + r.second.substr(0, keep) + "---" + r.second.substr(keep) + "\n";
    cut += ">" + r.first + "\n" + r.second.substr(0, keep) + "\n";
  }
  masked += ">MASKSEQ\n" + std::string(keep, 'A') + std::string(rows[0].second.size() - keep + 3, '-') + "\n";
  MlInputs in = codons();
  in.alignment = put("masked.fa", masked);
  TreePtr a = run(in);
  in.alignment = put("cut.fa", cut);
  TreePtr b = run(in);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->n_leaf, 8);
  EXPECT_EQ(leaf_names(a.get()).count("MASKSEQ"), 0u);
  EXPECT_EQ(tr_to_nhx(a.get(), 0), tr_to_nhx(b.get(), 0));
}

// The quality cut-off and the mask LSS box reach the filter: on eight kinases, columns of low
// quality go at the default cut-off, and without a cut-off low-scoring segments are masked.
TEST_F(MlAction, CutoffAndMaskReachTheFilter) {
  auto rows = fasta_rows(data("align/pkinase_PF00069_seed.fasta"));
  ASSERT_GE(rows.size(), 8u);
  std::string eight;
  for (size_t k = 0; k < 8; ++k) eight += ">" + rows[k].first + "\n" + rows[k].second + "\n";
  MlInputs in = proteins();
  in.alignment = put("kinases8.fa", eight);
  TreePtr by_default = run(in);
  in.cutoff = "0";
  TreePtr masked = run(in);
  in.mask_lss = false;
  TreePtr plain = run(in);
  ASSERT_TRUE(by_default && masked && plain);
  const std::set<std::string> lnl = {root_attr(by_default.get(), "Loglk"), root_attr(masked.get(), "Loglk"),
                                     root_attr(plain.get(), "Loglk")};
  EXPECT_EQ(lnl.size(), 3u);
}

// With "apply" the chosen workspace's topology is kept and only lengths and parameters are
// optimised; the workspace tree comes back as it was. Without it the topology is searched, which
// does better than a poor given topology.
TEST_F(MlAction, ApplyOptimisesTheWorkspaceTree) {
  fill(2,
       "(((REM2_HUMAN,REM2_ORNAN),(REM2_MOUSE,REM2_MONDO)),((REM2_RAT,REM2_ECHTE),(REM2_BOVIN,REM2_CANFA)laurasia));");
  const std::string before = tr_to_nhx(trees_[2], 1 | 4);
  MlInputs in = codons();
  in.apply = true;
  in.tree_workspace = 2;
  TreePtr given = run(in);
  ASSERT_TRUE(given);
  EXPECT_EQ(tr_to_nhx(trees_[2], 1 | 4), before);
  std::set<std::string> among;
  for (const char *s : kRem2Species) among.insert(std::string("REM2_") + s);
  const std::vector<std::set<std::string>> clades = {{"REM2_HUMAN", "REM2_ORNAN"},
                                                     {"REM2_MOUSE", "REM2_MONDO"},
                                                     {"REM2_RAT", "REM2_ECHTE"},
                                                     {"REM2_BOVIN", "REM2_CANFA"},
                                                     {"REM2_RAT", "REM2_ECHTE", "REM2_BOVIN", "REM2_CANFA"}};
  for (const auto &side : clades) EXPECT_TRUE(tree_splits(given.get(), among, side)) << tr_to_nhx(given.get(), 0);
  bool named = false;
  for (const TreeNode *p : tr_node_list(given.get())) named = named || (p->name && std::string(p->name) == "laurasia");
  EXPECT_TRUE(named) << "the start tree's clade name is not on the result: " << tr_to_nhx(given.get(), 0);

  in.apply = false;
  TreePtr searched = run(in);
  ASSERT_TRUE(searched);
  EXPECT_GT(loglk(searched.get()), loglk(given.get()) + 1);
}

// Runs that give no tree: the alert text, the engine's own message still on standard error, and
// no workspace tree changed.
TEST_F(MlAction, FailuresAlertAndKeepTheWorkspaces) {
  fill(0, "((REM2_HUMAN,REM2_MOUSE),(REM2_RAT,REM2_BOVIN));");
  // one leaf that the alignment does not have
  fill(2, "((REM2_PANTR,REM2_MOUSE),(REM2_RAT,REM2_BOVIN),((REM2_CANFA,REM2_ECHTE),(REM2_MONDO,REM2_ORNAN)));");
  const std::string three = ">REM2_HUMAN\nACGTACGTA\n>REM2_MOUSE\nACGTACGTT\n>REM2_RAT\nACGAACGTA\n";
  struct Case {
    const char *what;
    void (*set)(MlInputs *);
    std::string file_text;  // when not empty: the alignment file's text
    std::string message;
    std::string diag;  // a part of standard error ("" : nothing is written)
  };
  const Case cases[] = {
      {"empty input tree workspace", [](MlInputs *in) { in->apply = true, in->tree_workspace = 1; }, "",
       "No tree is found in workspace Dionysis.", ""},
      {"unopenable file", [](MlInputs *in) { in->alignment = "/nonexistent/x.fa"; }, "",
       "Fail to open file '/nonexistent/x.fa'.", ""},
      {"tiny alpha", [](MlInputs *in) { in->n_cat = "4", in->alpha = "0.0000001"; }, "",
       "Alpha must be a positive number", "\nAlpha must be a positive number\n"},
      {"zero ts/tv", [](MlInputs *in) { in->kappa_estimate = false, in->kappa = "0"; }, "",
       "The ts/tv ratio should be a positive number", "\nThe ts/tv ratio should be a positive number\n"},
      {"no rate category", [](MlInputs *in) { in->n_cat = "0"; }, "",
       "The number of categories should be a positive integer", "The number of categories"},
      {"invariant sites above 1", [](MlInputs *in) { in->pinv = "1.5"; }, "",
       "Err : the proportion of invariable sites must be a positive number between 0.0 and 1.0",
       "the proportion of invariable sites"},
      {"three sequences", [](MlInputs *) {}, three,
       "[phyml_core] your alignment should contain at least 4 sequences if you intend to use the `phyml' module.",
       "[phyml_core] your alignment should contain at least 4 sequences"},
      {"broken CLUSTAL W", [](MlInputs *in) { in->format = 2; }, "CLUSTAL\n\na ACGT\nb ACG\n",
       "[ma_read_aln_alignment] fail to parse ALN format.", "[ma_read_aln_alignment] fail to parse ALN format.\n"},
      {"input tree of other names", [](MlInputs *in) { in->apply = true, in->tree_workspace = 2; }, "",
       "Err: REM2_PANTR is not found in sequences data set", "REM2_PANTR is not found"},
  };
  std::string before[3];
  for (int k = 0; k < 3; ++k) before[k] = trees_[k] ? tr_to_nhx(trees_[k], 1 | 4) : "";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    MlInputs in = codons();
    if (!c.file_text.empty()) in.alignment = put("in.fa", c.file_text);
    c.set(&in);
    DiagCapture diag;
    MlResult r = act_ml(params_.get(), in, trees_);
    EXPECT_EQ(r.tree, nullptr);
    tr_delete_tree(r.tree);
    EXPECT_EQ(r.message, c.message);
    if (c.diag.empty())
      EXPECT_EQ(diag.text(), "");
    else
      EXPECT_NE(diag.text().find(c.diag), std::string::npos) << diag.text();
    for (int k = 0; k < 3; ++k) EXPECT_EQ(trees_[k] ? tr_to_nhx(trees_[k], 1 | 4) : "", before[k]) << k;
  }
}

}  // namespace
