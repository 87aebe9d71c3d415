// bench/bench_ml_guidance.cpp: the cost of the two guidance terms of the ML objective on a 512-tip
// gene tree (HKY, 4 gamma categories, 1000 generated columns), next to the one-edge likelihood
// evaluation they are added to:
//   lk_at_edge                 ml_lk_at_edge at an internal edge without guidance
//   species_term               ml_species_term (every side record recomputed, best root edge)
//   constraint_term_full       ml_constraint_term after an interchange, no NNI in progress: every
//                              edge refreshed
//   constraint_term_nni        the same during an NNI: the edge and its four neighbours refreshed
//   lk_at_edge_guided_same_topology   ml_lk_at_edge with both trees, topology as last evaluated
//                              (Brent steps on a length): both terms reused
//   nni_trial                  an interchange at the edge, then ml_update_lk_at_edge (both sides
//                              refreshed, the value at the edge), without guidance
//   nni_trial_guided           the same with both trees: species term recomputed, constraint
//                              refreshed around the edge
// Genes are named gene_SPECIES over 30 species of the built-in species tree; the constraint tree is
// another random tree on the same names. Pin to one core: taskset -c 2 build/bench/bench_ml_guidance
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "ml/guidance.h"
#include "ml/ml_fixture.h"
#include "ml/search.h"
#include "species/spec_tree.h"
#include "tree/nh_read.h"

namespace {

const char *const kSpecies[] = {"HUMAN", "PANTR", "MACMU", "OTOGA", "MOUSE", "RAT",   "RABIT", "BOVIN",
                                "PIG",   "CANFA", "FELCA", "SORAR", "MYOLU", "ECHTE", "LOXAF", "DASNO",
                                "MONDO", "ORNAN", "CHICK", "XENTR", "BRARE", "TETNG", "FUGRU", "CIOIN",
                                "DROME", "ANOGA", "CAEEL", "YEAST", "SCHPO", "ARATH"};
constexpr int kTips = 512;

std::string renamed(std::string text, const std::vector<std::string> &names) {
  // ml_random_tree names its tips t0 ... t511; give them their gene names, longest number first
  for (int i = kTips - 1; i >= 0; --i) {
    const std::string from = "t" + std::to_string(i) + ":";
    for (size_t p = text.find(from); p != std::string::npos; p = text.find(from, p + 1))
      if (p == 0 || text[p - 1] == '(' || text[p - 1] == ',') text.replace(p, from.size() - 1, names[static_cast<size_t>(i)]);
  }
  return text;
}

struct Bench {
  std::unique_ptr<MlRun> run;
  MlEdge *edge = nullptr;
  Bench(bool guided) {
    std::vector<std::string> names;
    for (int i = 0; i < kTips; ++i) names.push_back("g" + std::to_string(i) + "_" + kSpecies[i % 30]);
    std::vector<MlSeq> seqs = ml_random_seqs(kTips, 1000, false, 42);
    for (int i = 0; i < kTips; ++i) seqs[static_cast<size_t>(i)].name = names[static_cast<size_t>(i)];
    run = std::make_unique<MlRun>(ml_make_run(seqs, renamed(ml_random_tree(kTips, 17), names), ml_params(true, "HKY", 4, 0.5f, 4)));
    if (guided) {
      PhymlParams p;
      p.spec_tree = tr_default_spec_tree();
      p.cons_tree = tr_parse_string(renamed(ml_random_tree(kTips, 99), names).c_str());
      ml_guidance_init(run->tree.get(), &p);
    }
    run->lk();
    for (MlEdge *x : run->tree->edges)
      if (!x->right->is_tip && !edge) edge = x;
  }
};

// An interchange at the edge and back on alternate iterations, so that every evaluation sees a
// topology it has not seen last.
struct Flip {
  MlNode *x, *y, *l, *r;
  bool swapped = false;
  explicit Flip(MlEdge *e) : x(e->left->nbr[e->left_other[1]]), y(e->right->nbr[e->right_other[0]]), l(e->left), r(e->right) {}
  void operator()() {
    if (swapped)
      ml_swap(y, l, r, x);
    else
      ml_swap(x, l, r, y);
    swapped = !swapped;
  }
};

void BM_LkAtEdge(benchmark::State &state) {
  Bench b(false);
  for (auto _ : state) benchmark::DoNotOptimize(ml_lk_at_edge(b.run->tree.get(), b.edge));
}
void BM_SpeciesTerm(benchmark::State &state) {
  Bench b(true);
  for (auto _ : state) benchmark::DoNotOptimize(ml_species_term(b.run->tree.get()));
}
void BM_ConstraintFull(benchmark::State &state) {
  Bench b(true);
  Flip flip(b.edge);
  for (auto _ : state) {
    flip();
    benchmark::DoNotOptimize(ml_constraint_term(b.run->tree.get(), b.edge));
  }
}
void BM_ConstraintLocal(benchmark::State &state) {
  Bench b(true);
  Flip flip(b.edge);
  b.run->tree->cons_local = 1;
  for (auto _ : state) {
    flip();
    benchmark::DoNotOptimize(ml_constraint_term(b.run->tree.get(), b.edge));
  }
  b.run->tree->cons_local = 0;
}
void BM_LkAtEdgeGuided(benchmark::State &state) {
  Bench b(true);
  for (auto _ : state) benchmark::DoNotOptimize(ml_lk_at_edge(b.run->tree.get(), b.edge));
}
// One NNI trial: an interchange at the edge, both of its sides refreshed and the value at the edge.
void nni_trial(benchmark::State &state, bool guided) {
  Bench b(guided);
  Flip flip(b.edge);
  b.run->tree->cons_local = 1;
  for (auto _ : state) {
    flip();
    benchmark::DoNotOptimize(ml_update_lk_at_edge(b.edge, b.run->tree.get()));
  }
  b.run->tree->cons_local = 0;
}
void BM_NniTrial(benchmark::State &state) { nni_trial(state, false); }
void BM_NniTrialGuided(benchmark::State &state) { nni_trial(state, true); }

BENCHMARK(BM_LkAtEdge)->Name("lk_at_edge/512")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SpeciesTerm)->Name("species_term/512")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConstraintFull)->Name("constraint_term_full/512")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConstraintLocal)->Name("constraint_term_nni/512")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LkAtEdgeGuided)->Name("lk_at_edge_guided_same_topology/512")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NniTrial)->Name("nni_trial/512")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NniTrialGuided)->Name("nni_trial_guided/512")->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
