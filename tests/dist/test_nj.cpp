// tests/dist/test_nj.cpp: the NJ core (joins, ties, clamped lengths, additive trees, the fast scan
// against the plain one), constraint preparation and both constraint variants, and branch-length
// re-estimation.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "common/capture.h"
#include "dist/dist_util.h"
#include "dist/nj.h"
#include "dist/nj_internal.h"
#include "species/spec_tree.h"
#include "tree/nh_read.h"
#include "tree/tree_text.h"

namespace {

TreePtr parse(const char *nh) { return TreePtr(tr_parse_string(nh)); }

std::vector<std::string> abc(int n) {
  std::vector<std::string> v;
  for (int i = 0; i < n; ++i) v.push_back(std::string(1, static_cast<char>('a' + i)));
  return v;
}

// Names as describe() shows them, with each internal node's flag after '|'.
std::string describe_flags(const TreeNode *root) {
  std::vector<TreeNode *> nodes = tr_node_list(root);
  std::vector<std::string> st;
  for (const TreeNode *p : nodes) {
    std::string s;
    if (p->n_child > 0) {
      size_t k = st.size() - static_cast<size_t>(p->n_child);
      s = "(";
      for (size_t j = k; j < st.size(); ++j) s += (j > k ? "," : "") + st[j];
      s += ")";
      st.resize(k);
      if (p->name) s += p->name;
      s += "|" + std::to_string(p->flag);
    } else {
      s = p->name;
    }
    st.push_back(s);
  }
  return st.back();
}

// The first join: the internal node that comes first in post-order.
const TreeNode *first_join(const TreeNode *t) {
  for (const TreeNode *p : tr_node_list(t))
    if (p->n_child > 0) return p;
  return nullptr;
}

std::vector<float> random_matrix(std::mt19937 &rng, int n, bool integers) {
  std::uniform_real_distribution<float> u(0.1f, 3.0f);
  std::vector<float> d(static_cast<size_t>(n) * n, 0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < i; ++j) {
      float v = integers ? static_cast<float>(1 + rng() % 4) : u(rng);
      d[i * n + j] = d[j * n + i] = v;
    }
  return d;
}

}  // namespace

TEST(NjCore, FourTaxonExample) {
  std::vector<float> d = {0, 2, 6, 6, 2, 0, 6, 6, 6, 6, 0, 2, 6, 6, 2, 0};
  TestMatrix m(abc(4), d);
  TreePtr t(tr_nj_binary(m.get(), 0, nullptr, 1));
  ASSERT_TRUE(t);
  const TreeNode *j = first_join(t.get());
  EXPECT_STREQ(j->child[0]->name, "a");
  EXPECT_STREQ(j->child[1]->name, "b");
  EXPECT_FLOAT_EQ(j->child[0]->branch_len, 1);
  EXPECT_FLOAT_EQ(j->child[1]->branch_len, 1);
  EXPECT_EQ(t->n_child, 3);
  // At the second step all three pairs tie at -12: the first in scan order, (ab, c), wins.
  EXPECT_EQ(describe(t.get()), "((a:1,b:1):4,c:1,d:1)");
  for (const TreeNode *p : tr_node_list(t.get()))
    if (p->n_child == 0) {
      EXPECT_EQ(m.names()[p->leaf_index], p->name);
    }
}

TEST(NjCore, EqualDistancesJoinTheFirstPair) {
  for (int n : {3, 4, 7, 20}) {
    SCOPED_TRACE(n);
    std::vector<float> d(static_cast<size_t>(n) * n, 1.5f);
    for (int i = 0; i < n; ++i) d[i * n + i] = 0;
    TestMatrix m(d, n);
    TreePtr t(tr_nj_binary(m.get(), 0, nullptr, 1));
    const TreeNode *j = first_join(t.get());
    EXPECT_EQ(j->child[0]->leaf_index, 0);
    EXPECT_EQ(j->child[1]->leaf_index, 1);
  }
}

TEST(NjCore, NegativeLengthsAreClamped) {
  struct Case {
    const char *what;
    std::vector<float> d;
    float len_a, len_b;
  };
  const Case cases[] = {
      {"a's estimate -1.5: a gets 0, b the whole 1", {0, 1, 5, 5, 1, 0, 9, 9, 5, 9, 0, 2, 5, 9, 2, 0}, 0, 1},
      {"b's estimate -2.5: b gets 0, a the whole 1", {0, 1, 8, 8, 1, 0, 2, 2, 8, 2, 0, 3, 8, 2, 3, 0}, 1, 0},
      {"a negative distance is not handed on", {0, -1, 5, 5, -1, 0, 9, 9, 5, 9, 0, 2, 5, 9, 2, 0}, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TestMatrix m(abc(4), c.d);
    TreePtr t(tr_nj_binary(m.get(), 0, nullptr, 1));
    const TreeNode *j = first_join(t.get());
    ASSERT_STREQ(j->child[0]->name, "a");
    ASSERT_STREQ(j->child[1]->name, "b");
    EXPECT_FLOAT_EQ(j->child[0]->branch_len, c.len_a);
    EXPECT_FLOAT_EQ(j->child[1]->branch_len, c.len_b);
    for (const TreeNode *p : tr_node_list(t.get()))
      if (p != t.get()) {
        EXPECT_GE(p->branch_len, 0) << (p->name ? p->name : "inner");
      }
  }
}

TEST(NjCore, SmallMatrices) {
  for (const char *variant : {"tr_nj_binary", "tr_nj_rooted"}) {
    SCOPED_TRACE(variant);
    auto run = [&](DistMatrix *m) {
      return TreePtr(std::string(variant) == "tr_nj_binary" ? tr_nj_binary(m, 0, nullptr, 1)
                                                            : tr_nj_rooted(m, 0, nullptr, 1));
    };
    {
      DiagCapture diag;
      TestMatrix m({}, {});
      EXPECT_FALSE(run(m.get()));
      EXPECT_EQ(diag.text(), "[" + std::string(variant) + "] null distance matrix!\n");
    }
    TestMatrix one({"x"}, {0});
    TreePtr t1 = run(one.get());
    EXPECT_EQ(describe(t1.get()), "x");
    TestMatrix two({"x", "y"}, {0, 3, 3, 0});
    TreePtr t2 = run(two.get());
    EXPECT_EQ(describe(t2.get()), "(x:1.5,y:1.5)");
    EXPECT_EQ(t2->ftime, 2);
    // Two sequences without a comparable column: the matrix holds -2 there, the lengths stay 0.
    TestMatrix apart({"x", "y"}, {0, -2, -2, 0});
    EXPECT_EQ(describe(run(apart.get()).get()), "(x:0,y:0)");
  }
}

TEST(NjCore, RecoversAdditiveTrees) {
  std::mt19937 rng(11);
  for (int round = 0; round < 60; ++round) {
    int n = 3 + static_cast<int>(rng() % 40);
    SCOPED_TRACE(n);
    std::vector<std::string> names = TestMatrix::row_names(n);
    TreePtr truth(random_binary_tree(rng, names));
    std::vector<float> d = path_lengths(truth.get(), names);
    TestMatrix m(names, d);
    TreePtr t(tr_nj_binary(m.get(), 0, nullptr, 1));
    ASSERT_TRUE(t);
    EXPECT_EQ(splits_of(t.get(), names), splits_of(truth.get(), names));
    // And the lengths: paths in the NJ tree are the input distances.
    std::vector<float> back = path_lengths(t.get(), names);
    for (size_t k = 0; k < d.size(); ++k) ASSERT_NEAR(back[k], d[k], 1e-3f * (1 + d[k])) << k;  // float sums
  }
}

TEST(NjCore, FastScanGivesThePlainScansTree) {
  std::mt19937 rng(5);
  for (int round = 0; round < 80; ++round) {
    int n = 3 + static_cast<int>(rng() % 70);
    bool ties = round % 2 == 0;  // small integers: many equal values, so the tie rule is exercised
    TestMatrix m(random_matrix(rng, n, ties), n);
    TestMatrix m2(m), m3(m);
    TreePtr fast(tr_nj_binary(m.get(), 0, nullptr, 1));
    TreePtr plain(tr_nj_plain(m2.get(), 0, nullptr, 1, 0));
    TreePtr rooted(tr_nj_rooted(m3.get(), 0, nullptr, 1));
    ASSERT_EQ(describe(fast.get()), describe(plain.get())) << "n=" << n << " ties=" << ties;
    ASSERT_EQ(describe(rooted.get()), describe(plain.get()));
  }
}

// ---- constraints --------------------------------------------------------------------------------

TEST(NjConstraint, Preparation) {
  struct Case {
    const char *what, *cons;
    int root_is_constraint;
    const char *want;
  };
  const Case cases[] = {
      {"all enforced", "((a,b),(c,d));", 1, "((a,b)|1,(c,d)|1)|1"},
      {"a free root melts its unnamed children", "((a,b),(c,d));", 0, "(a,b,c,d)|0"},
      {"a named node below a free root stays, marked 2", "((a,b)G,(c,d));", 0, "((a,b)G|2,c,d)|0"},
      {"{P} over leaves keeps its name", "((a,b)X{P},(c,d));", 1, "((a,b)X{P}|0,(c,d)|1)|1"},
      {"{P} melts its unnamed inner nodes", "(((a,b),c)X{P},d);", 1, "((a,b,c)|0,d)|1"},
      {"a chain of putative nodes melts into the topmost", "((((a,b)Y{P},c)X{P},d),e);", 1, "(((a,b,c)|0,d)|1,e)|1"},
      {"{C} stops the melting", "(((a,b)Y{C},c)X{P},d);", 1, "(((a,b)Y{C}|1,c)X{P}|0,d)|1"},
      {"names absent from the matrix are left out", "(((a,z),b),(c,(d,y)));", 1, "((a,b)|1,(c,d)|1)|1"},
      {"a single matrix leaf", "((a,z),y);", 1, "a"},
  };
  TestMatrix m(abc(5), std::vector<float>(25, 1));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TreePtr cons = parse(c.cons);
    TreePtr copy(tr_nj_prepare_constraint(cons.get(), m.get(), c.root_is_constraint));
    ASSERT_TRUE(copy);
    EXPECT_EQ(describe_flags(copy.get()), c.want);
    for (const TreeNode *p : tr_node_list(copy.get()))
      if (p->n_child == 0) {
        EXPECT_EQ(m.names()[p->leaf_index], p->name);
      }
  }
  TreePtr none = parse("((x,y),z);");
  EXPECT_FALSE(tr_nj_prepare_constraint(none.get(), m.get(), 1));
  DiagCapture diag;
  TreePtr dup = parse("((a,b),(a,c));");
  TreePtr copy(tr_nj_prepare_constraint(dup.get(), m.get(), 1));
  EXPECT_EQ(describe_flags(copy.get()), "(b,c)|1");
  EXPECT_EQ(diag.text(), "[cpp_check_tree] duplicated leaf a\n");
}

TEST(NjConstraint, ChoiceOfVariant) {
  // An empty matrix makes each variant name itself in its message.
  struct Case {
    const char *cons;  // null: no constraint tree
    int root_is_constraint;
    const char *variant;
  };
  const Case cases[] = {
      {nullptr, 1, "tr_nj_binary"},        {nullptr, 0, "tr_nj_rooted"},
      {"((a,b),(c,d));", 1, "tr_nj_binary"}, {"((a,b),(c,d));", 0, "tr_nj_rooted"},
      {"((a,b),c,d);", 1, "tr_nj_binary"},   {"((a,b),c,d,e);", 1, "tr_nj_rooted"},
      {"((a,b,c),d);", 1, "tr_nj_rooted"},   {"((a,b)X{P},(c,d));", 1, "tr_nj_rooted"},
      {"((a,b),(c,d))R{P};", 1, "tr_nj_binary"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.cons ? c.cons : "none");
    TreePtr cons = c.cons ? parse(c.cons) : nullptr;
    TreeNode *arr[1] = {cons.get()};
    TestMatrix m({}, {});
    DiagCapture diag;
    EXPECT_FALSE(tr_nj(m.get(), cons ? 1 : 0, arr, c.root_is_constraint));
    EXPECT_EQ(diag.text(), "[" + std::string(c.variant) + "] null distance matrix!\n");
  }
}

TEST(NjConstraint, ForcedFirstJoin) {
  // The matrix wants (a,c) first; the constraint ((a,b),(c,d)) allows only (a,b) or (c,d).
  std::vector<float> d = {0, 6, 1, 6, 6, 0, 6, 6, 1, 6, 0, 6, 6, 6, 6, 0};
  for (int variant = 0; variant < 2; ++variant) {
    SCOPED_TRACE(variant ? "rooted" : "binary");
    TestMatrix free(abc(4), d);
    TreePtr unforced(tr_nj_binary(free.get(), 0, nullptr, 1));
    const TreeNode *j0 = first_join(unforced.get());
    EXPECT_EQ(std::string(j0->child[0]->name) + j0->child[1]->name, "ac");
    TestMatrix m(abc(4), d);
    TreePtr cons = parse("((a,b),(c,d));");
    TreeNode *arr[1] = {cons.get()};
    TreePtr t(variant ? tr_nj_rooted(m.get(), 1, arr, 1) : tr_nj_binary(m.get(), 1, arr, 1));
    ASSERT_TRUE(t);
    const TreeNode *j = first_join(t.get());
    std::string pair = std::string(j->child[0]->name) + j->child[1]->name;
    EXPECT_TRUE(pair == "ab" || pair == "cd") << pair;
    EXPECT_EQ(j->flag, 1);
    EXPECT_EQ(splits_of(t.get(), abc(4)), splits_of(cons.get(), abc(4)));
  }
  // The binary variant ends with a root of three children; the rooted one, with both halves
  // complete, roots between them.
  TestMatrix m(abc(4), d);
  TreePtr cons = parse("((a,b),(c,d));");
  TreeNode *arr[1] = {cons.get()};
  TreePtr b(tr_nj_binary(m.get(), 1, arr, 1));
  EXPECT_EQ(b->n_child, 3);
  TestMatrix m2(abc(4), d);
  TreePtr r(tr_nj_rooted(m2.get(), 1, arr, 1));
  EXPECT_EQ(r->n_child, 2);
  EXPECT_EQ(r->flag, 1);
  EXPECT_EQ(clades_of(r.get(), abc(4)), clades_of(cons.get(), abc(4)));
  EXPECT_FLOAT_EQ(r->child[0]->branch_len, r->child[1]->branch_len);
}

TEST(NjConstraint, PutativeCladesStayTogetherInAnyOrder) {
  // a and c are closest, but the constraint puts (b,c) inside the clade of a, b, c.
  std::vector<float> d = {0, 5, 1, 8, 8, 5, 0, 5, 8, 8, 1, 5, 0, 8, 8, 8, 8, 8, 0, 2, 8, 8, 8, 2, 0};
  struct Case {
    const char *cons;
    const char *first;  // the first join among a, b, c
  };
  const Case cases[] = {
      {"((a,(b,c))X,(d,e));", "bc"},     // every clade enforced: (b,c) first
      {"((a,(b,c))X{P},(d,e));", "ac"},  // (b,c) melts into X: a and c may meet first
  };
  auto first_among_abc = [](const TreeNode *t) -> std::string {
    for (const TreeNode *p : tr_node_list(t))
      if (p->n_child == 2 && p->child[0]->n_child == 0 && p->child[1]->n_child == 0 && p->child[0]->name[0] <= 'c' &&
          p->child[1]->name[0] <= 'c')
        return std::string(p->child[0]->name) + p->child[1]->name;
    return "";
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.cons);
    TestMatrix m(abc(5), d);
    TreePtr cons = parse(c.cons);
    TreeNode *arr[1] = {cons.get()};
    TreePtr t(tr_nj_rooted(m.get(), 1, arr, 1));
    ASSERT_TRUE(t);
    EXPECT_EQ(first_among_abc(t.get()), c.first);
    std::set<std::vector<std::string>> s = splits_of(t.get(), abc(5));
    EXPECT_TRUE(s.count({"d", "e"}));  // {a,b,c} | {d,e} either way
  }
}

TEST(NjConstraint, NamedCladesGiveTheirNamesInTheRootedVariant) {
  std::vector<float> d = {0, 6, 1, 6, 6, 0, 6, 6, 1, 6, 0, 6, 6, 6, 6, 0};
  TestMatrix m(abc(4), d);
  TreePtr cons = parse("((a,b)AB,(c,d,e)CDE);");
  TreeNode *arr[1] = {cons.get()};
  TreePtr t(tr_nj(m.get(), 1, arr, 1));  // a multifurcation: the rooted variant
  EXPECT_EQ(describe_flags(t.get()), "((a,b)AB|1,(c,d)CDE|1)|1");
}

TEST(NjConstraint, UnconstrainedRowsJoinFreely) {
  // e is closest to a; a is constrained with b, e is in no constraint tree.
  const int n = 5;
  std::vector<float> d(n * n, 6);
  auto set = [&](int i, int j, float v) { d[i * n + j] = d[j * n + i] = v; };
  for (int i = 0; i < n; ++i) d[i * n + i] = 0;
  set(0, 4, 1), set(0, 1, 3), set(2, 3, 5);
  for (int variant = 0; variant < 2; ++variant) {
    TestMatrix m(abc(n), d);
    TreePtr cons = parse("((a,b),(c,d));");
    TreeNode *arr[1] = {cons.get()};
    TreePtr t(variant ? tr_nj_rooted(m.get(), 1, arr, 1) : tr_nj_binary(m.get(), 1, arr, 1));
    const TreeNode *j = first_join(t.get());
    EXPECT_EQ(std::string(j->child[0]->name) + j->child[1]->name, "ae");
    EXPECT_EQ(j->flag, 0);
    EXPECT_TRUE(splits_of(t.get(), {"a", "b", "c", "d"}).count({"c", "d"}));
  }
}

TEST(NjConstraint, UnsatisfiableConstraints) {
  struct Case {
    const char *what;
    std::vector<const char *> cons;
    int n;
    bool rooted;
    const char *message;
  };
  const Case cases[] = {
      // a belongs to the later tree, so b and c wait for an a that never comes.
      {"a leaf shared by two rooted constraints", {"((a,b),c);", "((a,d),e);"}, 5, true,
       "[tr_nj_rooted] conflict constraints! stop at l=3\n"},
      // Every row is constrained and no split ever has a side of two, so no pair is allowed.
      {"one-leaf constraint trees on every row", {"a;", "b;", "c;"}, 3, false,
       "[tr_nj_binary] conflict constraints! stop at l=3\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TestMatrix m(abc(c.n), std::vector<float>(static_cast<size_t>(c.n) * c.n, 1));
    std::vector<TreePtr> trees;
    std::vector<TreeNode *> arr;
    for (const char *t : c.cons) trees.push_back(parse(t)), arr.push_back(trees.back().get());
    int k = static_cast<int>(arr.size());
    DiagCapture diag;
    EXPECT_FALSE(c.rooted ? tr_nj_rooted(m.get(), k, arr.data(), 1) : tr_nj_binary(m.get(), k, arr.data(), 1));
    EXPECT_EQ(diag.text(), c.message);
  }
}

TEST(NjConstraint, FinishedConstraintTreesMayBeJoined) {
  // Each of these trees ends at its root, which has no parent to complete; joining two such
  // clusters must neither fail nor touch a missing parent.
  const char *texts[] = {"(a,b);", "(c,d);", "e;", "f;"};
  std::mt19937 rng(3);
  TestMatrix m(abc(6), random_matrix(rng, 6, false));
  std::vector<TreePtr> cons;
  std::vector<TreeNode *> arr;
  for (const char *s : texts) cons.push_back(parse(s)), arr.push_back(cons.back().get());
  TreePtr t(tr_nj_rooted(m.get(), 4, arr.data(), 1));
  ASSERT_TRUE(t);
  EXPECT_EQ(t->n_leaf, 6);
  std::set<std::vector<std::string>> s = splits_of(t.get(), abc(6));
  EXPECT_TRUE(s.count({"c", "d", "e", "f"}));  // a and b together
}

// Random matrices under random constraint trees: every clade of the constraint, on the names it
// shares with the matrix, must be a split of the result on those names (rows outside the
// constraint join freely, also into constraint clades). The large rounds put more than 255 leaves on one side of
// the root (and every leaf's outside starts above 255), where one-byte side counts would wrap
// and let a forbidden pair through.
TEST(NjConstraint, ConstraintsAlwaysHold) {
  std::mt19937 rng(2024);
  for (int round = 0; round < 300; ++round) {
    bool large = round % 150 == 0;
    int n = large ? 520 + static_cast<int>(rng() % 40) : 4 + static_cast<int>(rng() % 40);
    std::vector<std::string> names = TestMatrix::row_names(n);
    // The constraint: a random subset of the rows plus a few names the matrix lacks.
    std::vector<std::string> leaves;
    for (const std::string &s : names)
      if (large || rng() % 4 != 0) leaves.push_back(s);
    for (int k = 0; k < 3; ++k) leaves.push_back("absent" + std::to_string(k));
    std::shuffle(leaves.begin(), leaves.end(), rng);
    int width = large || round % 3 != 1 ? 2 : 4;  // width 4: multifurcations, the rooted variant
    TreePtr cons;
    if (large) {
      size_t half = 300;
      std::vector<std::string> left(leaves.begin(), leaves.begin() + half), right(leaves.begin() + half, leaves.end());
      cons.reset(join_trees(random_tree(rng, left, 2, false), random_tree(rng, right, 2, false)));
      ASSERT_GT(cons->child[0]->n_leaf, 258);
    } else {
      cons.reset(random_tree(rng, leaves, width, false));
    }
    TestMatrix m(random_matrix(rng, n, round % 2 == 0), n), m2(m);
    TreeNode *arr[1] = {cons.get()};
    TreePtr t(tr_nj(m.get(), 1, arr, 1));
    ASSERT_TRUE(t) << "round " << round;
    if (!large) {  // the vector scan with its constraint masks picks the very pairs of the plain scan
      bool rooted = false;  // as tr_nj decides: any multifurcation but a root of three
      for (const TreeNode *p : tr_node_list(cons.get()))
        if (p->n_child > (p == cons.get() ? 3 : 2)) rooted = true;
      TreePtr plain(tr_nj_plain(m2.get(), 1, arr, 1, rooted));
      ASSERT_EQ(describe_flags(t.get()), describe_flags(plain.get())) << "round " << round;
    }
    ASSERT_EQ(t->n_leaf, n);
    std::vector<std::string> common;
    for (const std::string &s : leaves)
      if (s.compare(0, 6, "absent") != 0) common.push_back(s);
    std::set<std::vector<std::string>> got = splits_of(t.get(), common);
    for (const std::vector<std::string> &s : splits_of(cons.get(), common))
      ASSERT_TRUE(got.count(s)) << "round " << round << " n " << n << " width " << width;
  }
}

// ---- branch lengths on a fixed tree -------------------------------------------------------------

TEST(NjEstimate, Refusals) {
  struct Case {
    const char *tree;
    int n;
    const char *message;
  };
  const Case cases[] = {
      {"((a:1,b:1):1,c:1,d:1);", 4, "[tr_est_w_by_nj] the input tree is not a binary rooted tree!\n"},
      {"((a:1,b:1,c:1):1,d:1);", 4, "[tr_est_w_by_nj] the input tree is not a binary rooted tree!\n"},
      {"((a:1,b:1):1,(c:1,d:1):1);", 5, "[tr_est_w_by_nj] inconsistent between the tree and the matrix!\n"},
      {"((a:1,b:1):1,(c:1,x:1):1);", 4, "[tr_est_w_by_nj] inconsistent between the tree and the matrix!\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.tree);
    TreePtr t = parse(c.tree);
    std::string before = describe(t.get());
    TestMatrix m(abc(c.n), std::vector<float>(static_cast<size_t>(c.n) * c.n, 2));
    DiagCapture diag;
    tr_est_w_by_nj(t.get(), m.get(), nullptr);
    EXPECT_EQ(diag.text(), c.message);
    EXPECT_EQ(describe(t.get()), before);
  }
}

TEST(NjEstimate, LengthsOfAnAdditiveTree) {
  std::mt19937 rng(9);
  for (int round = 0; round < 20; ++round) {
    int n = 3 + static_cast<int>(rng() % 25);
    std::vector<std::string> names = TestMatrix::row_names(n);
    TreePtr truth(random_binary_tree(rng, names));
    std::vector<float> d = path_lengths(truth.get(), names);
    // The same topology with other lengths gets the true ones back; the two root branches
    // can only be known as their sum, which NJ splits evenly.
    TreePtr t(tr_copy_tree(truth.get()));
    tr_update_index(t.get());
    for (TreeNode *p : tr_node_list(t.get())) p->branch_len = p == t.get() ? NO_LENGTH : 7;
    TestMatrix m(names, d);
    tr_est_w_by_nj(t.get(), m.get(), nullptr);
    std::vector<TreeNode *> a = tr_node_list(truth.get()), b = tr_node_list(t.get());
    ASSERT_EQ(a.size(), b.size());
    for (size_t k = 0; k + 1 < a.size(); ++k) {
      if (a[k]->parent == truth.get()) continue;
      EXPECT_NEAR(b[k]->branch_len, a[k]->branch_len, 1e-3) << k;  // float NJ arithmetic
    }
    EXPECT_NEAR(t->child[0]->branch_len + t->child[1]->branch_len,
                truth->child[0]->branch_len + truth->child[1]->branch_len, 1e-3);
    EXPECT_FLOAT_EQ(t->child[0]->branch_len, t->child[1]->branch_len);
  }
}

TEST(NjEstimate, TagStoresLengthsAsAttributes) {
  TreePtr t = parse("((a:9,b:9):9,(c:9,d:9):9);");
  std::vector<float> d = {0, 2, 6, 6, 2, 0, 6, 6, 6, 6, 0, 2, 6, 6, 2, 0};
  TestMatrix m(abc(4), d);
  tr_est_w_by_nj(t.get(), m.get(), "NJ");
  EXPECT_EQ(describe(t.get()), "((a:9{NJ=1.000000},b:9{NJ=1.000000}):9{NJ=2.000000},(c:9{NJ=1.000000},d:9{NJ=1.000000}):9{NJ=2.000000})");
}
