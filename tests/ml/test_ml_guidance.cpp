// tests/ml/test_ml_guidance.cpp: the species-tree and constraint terms of the ML objective.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "align/seq_align.h"
#include "ml/guidance.h"
#include "ml/lk.h"
#include "ml/ml_text.h"
#include "ml/ml_tree.h"
#include "ml/phyml.h"
#include "ml/search.h"
#include "ml_fixture.h"
#include "species/sdi.h"
#include "species/spec_tree.h"
#include "tree/nh_read.h"
#include "tree/nhx_write.h"
#include "tree/tree.h"

namespace {

TreeNode *parse(const std::string &text) {
  TreeNode *t = tr_parse_string(text.c_str());
  EXPECT_NE(t, nullptr) << text;
  return t;
}

// A species tree given as text, prepared as the program prepares one (stars, counts).
TreeNode *species_tree(const std::string &text) {
  TreeNode *s = parse(text);
  tr_prepare_spec_tree(s);
  if (s->bootstrap <= 0 && s->n_child > 0) tr_spec_star_all(s);
  return s;
}

// A tree with guidance attached (no likelihood arrays: the terms need only the topology).
struct Guided {
  MlTreePtr tree;
  PhymlParams p;
  Guided(const std::string &text, TreeNode *spec, TreeNode *cons) : tree(ml_read_tree(text)) {
    p.spec_tree = spec;
    p.cons_tree = cons;
    ml_guidance_init(tree.get(), &p);
  }
  ~Guided() {
    tr_delete_tree(p.spec_tree);
    tr_delete_tree(p.cons_tree);
    p.spec_tree = p.cons_tree = nullptr;
  }
  MlTree *operator->() const { return tree.get(); }
};

MlNode *tip(const MlTree *t, const std::string &name) {
  for (MlNode *n : t->nodes)
    if (n->is_tip && n->name == name) return n;
  return nullptr;
}

// The engine tree rooted in the middle of edge e, as NH text.
std::string rooted_text(const MlTree *t, const MlEdge *e) {
  std::function<std::string(const MlNode *, const MlNode *)> sub = [&](const MlNode *n, const MlNode *from) {
    if (n->is_tip) return n->name;
    std::string s = "(";
    for (int k = 0; k < 3; ++k)
      if (n->nbr[k] != from) s += (s.size() > 1 ? "," : "") + sub(n->nbr[k], n);
    return s + ")";
  };
  (void)t;
  return "(" + sub(e->left, e->right) + "," + sub(e->right, e->left) + ");";
}

// A random binary unrooted tree over the names.
std::string random_tree(std::vector<std::string> parts, uint64_t seed) {
  MlLcg g(seed);
  while (parts.size() > 3) {
    size_t a = g.next() % parts.size();
    std::string x = parts[a];
    parts.erase(parts.begin() + static_cast<long>(a));
    size_t b = g.next() % parts.size();
    parts[b] = "(" + x + "," + parts[b] + ")";
  }
  return "(" + parts[0] + "," + parts[1] + "," + parts[2] + ");";
}

const double kLn99 = std::log(0.99 / 0.01);

// The species term of D duplications, Ld losses after duplications and Ls after speciations for
// n genes and S species, with the default probabilities p_dup 0.15, p_loss_spec 0.1, p_loss_dup 0.2.
double species_formula(double D, double Ld, double Ls, double n, double S) {
  return Ls * std::log(0.1) + D * std::log(0.15) + Ld * std::log(0.2) + (D + n + S - 2) * std::log(0.85) +
         (Ld + n + 2 * S - 4 * D - 2) * std::log(0.9) + (4 * D - Ld) * std::log(0.8);
}

}  // namespace

TEST(MlGuidance, WithoutTreesBothTermsAreZeroAndTheObjectiveIsTheLikelihood) {
  auto seqs = ml_random_seqs(6, 120, false, 5);
  const std::string text = ml_random_tree(6, 9);
  MlRun plain = ml_make_run(seqs, text, ml_params(true, "HKY", 4, 1, 1));
  const double lnl = plain.lk();

  MlRun guided = ml_make_run(seqs, text, ml_params(true, "HKY", 4, 1, 1));
  PhymlParams none;
  ml_guidance_init(guided.tree.get(), &none);
  EXPECT_EQ(guided.lk(), lnl);
  EXPECT_EQ(guided.tree->loglk_spec, 0);
  EXPECT_EQ(guided.tree->ratio_cons, 0);
  EXPECT_EQ(ml_lk_at_edge(guided.tree.get(), guided.tree->edges[2]), ml_lk_at_edge(plain.tree.get(), plain.tree->edges[2]));
  EXPECT_EQ(ml_species_term(guided.tree.get()), 0);
  EXPECT_EQ(ml_constraint_term(guided.tree.get(), nullptr), 0);
}

TEST(MlGuidance, TipsMapToTheSpeciesAfterTheirLastUnderscore) {
  TreeNode *spec = tr_default_spec_tree();
  Guided g("(ACT1_HUMAN,ACT1,(A_B_MOUSE,X_NOSUCH),(Y_,Z_YEAST));", spec, nullptr);
  struct Case {
    const char *tip, *species;  // null: none
  } cases[] = {{"ACT1_HUMAN", "HUMAN"}, {"ACT1", nullptr},      {"A_B_MOUSE", "MOUSE"},
               {"X_NOSUCH", nullptr},   {"Y_", nullptr},        {"Z_YEAST", "YEAST"}};
  for (const Case &c : cases) {
    const MlNode *n = tip(g.tree.get(), c.tip);
    ASSERT_NE(n, nullptr) << c.tip;
    if (!c.species) {
      EXPECT_EQ(n->species, nullptr) << c.tip;
    } else {
      ASSERT_NE(n->species, nullptr) << c.tip;
      EXPECT_STREQ(n->species->name, c.species);
      EXPECT_EQ(n->species->n_child, 0) << "a leaf of the attached species tree";
    }
  }
  for (const MlNode *n : g->nodes) {
    if (!n->is_tip) {
      EXPECT_EQ(n->species, nullptr);
    }
  }
}

// Every edge's root record must count what the species module finds on the gene tree rooted on
// that edge: duplications (tr_sdi) and lost lineages (tr_lost_infer); and the best edge must give
// what the species module's own rooting search finds.
TEST(MlGuidance, RootRecordsAgreeWithTheSpeciesModuleOnEveryRooting) {
  const char *pool[] = {"HUMAN", "PANTR", "MACMU", "OTOGA", "MOUSE", "RAT",  "RABIT", "BOVIN", "PIG",
                        "CANFA", "FELCA", "SORAR", "MYOLU", "ECHTE", "MONDO", "CHICK", "YEAST", "ARATH"};
  TreePtr spec(tr_default_spec_tree());
  for (uint64_t seed = 1; seed <= 12; ++seed) {
    MlLcg g(seed * 7919);
    const int n = 5 + static_cast<int>(g.next() % 20);
    // few species for some seeds, so that genes share species and duplications abound
    const unsigned n_species = seed % 3 == 0 ? 4 : 18;
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i) {
      unsigned r = g.next() % 20;
      std::string name = "g" + std::to_string(i);
      if (r == 0)
        names.push_back(name);  // no species
      else if (r == 1)
        names.push_back(name + "_NOSUCH");
      else
        names.push_back(name + "_" + pool[g.next() % n_species]);
    }
    Guided gt(random_tree(names, seed), tr_copy_tree(spec.get()), nullptr);
    ml_species_term(gt.tree.get());
    for (const MlEdge *e : gt->edges) {
      TreePtr rooted(parse(rooted_text(gt.tree.get(), e)));
      int dups = tr_sdi(rooted.get(), spec.get(), nullptr);
      int lost = tr_lost_infer(rooted.get(), spec.get());
      tr_sdi_free(rooted.get());
      EXPECT_EQ(e->sdi_root.n_dup, dups) << "seed " << seed << " edge " << e->index << " " << rooted_text(gt.tree.get(), e);
      EXPECT_EQ(e->sdi_root.n_loss_dup + e->sdi_root.n_loss_spec, lost)
          << "seed " << seed << " edge " << e->index << " " << rooted_text(gt.tree.get(), e);
    }
    ASSERT_GE(gt->spec_root_edge, 0);
    const SpeciesCount &best = gt->edges[static_cast<size_t>(gt->spec_root_edge)]->sdi_root;
    TreeNode *r = tr_root_by_sdi(parse(random_tree(names, seed)), spec.get());
    tr_update_index(r);
    tr_index_leaves(r);
    TreePtr by_sdi(r);
    EXPECT_EQ(best.n_dup, tr_sdi(r, spec.get(), nullptr)) << "seed " << seed;
    EXPECT_EQ(best.n_loss_dup + best.n_loss_spec, tr_lost_infer(r, spec.get())) << "seed " << seed;
    tr_sdi_free(r);
  }
}

// With species tree ((A,B)X,(C,D)Y)R, all starred, S = 4 species.
TEST(MlGuidance, SpeciesTermAtTheBestRootEdge) {
  const std::string spec = "((A*,B*)X,(C*,D*)Y)R;";
  struct Case {
    const char *gene;
    int dup, loss_dup, loss_spec;
  } cases[] = {
      {"(a_A,b_B,(c_C,d_D));", 0, 0, 0},                                      // the species tree itself
      {"(a_A,(b_B,c_C),d_D);", 1, 0, 4},                                      // one misplaced gene
      {"((a1_A,b1_B),(a2_A,b2_B),(c_C,d_D));", 1, 0, 0},                      // one duplication in X
      {"((a_A,b_B),(c_C,x1),(x2,x3_NOSUCH));", 0, 0, 1},                      // D lost, unknown genes
  };
  for (const Case &c : cases) {
    Guided g(c.gene, species_tree(spec), nullptr);
    double term = ml_species_term(g.tree.get());
    const SpeciesCount &r = g->edges[static_cast<size_t>(g->spec_root_edge)]->sdi_root;
    EXPECT_EQ(r.n_dup, c.dup) << c.gene;
    EXPECT_EQ(r.n_loss_dup, c.loss_dup) << c.gene;
    EXPECT_EQ(r.n_loss_spec, c.loss_spec) << c.gene;
    EXPECT_NEAR(term, species_formula(c.dup, c.loss_dup, c.loss_spec, g->n_tips, 4), 1e-12) << c.gene;
    EXPECT_EQ(g->loglk_spec, term);
  }
}

TEST(MlGuidance, GeneTreeMatchingTheSpeciesTreeNeedsNoDuplication) {
  // every tip a distinct species of the built-in tree, arranged as the species tree arranges them
  TreeNode *spec = tr_default_spec_tree();
  Guided g("(((((a_HUMAN,b_PANTR),c_MACMU),((d_MOUSE,e_RAT),f_RABIT)),(g_BOVIN,h_CANFA)),(i_YEAST,j_SCHPO),(k_ORYSA,l_ARATH));",
           spec, nullptr);
  ml_species_term(g.tree.get());
  const SpeciesCount &best = g->edges[static_cast<size_t>(g->spec_root_edge)]->sdi_root;
  EXPECT_EQ(best.n_dup, 0);
  EXPECT_LT(g->loglk_spec, 0);
}

TEST(MlGuidance, BipartitionCodeIsSharedByAVectorAndItsComplement) {
  // L = 4: A = 0^1^2^3 = 0. {0,1}: c 2, X 1 -> min(2 + 4, 2 + 4) = 6; {0}: min(1 + 0, 3 + 0) = 1.
  const std::vector<uint8_t> v01 = {1, 1, 0, 0}, v0 = {1, 0, 0, 0}, v123 = {0, 1, 1, 1};
  EXPECT_EQ(ml_bip_code(v01.data(), 4), 6u);
  EXPECT_EQ(ml_bip_code(v0.data(), 4), 1u);
  EXPECT_EQ(ml_bip_code(v123.data(), 4), 1u);
  MlLcg g(3);
  for (int round = 0; round < 200; ++round) {
    int L = 2 + static_cast<int>(g.next() % 300);
    std::vector<uint8_t> v(static_cast<size_t>(L)), w(static_cast<size_t>(L));
    for (int i = 0; i < L; ++i) {
      v[static_cast<size_t>(i)] = g.next() % 2;
      w[static_cast<size_t>(i)] = 1 - v[static_cast<size_t>(i)];
    }
    EXPECT_EQ(ml_bip_code(v.data(), L), ml_bip_code(w.data(), L)) << "L " << L;
  }
}

TEST(MlGuidance, EveryBranchTheConstraintLacksCostsTheSamePenalty) {
  const std::string gene = "((a,b),(c,d),(e,f));";
  struct Case {
    const char *cons;
    int inconsistent;
  } cases[] = {
      {"((a,b),(c,d),(e,f));", 0},
      {"((a,b),((c,d),(e,f)));", 0},             // rooted: unrooted first
      {"((a,c),(b,d),(e,f));", 2},
      {"((a,b),(x,(c,d)),(e,f),g);", 0},         // leaves not in the gene tree are dropped
      {"((a,b),(c,d),e);", 0},                   // f unknown: {e,f} projects on a single leaf
      {"((a,e),(c,d),b);", 1},                   // {a,b} lacking, {e,f} -> {e} trivial
      {"(a,b,c,d,e,f);", 3},                     // a star has no split at all
      {"((a,(b,c)),d,(e,f));", 2},
  };
  for (const Case &c : cases) {
    Guided g(gene, nullptr, parse(c.cons));
    EXPECT_DOUBLE_EQ(ml_constraint_term(g.tree.get(), nullptr), -c.inconsistent * kLn99) << c.cons;
    int bad = 0;
    for (const MlEdge *e : g->edges) bad += e->cons_ok ? 0 : 1;
    EXPECT_EQ(bad, c.inconsistent) << c.cons;
  }
}

TEST(MlGuidance, TermsAreAddedToEveryEvaluation) {
  auto seqs = ml_random_seqs(6, 150, false, 11);
  const std::vector<std::string> names = {"a_HUMAN", "b_MOUSE", "c_HUMAN", "d_MOUSE", "e_YEAST", "f_RAT"};
  for (size_t i = 0; i < seqs.size(); ++i) seqs[i].name = names[i];
  const std::string text = "((a_HUMAN:0.1,b_MOUSE:0.2):0.05,(c_HUMAN:0.1,d_MOUSE:0.1):0.07,(e_YEAST:0.3,f_RAT:0.1):0.02);";
  MlRun plain = ml_make_run(seqs, text, ml_params(true, "HKY", 4, 1, 1));
  const double lnl = plain.lk();
  std::vector<double> at_edge;
  for (MlEdge *e : plain.tree->edges) at_edge.push_back(ml_lk_at_edge(plain.tree.get(), e));

  MlRun guided = ml_make_run(seqs, text, ml_params(true, "HKY", 4, 1, 1));
  PhymlParams p;
  p.spec_tree = tr_default_spec_tree();
  p.cons_tree = parse("((a_HUMAN,c_HUMAN),(b_MOUSE,d_MOUSE),(e_YEAST,f_RAT));");
  p.p_incons = 0.2;
  ml_guidance_init(guided.tree.get(), &p);
  const double total = guided.lk();
  const MlTree *t = guided.tree.get();
  EXPECT_DOUBLE_EQ(t->ratio_cons, -2 * std::log(4.0));  // {a,b} and {c,d} lacking; ln(0.2/0.8)
  EXPECT_LT(t->loglk_spec, 0);
  EXPECT_DOUBLE_EQ(total, lnl + t->loglk_spec + t->ratio_cons);
  for (size_t k = 0; k < guided.tree->edges.size(); ++k)
    EXPECT_NEAR(ml_lk_at_edge(guided.tree.get(), guided.tree->edges[k]), at_edge[k] + t->loglk_spec + t->ratio_cons, 1e-9);
  tr_delete_tree(p.spec_tree);
  tr_delete_tree(p.cons_tree);
  p.spec_tree = p.cons_tree = nullptr;

  ml_release_guidance(guided.tree.get());
  EXPECT_EQ(guided.lk(), lnl);
}

TEST(MlGuidance, ProbabilitiesOutsideTheOpenIntervalAreRefused) {
  MlTreePtr t(ml_read_tree("(a_HUMAN,b_MOUSE,(c_RAT,d_YEAST));"));
  for (double bad : {0.0, 1.0, -0.5, 1.5}) {
    PhymlParams p;
    p.spec_tree = tr_default_spec_tree();
    p.p_dup = bad;
    EXPECT_EQ(ml_fatal_text([&] { ml_guidance_init(t.get(), &p); }),
              "\n. Err: the probabilities of the guidance model must lie strictly between 0 and 1\n")
        << bad;
    tr_delete_tree(p.spec_tree);
    p.spec_tree = nullptr;
  }
}

namespace {

// The tree as the engine reads a start tree: unrooted, plain NH text without blanks.
std::string engine_text(const TreeNode *t) {
  TreeNode *unrooted = tr_unroot(tr_copy_tree(t));  // the copy has no attributes
  unrooted->branch_len = NO_LENGTH;
  std::string nh = tr_to_nhx(unrooted, 0);
  tr_delete_tree(unrooted);
  nh.erase(std::remove_if(nh.begin(), nh.end(), [](char c) { return c == ' ' || c == '\n'; }), nh.end());
  return nh;
}

// A FASTA file of the test data as nucleotides, or null.
SeqAlign *read_nucleotides(const char *rel) {
  std::FILE *f = std::fopen((std::string(QN_TEST_DATA) + rel).c_str(), "r");
  if (!f) return nullptr;
  SeqAlign *a = ma_read_alignment(f, 1);
  std::fclose(f);
  return a;
}

std::string root_attr(const TreeNode *n, const char *key) {
  char *const *v = n->attrs ? static_cast<const StrStrMap *>(n->attrs)->get(key) : nullptr;
  return v && *v ? *v : "<none>";
}

}  // namespace

// The front end attaches both trees from its parameters and reports both terms on the root.
TEST(MlGuidance, FrontEndReportsBothTermsOnTheResultRoot) {
  AlignPtr aln(read_nucleotides("/ml/nt12.fasta"));
  ASSERT_TRUE(aln);
  const std::string text = ml_read_text(std::string(QN_TEST_DATA) + "/ml/nt12.true.nwk");
  TreePtr start(parse(text));
  PhymlParams plain_p = ml_params(true, "HKY", 4, 0.5f, 4);
  TreePtr plain(phyml_core(aln.get(), &plain_p, start.get(), 0, 0));
  ASSERT_TRUE(plain);
  const double lnl = std::atof(root_attr(plain.get(), "Loglk").c_str());

  PhymlParams p = ml_params(true, "HKY", 4, 0.5f, 4);
  p.spec_tree = tr_default_spec_tree();
  p.cons_tree = parse("((g1_HUMAN,g2_PANTR),(g4_MOUSE,g5_RAT),g3_MACMU,g8_CHICK);");
  TreePtr guided(phyml_core(aln.get(), &p, start.get(), 0, 0));
  ASSERT_TRUE(guided);

  // the same terms on the engine's own reading of the unrooted start tree
  Guided g(engine_text(start.get()), tr_default_spec_tree(), parse("((g1_HUMAN,g2_PANTR),(g4_MOUSE,g5_RAT),g3_MACMU,g8_CHICK);"));
  const double spec = ml_species_term(g.tree.get()), cons = ml_constraint_term(g.tree.get(), nullptr);
  EXPECT_LT(spec, 0);
  EXPECT_LT(cons, 0) << "{g1_HUMAN,g2_PANTR} is not a clade of the true tree";
  EXPECT_EQ(root_attr(guided.get(), "LoglkSpec"), ml_sprintf("%f", spec));
  EXPECT_EQ(root_attr(guided.get(), "RatioCons"), ml_sprintf("%f", cons));
  EXPECT_NEAR(std::atof(root_attr(guided.get(), "Loglk").c_str()), lnl + spec + cons, 2e-6);
  EXPECT_EQ(root_attr(plain.get(), "LoglkSpec"), "0.000000");
  EXPECT_EQ(root_attr(plain.get(), "RatioCons"), "0.000000");
}

// Inconsistent edges of the tree as it stands, counted on a fresh reading of it.
int fresh_inconsistent(const MlTree *t, const std::string &cons) {
  Guided fresh(ml_write_tree(t), nullptr, parse(cons));
  ml_constraint_term(fresh.tree.get(), nullptr);
  int bad = 0;
  for (const MlEdge *e : fresh->edges) bad += e->cons_ok ? 0 : 1;
  return bad;
}

// During an NNI only the edges around the swapped one are refreshed; the state must be what a
// fresh reading of the same topology gives, for both alternatives of every internal edge and
// after swapping back; and when something else moved first, the whole tree is refreshed.
TEST(MlGuidance, ConstraintRefreshAroundAnInterchangeMatchesAFreshReading) {
  std::vector<std::string> names;
  for (int i = 0; i < 12; ++i) names.push_back("t" + std::to_string(i));
  for (uint64_t seed = 1; seed <= 4; ++seed) {
    const std::string cons = random_tree(names, seed + 100);
    Guided g(random_tree(names, seed), nullptr, parse(cons));
    MlTree *t = g.tree.get();
    ml_constraint_term(t, nullptr);
    auto inconsistent = [&]() {
      int bad = 0;
      for (const MlEdge *e : t->edges) bad += e->cons_ok ? 0 : 1;
      return bad;
    };
    std::vector<MlEdge *> internal;
    for (MlEdge *b : t->edges)
      if (!b->left->is_tip && !b->right->is_tip) internal.push_back(b);
    for (MlEdge *b : internal) {
      MlNode *x = b->left->nbr[b->left_other[1]], *y1 = b->right->nbr[b->right_other[0]];
      MlNode *y2 = b->right->nbr[b->right_other[1]];
      MlNode *L = b->left, *R = b->right;
      t->cons_local = 1;
      for (int conf = 1; conf <= 4; ++conf) {
        if (conf == 2) ml_swap(x, L, R, y1);
        if (conf == 3) {
          ml_swap(y1, L, R, x);
          ml_swap(x, L, R, y2);
        }
        if (conf == 4) ml_swap(y2, L, R, x);
        const double term = ml_constraint_term(t, b);
        const int want = fresh_inconsistent(t, cons);
        EXPECT_EQ(inconsistent(), want) << "seed " << seed << " edge " << b->index << " step " << conf;
        EXPECT_DOUBLE_EQ(term, -want * kLn99);
      }
      t->cons_local = 0;
    }
    // interchanges at one edge, each followed by an NNI refresh asked for at another edge
    for (size_t i = 0; i < internal.size(); ++i) {
      MlEdge *b1 = internal[i], *b2 = internal[(i + internal.size() / 2) % internal.size()];
      ml_swap(b1->left->nbr[b1->left_other[1]], b1->left, b1->right, b1->right->nbr[b1->right_other[0]]);
      t->cons_local = 1;
      ml_constraint_term(t, b2);
      t->cons_local = 0;
      EXPECT_EQ(inconsistent(), fresh_inconsistent(t, cons)) << "seed " << seed << " edges " << b1->index << " " << b2->index;
    }
  }
}

// Evaluations reuse the species term while only lengths change; an interchange makes them
// compute it anew.
TEST(MlGuidance, SpeciesTermIsRecomputedAfterAnInterchange) {
  const std::vector<std::string> names = {"a_HUMAN", "b_PANTR", "c_MOUSE", "d_RAT",  "e_HUMAN",
                                          "f_MOUSE", "g_YEAST", "h_ARATH", "i_CHICK", "j_BOVIN"};
  Guided g(random_tree(names, 5), tr_default_spec_tree(), nullptr);
  MlTree *t = g.tree.get();
  int changed = 0;
  for (MlEdge *b : t->edges) {
    if (b->left->is_tip || b->right->is_tip) continue;
    const double before = ml_guidance_terms(t, b);
    ml_swap(b->left->nbr[b->left_other[1]], b->left, b->right, b->right->nbr[b->right_other[0]]);
    const double after = ml_guidance_terms(t, b);
    changed += after != before;
    EXPECT_EQ(after, ml_species_term(t)) << "edge " << b->index;
  }
  EXPECT_GT(changed, 0);
}

// The species records depend on the topology alone: after interchanges every rooting gives what
// the same tree read afresh gives. (The term itself may not: rootings of equal score but another
// mix of losses are told apart by edge index, and a fresh reading numbers the edges anew.)
TEST(MlGuidance, SpeciesRecordsFollowInterchanges) {
  const std::vector<std::string> names = {"a_HUMAN", "b_PANTR", "c_MOUSE", "d_RAT",  "e_HUMAN",
                                          "f_MOUSE", "g_YEAST", "h_ARATH", "i_CHICK", "j_BOVIN"};
  Guided g(random_tree(names, 5), tr_default_spec_tree(), nullptr);
  MlTree *t = g.tree.get();
  auto rootings = [](MlTree *tree) {
    ml_species_term(tree);
    std::vector<std::vector<int>> r;
    for (const MlEdge *e : tree->edges) r.push_back({e->sdi_root.n_dup, e->sdi_root.n_loss_dup, e->sdi_root.n_loss_spec});
    std::sort(r.begin(), r.end());
    return r;
  };
  for (MlEdge *b : t->edges) {
    if (b->left->is_tip || b->right->is_tip) continue;
    ml_swap(b->left->nbr[b->left_other[1]], b->left, b->right, b->right->nbr[b->right_other[0]]);
    Guided fresh(ml_write_tree(t), tr_default_spec_tree(), nullptr);
    EXPECT_EQ(rootings(t), rootings(fresh.tree.get())) << "edge " << b->index;
  }
}

namespace {

// Duplications of the gene tree on its best root, by the species module.
int duplications(const TreeNode *gene, const TreeNode *spec) {
  TreeNode *r = tr_root_by_sdi(tr_copy_tree(gene), const_cast<TreeNode *>(spec));
  tr_update_index(r);
  tr_index_leaves(r);
  int d = tr_sdi(r, spec, nullptr);
  tr_sdi_free(r);
  tr_delete_tree(r);
  return d;
}

}  // namespace

// A gene family simulated along a tree with one duplication (tests/data/ml/family): the search
// guided by the species tree ends on a tree with no more duplications than the plain search, and
// reports the species term of the tree it ends on.
TEST(MlGuidance, SpeciesGuidedSearchNeedsNoMoreDuplications) {
  AlignPtr aln(read_nucleotides("/ml/family/fam20.fasta"));
  ASSERT_TRUE(aln);
  TreePtr spec(tr_default_spec_tree());
  PhymlParams plain_p = ml_params(true, "HKY", 4, 1, 1);
  TreePtr plain(phyml_core(aln.get(), &plain_p, nullptr, 1, 1));
  PhymlParams p = ml_params(true, "HKY", 4, 1, 1);
  p.spec_tree = tr_copy_tree(spec.get());
  TreePtr guided(phyml_core(aln.get(), &p, nullptr, 1, 1));
  ASSERT_TRUE(plain && guided);
  const int d_plain = duplications(plain.get(), spec.get()), d_guided = duplications(guided.get(), spec.get());
  EXPECT_LE(d_guided, d_plain);
  EXPECT_GE(d_guided, 1) << "the family has a duplication";
  RecordProperty("duplications", std::to_string(d_plain) + " unguided, " + std::to_string(d_guided) + " guided");

  // The species term of the final tree, on the engine's own reading of it. Rootings of the same
  // score but another mix of losses are told apart by edge index, which a fresh reading numbers
  // anew: the term reported must be that of one of the best rootings.
  Guided g(engine_text(guided.get()), tr_copy_tree(spec.get()), nullptr);
  ml_species_term(g.tree.get());
  const SpeciesCount &best = g->edges[static_cast<size_t>(g->spec_root_edge)]->sdi_root;
  EXPECT_EQ(best.n_dup, d_guided);
  std::set<std::string> terms;
  for (const MlEdge *e : g->edges) {
    const SpeciesCount &r = e->sdi_root;
    if (r.n_dup != best.n_dup || r.n_loss_dup + r.n_loss_spec != best.n_loss_dup + best.n_loss_spec) continue;
    terms.insert(ml_sprintf("%f", species_formula(r.n_dup, r.n_loss_dup, r.n_loss_spec, g->n_tips, g->spec_tree->n_leaf)));
  }
  EXPECT_TRUE(terms.count(root_attr(guided.get(), "LoglkSpec"))) << root_attr(guided.get(), "LoglkSpec");
  EXPECT_EQ(root_attr(plain.get(), "LoglkSpec"), "0.000000");
}
