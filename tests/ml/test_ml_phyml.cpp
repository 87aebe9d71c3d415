// tests/ml/test_ml_phyml.cpp: the front end: parameters to engine options, and the evaluation
// road of phyml_core with its result tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// Names that hold a delimiter of tree text, a quote or a blank reach the result tree exactly, on
// every road: from a start tree, whose text quotes them, and from BIONJ, whose result text does.
TEST(MlPhymlCore, NamesSpecialInTreeTextSurviveEveryRoad) {
  AlignPtr aln = read_alignment("nt12.fasta", 1);
  TreePtr start = read_tree("nt12.true.nwk");
  ASSERT_TRUE(aln && start);
  PhymlParams p = ml_params(true, "HKY", 4, 0.5f, 4);
  TreePtr plain(phyml_core(aln.get(), &p, start.get(), 0, 0));
  ASSERT_TRUE(plain);
  const char *special[] = {"a:b", "c(d)", "e'f", "g,h", "i;j", "k=l", "Homo sapiens", "[x]", "'", "&&NHX"};
  std::vector<std::string> names;
  for (int i = 0; i < aln->n; ++i) {
    std::string name = i < 10 ? special[i] : aln->name[i];
    TreeNode *leaf = tr_find_by_name(start.get(), aln->name[i]);
    ASSERT_TRUE(leaf);
    std::free(leaf->name);
    leaf->name = tr_strdup(name.c_str());
    std::free(aln->name[i]);
    aln->name[i] = tr_strdup(name.c_str());
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  struct Road {
    const char *name;
    TreeNode *start;
    int search, optimise;
  } roads[] = {{"evaluate", start.get(), 0, 0}, {"optimise", start.get(), 0, 1}, {"search", nullptr, 1, 1}};
  for (const Road &r : roads) {
    SCOPED_TRACE(r.name);
    DiagCapture diag;
    TreePtr t(phyml_core(aln.get(), &p, r.start, r.search, r.optimise));
    ASSERT_TRUE(t) << diag.text();
    std::vector<std::string> leaves;
    for (TreeNode *n : tr_node_list(t.get()))
      if (n->n_child == 0) leaves.push_back(n->name);
    std::sort(leaves.begin(), leaves.end());
    EXPECT_EQ(leaves, names);
    if (r.start) {
      EXPECT_EQ(tr_compare_tree(r.start, t.get(), 0), tr_compare_tree(r.start, r.start, 0));
    }
  }
  // the names change nothing else
  TreePtr renamed(phyml_core(aln.get(), &p, start.get(), 0, 0));
  ASSERT_TRUE(renamed);
  EXPECT_EQ(attr(renamed.get(), "Loglk"), attr(plain.get(), "Loglk"));
}

TEST(MlPhymlCore, StatisticsLines) {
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

// The run's final parameters from its "<phyml_stat>" lines.
struct Stats {
  double loglk = 0, kappa = 0, alpha = 0, invar = 0;
};
Stats parse_stats(const std::string &text) {
  Stats st;
  const std::pair<const char *, double *> keys[] = {
      {"<phyml_stat> loglk=", &st.loglk}, {"<phyml_stat> kappa=", &st.kappa},
      {"<phyml_stat> alpha=", &st.alpha}, {"<phyml_stat> invar=", &st.invar}};
  for (const auto &k : keys) {
    size_t at = text.find(k.first);
    EXPECT_NE(at, std::string::npos) << k.first;
    if (at != std::string::npos) *k.second = std::atof(text.c_str() + at + std::strlen(k.first));
  }
  return st;
}

struct RoadRun {
  TreePtr tree;
  Stats stats;
  double loglk() const { return std::atof(attr(tree.get(), "Loglk").c_str()); }
};

RoadRun road(const SeqAlign *aln, const PhymlParams &p, const TreeNode *start, int search, int optimise) {
  RoadRun r;
  PhymlParams q = ml_params(p.is_nucl, p.model_name.c_str(), p.kappa, p.alpha, p.n_cat, p.pinv);
  q.print_stats = 1;
  DiagCapture diag;
  r.tree.reset(phyml_core(aln, &q, start, search, optimise));
  EXPECT_TRUE(r.tree) << diag.text();
  if (r.tree) r.stats = parse_stats(diag.text());
  return r;
}

// The search road: a rooted result with the three scores, never below what its tree is worth
// with the final parameters; on real data better than the BIONJ start optimised on its own.
struct SearchCase {
  const char *name, *file;
  int nucl;
  const char *model;
  float kappa, alpha;
  int cats;
  bool against_bionj;
};
class MlSearchRoad : public testing::TestWithParam<SearchCase> {};

TEST_P(MlSearchRoad, ScoresAndStart) {
  const SearchCase &c = GetParam();
  AlignPtr aln = read_alignment(c.file, c.nucl);
  ASSERT_TRUE(aln);
  PhymlParams p = ml_params(c.nucl, c.model, c.kappa, c.alpha, c.cats);
  RoadRun s = road(aln.get(), p, nullptr, 1, 1);
  ASSERT_TRUE(s.tree);
  EXPECT_EQ(s.tree->n_child, 2);
  EXPECT_EQ(s.tree->n_leaf, aln->n);
  EXPECT_EQ(attr(s.tree.get(), "RatioCons"), "0.000000");
  EXPECT_EQ(attr(s.tree.get(), "LoglkSpec"), "0.000000");
  EXPECT_NEAR(s.loglk(), s.stats.loglk, 1e-6);

  // the same tree evaluated with the final parameters (lengths and values as printed, so the
  // comparison allows for their six decimals)
  PhymlParams fixed = ml_params(c.nucl, c.model, c.kappa < 0 ? static_cast<float>(s.stats.kappa) : c.kappa,
                                c.alpha < 0 ? static_cast<float>(s.stats.alpha) : c.alpha, c.cats);
  RoadRun e = road(aln.get(), fixed, s.tree.get(), 0, 0);
  ASSERT_TRUE(e.tree);
  EXPECT_GE(s.loglk(), e.loglk() - 2e-3);
  EXPECT_NEAR(s.loglk(), e.loglk(), 2e-2);
  if (!c.against_bionj) return;

  // the BIONJ start: evaluated as it comes, then optimised on its own topology
  RoadRun b = road(aln.get(), p, nullptr, 0, 0);
  RoadRun o = road(aln.get(), p, b.tree.get(), 0, 1);
  ASSERT_TRUE(b.tree && o.tree);
  EXPECT_GT(o.loglk(), b.loglk());
  EXPECT_GE(s.loglk(), o.loglk() - 1e-3);
}

INSTANTIATE_TEST_SUITE_P(
    Data, MlSearchRoad,
    testing::Values(SearchCase{"nt12_HKY_G4", "nt12.fasta", 1, "HKY", -1, -1, 4, false},
                    SearchCase{"nt12amb_K2P", "nt12amb.fasta", 1, "K2P", -1, 1, 1, false},
                    SearchCase{"rem2_codons_HKY_G4", "../dist/rem2_8x280_codons.fasta", 1, "HKY", -1, -1, 4, true},
                    SearchCase{"rem2_protein_WAG_G4", "../dist/rem2_8x280_protein.fasta", 0, "WAG", -1, -1, 4,
                               true}),
    [](const testing::TestParamInfo<SearchCase> &i) { return std::string(i.param.name); });

TEST(MlPhymlCore, SearchRoadRefusesThreeSequences) {
  AlignPtr small = read_alignment("nt12.fasta", 1);
  small->n = 3;
  PhymlParams p = ml_params(true, "HKY", -1, 1, 1);
  DiagCapture diag;
  EXPECT_FALSE(phyml_core(small.get(), &p, nullptr, 1, 1));
  EXPECT_EQ(diag.text(),
            "[phyml_core] your alignment should contain at least 4 sequences if you intend to use the `phyml' module.\n");
  small->n = 12;
}

// The optimise road keeps the start tree's topology; the result (with a length at its root, as
// every result has) can itself be the next start.
TEST(MlPhymlCore, OptimiseRoadKeepsTheTopology) {
  AlignPtr aln = read_alignment("nt12.fasta", 1);
  TreePtr start = read_tree("nt12.true.nwk");
  PhymlParams p = ml_params(true, "HKY", -1, -1, 4);
  RoadRun o = road(aln.get(), p, start.get(), 0, 1);
  ASSERT_TRUE(o.tree);
  EXPECT_EQ(tr_compare_tree(start.get(), o.tree.get(), 0), tr_compare_tree(start.get(), start.get(), 0));
  EXPECT_NEAR(o.stats.kappa, 4, 1.5);  // simulated with kappa 4 and alpha 0.5
  EXPECT_NEAR(o.stats.alpha, 0.5, 0.25);
  RoadRun again = road(aln.get(), p, o.tree.get(), 0, 1);
  ASSERT_TRUE(again.tree);
  EXPECT_EQ(tr_compare_tree(start.get(), again.tree.get(), 0), tr_compare_tree(start.get(), start.get(), 0));
  EXPECT_NEAR(again.loglk(), o.loglk(), 1e-2);
}

// With p_inv estimated, the result's lengths are per site: divided by 1 - p_inv they are the
// engine's own lengths, which give back the same log-likelihood with the final parameters.
TEST(MlPhymlCore, EstimatedInvariantsScaleTheResult) {
  // a real codon alignment has its share of invariable sites
  AlignPtr aln = read_alignment("../dist/rem2_8x280_codons.fasta", 1);
  PhymlParams p = ml_params(true, "HKY", -1, 1, 1, -1);
  RoadRun b = road(aln.get(), p, nullptr, 0, 0);
  ASSERT_TRUE(b.tree);
  RoadRun o = road(aln.get(), p, b.tree.get(), 0, 1);
  ASSERT_TRUE(o.tree);
  const double keep = 1 - o.stats.invar;
  ASSERT_GT(o.stats.invar, 0.001);
  ASSERT_LT(keep, 0.999);
  std::vector<TreeNode *> stack{o.tree.get()};
  double sum_result = 0;
  while (!stack.empty()) {
    TreeNode *n = stack.back();
    stack.pop_back();
    if (n->parent) {
      sum_result += n->branch_len;
      n->branch_len = static_cast<float>(n->branch_len / keep);
    }
    for (int k = 0; k < n->n_child; ++k) stack.push_back(n->child[k]);
  }
  PhymlParams fixed = ml_params(true, "HKY", static_cast<float>(o.stats.kappa), 1, 1, static_cast<float>(o.stats.invar));
  RoadRun e = road(aln.get(), fixed, o.tree.get(), 0, 0);
  ASSERT_TRUE(e.tree);
  EXPECT_NEAR(e.loglk(), o.loglk(), 2e-2);
  // and the evaluation scales them back the same way
  double sum_eval = 0;
  stack = {e.tree.get()};
  while (!stack.empty()) {
    TreeNode *n = stack.back();
    stack.pop_back();
    if (n->parent) sum_eval += n->branch_len;
    for (int k = 0; k < n->n_child; ++k) stack.push_back(n->child[k]);
  }
  EXPECT_NEAR(sum_eval, sum_result, 1e-4);
}

}  // namespace
