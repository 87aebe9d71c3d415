// tests/tree/test_tree.cpp: numbering, traversals, search order, copy and delete.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tree/tree.h"

namespace {

// The name is duplicated with tr_strdup, so the caller's string may die at once; caterpillar
// relies on this when it passes the c_str() of a loop-local string.
TreeNode *leaf(const char *name) {
  TreeNode *n = tr_new_node();
  n->name = tr_strdup(name);
  return n;
}

// Links children downwards only: parent, ftime and n_leaf are not set here, so a test has to run
// tr_update_index before it relies on them. The kids become part of the new node's tree and should
// not be given to a second owner.
TreeNode *join(std::vector<TreeNode *> kids, const char *name = nullptr) {
  TreeNode *n = tr_new_node();
  n->name = tr_strdup(name);
  n->n_child = static_cast<int>(kids.size());
  n->child = static_cast<TreeNode **>(std::malloc(sizeof(TreeNode *) * kids.size()));
  for (size_t i = 0; i < kids.size(); ++i) n->child[i] = kids[i];
  return n;
}

std::vector<std::string> names(TreeNode **v, int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(v[i]->name ? v[i]->name : "-");
  return out;
}

// A caterpillar of n leaves, nested to the right (a,(b,(c,...))) or to the left.
TreeNode *caterpillar(int n, bool right) {
  // Built from the deepest leaf outwards in a loop, so n leaves take n - 1 joins and give 2n - 1
  // nodes. For n = 3 the right-nested tree is (L2,(L1,L0)) and the left-nested one ((L0,L1),L2);
  // L0 is at the greatest depth in both.
  TreeNode *t = leaf("L0");
  for (int i = 1; i < n; ++i) {
    std::string nm = "L" + std::to_string(i);
    t = right ? join({leaf(nm.c_str()), t}) : join({t, leaf(nm.c_str())});
  }
  return t;
}

}  // namespace

TEST(TreeNode, Defaults) {
  TreePtr n(tr_new_node());
  EXPECT_EQ(n->sdi, nullptr);
  EXPECT_EQ(n->attrs, nullptr);
  EXPECT_EQ(n->name, nullptr);
  EXPECT_EQ(n->child, nullptr);
  EXPECT_EQ(n->parent, nullptr);
  EXPECT_EQ(n->node_cache, nullptr);
  EXPECT_EQ(n->n_child, 0);
  EXPECT_EQ(n->bootstrap, -1);
  EXPECT_EQ(n->leaf_index, -1);
  EXPECT_EQ(n->flag, 0);
  uint32_t bits;
  // Copying the bytes compares the exact bit pattern of the unset length, with no rounding through
  // a decimal literal.
  std::memcpy(&bits, &n->branch_len, 4);
  EXPECT_EQ(bits, 0xF1C9F2CAu);
}

TEST(TreeNode, NumberingOfSmallTrees) {
  TreePtr one(leaf("a"));
  EXPECT_EQ(tr_update_index(one.get()), 1);
  EXPECT_EQ(one->ftime, 0);
  EXPECT_EQ(one->n_leaf, 1);
  EXPECT_EQ(tr_index_leaves(one.get()), 1);
  EXPECT_EQ(one->leaf_index, 0);

  TreePtr single(join({leaf("a")}));  // (a); a node with one child is valid
  EXPECT_EQ(tr_update_index(single.get()), 2);
  EXPECT_EQ(single->child[0]->ftime, 0);
  EXPECT_EQ(single->ftime, 1);
  EXPECT_EQ(single->n_leaf, 1);

  // ((a,b)x,(c,d,e)y)r
  TreePtr t(join({join({leaf("a"), leaf("b")}, "x"), join({leaf("c"), leaf("d"), leaf("e")}, "y")}, "r"));
  // A stale value, planted so that the 0 expected below shows that numbering resets tag.
  t->child[0]->tag = 7;
  // Post-order numbers run a=0, b=1, x=2, c=3, d=4, e=5, y=6, r=7: the call returns the node
  // count, and the root's ftime is one less.
  EXPECT_EQ(tr_update_index(t.get()), 8);
  EXPECT_EQ(tr_index_leaves(t.get()), 5);
  EXPECT_EQ(t->ftime, 7);
  EXPECT_EQ(t->n_leaf, 5);
  EXPECT_EQ(t->child[0]->tag, 0);
  EXPECT_EQ(t->child[1]->n_leaf, 3);
  EXPECT_EQ(t->child[1]->child[2]->parent, t->child[1]);
  // ftime + 1 is the size of the whole tree, so the buffer also fits the shorter internal and leaf
  // lists; this holds only once the tree is numbered.
  std::vector<TreeNode *> buf(t->ftime + 1);
  int n = tr_post_order(t.get(), buf.data());
  EXPECT_EQ(names(buf.data(), n), (std::vector<std::string>{"a", "b", "x", "c", "d", "e", "y", "r"}));
  for (int i = 0; i < n; ++i) EXPECT_EQ(buf[i]->ftime, i);
  n = tr_internal_nodes(t.get(), buf.data());
  EXPECT_EQ(names(buf.data(), n), (std::vector<std::string>{"x", "y", "r"}));
  n = tr_leaf_nodes(t.get(), buf.data());
  EXPECT_EQ(names(buf.data(), n), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  for (int i = 0; i < n; ++i) EXPECT_EQ(buf[i]->leaf_index, i);
  // The buffer still holds the same five leaves from tr_leaf_nodes; without wiping it, the next
  // check could pass on old contents.
  std::fill(buf.begin(), buf.end(), nullptr);
  EXPECT_EQ(tr_leaves_by_index(t.get(), buf.data()), 5);
  EXPECT_EQ(names(buf.data(), 5), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  EXPECT_EQ(tr_in_subtree(t->child[0], t->child[0]->child[1]), t->child[0]->child[1]);
  EXPECT_EQ(tr_in_subtree(t->child[0], t->child[1]->child[0]), nullptr);
}

TEST(TreeNode, FindByNamePrefersRightmostSibling) {
  TreePtr t(join({leaf("dup"), leaf("dup"), leaf("z")}));
  tr_update_index(t.get());
  EXPECT_EQ(tr_find_by_name(t.get(), "dup"), t->child[1]);
  EXPECT_EQ(tr_find_by_name(t.get(), "nope"), nullptr);
  // The root made by join has a null name here, so this also checks that a null query does not
  // match an unnamed node.
  EXPECT_EQ(tr_find_by_name(t.get(), nullptr), nullptr);
  EXPECT_EQ(tr_find_by_name(nullptr, "z"), nullptr);
}

TEST(TreeNode, CopyDropsAttrsAndAnnotation) {
  TreePtr t(join({leaf("a"), leaf("b")}, "r"));
  t->child[0]->branch_len = 0.5f;
  t->child[0]->bootstrap = 80;
  t->child[0]->flag = 1;
  t->attrs = new StrStrMap;
  t->attrs->put("S", tr_strdup("human"));
  t->sdi = std::calloc(1, 16);
  // The original is numbered before copying, and the copy is not numbered again: its ftime,
  // leaf_index and parent checks below test what tr_copy_tree itself delivers.
  tr_update_index(t.get());
  tr_index_leaves(t.get());
  TreePtr c(tr_copy_tree(t.get()));
  ASSERT_TRUE(c);
  EXPECT_NE(c.get(), t.get());
  EXPECT_EQ(c->attrs, nullptr);
  EXPECT_EQ(c->sdi, nullptr);
  EXPECT_STREQ(c->name, "r");
  EXPECT_NE(c->name, t->name);
  EXPECT_EQ(c->n_child, 2);
  EXPECT_STREQ(c->child[1]->name, "b");
  EXPECT_EQ(c->child[0]->branch_len, 0.5f);
  EXPECT_EQ(c->child[0]->bootstrap, 80);
  EXPECT_EQ(c->child[0]->flag, 1);
  EXPECT_EQ(c->child[1]->leaf_index, 1);
  EXPECT_EQ(c->ftime, 2);
  EXPECT_EQ(c->child[0]->parent, c.get());
  // Writing to the copy leaves the original alone.
  c->child[0]->branch_len = 9.0f;
  EXPECT_EQ(t->child[0]->branch_len, 0.5f);
}

TEST(TreeNode, CacheDrivesCopyAndDelete) {
  // A raw pointer, because the test deletes this tree itself at the end; a TreePtr would delete it
  // a second time.
  TreeNode *t = join({leaf("a"), join({leaf("b"), leaf("c")})});
  int n = tr_update_index(t);
  tr_index_leaves(t);
  t->node_cache = static_cast<TreeNode **>(std::malloc(sizeof(TreeNode *) * n));
  // The cache lists the tree's five nodes in post-order, root last, and n must come from
  // tr_update_index first to size it.
  t->n_cache = tr_post_order(t, t->node_cache);
  TreePtr c(tr_copy_tree(t));
  EXPECT_EQ(c->node_cache, nullptr);
  EXPECT_EQ(c->n_cache, 0);
  EXPECT_STREQ(c->child[1]->child[1]->name, "c");
  EXPECT_EQ(tr_delete_tree(t), 0);  // every node and the cache once: the sanitizers would say
}

TEST(TreeNode, DeepCaterpillarsBothWays) {
  for (bool right : {true, false}) {
    SCOPED_TRACE(right ? "right-nested" : "left-nested");
    // 100000 leaves and 99999 joins make 199999 nodes, nested deeply enough that a call per level
    // could exhaust the stack. Both directions matter because the deep child is the last sibling
    // in one and the first in the other.
    TreePtr t(caterpillar(100000, right));
    EXPECT_EQ(tr_update_index(t.get()), 199999);
    EXPECT_EQ(tr_index_leaves(t.get()), 100000);
    EXPECT_EQ(t->n_leaf, 100000);
    TreePtr c(tr_copy_tree(t.get()));
    EXPECT_EQ(c->ftime, 199998);
    EXPECT_NE(tr_find_by_name(c.get(), "L0"), nullptr);
    std::vector<TreeNode *> buf(c->ftime + 1);
    EXPECT_EQ(tr_leaf_nodes(c.get(), buf.data()), 100000);
    tr_free_all_sdi(c.get());
  }
}

TEST(TreeNode, FreeAndClearSdi) {
  TreePtr t(join({leaf("a"), leaf("b")}));
  tr_update_index(t.get());
  int marker;
  // The address of a local variable must never reach free, so tr_clear_all_sdi has to drop this
  // pointer before tr_free_all_sdi runs below. The second pointer comes from malloc because that
  // call does release it.
  t->child[0]->sdi = &marker;
  tr_clear_all_sdi(t.get());
  EXPECT_EQ(t->child[0]->sdi, nullptr);
  t->child[1]->sdi = std::malloc(8);
  tr_free_all_sdi(t.get());
  EXPECT_EQ(t->child[1]->sdi, nullptr);
}
