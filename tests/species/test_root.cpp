// tests/species/test_root.cpp: heights, root balancing, re-rooting, mid-point rooting, unrooting
// and rooting by the species tree (the fast search against the straightforward one).
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>

#include "gen_tree.h"
#include "species_util.h"

namespace {

TEST(Root, SubtreeHeight) {
  struct Case {
    const char *text;
    const char *node;
    float height;
  } cases[] = {
      {"((a:1,b:3)x:2,c:1);", "x", 3},
      {"((a:1,b:3)x,c:1);", "x", 0},  // no length: nothing below counts
      {"((a:1,b:3)x:2,c:1);", "a", 0},
      {"(((a:1,b:4)y,c:1)x:2,d);", "x", 1},
      {"(((a:1,b:4)y:0,c:1)x:2,d);", "x", 4},
      {"((a:-1,b:0.5)x:1,c);", "x", 0.5},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    TreePtr t(parse(c.text));
    EXPECT_FLOAT_EQ(tr_subtree_height(tr_find_by_name(t.get(), c.node)), c.height);
  }
}

TEST(Root, BalanceRoot) {
  struct Case {
    const char *text;
    float height;
    const char *after;
  } cases[] = {
      {"((x:5,y:1):1,(z:1,w:1):1);", 5, "((x:5,y:1):0,(z:1,w:1):2);"},
      {"((x:2,y:1):1,(z:1,w:1):1);", 2.5, "((x:2,y:1):0.5,(z:1,w:1):1.5);"},
      {"((z:1,w:1):1,(x:5,y:1):1);", 5, "((z:1,w:1):2,(x:5,y:1):0);"},
      {"(a:1,b:3);", 2, "(a:2,b:2);"},
      {"(a,b);", 0, "(a,b);"},  // no lengths: none invented
      {"(a,b,c);", -1, "(a,b,c);"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    TreePtr t(parse(c.text));
    EXPECT_FLOAT_EQ(tr_balance_root(t.get()), c.height);
    EXPECT_EQ(flat(t.get(), 0), c.after);
  }
}

TEST(Root, RerootMidpointUnroot) {
  struct Case {
    const char *text;
    const char *node;  // null: the root
    float x;
    const char *rerooted;
  } cases[] = {
      {"((a:1,b:2):3,c:4);", "a", 0.25, "(a:0.25,(c:7,b:2):0.75);"},
      {"((a:1,b:2):3,c:4);", "a", 5, "(a:0.5,(c:7,b:2):0.5);"},
      {"((a:1,b:2):3,c:4);", "c", -1, "(c:2,(a:1,b:2):5);"},
      {"((a:1,b:2):3,c:4,d:1);", "b", 1, "(b:1,(a:1,(c:4,d:1):3):1);"},
      {"(((a:1,b:1)x:1,c:1)y:1,d:1);", "a", 0.5, "(a:0.5,((d:2,c:1)y:1,b:1)x:0.5);"},
      {"((a,b),c);", "b", -1, "(b,(a,c));"},
      {"((a:1,b:2):3,c:4);", nullptr, 1, "((a:1,b:2):3,c:4);"},
      // A unary old root leaves the path altogether rather than become a nameless leaf.
      {"((a:1,b:2):3);", "a", 0.25, "(a:0.25,(b:2):0.75);"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.text) + (c.node ? c.node : "root"));
    TreeNode *t = parse(c.text);
    TreeNode *node = c.node ? tr_find_by_name(t, c.node) : t;
    TreeNode *r = tr_reroot(t, node, c.x);
    tr_update_index(r);
    EXPECT_EQ(flat(r, 0), c.rerooted);
    EXPECT_EQ(r->parent, nullptr);
    tr_delete_tree(r);
  }

  struct Whole {
    const char *text;
    const char *midpoint;
    const char *unrooted;
  } whole[] = {
      {"((a:1,b:1):1,c:5);", "(c:3.5,(a:1,b:1):2.5);", "(a:1,b:1,c:6):0;"},
      {"(a:1,b:3);", "(a:1,b:3);", "(a:1,b:3);"},
      // A branch without length does not count, so the a..b path is the longest.
      {"(c:4,(a:1,b:2));", "(b:1.5,(a:1,c):0.5);", "(a:1,b:2,c):0;"},
  };
  for (const Whole &w : whole) {
    SCOPED_TRACE(w.text);
    TreeNode *m = tr_root_by_midpoint(parse(w.text));
    EXPECT_EQ(flat(m, 0), w.midpoint);
    tr_delete_tree(m);
    TreeNode *u = tr_unroot(parse(w.text));
    EXPECT_EQ(flat(u, 0), w.unrooted);
    tr_delete_tree(u);
  }
}

// Supports of a tree by bipartition: the leaf names on the side without the first leaf name, with
// the bootstrap, the "B" text and a numeric label of the node holding it. The two children of a
// bifurcating root hold one bipartition; it keeps the value one of them has (the larger).
struct BranchSupport {
  int value = -1;
  std::string text, label;  // empty: none
  bool operator==(const BranchSupport &o) const { return value == o.value && text == o.text && label == o.label; }
};

double num(const std::string &s, double otherwise) { return s.empty() ? otherwise : std::strtod(s.c_str(), nullptr); }

std::map<std::string, BranchSupport> supports_by_split(const TreeNode *root) {
  std::vector<TreeNode *> nodes = tr_node_list(root);
  std::string first;
  for (TreeNode *p : nodes)
    if (p->n_child == 0 && (first.empty() || first > p->name)) first = p->name;
  std::map<const TreeNode *, std::set<std::string>> below;
  std::set<std::string> all;
  for (TreeNode *p : nodes) {
    if (p->n_child == 0) below[p].insert(p->name);
    for (int k = 0; k < p->n_child; ++k) below[p].insert(below[p->child[k]].begin(), below[p->child[k]].end());
  }
  all = below[root];
  std::map<std::string, BranchSupport> out;
  for (TreeNode *p : nodes) {
    if (p == root) continue;
    std::set<std::string> side = below[p];
    if (side.count(first)) {
      std::set<std::string> rest;
      for (const std::string &s : all)
        if (!side.count(s)) rest.insert(s);
      side = rest;
    }
    std::string key;
    for (const std::string &s : side) key += s + " ";
    if (side.size() <= 1) key += "(trivial)";
    BranchSupport b;
    b.value = p->bootstrap;
    if (p->attrs)
      if (char **t = p->attrs->get("B")) b.text = *t;
    if (p->n_child > 0 && p->name) b.label = p->name;
    auto it = out.find(key);
    if (it == out.end()) {
      out[key] = b;
      continue;
    }
    BranchSupport &a = it->second;  // the other child of a bifurcating root
    bool a_has = a.value >= 0 || !a.text.empty(), b_has = b.value >= 0 || !b.text.empty();
    if (b_has && (!a_has || b.value > a.value || (b.value == a.value && num(b.text, b.value) > num(a.text, a.value)))) {
      a.value = b.value;
      a.text = b.text;
    }
    if (!b.label.empty() && (a.label.empty() || num(b.label, 0) > num(a.label, 0))) a.label = b.label;
  }
  // A numeric label cannot stay on a branch to a leaf.
  for (auto &kv : out)
    if (kv.first.find("(trivial)") != std::string::npos) kv.second.label.clear();
  return out;
}

// Random supports on every node: bootstraps (some with a fractional "B" text that gives them),
// and numeric labels on internal nodes.
void add_random_supports(TreeNode *t, std::mt19937 &rng) {
  for (TreeNode *p : tr_node_list(t)) {
    int r = static_cast<int>(rng() % 6);
    if (r == 0) continue;
    if (r == 1) {
      std::string frac = "0." + std::to_string(rng() % 1000);
      p->attrs = new StrStrMap;
      p->attrs->put("B", tr_strdup(frac.c_str()));
      p->bootstrap = 0;
    } else {
      p->bootstrap = static_cast<int>(rng() % 101);
    }
    if (p->n_child > 0 && rng() % 2) p->name = tr_strdup(std::to_string(rng() % 1000 / 10.0).c_str());
  }
}

// A support belongs to a branch: after every re-rooting, and after rooting by mid-point and by the
// species tree, each bipartition has the support it had.
TEST(Root, SupportsStayWithTheirBranches) {
  TreePtr spec(tr_default_spec_tree());
  std::vector<std::string> names = species_names(spec.get());
  const GeneTreeShape shapes[] = {{}, {0.3, 5, 0.1, 0.1, 0}};
  std::mt19937 rng(77);
  for (int round = 0; round < 60; ++round) {
    TreeNode *gen = gen_gene_tree(rng, 3 + static_cast<int>(rng() % 14), names, shapes[round % 2]);
    add_random_supports(gen, rng);
    std::string text = tr_to_nhx(gen, 5);  // copies carry attributes through the text
    tr_delete_tree(gen);
    SCOPED_TRACE(text);
    TreePtr t(parse(text.c_str()));
    std::map<std::string, BranchSupport> want = supports_by_split(t.get());
    std::vector<TreeNode *> nodes = tr_node_list(t.get());
    for (size_t i = 0; i + 1 < nodes.size(); ++i) {
      TreeNode *c = parse(text.c_str());
      TreeNode *r = tr_reroot(c, tr_node_list(c)[i], -1);
      r->parent = nullptr;
      tr_update_index(r);
      TreePtr done(r);
      ASSERT_EQ(supports_by_split(r), want) << "rerooted above node " << i << ": " << flat(r, 5);
      EXPECT_EQ(r->bootstrap, -1);
    }
    TreePtr mid(tr_root_by_midpoint(parse(text.c_str())));
    EXPECT_EQ(supports_by_split(mid.get()), want) << flat(mid.get(), 5);
    AnnotatedTreePtr by_sdi(tr_root_by_sdi(parse(text.c_str()), spec.get()));
    EXPECT_EQ(supports_by_split(by_sdi.get()), want) << flat(by_sdi.get(), 5);
  }
}

// Names that are not numbers stay on their nodes; a numeric label goes only where no name is.
TEST(Root, NamesStayNumericLabelsMove) {
  struct Case {
    const char *text;
    const char *node;
    const char *rerooted;
  } cases[] = {
      {"((a,b)95,(c,d)80,e);", "c", "(c,(((a,b)95,e)80,d));"},
      {"((a,b)95,(c,d)Mammalia,e);", "c", "(c,(((a,b)95,e),d)Mammalia);"},
      // (a,b) and its 0.98 are now (c,d); the 0.5 of the branch to d cannot stay as a label on a leaf.
      {"(((a,b)0.98,c)0.5,d);", "a", "(a,((d,c)0.98,b));"},
      {"(((a,b)[&&NHX:B=0.98],c)[&&NHX:B=0.5],d);", "a", "(a,((d[&&NHX:B=0.5],c)[&&NHX:B=0.98],b));"},
      // The old root's branches merge: the larger value stays.
      {"((a,b)[&&NHX:B=60],(c,d)[&&NHX:B=70]);", "a", "(a,((c,d)[&&NHX:B=70],b));"},
      {"((a,b)[&&NHX:B=60],(c,d));", "a", "(a,((c,d)[&&NHX:B=60],b));"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    TreeNode *t = parse(c.text);
    TreeNode *r = tr_reroot(t, tr_find_by_name(t, c.node), -1);
    r->parent = nullptr;
    tr_update_index(r);
    TreePtr done(r);
    EXPECT_EQ(flat(r, 5), c.rerooted);
  }
  // Unrooting joins the root's two branches the same way; the new root holds no support.
  TreePtr u(tr_unroot(parse("((a,b)55[&&NHX:B=60],(c,d)45[&&NHX:B=70]);")));
  EXPECT_EQ(flat(u.get(), 5), "(a,b,(c,d)55[&&NHX:B=70]):0;");
}

TEST(Root, BySpeciesTree) {
  TreePtr spec(small_spec());
  struct Case {
    const char *text;
    const char *rooted;
    int dups;
  } cases[] = {
      {"(a_A,(b_B,d_D));", "(d_D,(b_B,a_A));", 0},
      {"((a_A:1,d_D:1):1,b_B:2);", "(d_D:1,(a_A:1,b_B:3):0);", 0},
      {"(a_A:1,b_B:3);", "(a_A:2,b_B:2);", 0},
      {"a_A;", "a_A;", 0},
      {"(((a_A,b_B),d_D),((a2_A,b2_B),d2_D));", "(((a_A,b_B),d_D),((a2_A,b2_B),d2_D));", 1},
      {"((a_A,b_B),(d_D,((a2_A,b2_B),d2_D)));", "(((a2_A,b2_B),d2_D),(d_D,(a_A,b_B)));", 1},
      {"(x_Q,(y_Z,w_W));", "(x_Q,(y_Z,w_W));", 0},  // nothing known: the first branch
      {"((a_A,b_B));", "(a_A,b_B);", 0},  // a one-child root is dropped first
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    AnnotatedTreePtr t(tr_root_by_sdi(parse(c.text), spec.get()));
    EXPECT_EQ(dup_cap, INT_MAX);
    EXPECT_EQ(flat(t.get(), 0), c.rooted);
    EXPECT_EQ(annotate(t.get(), spec.get()), c.dups);
    EXPECT_EQ(t->parent, nullptr);
  }
  // Without a species tree: the mid-point.
  TreeNode *m = tr_root_by_sdi(parse("((a:1,b:1):1,c:5);"), nullptr);
  EXPECT_EQ(flat(m, 0), "(c:3.5,(a:1,b:1):2.5);");
  tr_delete_tree(m);
}

// The linear search must pick exactly the root of the straightforward one, lengths included.
TEST(Root, FastSearchAgreesWithStraightforward) {
  std::vector<TreePtr> specs;
  specs.emplace_back(tr_default_spec_tree());
  specs.emplace_back(small_spec());
  specs.emplace_back(tr_prepare_spec_tree(parse("((A*,B,C*,G*)X,(D,E*)Y,F,(H*,I*)Z)R;")));
  specs.emplace_back(tr_prepare_spec_tree(parse("(((A,B)P,C)Q,(D,E,F)S)R;")));
  const GeneTreeShape shapes[] = {
      {}, {0.2, 3, 0, 0, 0.1}, {0, 3, 1, 0, 0}, {0.1, 3, 0.3, 0.2, 0.2}, {0.3, 7, 0, 0.5, 0}, {0.6, 6, 0.1, 0, 0.1}, {0.5, 5, 0, 0, 0.7},
  };
  std::mt19937 rng(20261222);
  for (int round = 0; round < 600; ++round) {
    const TreeNode *spec = specs[round % specs.size()].get();
    std::vector<std::string> names = species_names(spec);
    if (round % 7 == 0) names.resize(2);  // few species: many ties
    const GeneTreeShape &shape = shapes[round % 7];
    int n = 2 + static_cast<int>(rng() % 40);
    TreeNode *a = gen_gene_tree(rng, n, names, shape);
    TreeNode *b = tr_copy_tree(a);
    std::string text = flat(a, 0);
    SCOPED_TRACE(text);
    // Every candidate's counts and height, not only the winner, so that a wrong count can not
    // hide behind a tie or a larger difference elsewhere.
    std::vector<RootCandidate> quick, slow;
    sp_root_candidates(a, spec, &quick);
    sp_root_candidates_plain(a, spec, &slow);
    ASSERT_EQ(quick.size(), slow.size());
    for (size_t i = 0; i < quick.size(); ++i) {
      ASSERT_EQ(quick[i].dup, slow[i].dup) << "round " << round << " candidate " << i;
      ASSERT_EQ(quick[i].lost, slow[i].lost) << "round " << round << " candidate " << i;
      ASSERT_EQ(std::memcmp(&quick[i].height, &slow[i].height, sizeof(float)), 0) << "candidate " << i;
    }
    TreePtr fast(tr_root_by_sdi(a, const_cast<TreeNode *>(spec)));
    TreePtr plain(tr_root_by_sdi_plain(b, const_cast<TreeNode *>(spec)));
    ASSERT_EQ(flat(fast.get(), 0), flat(plain.get(), 0)) << "round " << round;
  }
}

TEST(Root, LargeCaterpillarIsRootedIteratively) {
  TreePtr spec(tr_default_spec_tree());
  std::vector<std::string> names = species_names(spec.get());
  const int n = 5000;
  TreeNode *t = tr_new_node();
  t->name = tr_strdup(("g0_" + names[0]).c_str());
  for (int i = 1; i < n; ++i) {
    TreeNode *p = tr_new_node();
    TreeNode *l = tr_new_node();
    l->name = tr_strdup(("g" + std::to_string(i) + "_" + names[i % names.size()]).c_str());
    l->branch_len = 0.5f;
    t->branch_len = 0.1f;
    p->n_child = 2;
    p->child = static_cast<TreeNode **>(std::malloc(2 * sizeof(TreeNode *)));
    p->child[0] = t;
    p->child[1] = l;
    t = p;
  }
  tr_update_index(t);
  tr_index_leaves(t);
  AnnotatedTreePtr r(tr_root_by_sdi(t, spec.get()));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->n_child, 2);
  EXPECT_EQ(r->n_leaf, n);
  EXPECT_EQ(r->ftime, 2 * n - 2);
  EXPECT_GT(annotate(r.get(), spec.get()), 0);
}

}  // namespace
