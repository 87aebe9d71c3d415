// tests/ml/test_ml_phyml.cpp: the front end: parameters to engine options, and the evaluation
// road of phyml_core with its result tree.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../common/capture.h"
#include "align/seq_align.h"
#include "ml/ml_const.h"
#include "ml/phyml.h"
#include "ml_fixture.h"
#include "species/order.h"
#include "species/spec_tree.h"
#include "tree/nh_read.h"
#include "tree/nhx_write.h"
#include "tree/tree.h"

namespace {

struct AlignRelease {
  void operator()(SeqAlign *ma) const { ma_free(ma); }
};
using AlignPtr = std::unique_ptr<SeqAlign, AlignRelease>;

AlignPtr read_alignment(const std::string &name, int is_nucl) {
  std::FILE *f = std::fopen((std::string(QN_TEST_DATA) + "/ml/" + name).c_str(), "r");
  EXPECT_TRUE(f);
  AlignPtr a(ma_read_alignment(f, is_nucl));
  std::fclose(f);
  return a;
}

TreePtr read_tree(const std::string &name) {
  return TreePtr(tr_parse_string(ml_read_text(std::string(QN_TEST_DATA) + "/ml/" + name).c_str()));
}

std::string attr(const TreeNode *n, const char *key) {
  char *const *v = n->attrs ? static_cast<const StrStrMap *>(n->attrs)->get(key) : nullptr;
  return v && *v ? *v : "<none>";
}

struct OptionCase {
  const char *name;
  bool nucl;
  const char *model;
  float kappa, pinv, alpha;
  int cats, boot;
  const char *message;  // "" = accepted
};
const OptionCase kOptions[] = {
    {"defaults", true, "HKY", -1, 0, 1, 1, 0, ""},
    {"gamma shape below %f resolution", true, "HKY", 4, 0, 0.0000001f, 4, 0, "\nAlpha must be a positive number\n"},
    {"zero gamma shape", false, "WAG", 4, 0, 0, 4, 0, "\nAlpha must be a positive number\n"},
    {"zero ts/tv", true, "K2P", 0, 0, 1, 1, 0, "\nThe ts/tv ratio should be a positive number\n"},
    {"no category", true, "HKY", 4, 0, 1, 0, 0, "\nThe number of categories should be a positive integer\n"},
    {"p_inv above 1", true, "HKY", 4, 1.5f, 1, 1, 0,
     "\nErr : the proportion of invariable sites must be a positive number between 0.0 and 1.0\n"},
    {"negative bootstrap", false, "JTT", 4, 0, 1, 1, -3,
     "\nThe number of bootstrapped data sets should be a positive or null integer\n"},
    {"lower-case model", true, "hky", 4, 0, 1, 1, 0, "\nUnknown model \n"},
    {"nucleotide model for amino acids", false, "HKY", 4, 0, 1, 1, 0, "\nUnknown model name\n"},
};

TEST(MlOptions, FromParameters) {
  for (const OptionCase &c : kOptions) {
    SCOPED_TRACE(c.name);
    PhymlParams p = ml_params(c.nucl, c.model, c.kappa, c.alpha, c.cats, c.pinv);
    p.n_boot = c.boot;
    std::string msg = ml_fatal_text([&] { MlOptionsPtr o(ml_options_from_params(&p)); });
    EXPECT_EQ(msg, c.message);
  }
  // estimated values start from the engine's defaults and switch their optimisation on
  PhymlParams p = ml_params(true, "TN93", -1, -1, 4, -1);
  MlOptionsPtr o(ml_options_from_params(&p));
  const MlModel *m = o->model;
  EXPECT_EQ(o->model_name, "TN93");
  EXPECT_EQ(m->opt.opt_kappa, 1);
  EXPECT_EQ(m->opt.opt_lambda, 1);
  EXPECT_EQ(m->opt.opt_alpha, 1);
  EXPECT_EQ(m->opt.opt_pinvar, 1);
  EXPECT_EQ(m->invar, 1);
  EXPECT_DOUBLE_EQ(m->p_invar, 0.2);
  EXPECT_DOUBLE_EQ(m->kappa, 4.0);
  EXPECT_DOUBLE_EQ(m->alpha, 2.0);
  EXPECT_EQ(m->n_rate_cat, 4);
  EXPECT_EQ(o->use_start_tree, 0);
  EXPECT_EQ(o->datatype_name, "nucleotides");
  // fixed values are taken as printed with "%f"
  PhymlParams q = ml_params(false, "JTT", 4, 0.25f, 3, 0.125f);
  MlOptionsPtr r(ml_options_from_params(&q));
  EXPECT_DOUBLE_EQ(r->model->alpha, 0.25);
  EXPECT_DOUBLE_EQ(r->model->p_invar, 0.125);
  EXPECT_EQ(r->model->opt.opt_alpha, 0);
  EXPECT_EQ(r->model->is_aa, 1);
}

TEST(MlPhymlCore, EvaluatesTheGivenTree) {
  AlignPtr aln = read_alignment("nt12.fasta", 1);
  TreePtr start = read_tree("nt12.true.nwk");
  ASSERT_TRUE(aln && start);
  PhymlParams p = ml_params(true, "HKY", 4, 0.5f, 4);
  TreePtr r(phyml_core(aln.get(), &p, start.get(), 0, 0));
  ASSERT_TRUE(r);
  // IQ-TREE 2.0.7 and PAML 4.9j give -3437.4921 for this tree and model (tests/data/ml)
  EXPECT_NEAR(std::atof(attr(r.get(), "Loglk").c_str()), -3437.4921, 1e-3);
  EXPECT_EQ(attr(r.get(), "RatioCons"), "0.000000");
  EXPECT_EQ(attr(r.get(), "LoglkSpec"), "0.000000");
  // rooted in the middle of the branch above the last child of the three-way top
  EXPECT_EQ(r->n_child, 2);
  EXPECT_EQ(r->n_leaf, 12);
  // same topology: every clade of the start tree is found, lengths kept
  EXPECT_EQ(tr_compare_tree(start.get(), r.get(), 0), tr_compare_tree(start.get(), start.get(), 0));
  TreeNode *human = tr_find_by_name(r.get(), "g1_HUMAN");
  ASSERT_TRUE(human);
  EXPECT_NEAR(human->branch_len, 0.012293, 1e-6);
}

TEST(MlPhymlCore, InvariantsScaleTheLengthsAndNamesAreCopied) {
  AlignPtr aln = read_alignment("aa10.fasta", 0);
  TreePtr start = read_tree("aa10.true.nwk");
  TreeNode *clade = tr_find_by_name(start.get(), "g1_HUMAN")->parent;
  clade->name = tr_strdup("apes");
  PhymlParams p = ml_params(false, "WAG", -1, 1.0f, 4, 0.3f);
  TreePtr r(phyml_core(aln.get(), &p, start.get(), 0, 0));
  ASSERT_TRUE(r);
  EXPECT_NEAR(tr_find_by_name(r.get(), "g8_CHICK")->branch_len, 0.7 * 0.084549, 1e-6);
  const TreeNode *apes = tr_find_by_name(r.get(), "apes");
  ASSERT_TRUE(apes);
  EXPECT_EQ(apes->n_leaf, 2);
}

TEST(MlPhymlCore, StatisticsLinesAndRefusedRequests) {
  AlignPtr aln = read_alignment("nt12.fasta", 1);
  TreePtr start = read_tree("nt12.true.nwk");
  PhymlParams p = ml_params(true, "K2P", 4, 0.5f, 4);
  p.print_stats = 1;
  {
    DiagCapture diag;
    TreePtr r(phyml_core(aln.get(), &p, start.get(), 0, 0));
    ASSERT_TRUE(r);
    // IQ-TREE 2.0.7 and PAML 4.9j: -3464.0846 (tests/data/ml)
    EXPECT_NE(diag.text().find("<phyml_stat> loglk=-3464.08"), std::string::npos) << diag.text();
    EXPECT_NE(diag.text().find("\n<phyml_stat> kappa=4.000000\n<phyml_stat> alpha=0.500000\n<phyml_stat> invar=0.000000\n"),
              std::string::npos);
  }
  // what this version cannot do yet is refused, not skipped
  p.print_stats = 0;
  p.n_boot = 10;
  std::string err;
  DiagCapture diag;
  EXPECT_FALSE(phyml_core(aln.get(), &p, start.get(), 0, 0, &err));
  EXPECT_EQ(err, "\n. Err: bootstrap replicates are not available in this version\n");
}

TEST(MlPhymlCore, WithoutStartTreeEvaluatesTheBionjTree) {
  AlignPtr aln = read_alignment("aa10.fasta", 0);
  PhymlParams p = ml_params(false, "WAG", -1, 1.0f, 4);
  TreePtr r(phyml_core(aln.get(), &p, nullptr, 0, 0));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->n_leaf, 10);
  double l = std::atof(attr(r.get(), "Loglk").c_str());
  EXPECT_LT(l, -2000);
  // evaluated at the BIONJ lengths, not the true ones: close to the true tree's -2070.57
  EXPECT_GT(l, -2200);
}

TEST(MlPhymlCore, FailuresReturnNullWithTheMessage) {
  AlignPtr aln = read_alignment("nt12.fasta", 1);
  TreePtr start = read_tree("nt12.true.nwk");
  struct Case {
    const char *name, *tree;
    float alpha;
    int search;
    const char *message;
  } cases[] = {
      {"alpha 0", nullptr, 0, 0, "\nAlpha must be a positive number\n"},
      {"one tip too many", "((g1_HUMAN,g2_PANTR),g3_MACMU,(g4_MOUSE,g5_RAT,(g6_BOVIN,g7_CANFA,(g8_CHICK,g9_XENTR,(g10_BRARE,g11_TETNG,(g12_FUGRU,g13_EXTRA))))));", 1, 0,
       "\n. The number of tips in the tree is not the same as the number of sequences\n"},
      {"renamed tip", "((g1_HUMAN,g2_PANTR),g3_MACMU,(g4_MOUSE,g5_RAT,(g6_BOVIN,g7_CANFA,(g8_CHICK,g9_XENTR,(g10_BRARE,g11_TETNG,g12_FOO)))));", 1, 0,
       "\n. Err: g12_FOO is not found in sequences data set\n"},
      // "%f" turns a tiny shape into 0.000000, which the search road refuses like any other
      {"search, alpha 1e-7", nullptr, 1e-7f, 1, "\nAlpha must be a positive number\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TreePtr t(c.tree ? tr_parse_string(c.tree) : tr_copy_tree(start.get()));
    PhymlParams p = ml_params(true, "HKY", 4, c.alpha, 4);
    DiagCapture diag;
    std::string err;
    TreePtr r(phyml_core(aln.get(), &p, t.get(), c.search, 0, &err));
    EXPECT_FALSE(r);
    EXPECT_EQ(err, c.message);
    EXPECT_EQ(diag.text(), c.message);
  }
  // three sequences: refused before anything is built
  AlignPtr small = read_alignment("nt12.fasta", 1);
  small->n = 3;
  PhymlParams p = ml_params(true, "HKY", 4, 1, 1);
  DiagCapture diag;
  EXPECT_FALSE(phyml_core(small.get(), &p, nullptr, 0, 0));
  EXPECT_EQ(diag.text(),
            "[phyml_core] your alignment should contain at least 4 sequences if you intend to use the `phyml' module.\n");
  small->n = 12;
}

}  // namespace
