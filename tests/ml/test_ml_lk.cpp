// tests/ml/test_ml_lk.cpp: log-likelihoods against independent programs, and the properties of
// the full, local and per-pattern evaluations.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ml/lk.h"
#include "ml/lk_kernels.h"
#include "ml/ml_const.h"
#include "ml/ml_text.h"
#include "ml/ml_tree.h"
#include "ml/model.h"
#include "ml_fixture.h"

namespace {

std::string data_path(const std::string &name) { return std::string(QN_TEST_DATA) + "/ml/" + name; }

struct RefRow {
  std::string dataset, model, alpha, lnl_iqtree, params, freqs, iqtree_model, lnl_paml;
};

std::vector<RefRow> reference_rows() {
  std::ifstream in(data_path("lnl-fixed.tsv"));
  std::vector<RefRow> rows;
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream f(line);
    RefRow r;
    std::getline(f, r.dataset, '\t');
    std::getline(f, r.model, '\t');
    std::getline(f, r.alpha, '\t');
    std::getline(f, r.lnl_iqtree, '\t');
    std::getline(f, r.params, '\t');
    std::getline(f, r.freqs, '\t');
    std::getline(f, r.iqtree_model, '\t');
    std::getline(f, r.lnl_paml, '\t');
    rows.push_back(r);
  }
  return rows;
}

// The rows' fixed parameters in the engine's terms: kappa and lambda as the engine defines
// them, GTR exchange rates in the order AC AG AT CG CT GT.
void apply_params(const std::string &params, MlModel *m) {
  std::istringstream f(params);
  std::string item;
  while (std::getline(f, item, ',')) {
    size_t eq = item.find('=');
    if (eq == std::string::npos) continue;
    std::string key = item.substr(0, eq);
    double v = std::stod(item.substr(eq + 1));
    const char *rates[] = {"AC", "AG", "AT", "CG", "CT", "GT"};
    if (key == "kappa") m->kappa = v;
    if (key == "lambda") m->lambda = v;
    for (int k = 0; k < 6; ++k)
      if (key == rates[k]) m->gtr_rates[k] = v;
  }
}

TEST(MlLkReference, AgreesWithPeerPrograms) {
  std::vector<RefRow> rows = reference_rows();
  ASSERT_GE(rows.size(), 23u);
  for (const RefRow &r : rows) {
    SCOPED_TRACE(r.dataset + " " + r.model + " alpha " + r.alpha);
    bool nucl = r.dataset.rfind("nt", 0) == 0;
    bool gamma = r.alpha != "-";
    size_t at = r.params.find("pinv=");
    float pinv = at == std::string::npos ? 0.0f : std::stof(r.params.substr(at + 5));
    PhymlParams p = ml_params(nucl, r.model.c_str(), 4.0f, gamma ? std::stof(r.alpha) : 1.0f, gamma ? 4 : 1, pinv);
    std::string base = r.dataset == "nt12amb" ? "nt12" : r.dataset == "aa10gap" ? "aa10" : r.dataset;
    MlRun run = ml_make_run(ml_read_fasta(data_path(r.dataset + ".fasta")), ml_read_text(data_path(base + ".true.nwk")), p);
    // TN93 and GTR take their second ratio and exchange rates after set-up, as an optimiser would
    apply_params(r.params, run.model());
    if (r.model == "GTR") ml_gtr_update(run.model());
    double lnl = run.lk();
    // published amino-acid tables differ between programs in their last digits
    double tol = nucl ? 1e-3 : 2e-3;
    EXPECT_NEAR(lnl, std::stod(r.lnl_iqtree), tol) << "IQ-TREE " << r.iqtree_model;
    if (r.lnl_paml != "-") {
      EXPECT_NEAR(lnl, std::stod(r.lnl_paml), tol) << "PAML";
    }
  }
}

TEST(MlLkReference, UnconstrainedLikelihood) {
  PhymlParams p = ml_params(true, "JC69", 4.0f, 1.0f, 1);
  MlRun run = ml_make_run(ml_read_fasta(data_path("nt12.fasta")), ml_read_text(data_path("nt12.true.nwk")), p);
  ml_unconstrained_lk(run.tree.get());
  // "Unconstrained log-likelihood (without tree)" of IQ-TREE 2.0.7 on the same file
  EXPECT_NEAR(run.tree->unconstrained_lnl, -2354.6673, 1e-4);
}

struct LocalCase {
  const char *name;
  bool nucl;
  const char *model;
  int cats;
  float pinv;
};
const LocalCase kLocal[] = {
    {"HKY, gamma", true, "HKY", 4, 0},
    {"GTR, gamma and invariants", true, "GTR", 3, 0.2f},
    {"JC69, one rate", true, "JC69", 1, 0},
    {"WAG, gamma", false, "WAG", 4, 0},
    {"JTT, invariants", false, "JTT", 1, 0.1f},
};

// After a full evaluation with all directions, the evaluation at any edge from its two partials
// gives the same value, with or without refreshing the edge's two sides first.
TEST(MlLk, EveryEdgeAgreesWithTheFullEvaluation) {
  for (const LocalCase &c : kLocal) {
    SCOPED_TRACE(c.name);
    std::vector<MlSeq> seqs = c.nucl ? ml_read_fasta(data_path("nt12amb.fasta")) : ml_read_fasta(data_path("aa10gap.fasta"));
    std::string tree = ml_read_text(data_path(c.nucl ? "nt12.true.nwk" : "aa10.true.nwk"));
    MlRun run = ml_make_run(seqs, tree, ml_params(c.nucl, c.model, 3.0f, 0.7f, c.cats, c.pinv));
    double full = run.lk();
    ASSERT_TRUE(std::isfinite(full));
    for (MlEdge *e : run.tree->edges) {
      EXPECT_NEAR(ml_lk_at_edge(run.tree.get(), e), full, 1e-8 * std::fabs(full)) << "edge " << e->index;
      EXPECT_NEAR(ml_update_lk_at_edge(e, run.tree.get()), full, 1e-8 * std::fabs(full)) << "edge " << e->index;
    }
    // a changed length seen at its own edge equals a full evaluation with that length
    MlEdge *e = run.tree->edges[3];
    e->len *= 2.5;
    double local = ml_lk_at_edge(run.tree.get(), e);
    EXPECT_NEAR(run.lk(), local, 1e-8 * std::fabs(full));
    EXPECT_NE(local, full);
  }
}

// Selects an instruction set of the kernels for the life of the object.
struct IsaScope {
  int saved;
  explicit IsaScope(int isa) : saved(ml_kernel_isa()) { ml_kernel_set_isa(isa); }
  ~IsaScope() { ml_kernel_set_isa(saved); }
};

// Every partial after a full evaluation with all directions holds exactly what refreshing that
// side on its own gives (the evaluation hands each edge's product with its matrices from step to
// step instead of forming it again).
void expect_partials_of_refreshes(MlRun &run) {
  run.lk();
  MlTree *t = run.tree.get();
  const size_t n = static_cast<size_t>(t->n_pattern) * run.model()->n_rate_cat * run.model()->n_states;
  int differ = 0;
  for (MlEdge *e : t->edges) {
    for (int side = 0; side < 2; ++side) {
      MlNode *d = side ? e->right : e->left, *a = side ? e->left : e->right;
      if (d->is_tip) continue;
      double *part = side ? e->partial_right : e->partial_left;
      double *scale = side ? e->scale_right : e->scale_left;
      std::vector<double> before(part, part + n), sbefore(scale, scale + t->n_pattern);
      ml_update_partial(t, e, a, d);
      bool same = std::vector<double>(part, part + n) == before && std::vector<double>(scale, scale + t->n_pattern) == sbefore;
      if (!same && ++differ <= 3) ADD_FAILURE() << "edge " << e->index << " side " << side;
    }
  }
  EXPECT_EQ(differ, 0);
}

TEST(MlLk, FullEvaluationPartialsEqualSingleRefreshes) {
  for (int isa = 0; isa <= ml_kernel_isa_max(); ++isa) {
    IsaScope scope(isa);
    for (const LocalCase &c : kLocal) {
      SCOPED_TRACE(testing::Message() << c.name << ", instruction set " << isa);
      std::vector<MlSeq> seqs = c.nucl ? ml_read_fasta(data_path("nt12amb.fasta")) : ml_read_fasta(data_path("aa10gap.fasta"));
      MlRun run = ml_make_run(seqs, ml_read_text(data_path(c.nucl ? "nt12.true.nwk" : "aa10.true.nwk")),
                              ml_params(c.nucl, c.model, 3.0f, 0.7f, c.cats, c.pinv));
      expect_partials_of_refreshes(run);
    }
    // a tree whose evaluation runs in several blocks of patterns, its partials streamed past the
    // cache
    SCOPED_TRACE(testing::Message() << "2000 tips, instruction set " << isa);
    MlRun big = ml_make_run(ml_random_seqs(2000, 60, false, 3), ml_random_tree(2000, 9), ml_params(true, "HKY", 4.0f, 0.5f, 4));
    expect_partials_of_refreshes(big);
  }
}

// The kernels of every instruction set the processor runs give the same log-likelihoods: AVX2
// and AVX-512 to the bit, the baseline (without fused multiply-adds) to the printed digits; each
// the same value run after run, and the value alone (all_directions 0) as with every partial.
TEST(MlLk, EveryInstructionSetGivesTheSameValues) {
  for (const LocalCase &c : kLocal) {
    SCOPED_TRACE(c.name);
    std::vector<MlSeq> seqs = c.nucl ? ml_read_fasta(data_path("nt12amb.fasta")) : ml_read_fasta(data_path("aa10gap.fasta"));
    std::string tree = ml_read_text(data_path(c.nucl ? "nt12.true.nwk" : "aa10.true.nwk"));
    std::vector<double> full, local;
    for (int isa = 0; isa <= ml_kernel_isa_max(); ++isa) {
      IsaScope scope(isa);
      MlRun run = ml_make_run(seqs, tree, ml_params(c.nucl, c.model, 3.0f, 0.7f, c.cats, c.pinv));
      const double all = run.lk();
      run.tree->all_directions = 0;
      EXPECT_EQ(run.lk(), all) << "instruction set " << isa;
      run.tree->all_directions = 1;
      EXPECT_EQ(run.lk(), all) << "instruction set " << isa;
      full.push_back(all);
      local.push_back(ml_update_lk_at_edge(run.tree->edges[5], run.tree.get()));
    }
    for (size_t isa = 1; isa < full.size(); ++isa) {
      EXPECT_EQ(ml_sprintf("%.6f", full[isa]), ml_sprintf("%.6f", full[0])) << "instruction set " << isa;
      EXPECT_EQ(ml_sprintf("%.6f", local[isa]), ml_sprintf("%.6f", local[0])) << "instruction set " << isa;
      if (isa >= 2) {
        EXPECT_EQ(full[isa], full[1]);
        EXPECT_EQ(local[isa], local[1]);
      }
    }
  }
}

TEST(MlLk, DuplicatedColumnAddsItsSiteLikelihood) {
  std::vector<MlSeq> seqs = ml_read_fasta(data_path("nt12amb.fasta"));
  std::string tree = ml_read_text(data_path("nt12.true.nwk"));
  // equal frequencies: a duplicated column must not move the empirical ones
  PhymlParams p = ml_params(true, "K2P", 4.0f, 0.5f, 4, 0.1f);
  MlRun a = ml_make_run(seqs, tree, p);
  double base = a.lk();
  for (int col : {0, 17, 101, 599}) {
    SCOPED_TRACE(col);
    std::vector<MlSeq> dup = seqs;
    for (MlSeq &s : dup) {
      s.state += s.state[static_cast<size_t>(col)];
      s.len += 1;
    }
    MlRun b = ml_make_run(dup, tree, p);
    double more = b.lk();
    int pat = a.data()->site_to_pattern[static_cast<size_t>(col)];
    // summation order moves the last digits only
    EXPECT_NEAR(more - base, a.tree->site_lnl[pat], 1e-9 * std::fabs(base));
    EXPECT_EQ(b.data()->n_pattern, a.data()->n_pattern);
  }
}

TEST(MlLk, WeightZeroPatternsDoNotCount) {
  std::vector<MlSeq> seqs = ml_read_fasta(data_path("aa10gap.fasta"));
  MlRun run = ml_make_run(seqs, ml_read_text(data_path("aa10.true.nwk")), ml_params(false, "WAG", 4.0f, 1.0f, 4));
  double full = run.lk();
  std::vector<int> zero = {0, 5, 9};
  double removed = 0;
  for (int k : zero) removed += run.tree->site_lnl_w[k];
  for (int k : zero) run.data()->weight[static_cast<size_t>(k)] = 0;
  double less = run.lk();
  EXPECT_NEAR(less, full - removed, 1e-9 * std::fabs(full));
  for (int k : zero) EXPECT_EQ(run.tree->site_lnl_w[k], 1.0);
  for (MlEdge *e : run.tree->edges) EXPECT_NEAR(ml_update_lk_at_edge(e, run.tree.get()), less, 1e-9 * std::fabs(full));
}

TEST(MlLk, InvariantSitesOfTwoIdenticalSequences) {
  // s0 and s1 identical; the columns where all four agree are invariant
  std::vector<MlSeq> seqs = ml_seqs({"AACGTTGCAA", "AACGTTGCAA", "AACGATGGTA", "ATCGTAGCAC"}, {"a", "b", "c", "d"});
  const char *tree = "(a:0.1,b:0.05,(c:0.2,d:0.3):0.1);";
  MlRun plain = ml_make_run(seqs, tree, ml_params(true, "K2P", 2.0f, 1.0f, 1, 0));
  double l0 = plain.lk();
  double sum = 0;
  for (int s = 0; s < plain.data()->n_pattern; ++s) sum += plain.data()->weight[static_cast<size_t>(s)] * plain.tree->site_lnl[s];
  EXPECT_NEAR(l0, sum, 1e-12 * std::fabs(l0));
  const double pinv = 0.3;
  MlRun inv = ml_make_run(seqs, tree, ml_params(true, "K2P", 2.0f, 1.0f, 1, static_cast<float>(pinv)));
  inv.lk();
  for (int s = 0; s < inv.data()->n_pattern; ++s) {
    double L = std::exp(plain.tree->site_lnl[s]);
    int st = inv.data()->invariant[static_cast<size_t>(s)];
    double pi = inv.model()->pi[static_cast<size_t>(st < 0 ? 0 : st)];
    double expect = st >= 0 ? std::log(pinv * pi + (1 - pinv) * L) : std::log((1 - pinv) * L);
    EXPECT_NEAR(inv.tree->site_lnl[s], expect, 1e-12) << s;
  }
  EXPECT_EQ(inv.data()->invariant[0], 0);  // column A A A A
}

TEST(MlLk, TipVectorsRefuseUnknownCharacters) {
  // '*' is no nucleotide: compression lets it through (it is simply not compatible), the tip
  // vectors do not
  std::vector<MlSeq> seqs = ml_seqs({"AC*T", "ACGA", "ACTT", "GCGT"}, {"a", "b", "c", "d"});
  EXPECT_EQ(ml_fatal_text([&] { ml_make_run(seqs, "(a,b,(c,d));", ml_params(true, "JC69", 1.0f, 1.0f, 1)); }),
            "\n. Unknown character state : *\n\n. Init failed (check the data type)\n");
}

TEST(MlLk, ZeroLengthIsEvaluatedAtTheFloorAndKeepsIt) {
  std::vector<MlSeq> seqs = ml_seqs({"ACGT", "ACGA", "ACTT", "GCGT"}, {"a", "b", "c", "d"});
  MlRun zero = ml_make_run(seqs, "(a:0,b:0.1,(c:0.1,d:0.1):0.2);", ml_params(true, "JC69", 1.0f, 1.0f, 1));
  MlRun floor = ml_make_run(seqs, "(a:1e-10,b:0.1,(c:0.1,d:0.1):0.2);", ml_params(true, "JC69", 1.0f, 1.0f, 1));
  EXPECT_EQ(zero.lk(), floor.lk());
  EXPECT_EQ(zero.tree->nodes[0]->edge[0]->len, ML_LEN_MIN);
}

// Several hundred tips: without rescaling the partials would underflow to zero.
TEST(MlLk, LargeTreesRescaleAndRepeatExactly) {
  const int n = 500;
  std::string tree = ml_random_tree(n, 7);
  std::vector<MlSeq> seqs = ml_random_seqs(n, 120, false, 11);
  PhymlParams p = ml_params(true, "HKY", 4.0f, 0.5f, 4);
  MlRun a = ml_make_run(seqs, tree, p);
  double l1 = a.lk();
  EXPECT_TRUE(std::isfinite(l1));
  EXPECT_LT(l1, 0);
  bool scaled = false;
  for (const MlEdge *e : a.tree->edges)
    for (int s = 0; s < a.tree->n_pattern && !scaled; ++s) scaled = e->scale_left[s] != 0;
  EXPECT_TRUE(scaled);
  EXPECT_EQ(a.lk(), l1);  // the same tree again
  MlRun b = ml_make_run(seqs, tree, p);
  EXPECT_EQ(b.lk(), l1);  // a fresh copy of everything
  // the same value after other evaluations in between (whatever order the summation kept)
  std::vector<double> lens;
  for (MlEdge *e : b.tree->edges) lens.push_back(e->len), e->len *= 3;
  EXPECT_NE(b.lk(), l1);
  for (size_t k = 0; k < lens.size(); ++k) b.tree->edges[k]->len = lens[k];
  EXPECT_EQ(b.lk(), l1);
  MlEdge *e = a.tree->edges[static_cast<size_t>(n)];
  EXPECT_NEAR(ml_update_lk_at_edge(e, a.tree.get()), l1, 1e-9 * std::fabs(l1));

  // a caterpillar of 100 000 tips: deep in every traversal, still finite
  const int m = 100000;
  std::string cat = ml_caterpillar(m, "0.05", "0.01");
  MlRun deep = ml_make_run(ml_random_seqs(m, 3, false, 5), cat, ml_params(true, "JC69", 1.0f, 1.0f, 1));
  double ld = deep.lk();
  EXPECT_TRUE(std::isfinite(ld));
  EXPECT_NEAR(ml_update_lk_at_edge(deep.tree->edges[static_cast<size_t>(m)], deep.tree.get()), ld, 1e-9 * std::fabs(ld));
}

TEST(MlLk, SharedBuffersAndRefilledTipVectors) {
  std::vector<MlSeq> seqs = ml_read_fasta(data_path("nt12.fasta"));
  std::string text = ml_read_text(data_path("nt12.true.nwk"));
  PhymlParams p = ml_params(true, "HKY", 4.0f, 0.5f, 4);
  MlRun a = ml_make_run(seqs, text, p);
  double la = a.lk();
  // a second tree working in the first one's arrays gives the same value
  MlTreePtr b(ml_read_tree(text));
  b->model = a.model();
  b->all_directions = 1;
  b->n_pattern = a.tree->n_pattern;
  b->data = a.data();
  ml_share_buffers(a.tree.get(), b.get());
  EXPECT_EQ(b->edges[0]->partial_left, a.tree->edges[0]->partial_left);
  EXPECT_EQ(ml_lk(b.get(), a.data()), la);
  b.reset();  // a borrowing tree leaves the arrays alone
  EXPECT_EQ(a.lk(), la);
}

}  // namespace
