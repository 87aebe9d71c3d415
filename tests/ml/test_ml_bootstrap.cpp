// tests/ml/test_ml_bootstrap.cpp: bootstrap replicates, bipartition counts, the two bootstrap
// files and the progress text; the same bytes on one thread and on several.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../common/capture.h"
#include "align/seq_align.h"
#include "common/qrand.h"
#include "common/read_file.h"
#include "ml/bootstrap.h"
#include "ml/ml_text.h"
#include "ml/phyml.h"
#include "ml_fixture.h"
#include "tree/nh_read.h"
#include "tree/nhx_write.h"
#include "tree/tree.h"

namespace {


// The first n sequences and columns of one of the reference data sets.
std::vector<MlSeq> subset(const char *name, int n, int columns) {
  std::vector<MlSeq> all = ml_read_fasta(std::string(QN_TEST_DATA) + "/ml/" + name);
  all.resize(static_cast<size_t>(n));
  for (MlSeq &s : all) {
    s.state.resize(static_cast<size_t>(columns));
    s.len = columns;
  }
  return all;
}

AlignPtr alignment(const std::vector<MlSeq> &seqs) {
  AlignPtr a(ma_new());
  a->is_nucl = 1;
  a->len = -1;  // no record yet
  for (const MlSeq &s : seqs) ma_add_to_ma(a.get(), s.state.c_str(), static_cast<int>(s.state.size()), s.name.c_str(), nullptr);
  return a;
}

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/qn_boot_XXXXXX";
    EXPECT_TRUE(mkdtemp(tmpl));
    dir_ = tmpl;
  }
  ~TempDir() { EXPECT_EQ(std::system(("rm -rf '" + dir_ + "'").c_str()), 0); }
  std::string operator/(const std::string &name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
};

// One run with its outputs: the result as NHX text, both files and the diagnostics.
struct BootRun {
  TreePtr tree;
  std::string nhx, trees, stats, diag;
};

BootRun run_boot(const SeqAlign *aln, PhymlParams &p, unsigned seed, const std::string &base) {
  BootRun r;
  p.out_base = base;
  qn_srand(seed);
  {
    DiagCapture diag;
    r.tree.reset(phyml_core(aln, &p, nullptr, 1, 1));
    r.diag = diag.text();
  }
  EXPECT_TRUE(r.tree) << r.diag;
  if (r.tree) r.nhx = tr_to_nhx(r.tree.get(), 0);
  r.trees = qn_read_file(base + "_phyml_boot_trees.txt");
  r.stats = qn_read_file(base + "_phyml_boot_stats.txt");
  return r;
}

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> v;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) v.push_back(line);
  return v;
}

// Leaf names below each internal, non-root node that carries a name (the replicate count).
std::vector<std::pair<std::set<std::string>, std::string>> labelled_clades(const TreeNode *root) {
  std::vector<std::pair<std::set<std::string>, std::string>> out;
  for (const TreeNode *n : tr_node_list(root)) {
    if (n->n_child == 0 || n == root || !n->name) continue;
    std::set<std::string> leaves;
    for (const TreeNode *m : tr_node_list(n))
      if (m->n_child == 0) leaves.insert(m->name);
    out.emplace_back(leaves, n->name);
  }
  return out;
}

}  // namespace

TEST(MlBootstrap, ProgressTextForTenAndTwelveReplicates) {
  const std::string head = "\n\n. Non parametric bootstrap analysis \n\n";
  struct Case {
    int n_boot;
    std::string progress;
  } cases[] = {
      {10, "  [..........] 10/10\n  "},
      {12, "  [..........] 10/12\n  [..] 12/12\n "},
      {3, "  [...] 3/3\n "},
  };
  AlignPtr aln = alignment(subset("nt12.fasta", 5, 150));
  for (const Case &c : cases) {
    TempDir dir;
    PhymlParams p = ml_params(true, "K2P", 4, 1, 1);
    p.n_boot = c.n_boot;
    BootRun r = run_boot(aln.get(), p, 17, dir / "run");
    EXPECT_EQ(r.diag, head + c.progress) << c.n_boot;
    EXPECT_EQ(static_cast<int>(lines_of(r.trees).size()), c.n_boot);
  }
}

// With four sequences the one internal branch is counted by the replicates whose tree groups the
// same two pairs, as read back from the file of replicate trees.
TEST(MlBootstrap, FourSequencesCountTheReplicatesGroupingTheSamePairs) {
  AlignPtr aln = alignment(subset("nt12.fasta", 4, 60));  // short: the replicates disagree
  TempDir dir;
  PhymlParams p = ml_params(true, "JC69", -1, 1, 1);
  p.n_boot = 30;
  BootRun r = run_boot(aln.get(), p, 3, dir / "four");
  ASSERT_TRUE(r.tree);
  auto clades = labelled_clades(r.tree.get());
  ASSERT_EQ(clades.size(), 1u) << r.nhx;
  const std::set<std::string> pair = clades[0].first;
  ASSERT_EQ(pair.size(), 2u);
  int same = 0;
  for (const std::string &line : lines_of(r.trees)) {
    TreePtr t(tr_parse_string(line.c_str()));
    ASSERT_TRUE(t) << line;
    // the replicate's unrooted tree (x,y,(z,w)): its pair is the one inside parentheses
    bool grouped = false;
    for (const TreeNode *n : tr_node_list(t.get())) {
      if (n->n_child != 2 || n == t.get()) continue;
      std::set<std::string> leaves = {n->child[0]->name ? n->child[0]->name : "", n->child[1]->name ? n->child[1]->name : ""};
      std::set<std::string> rest;
      for (const TreeNode *m : tr_node_list(t.get()))
        if (m->n_child == 0 && !leaves.count(m->name)) rest.insert(m->name);
      grouped = grouped || leaves == pair || rest == pair;
    }
    same += grouped;
  }
  EXPECT_EQ(clades[0].second, std::to_string(same));
  EXPECT_GT(same, 0);
  EXPECT_LT(same, 30) << "data this short should let some replicates disagree";
}

// A three-against-three split is found whichever end of each tree's edge record holds which side:
// the side whose smallest name is smaller is compared.
TEST(MlBootstrap, SixTipsThreeAgainstThreeMatchByTheSmallestName) {
  struct Case {
    const char *t1, *t2;
    int shared;  // internal edges of t1 whose split t2 has
  } cases[] = {
      {"((a1,a2),a3,(a4,(b1,b2)));", "((a4,b1),b2,(a3,(a1,a2)));", 2},  // {a1,a2} and the 3|3 split
      {"((a1,a2),a3,(a4,(b1,b2)));", "(a4,(b1,b2),(a3,(a1,a2)));", 3},
      {"(b2,(a4,b1),((a1,a3),a2));", "((a1,a2),a3,(a4,(b1,b2)));", 1},  // only {a1,a2,a3}|{a4,b1,b2}
      {"((a1,a2),a3,(a4,(b1,b2)));", "((a1,a4),a3,(a2,(b1,b2)));", 1},  // only {b1,b2}
      {"((a1,a2),(a3,a4),(b1,b2));", "((a1,a3),(a2,a4),(b1,b2));", 1},
  };
  for (const Case &c : cases) {
    MlTreePtr t1(ml_read_tree(c.t1)), t2(ml_read_tree(c.t2));
    for (MlTree *t : {t1.get(), t2.get()}) {
      ml_alloc_bip(t);
      ml_get_bip(t);
    }
    ml_compare_bip(t1.get(), t2.get());
    int counted1 = 0, counted2 = 0;
    for (const MlEdge *e : t1->edges) counted1 += e->boot_count;
    for (const MlEdge *e : t2->edges) counted2 += e->boot_count;
    EXPECT_EQ(counted1, c.shared) << c.t1 << " " << c.t2;
    EXPECT_EQ(counted2, c.shared) << c.t1 << " " << c.t2;
  }
  // the 3|3 edge itself, in trees whose edge records hold it the other way round
  MlTreePtr t1(ml_read_tree("((a1,a2),a3,(a4,(b1,b2)));")), t2(ml_read_tree("((a4,b1),b2,(a3,(a1,a2)));"));
  for (MlTree *t : {t1.get(), t2.get()}) {
    ml_alloc_bip(t);
    ml_get_bip(t);
  }
  ml_compare_bip(t1.get(), t2.get());
  for (const MlEdge *e : t1->edges) {
    if (e->left->is_tip || e->right->is_tip) continue;
    if (e->left->tips_dir[e->pos_in_left].size() == 3) {
      EXPECT_EQ(e->boot_count, 1);
    }
  }
}

// Every side list holds the tips on its node's side, in name order, and the two sides of every
// edge split the tips between them.
TEST(MlBootstrap, BipartitionListsSplitTheTipsInNameOrder) {
  for (uint64_t seed = 1; seed <= 5; ++seed) {
    MlTreePtr t(ml_read_tree(ml_random_tree(9 + static_cast<int>(seed) * 7, seed)));
    ml_alloc_bip(t.get());
    ml_get_bip(t.get());
    for (const MlEdge *e : t->edges) {
      const auto &l = e->left->tips_dir[e->pos_in_left], &r = e->right->tips_dir[e->pos_in_right];
      EXPECT_EQ(l.size() + r.size(), static_cast<size_t>(t->n_tips));
      std::set<std::string> all;
      for (const auto *side : {&l, &r})
        for (size_t i = 0; i < side->size(); ++i) {
          all.insert((*side)[i]->name);
          if (i > 0) {
            EXPECT_LT((*side)[i - 1]->name, (*side)[i]->name);
          }
        }
      EXPECT_EQ(all.size(), static_cast<size_t>(t->n_tips));
      // the right side is everything beyond the right end: a tip holds itself
      if (e->right->is_tip) {
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0], e->right);
      }
    }
  }
}

// The statistics line of a replicate reports that replicate's own log-likelihood: the tree it
// wrote, evaluated on the columns it drew (some patterns not at all), gives the same value.
TEST(MlBootstrap, ReplicatesLikelihoodLeavesUndrawnPatternsOut) {
  const std::vector<MlSeq> seqs = subset("nt12.fasta", 6, 200);
  AlignPtr aln = alignment(seqs);
  TempDir dir;
  PhymlParams p = ml_params(true, "HKY", 4, 1, 1);  // fixed kappa: only the lengths are fitted
  p.n_boot = 3;
  BootRun r = run_boot(aln.get(), p, 101, dir / "zero");
  ASSERT_TRUE(r.tree);
  std::vector<std::string> trees = lines_of(r.trees), stats = lines_of(r.stats);
  ASSERT_EQ(trees.size(), 3u);

  MlDataPtr data(ml_compress(ml_seqs_from_aln(aln.get()), 0, 1));
  qn_srand(101);
  std::vector<std::vector<uint32_t>> draws = ml_boot_draws(data.get(), 3);
  for (int j = 1; j <= 3; ++j) {
    const auto &w = draws[static_cast<size_t>(j - 1)];
    int undrawn = 0;
    for (uint32_t x : w) undrawn += x == 0;
    EXPECT_GT(undrawn, 0) << "replicate " << j;
    // the replicate's statistics line: "  #j\tn   \tlnL\t..."
    std::string want = ml_sprintf("  #%d\t", j);
    double lnl = 0;
    for (const std::string &line : stats)
      if (line.compare(0, want.size(), want) == 0) lnl = std::atof(line.substr(line.find('\t', want.size()) + 1).c_str());
    ASSERT_NE(lnl, 0) << r.stats;

    MlRun rep = ml_make_run(seqs, trees[static_cast<size_t>(j - 1)], ml_params(true, "HKY", 4, 1, 1));
    for (size_t k = 0; k < w.size(); ++k) rep.data()->weight[k] = w[k];
    ml_data_freqs(rep.data(), 0);
    ml_model_setup(rep.data(), rep.model());
    EXPECT_NEAR(rep.lk(), lnl, 2e-3) << "replicate " << j;
    for (size_t k = 0; k < w.size(); ++k)
      if (w[k] == 0) {
        EXPECT_EQ(rep.tree->site_lnl_w[k], 1) << "pattern " << k;
      }
  }
}

// The counts are replicate counts (0 ... n_boot), a seed repeats a run byte for byte, and the
// number of threads changes nothing.
TEST(MlBootstrap, CountsRepeatWithTheSeedAndOnAnyNumberOfThreads) {
  AlignPtr aln = alignment(subset("nt12.fasta", 7, 150));
  TempDir dir;
  auto boot = [&](unsigned seed, int threads, const std::string &name) {
    PhymlParams p = ml_params(true, "HKY", -1, -1, 2);
    p.n_boot = 7;
    p.n_threads = threads;
    return run_boot(aln.get(), p, seed, dir / name);
  };
  BootRun one = boot(5, 1, "one"), again = boot(5, 1, "again"), three = boot(5, 3, "three"), other = boot(6, 1, "other");
  ASSERT_TRUE(one.tree && again.tree && three.tree && other.tree);
  int full = 0;
  for (const auto &c : labelled_clades(one.tree.get())) {
    char *end = nullptr;
    long n = std::strtol(c.second.c_str(), &end, 10);
    EXPECT_EQ(*end, '\0') << c.second;
    EXPECT_GE(n, 0);
    EXPECT_LE(n, 7);
    full += n == 7;
  }
  EXPECT_GT(full, 0) << one.nhx;
  for (const BootRun *r : {&again, &three}) {
    EXPECT_EQ(r->nhx, one.nhx);
    EXPECT_EQ(r->trees, one.trees);
    // the header names the file base, which differs; everything from the column titles on is equal
    EXPECT_EQ(r->stats.substr(r->stats.find(". Model")), one.stats.substr(one.stats.find(". Model")));
    EXPECT_EQ(r->diag, one.diag);
  }
  EXPECT_NE(other.trees, one.trees);
  EXPECT_EQ(static_cast<int>(lines_of(one.trees).size()), 7);
}

TEST(MlBootstrap, FilesThatCannotBeWrittenAreReportedAndTheTreeReturned) {
  AlignPtr aln = alignment(subset("nt12.fasta", 5, 100));
  PhymlParams p = ml_params(true, "K2P", 4, 1, 1);
  p.n_boot = 2;
  p.out_base = "/nonexistent-qn-dir/run";
  qn_srand(1);
  DiagCapture diag;
  TreePtr t(phyml_core(aln.get(), &p, nullptr, 1, 1));
  EXPECT_TRUE(t);
  EXPECT_NE(diag.text().find("[ml_bootstrap] cannot write /nonexistent-qn-dir/run_phyml_boot_trees.txt: "), std::string::npos)
      << diag.text();
  EXPECT_NE(diag.text().find("[ml_bootstrap] cannot write /nonexistent-qn-dir/run_phyml_boot_stats.txt: "), std::string::npos);
}

// The statistics of one replicate for each family of models: header on replicate 1 only, the
// columns each family prints.
TEST(MlBootstrap, StatisticsLinesOfEveryModelFamily) {
  const std::vector<MlSeq> nt = subset("nt12.fasta", 5, 120);
  std::vector<MlSeq> aa = ml_read_fasta(std::string(QN_TEST_DATA) + "/ml/aa10.fasta");
  aa.resize(5);
  const std::string text = "(s0:0.1,s1:0.2,(s2:0.1,(s3:0.1,s4:0.3):0.05):0.02);";
  auto named = [](std::vector<MlSeq> v) {
    for (size_t i = 0; i < v.size(); ++i) v[i].name = "s" + std::to_string(i);
    return v;
  };
  struct Case {
    const char *name;
    bool nucl;
    const char *model;
    int cats;
    std::string titles;  // the column-title lines and the blank line after them
    std::string fields;  // the replicate's line after its log-likelihood, without frequencies
  } cases[] = {
      {"HKY, one rate", true, "HKY", 1,
       ". Data\tNb of \tLikelihood\tDiscrete   \tProportion of\tTransition/ \tNucleotides frequencies               \t\n"
       "  set\ttaxa\tloglk     \tgamma model\tinvariant    \ttransversion\tf(A)      f(C)      f(G)      f(T)    \t\n\n",
       "No         \t0.000    \t4.000     \t"},
      {"TN93, gamma", true, "TN93", 4,
       ". Data\tNb of \tLikelihood\tDiscrete   \tNumber of \tGamma shape\tProportion of\tTransition/ \tNucleotides "
       "frequencies               \t\n"
       "  set\ttaxa\tloglk     \tgamma model\tcategories\tparameter  \tinvariant    \ttransversion\tf(A)      f(C)      "
       "f(G)      f(T)    \t\n"
       "    \t      \t          \t           \t         \t         \t             \tpurines pyrimid.\t\n\n",
       "Yes        \t4        \t1.000    \t0.000    \t4.000   4.000\t"},
      {"GTR", true, "GTR", 1,
       ". Data\tNb of \tLikelihood\tDiscrete   \tProportion of\tNucleotides frequencies               \tInstantaneous "
       "rate matrix              \t\n"
       "  set\ttaxa\tloglk     \tgamma model\tinvariant    \tf(A)      f(C)      f(G)      f(T)    "
       "\t[A---------C---------G---------T------]\t\n\n",
       "No         \t0.000    \t"},
      {"WAG, gamma", false, "WAG", 4,
       ". Data\tNb of \tLikelihood\tDiscrete   \tNumber of \tGamma shape\tProportion of\tNucleotides frequencies     "
       "          \t\n"
       "  set\ttaxa\tloglk     \tgamma model\tcategories\tparameter  \tinvariant    \tf(A)      f(C)      f(G)      "
       "f(T)    \t\n\n",
       "Yes        \t4        \t1.000    \t0.000    \t"},
  };
  for (const Case &c : cases) {
    MlRun r = ml_make_run(named(c.nucl ? nt : aa), text, ml_params(c.nucl, c.model, 4, 1, c.cats));
    const double lnl = r.lk();
    r.opt->model_name = c.model;
    std::string s;
    ml_write_boot_stats(&s, r.tree.get(), r.opt.get(), 1);
    const std::string header = ml_sprintf(". Sequence file : []\n\n. Model of %s substitution : %s\n\n. Initial tree : [BIONJ]\n\n\n",
                                          c.nucl ? "nucleotides" : "amino acids", c.model);
    ASSERT_EQ(s.compare(0, header.size(), header), 0) << c.name << "\n" << s;
    ASSERT_EQ(s.compare(header.size(), c.titles.size(), c.titles), 0) << c.name << "\n" << s;
    std::string line = s.substr(header.size() + c.titles.size());
    std::string want = ml_sprintf("  #1\t5   \t%.5f\t", lnl) + c.fields;
    EXPECT_EQ(line.compare(0, want.size(), want), 0) << c.name << "\n" << line;
    const MlModel *m = r.model();
    if (c.nucl) {
      EXPECT_NE(line.find(ml_sprintf("%8.5f  %8.5f  %8.5f  %8.5f\t", m->pi[0], m->pi[1], m->pi[2], m->pi[3])), std::string::npos)
          << c.name;
    }
    EXPECT_EQ(line.substr(line.size() - 2), "\n\n");
    if (std::string(c.model) == "GTR") {
      // the four rows of the rate matrix, the later ones after the padding of the columns before them
      std::string rows;
      for (int i = 0; i < 4; ++i) {
        if (i) rows += "\n      \t     \t          \t           \t             \t                                      \t";
        for (int j = 0; j < 4; ++j) rows += ml_sprintf("%8.5f  ", m->rate_matrix[static_cast<size_t>(4 * i + j)]);
      }
      EXPECT_EQ(line.substr(line.size() - 2 - rows.size()), rows + "\n\n");
    }
    // replicate 2: no header
    std::string second;
    ml_write_boot_stats(&second, r.tree.get(), r.opt.get(), 2);
    EXPECT_EQ(second.compare(0, 5, "  #2\t"), 0) << c.name;
  }
}
