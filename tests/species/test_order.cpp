// tests/species/test_order.cpp: leaf keys, leaf ordering and tree comparison.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "species/order.h"
#include "species/walk.h"
#include "species_util.h"

namespace {

// Keys given by leaf name, so that the packed-key arithmetic shows in the order.
struct KeyCase {
  const char *text;
  std::vector<std::pair<const char *, int>> keys;
  const char *ordered;
};

const KeyCase kKeys[] = {
    {"((d,e),(b,a));", {{"a", 0}, {"b", 1}, {"e", 2}, {"d", 3}}, "((a,b),(e,d));"},
    // (p,q) has mean key 2.5, which rounds to 3 and so sorts after r (key 2).
    {"((p,q),r);", {{"p", 2}, {"q", 3}, {"r", 2}}, "(r,(p,q));"},
    // Equal keys: by the leftmost leaf's name.
    {"((y,z),(w,x));", {{"w", 5}, {"x", 5}, {"y", 5}, {"z", 5}}, "((w,x),(y,z));"},
    // Equal means, the low bits of the leftmost key decide.
    {"((c,b),(a,d));", {{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}}, "((a,d),(b,c));"},
    // Three children sort by the same rule, ties by name.
    {"(c,(b,a),a2,b2);", {{"a", 0}, {"a2", 0}, {"b", 1}, {"b2", 2}, {"c", 1}}, "(a2,(a,b),c,b2);"},
    {"(z:1,z:2);", {{"z", 0}}, "(z:2,z:1);"},  // all equal: a bifurcation still exchanges
    {"((a,b),c);", {{"a", 0}, {"b", 1}, {"c", -1}}, "((a,b),c);"},  // keys compare unsigned
};

TEST(Order, PackedKeys) {
  for (const KeyCase &c : kKeys) {
    SCOPED_TRACE(c.text);
    TreePtr t(parse(c.text));
    TreeNode *root = t.get();
    for (TreeNode *p : tr_node_list(root))
      for (auto &k : c.keys)
        if (p->n_child == 0 && std::string(p->name) == k.first) p->tag = k.second;
    std::vector<int> before;
    for (TreeNode *p : tr_node_list(root)) before.push_back(p->leaf_index);
    tr_order_leaves(root);
    EXPECT_EQ(t.get(), root);
    EXPECT_EQ(flat(root, 0), c.ordered);
    for (TreeNode *p : tr_node_list(root)) EXPECT_EQ(p->tag, 0);
    EXPECT_EQ(root->ftime + 1, static_cast<int>(before.size()));
  }
}

TEST(Order, BySpeciesTree) {
  TreePtr spec(tr_prepare_spec_tree(parse("((A*,B*)X,(E*,D*)Y)R;")));
  struct Case {
    const char *text;
    const char *ordered;
  } cases[] = {
      {"((d_D,e_E),(b_B,a_A));", "((a_A,b_B),(e_E,d_D));"},
      // An unmapped leaf takes the leaf count (3) as its key: next to D, before it by name.
      {"((d_D,x_Q),a_A);", "(a_A,(d_D,x_Q));"},
      {"((x_Q,e_E),(d_D,b_B));", "((b_B,d_D),(e_E,x_Q));"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    AnnotatedTreePtr t(parse(c.text));
    annotate(t.get(), spec.get());
    std::string annotation = flat(t.get(), 1);
    tr_set_leaf_keys_by_spec(t.get());
    tr_order_leaves(t.get());
    EXPECT_EQ(flat(t.get(), 0), c.ordered);
    EXPECT_NE(t->sdi, nullptr);  // annotation stays on its nodes
  }

  // With the built-in tree: (y,f) has mean key 17, (h,m) 6, so they swap; (a,c) has 7.
  TreePtr builtin(tr_default_spec_tree());
  AnnotatedTreePtr g(parse("(((f_DROME,y_YEAST),(m_MOUSE,h_HUMAN)),(a_ARATH,c_CANFA));"));
  annotate(g.get(), builtin.get());
  tr_set_leaf_keys_by_spec(g.get());
  tr_order_leaves(g.get());
  EXPECT_EQ(flat(g.get(), 0), "((a_ARATH,c_CANFA),((h_HUMAN,m_MOUSE),(y_YEAST,f_DROME)));");
}

TEST(Order, KeysByTree) {
  TreePtr ref(parse("((c,a),(b,d),a);"));
  TreePtr t(parse("(a,(x,d),c,b);"));
  tr_set_leaf_keys_by_tree(ref.get(), t.get(), 9);
  std::vector<int> keys;
  for (TreeNode *p : tr_node_list(t.get()))
    if (p->n_child == 0) keys.push_back(p->tag);
  EXPECT_EQ(keys, (std::vector<int>{4, 9, 3, 0, 2}));  // a repeated name counts at its last place
  tr_set_leaf_keys_by_tree(nullptr, t.get(), 7);
  for (TreeNode *p : tr_node_list(t.get())) {
    if (p->n_child == 0) {
      EXPECT_EQ(p->tag, 7);
    }
  }
}

struct CompareCase {
  const char *ref;
  const char *target;
  int copy_names;
  int found;
  const char *written;  // flags 3: the Com=N marks show
};

const CompareCase kCompare[] = {
    {"((a,b),c);", "((a,b),c);", 0, 2, "((a,b),c);"},
    {"((a,c),b);", "((a,b),c);", 0, 1, "((a,b)[&&NHX:Com=N],c);"},
    {"(a,b);", "((a,b),c);", 0, 2, "((a,b),c[&&NHX:Com=N]);"},
    {"((a,b)AB,c)R;", "((a,b),c)T;", 1, 2, "((a,b)AB,c)T;"},
    // Two target clades meet the same reference clade: only the first gets its name.
    {"((a,b)AB,c)R;", "(((a,x),y),c);", 1, 3, "(((a,x[&&NHX:Com=N])AB,y[&&NHX:Com=N]),c)R;"},
    {"((a,b)AB,c)R;", "((a,b),c);", 0, 2, "((a,b),c);"},
    // Clades without a common leaf match each other.
    {"((p,q),(a,b));", "((x,y),(a,b));", 0, 3, "((x[&&NHX:Com=N],y[&&NHX:Com=N]),(a,b));"},
    {"(((a,b),c),(d,e));", "(((a,d),c),(b,e));", 0, 1,
     "(((a,d)[&&NHX:Com=N],c)[&&NHX:Com=N],(b,e)[&&NHX:Com=N]);"},
};

TEST(Compare, MarksSharedClades) {
  for (const CompareCase &c : kCompare) {
    SCOPED_TRACE(std::string(c.ref) + " " + c.target);
    TreePtr spec(small_spec());
    TreePtr ref(parse(c.ref));
    AnnotatedTreePtr target(parse(c.target));
    annotate(target.get(), spec.get());  // loaded trees carry annotation, which lets the marks show
    std::string ref_before = flat(ref.get(), 1);
    EXPECT_EQ(tr_compare_tree(ref.get(), target.get(), c.copy_names), c.found);
    EXPECT_EQ(flat(target.get(), 3), c.written);
    EXPECT_EQ(flat(ref.get(), 1), ref_before);
  }
}

TEST(Compare, WithItselfAndThenOrdered) {
  TreePtr ref(parse("(((a,b),(c,d)),(e,(f,g)));"));
  TreePtr target(parse("(((g,f),e),((d,c),(b,a)));"));
  EXPECT_EQ(tr_compare_tree(ref.get(), ref.get(), 0), 6);
  // The Compare command: mark, key by the reference, order.
  EXPECT_EQ(tr_compare_tree(ref.get(), target.get(), 0), 6);
  tr_set_leaf_keys_by_tree(ref.get(), target.get(), 0);
  tr_order_leaves(target.get());
  EXPECT_EQ(flat(target.get(), 3), "(((a,b),(c,d)),(e,(f,g)));");
}

TEST(Compare, LargeCaterpillar) {
  const int n = 20000;
  std::string text;
  for (int i = 0; i < n - 1; ++i) text += "(";
  text += "l0";
  for (int i = 1; i < n; ++i) text += ",l" + std::to_string(i) + ")";
  text += ";";
  TreePtr a(parse(text.c_str())), b(parse(text.c_str()));
  EXPECT_EQ(tr_compare_tree(a.get(), b.get(), 0), n - 1);
}

// Member vectors are made for internal nodes only: a star of 200 000 leaves compared with itself
// fits in a process limited to 1 GB of address space (one vector per leaf took 10 GB). The
// sanitizers reserve far more address space than that, so under them it runs unlimited.
[[noreturn]] void compare_wide_star(int n) {
#ifndef __SANITIZE_ADDRESS__
  struct rlimit lim = {1ul << 30, 1ul << 30};
  if (setrlimit(RLIMIT_AS, &lim) != 0) std::exit(4);
#endif
  std::string text = "(";
  for (int i = 0; i < n; ++i) text += (i ? ",s" : "s") + std::to_string(i);
  text += ");";
  TreePtr a(parse(text.c_str())), b(parse(text.c_str()));
  int found = tr_compare_tree(a.get(), b.get(), 0);
  std::exit(found == 1 && b->child[n - 1]->flag == 1 ? 0 : 3);
}

TEST(Compare, WideStarStaysSmall) { EXPECT_EXIT(compare_wide_star(200000), ::testing::ExitedWithCode(0), ""); }

}  // namespace
