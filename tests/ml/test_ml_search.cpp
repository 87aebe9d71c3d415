// tests/ml/test_ml_search.cpp: NNI moves, their selection, the backward move, the simultaneous-NNI
// search and the fixed-topology optimisation, on hand-made and simulated data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "../common/capture.h"
#include "ml/lk.h"
#include "ml/ml_const.h"
#include "ml/ml_print.h"
#include "ml/optimize.h"
#include "ml/search.h"
#include "ml_fixture.h"

namespace {

using Split = std::set<std::string>;

std::string data_path(const std::string &name) { return std::string(QN_TEST_DATA) + "/ml/" + name; }

// Tips on to's side of the edge from-to.
Split side(const MlNode *from, const MlNode *to) {
  Split s;
  std::vector<std::pair<const MlNode *, const MlNode *>> stack{{to, from}};
  while (!stack.empty()) {
    auto [n, f] = stack.back();
    stack.pop_back();
    if (n->is_tip) {
      s.insert(n->name);
      continue;
    }
    for (const MlNode *m : n->nbr)
      if (m != f) stack.push_back({m, n});
  }
  return s;
}

// Each internal edge as the tip set of the side without tip 0: the topology, whatever the layout.
std::set<Split> splits(const MlTree *t) {
  std::set<Split> out;
  const std::string &ref = t->nodes[0]->name;
  for (const MlEdge *e : t->edges) {
    if (e->left->is_tip || e->right->is_tip) continue;
    Split s = side(e->left, e->right);
    if (s.count(ref)) s = side(e->right, e->left);
    out.insert(s);
  }
  return out;
}

MlEdge *edge_with_side(const MlTree *t, const Split &s) {
  for (MlEdge *e : t->edges)
    if (side(e->left, e->right) == s || side(e->right, e->left) == s) return e;
  return nullptr;
}

bool adjacent(const MlEdge *a, const MlEdge *b) {
  return a->left == b->left || a->left == b->right || a->right == b->left || a->right == b->right;
}

// Every link of the tree agrees with its edges' index fields; a tip is always an edge's right end.
void expect_consistent(const MlTree *t) {
  for (const MlEdge *e : t->edges) {
    ASSERT_EQ(e->left->nbr[e->pos_in_left], e->right);
    ASSERT_EQ(e->right->nbr[e->pos_in_right], e->left);
    ASSERT_EQ(e->left->edge[e->pos_in_left], e);
    ASSERT_EQ(e->right->edge[e->pos_in_right], e);
    ASSERT_FALSE(e->left->is_tip);
    for (int k = 0; k < 2; ++k) {
      if (e->right->is_tip) {
        ASSERT_EQ(e->right_other[k], -1);
      } else {
        ASSERT_NE(e->right_other[k], e->pos_in_right);
      }
      ASSERT_NE(e->left_other[k], e->pos_in_left);
    }
    ASSERT_LT(e->left_other[0], e->left_other[1]);
  }
}

// Four sequences in which a and c share 40 changes and b and d another 40: ((a,c),(b,d)) fits.
std::vector<MlSeq> four_taxa() {
  MlLcg g(7);
  const char *nt = "ACGT";
  std::string base(300, 'A');
  for (char &c : base) c = nt[g.next() % 4];
  std::vector<std::string> rows(4, base);
  auto change = [&](int i, int j, int site) {
    char c = nt[(std::string(nt).find(base[static_cast<size_t>(site)]) + 1 + g.next() % 3) % 4];
    rows[static_cast<size_t>(i)][static_cast<size_t>(site)] = c;
    rows[static_cast<size_t>(j)][static_cast<size_t>(site)] = c;
  };
  for (int s = 0; s < 40; ++s) change(0, 2, s);
  for (int s = 40; s < 80; ++s) change(1, 3, s);
  for (int s = 80; s < 110; ++s) rows[static_cast<size_t>(s % 4)][static_cast<size_t>(s)] = nt[g.next() % 4];
  return ml_seqs(rows, {"a", "b", "c", "d"});
}

TEST(MlSearch, FourTaxaApplyTheirOneBetterNni) {
  const std::string start = "(a:0.1,b:0.1,(c:0.1,d:0.1):0.1);";
  const std::set<Split> fitting = {{"b", "d"}};
  PhymlParams p = ml_params(true, "HKY", 4, 1, 1);

  MlRun r = ml_make_run(four_taxa(), start, p);
  double lk0 = r.lk();
  MlEdge *b = edge_with_side(r.tree.get(), {"c", "d"});
  ASSERT_TRUE(b);
  const double l0 = b->len;
  ml_nni(r.tree.get(), b);
  EXPECT_LT(b->diff_lnl, -1.0);
  // the evaluation leaves everything as it found it
  EXPECT_EQ(r.tree->cur_lnl, lk0);
  EXPECT_EQ(b->len, l0);
  EXPECT_EQ(splits(r.tree.get()), (std::set<Split>{{"c", "d"}}));
  expect_consistent(r.tree.get());
  EXPECT_NEAR(r.lk(), lk0, 1e-9);  // matrices restored too
  // the configuration it names is the fitting one
  ml_make_swaps(r.tree.get(), {b}, 1);
  EXPECT_EQ(splits(r.tree.get()), fitting);

  MlRun s = ml_make_run(four_taxa(), start, p);
  ml_search(s.tree.get(), 1000);
  EXPECT_EQ(splits(s.tree.get()), fitting);
  double found = s.tree->cur_lnl;
  // the fitting tree optimised on its own gives the same optimum
  MlRun best = ml_make_run(four_taxa(), "(a:0.1,c:0.1,(b:0.1,d:0.1):0.1);", p);
  ml_round_optimize(best.tree.get(), best.data());
  EXPECT_NEAR(found, best.tree->cur_lnl, 1e-3);
  EXPECT_GT(found, lk0 + 1.0);
}

// Local evaluation after a swap (what every NNI trial relies on) against a full evaluation of the
// swapped tree, for both alternatives of every internal edge, and the swap undone by itself.
TEST(MlSearch, SwapKeepsLinksAndLocalEvaluationExact) {
  PhymlParams p = ml_params(true, "HKY", 4, 0.5, 4);
  MlRun r = ml_make_run(ml_read_fasta(data_path("nt12.fasta")), ml_read_text(data_path("nt12.true.nwk")), p);
  const double lk0 = r.lk();
  const std::set<Split> before = splits(r.tree.get());
  for (MlEdge *b : r.tree->edges) {
    if (b->left->is_tip || b->right->is_tip) continue;
    for (int conf = 2; conf <= 3; ++conf) {
      SCOPED_TRACE(testing::Message() << "edge " << b->index << " configuration " << conf);
      MlNode *x = b->left->nbr[b->left_other[1]];
      MlNode *y = b->right->nbr[b->right_other[conf == 2 ? 0 : 1]];
      ml_swap(x, b->left, b->right, y);
      expect_consistent(r.tree.get());
      EXPECT_NE(splits(r.tree.get()), before);
      double local = ml_update_lk_at_edge(b, r.tree.get());
      r.tree->all_directions = 1;
      EXPECT_NEAR(local, r.lk(), 1e-7);
      ml_swap(y, b->left, b->right, x);
      EXPECT_EQ(splits(r.tree.get()), before);
      EXPECT_NEAR(r.lk(), lk0, 1e-7);
    }
  }
}

// An 8-tip caterpillar whose five internal edges form a path e1 - e2 - e3 - e4 - e5.
struct SelectCase {
  const char *name;
  double diff[5];
  std::vector<int> chosen;  // edges of the path in the order expected, -1 = the two in any order
};
const SelectCase kSelect[] = {
    {"two adjacent improvements: only the better", {-5, -3, 0, 0, 0}, {0}},
    {"the better one second in the path", {-3, -5, 0, 0, 0}, {1}},
    {"three apart, most improving first", {-1, 0, -4, 0, -2}, {2, 4, 0}},
    {"one improvement among worse neighbours", {2, -0.5, 3, 0, 0}, {1}},
    {"adjacent exact ties are both local best", {-2, -2, 0, 0, 0}, {-1, 0, 1}},
    {"a change below the smallest double is no improvement", {-1e-310, 0, 0, 0, 0}, {}},
    {"no improvement", {0, 1, 2, 0, 3}, {}},
};

TEST(MlSearch, SelectionKeepsLocalBestImprovements) {
  PhymlParams p = ml_params(true, "JC69", -1, 1, 1);
  std::vector<std::string> names = {"a", "b", "c", "d", "e", "f", "g", "h"};
  MlRun r = ml_make_run(ml_seqs(std::vector<std::string>(8, "ACGTACGT"), names),
                        "(a,b,(c,(d,(e,(f,(g,h))))));", p);
  const Split sides[5] = {{"a", "b"}, {"a", "b", "c"}, {"e", "f", "g", "h"}, {"f", "g", "h"}, {"g", "h"}};
  MlEdge *path[5];
  for (int k = 0; k < 5; ++k) ASSERT_TRUE(path[k] = edge_with_side(r.tree.get(), sides[k]));
  for (int k = 0; k < 4; ++k) ASSERT_TRUE(adjacent(path[k], path[k + 1]));
  for (const SelectCase &c : kSelect) {
    SCOPED_TRACE(c.name);
    for (MlEdge *e : r.tree->edges) e->diff_lnl = 1;  // external edges after a backward move
    for (int k = 0; k < 5; ++k) path[k]->diff_lnl = c.diff[k];
    std::vector<MlEdge *> got;
    ml_select_nni(r.tree.get(), &got);
    std::vector<MlEdge *> want;
    if (!c.chosen.empty() && c.chosen[0] == -1) {
      ASSERT_EQ(got.size(), 2u);
      std::set<MlEdge *> g(got.begin(), got.end()), w = {path[c.chosen[1]], path[c.chosen[2]]};
      EXPECT_EQ(g, w);
      continue;
    }
    for (int k : c.chosen) want.push_back(path[k]);
    EXPECT_EQ(got, want);
  }
}

// A round applies ceil(3/4) of the selected swaps: one round from a random start tree.
TEST(MlSearch, ARoundAppliesThreeQuartersOfTheSelection) {
  const std::vector<MlSeq> seqs = ml_read_fasta(data_path("sim/wag16.fasta"));
  PhymlParams p = ml_params(false, "WAG", -1, 1, 4);
  const std::string start = ml_random_tree(16, 99);  // tips t0 ... t15, the data's names
  MlRun r = ml_make_run(seqs, start, p);
  r.tree->all_directions = 1;
  r.lk();
  for (MlEdge *e : r.tree->edges)
    if (!e->left->is_tip && !e->right->is_tip) ml_nni(r.tree.get(), e);
  std::vector<MlEdge *> sel;
  ml_select_nni(r.tree.get(), &sel);
  ASSERT_GE(sel.size(), 3u) << "the random start should be far from the data's tree";
  const size_t expected = (3 * sel.size() + 3) / 4;
  ASSERT_LT(expected, sel.size());

  MlRun s = ml_make_run(seqs, start, p);
  s.model()->opt.final_opt = 0;
  ml_search(s.tree.get(), 1);
  EXPECT_EQ(static_cast<size_t>(s.tree->n_swap), expected);
  // exactly the best ones were applied: the same topology as applying them by hand
  std::vector<MlEdge *> best(sel.begin(), sel.begin() + static_cast<long>(expected));
  ml_make_swaps(r.tree.get(), best, static_cast<int>(expected));
  EXPECT_EQ(splits(s.tree.get()), splits(r.tree.get()));
}

// The backward move after a round of three swaps that made the tree worse.
TEST(MlSearch, BackwardMoveUndoesSwapsUntilTheTreeIsNoWorse) {
  PhymlParams p = ml_params(true, "HKY", 4, 0.5, 4);
  const std::vector<MlSeq> seqs = ml_read_fasta(data_path("nt12.fasta"));
  const std::string true_tree = ml_read_text(data_path("nt12.true.nwk"));
  for (int fix_first : {1, 0}) {
    SCOPED_TRACE(fix_first ? "the first swap repairs the tree" : "every swap is harmful");
    MlRun r = ml_make_run(seqs, true_tree, p);
    r.lk();
    const std::set<Split> truth = splits(r.tree.get());
    // three internal edges that share no node
    std::vector<MlEdge *> pick;
    for (MlEdge *e : r.tree->edges) {
      if (e->left->is_tip || e->right->is_tip) continue;
      bool apart = true;
      for (MlEdge *q : pick) apart = apart && !adjacent(e, q);
      if (apart && pick.size() < 3) pick.push_back(e);
    }
    ASSERT_EQ(pick.size(), 3u);
    for (MlEdge *e : pick) {
      e->best_conf = 2;
      e->nni_len[1] = e->len;
    }
    // the start of the round: the true tree with one error, which swapping pick[0] repairs
    ml_make_swaps(r.tree.get(), {pick[0]}, 1);
    r.tree->all_directions = 1;
    const double lk_old = r.lk();
    const std::set<Split> start = splits(r.tree.get());
    for (MlEdge *e : r.tree->edges) e->len_old = e->len;
    std::vector<MlEdge *> tested = fix_first ? std::vector<MlEdge *>{pick[0], pick[1], pick[2]}
                                             : std::vector<MlEdge *>{pick[1], pick[2], pick[0]};
    ml_make_swaps(r.tree.get(), tested, 3);
    ASSERT_LT(r.lk(), lk_old) << "two harmful swaps should outweigh the repair";

    EXPECT_EQ(ml_move_backward(r.tree.get(), lk_old, tested, 3), 1);
    expect_consistent(r.tree.get());
    if (fix_first) {
      // all three undone and the first one redone: the true tree, better than the start
      EXPECT_EQ(splits(r.tree.get()), truth);
      EXPECT_GT(r.tree->cur_lnl, lk_old);
    } else {
      // redoing one harmful swap is still worse, so all are undone: the start tree exactly
      EXPECT_EQ(splits(r.tree.get()), start);
      EXPECT_NEAR(r.tree->cur_lnl, lk_old, 1e-9);
    }
    for (const MlEdge *e : r.tree->edges) EXPECT_EQ(e->diff_lnl, 1);
  }
}

// Rounds of the search as the progress callback sees them.
struct Rounds {
  int search = 0, optimise = 0;
  static void note(void *ctx, const char *stage, int, double) {
    Rounds *r = static_cast<Rounds *>(ctx);
    ++(std::string(stage) == "search" ? r->search : r->optimise);
  }
};

// Data that fit the start topology: no swap is ever applied, and the search stops either at the
// check after the sixth round without swaps or when a round gains less than 0.001; the final
// optimisation runs when it stopped for lack of swaps (final_opt set) or when the periodic
// parameter optimisation never ran.
TEST(MlSearch, StopsWithoutSwaps) {
  struct Case {
    const char *name;
    bool far_params;  // else the parameters the search found, held fixed
    int final_opt;
    int search_rounds;
    bool final_optimisation;
  } cases[] = {
      {"parameters far off: six rounds without swaps", true, 1, 7, true},
      {"the same without the final optimisation", true, 0, 7, false},
      {"converged start: stops on the small change", false, 1, 2, true},
  };
  const std::vector<MlSeq> seqs = four_taxa();
  // the search's own tree, with its optimised lengths written out
  PhymlParams p = ml_params(true, "HKY", -1, -1, 4);
  MlRun first = ml_make_run(seqs, "(a:0.1,c:0.1,(b:0.1,d:0.1):0.1);", p);
  ml_search(first.tree.get(), 1000);
  const std::string fitted = ml_write_tree(first.tree.get());
  const std::set<Split> topology = splits(first.tree.get());
  const double kappa = first.model()->kappa, alpha = first.model()->alpha;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string &text = fitted;
    PhymlParams q = c.far_params ? ml_params(true, "HKY", -1, -1, 4)
                                  : ml_params(true, "HKY", static_cast<float>(kappa), static_cast<float>(alpha), 4);
    MlRun r = ml_make_run(seqs, text, q);
    r.model()->opt.final_opt = c.final_opt;
    Rounds rounds;
    r.opt->progress = Rounds::note;
    r.opt->progress_ctx = &rounds;
    ml_search(r.tree.get(), 1000);
    EXPECT_EQ(splits(r.tree.get()), topology);
    EXPECT_EQ(rounds.search, c.search_rounds);
    EXPECT_EQ(rounds.optimise > 0, c.final_optimisation);
  }
}

// The search never reports less than its tree is worth, and a further optimisation of its result
// gains next to nothing; on the true trees of simulated data it finds at least their likelihood
// with lengths and parameters optimised by the same engine.
struct TrueTreeCase {
  const char *name, *fasta, *tree;
  bool nucl;
  const char *model;
  bool reoptimise;  // also optimise the search's result once more (the costly check)
};
class MlSearchTrueTree : public testing::TestWithParam<TrueTreeCase> {};

TEST_P(MlSearchTrueTree, FindsAtLeastItsLikelihood) {
  const TrueTreeCase &c = GetParam();
  const std::vector<MlSeq> seqs = ml_read_fasta(data_path(c.fasta));
  PhymlParams p = ml_params(c.nucl, c.model, -1, -1, 4);
  MlRun truth = ml_make_run(seqs, ml_read_text(data_path(c.tree)), p);
  ml_round_optimize(truth.tree.get(), truth.data());

  MlRun s = ml_make_run(seqs, ml_read_text(data_path(c.tree)), p);
  ml_search(s.tree.get(), 1000);
  const double found = s.tree->cur_lnl;
  EXPECT_GE(found, truth.tree->cur_lnl - 1e-3);
  s.tree->all_directions = 1;
  EXPECT_NEAR(s.lk(), found, 1e-6);  // the reported value is the tree's
  if (!c.reoptimise) return;
  ml_round_optimize(s.tree.get(), s.data());
  EXPECT_LT(s.tree->cur_lnl - found, 0.05);  // converged: little left to gain
}

INSTANTIATE_TEST_SUITE_P(Simulated, MlSearchTrueTree,
                         testing::Values(TrueTreeCase{"nt12_HKY_G4", "nt12.fasta", "nt12.true.nwk", true, "HKY", true},
                                         TrueTreeCase{"aa10_WAG_G4", "aa10.fasta", "aa10.true.nwk", false, "WAG", true},
                                         TrueTreeCase{"wag16_WAG_G4", "sim/wag16.fasta", "sim/wag16.true.nwk", false,
                                                      "WAG", false}),
                         [](const testing::TestParamInfo<TrueTreeCase> &i) { return std::string(i.param.name); });

TEST(MlOptimize, ParameterStartOutsideItsBounds) {
  const std::vector<MlSeq> seqs = ml_read_fasta(data_path("nt12.fasta"));
  const std::string tree = ml_read_text(data_path("nt12.true.nwk"));
  PhymlParams p = ml_params(true, "HKY", 4, 0.5, 4);
  struct Case {
    const char *name;
    double kappa, given_start, used_start;
  } cases[] = {
      // (high - low) / 2 = 49.95 for the bounds 0.1 and 100, not their midpoint 50.05
      {"above the bounds", 500, 4, 49.95},
      {"within the bounds", 2, 3, 3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    MlRun a = ml_make_run(seqs, tree, p), b = ml_make_run(seqs, tree, p);
    a.model()->kappa = b.model()->kappa = c.kappa;
    a.lk();
    b.lk();
    ml_optimize_param(a.tree.get(), &a.model()->kappa, c.given_start, 0.1, 100, 100);
    b.tree->all_directions = 0;
    ml_brent_param(&b.model()->kappa, 0.1, c.used_start, 100, 1e-10, b.tree.get(), 100);
    EXPECT_EQ(a.model()->kappa, b.model()->kappa);
    EXPECT_EQ(a.tree->cur_lnl, b.tree->cur_lnl);
    EXPECT_NEAR(a.model()->kappa, 4, 1.5);  // simulated with kappa 4
  }
}

TEST(MlOptimize, GtrRatesByBfgsAndOneByOneWhenItFails) {
  // informative data: BFGS moves the rates, transitions come out faster than transversions
  PhymlParams p = ml_params(true, "GTR", -1, 0.5, 4);
  MlRun r = ml_make_run(ml_read_fasta(data_path("nt12.fasta")), ml_read_text(data_path("nt12.true.nwk")), p);
  double lk0 = r.lk();
  double rates[6] = {1, 1, 1, 1, 1, 1};
  int failed = -1;
  r.model()->update_eigen = 1;
  ml_bfgs(r.tree.get(), rates, 6, 1e-5, 1e-7, &failed);
  r.model()->update_eigen = 0;
  EXPECT_EQ(failed, 0);
  EXPECT_GT(r.tree->cur_lnl, lk0 + 1);
  const double *g = r.model()->gtr_rates;  // AC AG AT CG CT GT
  EXPECT_GT(std::min(g[1], g[4]), 2 * std::max({g[0], g[2], g[3], g[5]}));

  // identical sequences on branches of the smallest length: the rates change nothing, the first
  // step is too small to move, and the rates are then optimised one by one
  std::vector<std::string> same(6, "ACGTTGCAACGGTACCATGATTGACCAGT");
  MlRun flat = ml_make_run(ml_seqs(same), "(s0:0,s1:0,(s2:0,(s3:0,(s4:0,s5:0):0):0):0);", p);
  double flat0 = flat.lk();
  flat.model()->opt.print = 1;
  testing::internal::CaptureStdout();
  ml_optimize_free_params(flat.tree.get(), 1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("\n. Optimisation of the GTR parameters..."), std::string::npos) << out;
  EXPECT_NE(out.find("\n. WARNING : BFGS failed ! "), std::string::npos) << out;
  EXPECT_NE(out.find("\n. Optimising one-by-one..."), std::string::npos) << out;
  EXPECT_GE(flat.tree->cur_lnl, flat0 - ML_LNL_EPS);
}

// Branch lengths on a fixed topology: every branch ends at its own optimum, whatever the depth.
TEST(MlOptimize, RoundOptimisationReachesAStationaryTree) {
  PhymlParams p = ml_params(true, "HKY", -1, -1, 4);
  MlRun r = ml_make_run(ml_read_fasta(data_path("nt12.fasta")), ml_read_text(data_path("nt12.true.nwk")), p);
  double lk0 = r.lk();
  ml_round_optimize(r.tree.get(), r.data());
  EXPECT_GT(r.tree->cur_lnl, lk0);
  r.tree->all_directions = 1;
  const double lk = r.lk();
  for (MlEdge *e : r.tree->edges) {
    double l = e->len;
    ml_brent_length(10 * l, l, ML_LEN_MIN, 1e-6, e, r.tree.get());
    EXPECT_LT(r.tree->cur_lnl - lk, 1e-3) << "edge " << e->index;
    e->len = l;
    ml_lk_at_edge(r.tree.get(), e);
  }
}

TEST(MlOptimize, LengthsOfADeepCaterpillar) {
  const int n = 30000;  // the walk keeps its own stack, whatever the depth
  std::vector<std::string> rows, names;
  for (int i = 0; i < n; ++i) {
    rows.push_back(i % 2 ? "ACGA" : "ACGT");
    names.push_back("t" + std::to_string(i));
  }
  PhymlParams p = ml_params(true, "JC69", -1, 1, 1);
  MlRun r = ml_make_run(ml_seqs(rows, names), ml_caterpillar(n, "0.01", "0.01"), p);
  double lk0 = r.lk();
  MlNode *tip = r.tree->nodes[0];
  ml_optimize_lengths_serie(tip, tip->nbr[0], tip->edge[0], r.tree.get());
  EXPECT_GT(r.tree->cur_lnl, lk0);
  EXPECT_TRUE(std::isfinite(r.tree->cur_lnl));
}

// The trials of a line search (pattern-order sum, and for the eigen-route models a projection of
// the partials on the eigenvectors) give the value of ml_lk_at_edge, at every edge and length,
// with invariable sites, ambiguity codes and patterns of weight 0.
TEST(MlOptimize, LineSearchTrialsAgreeWithTheEdgeEvaluation) {
  struct Case {
    const char *name, *fasta, *tree;
    bool nucl;
    const char *model;
    float pinv;
  } cases[] = {
      {"WAG+I+G4, gaps", "aa10gap.fasta", "aa10.true.nwk", false, "WAG", 0.2f},
      {"GTR+G4, ambiguity codes", "nt12amb.fasta", "nt12.true.nwk", true, "GTR", 0},
      {"HKY+I+G4 (closed form)", "nt12.fasta", "nt12.true.nwk", true, "HKY", 0.1f},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    PhymlParams p = ml_params(c.nucl, c.model, 4, 0.5, 4, c.pinv);
    MlRun r = ml_make_run(ml_read_fasta(data_path(c.fasta)), ml_read_text(data_path(c.tree)), p);
    for (int k = 0; k < r.data()->n_pattern; k += 7) r.data()->weight[static_cast<size_t>(k)] = 0;
    r.lk();
    for (MlEdge *e : r.tree->edges) {
      const double l0 = e->len;
      for (double len : {1e-10, 0.01, 0.3, 5.0}) {
        ml_edge_trials_begin(r.tree.get(), e);
        e->len = len;
        double trial = ml_lk_at_edge_trial(r.tree.get(), e);
        ml_edge_trials_end(r.tree.get());
        double full = ml_lk_at_edge(r.tree.get(), e);
        EXPECT_NEAR(trial, full, 1e-9 * std::fabs(full)) << "edge " << e->index << " length " << len;
      }
      e->len = l0;
      ml_lk_at_edge(r.tree.get(), e);
    }
  }
}

}  // namespace

namespace {

// The engine's standard-output messages (here the "Log(lk)" line of every round with print on)
// reach standard output, or only the diagnostic stream once a command has asked for that.
TEST(MlMessages, StandardOutputMessagesFollowTheSwitch) {
  PhymlParams p = ml_params(true, "HKY", 4, 1, 1);
  for (bool to_diag : {false, true}) {
    SCOPED_TRACE(to_diag ? "to the diagnostic stream" : "to standard output");
    MlRun r = ml_make_run(ml_read_fasta(data_path("nt12.fasta")), ml_read_text(data_path("nt12.true.nwk")), p);
    r.lk();
    r.model()->opt.print = 1;
    ml_out_to_diag(to_diag);
    std::string out, diag;
    {
      DiagCapture capture;
      testing::internal::CaptureStdout();
      ml_round_optimize(r.tree.get(), r.data());
      out = testing::internal::GetCapturedStdout();
      diag = capture.text();
    }
    ml_out_to_diag(false);
    const std::string &got = to_diag ? diag : out, &other = to_diag ? out : diag;
    EXPECT_NE(got.find("\n. Log(lk) : "), std::string::npos) << got;
    EXPECT_EQ(other.find("Log(lk)"), std::string::npos) << other;
  }
}

}  // namespace
