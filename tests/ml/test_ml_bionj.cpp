// tests/ml/test_ml_bionj.cpp: pairwise ML distances and the BIONJ starting tree.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "../common/capture.h"
#include "ml/bionj.h"
#include "ml/ml_const.h"
#include "ml/ml_tree.h"
#include "ml/model.h"
#include "ml_fixture.h"

namespace {

using DistPtr = std::unique_ptr<MlDistMatrix, void (*)(MlDistMatrix *)>;

// Options, model and data for distance work (no tree).
struct DistRun {
  MlOptionsPtr opt;
  MlModel *model() const { return opt->model; }
  MlData *data() const { return opt->data; }
};
DistRun dist_run(const std::vector<MlSeq> &seqs, const PhymlParams &p) {
  DistRun r;
  r.opt.reset(ml_options_from_params(&p));
  ml_model_alloc(r.opt->model);
  r.opt->data = ml_compress(seqs, r.opt->model->is_aa, 1);
  ml_model_setup(r.opt->data, r.opt->model);
  ml_set_ambiguous(r.opt->data, r.opt->model->is_aa, 1);
  return r;
}

double dist_of(const MlDistMatrix *m, int i, int j) { return m->dist[static_cast<size_t>(i > j ? i * m->n + j : j * m->n + i)]; }

// A matrix of given distances (both triangles) joined into a fresh tree of n tips.
struct Joined {
  MlDataPtr data;
  MlTreePtr tree;
};
Joined join(const std::vector<std::vector<double>> &d) {
  int n = static_cast<int>(d.size());
  std::vector<std::string> rows(static_cast<size_t>(n), "A"), names;
  for (int i = 0; i < n; ++i) names.push_back(std::string(1, static_cast<char>('a' + i)));
  Joined j;
  j.data.reset(ml_compress(ml_seqs(rows, names), 0, 1));
  j.tree.reset(ml_new_tree_from_data(j.data.get()));
  MlDistMatrix m;
  m.n = n;
  m.dist.assign(static_cast<size_t>(n * n), 0);
  for (int a = 0; a < n; ++a)
    for (int b = 0; b < n; ++b) m.dist[static_cast<size_t>(a * n + b)] = d[static_cast<size_t>(a)][static_cast<size_t>(b)];
  m.active.assign(static_cast<size_t>(n), 1);
  m.row_node.assign(static_cast<size_t>(n), nullptr);
  m.tree = j.tree.get();
  ml_bionj(&m);
  return j;
}

// Path length between two tips of a tree read back through its text.
double path_length(const MlTree *t, int a, int b) {
  std::vector<double> dist(t->nodes.size(), -1);
  std::vector<const MlNode *> stack = {t->nodes[static_cast<size_t>(a)]};
  dist[static_cast<size_t>(a)] = 0;
  while (!stack.empty()) {
    const MlNode *n = stack.back();
    stack.pop_back();
    for (int k = 0; k < 3; ++k) {
      const MlNode *m = n->nbr[k];
      if (!m || dist[static_cast<size_t>(m->index)] >= 0) continue;
      dist[static_cast<size_t>(m->index)] = dist[static_cast<size_t>(n->index)] + n->edge[k]->len;
      stack.push_back(m);
    }
  }
  return dist[static_cast<size_t>(b)];
}

TEST(MlBionj, RecoversAnAdditiveTree) {
  // ((a:1,b:2):0.5,c:3,(d:1.5,e:0.25):0.75) as distances
  std::vector<std::vector<double>> d = {{0, 3, 4.5, 3.75, 2.5},
                                        {3, 0, 5.5, 4.75, 3.5},
                                        {4.5, 5.5, 0, 5.25, 4},
                                        {3.75, 4.75, 5.25, 0, 1.75},
                                        {2.5, 3.5, 4, 1.75, 0}};
  Joined j = join(d);
  ASSERT_EQ(j.tree->edges.size(), 7u);
  for (int a = 0; a < 5; ++a)
    for (int b = a + 1; b < 5; ++b)
      EXPECT_NEAR(path_length(j.tree.get(), a, b), d[static_cast<size_t>(a)][static_cast<size_t>(b)], 1e-12) << a << " " << b;
}

TEST(MlBionj, FourTaxaAndEqualDistances) {
  // four taxa: one agglomeration, then the three-way join; 5 edges
  Joined four = join({{0, 3, 5, 6}, {3, 0, 6, 7}, {5, 6, 0, 5}, {6, 7, 5, 0}});
  ASSERT_EQ(four.tree->edges.size(), 5u);
  // rows (b, a) join first, b at 2 and a at 1, weight 1/3; then (ab, c, d) at 2, 2, 3
  EXPECT_EQ(ml_write_tree(four.tree.get()), "((c:2.000000,d:3.000000):2.000000,b:2.000000,a:1.000000);");
  // equal distances: the first pair joined is rows (1, 0), into the first internal node
  Joined eq = join({{0, 1, 1, 1, 1}, {1, 0, 1, 1, 1}, {1, 1, 0, 1, 1}, {1, 1, 1, 0, 1}, {1, 1, 1, 1, 0}});
  const MlNode *first = eq.tree->nodes[5];
  EXPECT_EQ(first->nbr[1]->name, "b");
  EXPECT_EQ(first->nbr[2]->name, "a");
}

TEST(MlPairDistance, IdenticalUnrelatedAndIncomparableSequences) {
  std::string a = "ACGTTGCAACGTAGCTAGCTAGGATCCATGCATGCAAACGTTAGC";
  std::string far = "TTGACCAGTTACGGATCATCGATCGGTACTAGGCTATTCAAGTCC";
  std::string unknown(a.size(), 'X');
  std::vector<MlSeq> seqs = ml_seqs({a, a, far, unknown}, {"one", "two", "three", "four"});
  DistRun r = dist_run(seqs, ml_params(true, "HKY", 4.0f, 1.0f, 1));
  DiagCapture diag;
  DistPtr m(ml_dist_matrix(r.data(), r.model(), 1), ml_free_dist_matrix);
  EXPECT_NEAR(dist_of(m.get(), 0, 1), 0, 1e-5);
  // no column to compare: the initial distance is undefined (proportions 1.75 give -1)
  EXPECT_EQ(m->p_diff[0 * 4 + 3], 1.75);
  EXPECT_EQ(m->q_tv[1 * 4 + 3], 1.75);
  // unrelated sequences hit the cap, reported with the later sequence first
  EXPECT_EQ(dist_of(m.get(), 0, 2), ML_DIST_CAP);
  EXPECT_NE(diag.text().find("Large distance encountered between three and one sequences\n"), std::string::npos);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_EQ(m->dist[static_cast<size_t>(i * 4 + j)], m->dist[static_cast<size_t>(j * 4 + i)]);
}

TEST(MlPairDistance, MaximisesThePairLikelihood) {
  std::vector<MlSeq> seqs = ml_read_fasta(std::string(QN_TEST_DATA) + "/ml/nt12amb.fasta");
  DistRun r = dist_run(seqs, ml_params(true, "HKY", 4.0f, 1.0f, 1));
  MlPairData pair = ml_pair_data(r.data(), r.model(), 0, 5);
  double d = ml_opt_pair_dist(r.model(), 0.1, &pair);
  ASSERT_GT(d, 0);
  double best = ml_pair_lk(&pair, r.model(), d);
  EXPECT_GT(best, ml_pair_lk(&pair, r.model(), d * 1.01));
  EXPECT_GT(best, ml_pair_lk(&pair, r.model(), d * 0.99));
  double w = 0;  // only comparable columns count
  for (double x : pair.weight) w += x;
  EXPECT_LT(w, 600);
  EXPECT_GT(w, 500);
}

TEST(MlBionj, StartTreeFromPairwiseDistances) {
  std::vector<MlSeq> seqs = ml_read_fasta(std::string(QN_TEST_DATA) + "/ml/aa10.fasta");
  DistRun r = dist_run(seqs, ml_params(false, "WAG", 4.0f, 1.0f, 1));
  DistPtr m(ml_dist_matrix(r.data(), r.model(), 1), ml_free_dist_matrix);
  MlTreePtr t(ml_new_tree_from_data(r.data()));
  m->tree = t.get();
  ml_bionj(m.get());
  ASSERT_EQ(t->edges.size(), 17u);
  // the tree reads back from its own text and can be evaluated
  MlTreePtr back(ml_read_tree(ml_write_tree(t.get())));
  EXPECT_EQ(ml_write_tree(back.get()), ml_write_tree(t.get()));
  // the two cherries of the true tree with the shortest paths are joined as cherries
  auto tip = [&](const char *name) {
    for (int i = 0; i < t->n_tips; ++i)
      if (t->nodes[static_cast<size_t>(i)]->name == name) return t->nodes[static_cast<size_t>(i)];
    return static_cast<MlNode *>(nullptr);
  };
  const char *cherries[][2] = {{"g1_HUMAN", "g2_PANTR"}, {"g6_BOVIN", "g7_CANFA"}};
  for (auto &c : cherries) {
    MlNode *x = tip(c[0]), *y = tip(c[1]);
    ASSERT_TRUE(x && y);
    EXPECT_EQ(x->nbr[0], y->nbr[0]) << c[0] << " " << c[1];
  }
}

}  // namespace
