// tests/app/test_tree_dialogs.cpp: the Merge and Compare actions, run without a display.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/actions/tree_dialogs.h"
#include "species/order.h"
#include "species/sdi.h"
#include "species/spec_tree.h"
#include "tree/nh_read.h"
#include "tree/nhx_write.h"

namespace {

// Gene trees over the same globin genes of human, mouse and chicken, rooted differently.
const char *kGlobinsA = "(((HBB_HUMAN,HBB_MOUSE),(HBA_HUMAN,HBA_MOUSE)),CYGB_CHICK);";
// Both trees have four internal clades. They share the HBB pair, the HBA pair and the root; A's
// fourth joins HBB with HBA, while B's joins HBA with CYGB_CHICK. The expected counts further down
// rest on that single difference.
const char *kGlobinsB = "((HBB_HUMAN,HBB_MOUSE),((HBA_HUMAN,HBA_MOUSE),CYGB_CHICK));";

// ws_ owns the trees, and trees_ holds borrowed pointers to them in the array form that act_merge
// and act_compare take. Changing one without the other leaves the actions looking at a stale tree,
// so tests go through fill().
class TreeDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    species_.reset(tr_default_spec_tree());
    // A fatal failure here keeps the test body from running, so fill() can dereference species_
    // unchecked.
    ASSERT_TRUE(species_);
  }
  // Workspace k gets the tree of text[k] (null = empty), annotated as a loaded tree is.
  void fill(const char *a, const char *b, const char *c) {
    const char *text[3] = {a, b, c};
    for (int k = 0; k < 3; ++k) {
      // reset() frees the tree of an earlier fill(), so node pointers taken from it are dead once
      // the next case begins.
      ws_[k].reset(text[k] ? tr_parse_string(text[k]) : nullptr);
      if (ws_[k]) {
        tr_sdi(ws_[k].get(), species_.get(), nullptr);
        tr_lost_infer(ws_[k].get(), species_.get());
      }
      // An empty workspace becomes a null entry, which is how the actions see that it has no tree.
      trees_[k] = ws_[k].get();
    }
  }
  // Tests also call this for empty workspaces, so tr_to_nhx has to accept a null tree.
  std::string text_of(int k) const { return tr_to_nhx(trees_[k], 1 | 2); }

  // Declared before ws_, so it is destroyed after the trees annotated against it.
  TreePtr species_;
  AnnotatedTreePtr ws_[3];
  TreeNode *trees_[3] = {nullptr, nullptr, nullptr};
};

// ftime is the root's index in post-order counted from 0, so ftime + 1 is the number of nodes. For
// five leaves and four internal nodes: 8 + 1 - 5 = 4.
int internal_count(const TreeNode *t) { return t->ftime + 1 - t->n_leaf; }

std::vector<std::string> leaf_names(const TreeNode *t) {
  // Sized for all nodes, which is more than the leaves need; the returned count bounds the loop.
  std::vector<TreeNode *> leaves(t->ftime + 1);
  int n = tr_leaf_nodes(t, leaves.data());
  std::vector<std::string> names;
  for (int k = 0; k < n; ++k) names.push_back(leaves[k]->name);
  return names;
}

TEST_F(TreeDialogs, MergeRefusesBadChoicesAndChangesNoTree) {
  struct Case {
    const char *a, *b, *c;
    int i, j;
    const char *message;
  };
  // Choosing one workspace twice is refused even when it holds a tree. When both chosen workspaces
  // are empty, the message names the first choice.
  const Case cases[] = {
      {kGlobinsA, kGlobinsB, nullptr, 0, 0, "Please select two trees."},
      {kGlobinsA, kGlobinsB, kGlobinsA, 2, 2, "Please select two trees."},
      {nullptr, kGlobinsB, nullptr, 0, 1, "No tree is found in workspace Kelunis."},
      {kGlobinsA, nullptr, kGlobinsB, 0, 1, "No tree is found in workspace Dionysis."},
      {kGlobinsA, kGlobinsB, nullptr, 1, 2, "No tree is found in workspace Selena."},
      {nullptr, nullptr, nullptr, 1, 2, "No tree is found in workspace Dionysis."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    fill(c.a, c.b, c.c);
    std::string before[3] = {text_of(0), text_of(1), text_of(2)};
    MergeResult r = act_merge(trees_, c.i, c.j, species_.get());
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(r.tree, nullptr);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(text_of(k), before[k]);
  }
}

TEST_F(TreeDialogs, MergeGivesAnAnnotatedTreeOfThePooledClades) {
  fill(kGlobinsA, nullptr, kGlobinsB);
  std::string before0 = text_of(0), before2 = text_of(2);
  MergeResult r = act_merge(trees_, 2, 0, species_.get());
  // Takes ownership before any assertion can leave the test, so the merged tree is freed on
  // failure too.
  AnnotatedTreePtr merged(r.tree);
  ASSERT_TRUE(merged);
  EXPECT_EQ(r.message, "");
  EXPECT_EQ(merged->n_leaf, 5);
  EXPECT_NE(merged->sdi, nullptr);  // annotated like a loaded tree
  // Every clade of the result comes from one of the inputs.
  int found_a = tr_compare_tree(trees_[0], merged.get(), 0);
  // The second comparison overwrites the flags on the same merged nodes, so the first result is
  // copied out, in the order of nodes.
  std::vector<uint8_t> in_a;
  std::vector<TreeNode *> nodes(merged->ftime + 1);
  int n = tr_post_order(merged.get(), nodes.data());
  for (int k = 0; k < n; ++k) in_a.push_back(nodes[k]->flag);
  tr_compare_tree(trees_[2], merged.get(), 0);
  for (int k = 0; k < n; ++k) EXPECT_TRUE(in_a[k] || nodes[k]->flag) << "clade " << k << " is in neither input";
  EXPECT_GT(found_a, 0);
  EXPECT_EQ(text_of(0), before0);
  EXPECT_EQ(text_of(2), before2);
}

TEST_F(TreeDialogs, MergeOfATreeWithItselfKeepsItsTopology) {
  fill(kGlobinsA, kGlobinsA, nullptr);
  MergeResult r = act_merge(trees_, 0, 1, species_.get());
  AnnotatedTreePtr merged(r.tree);
  ASSERT_TRUE(merged);
  // A full match alone would also pass for a merged tree that had lost clades; the equal internal
  // counts rule that out.
  EXPECT_EQ(tr_compare_tree(trees_[0], merged.get(), 0), internal_count(merged.get()));
  EXPECT_EQ(internal_count(merged.get()), internal_count(trees_[0]));
}

TEST_F(TreeDialogs, CompareWithAnEmptyWorkspaceNamesItAndChangesNothing) {
  struct Case {
    const char *a, *b, *c;
    int chosen, current;
    const char *message;
  };
  const Case cases[] = {
      {kGlobinsA, nullptr, nullptr, 1, 0, "No tree is found in workspace Dionysis."},
      {kGlobinsA, kGlobinsB, nullptr, 2, 1, "No tree is found in workspace Selena."},
      {kGlobinsA, nullptr, kGlobinsB, 0, 1, "No tree is found in workspace Dionysis."},  // current one empty
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    fill(c.a, c.b, c.c);
    // Only the roots are marked, with a value unlike the 0 and 1 that the other tests expect from
    // a comparison.
    for (TreeNode *t : trees_)
      if (t) t->flag = 7;  // a comparison would overwrite it
    std::string before[3] = {text_of(0), text_of(1), text_of(2)};
    EXPECT_EQ(act_compare(trees_, c.chosen, c.current), c.message);
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(text_of(k), before[k]);
      if (trees_[k]) {
        EXPECT_EQ(trees_[k]->flag, 7);
      }
    }
  }
}

TEST_F(TreeDialogs, CompareMarksMissingCladesAndFollowsTheReferenceOrder) {
  struct Case {
    const char *reference, *target;
    int missing;  // target clades the reference lacks
  };
  // In the second case the target's HBB plus CYGB_CHICK clade is absent from the reference, in the
  // third its HBA plus CYGB_CHICK clade; swapped siblings do not count as a difference.
  const Case cases[] = {
      {kGlobinsA, kGlobinsA, 0},
      {kGlobinsA, "((HBA_MOUSE,HBA_HUMAN),((HBB_MOUSE,HBB_HUMAN),CYGB_CHICK));", 1},
      {kGlobinsA, kGlobinsB, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.target);
    fill(c.reference, nullptr, c.target);
    EXPECT_EQ(act_compare(trees_, 0, 2), "");
    TreeNode *target = trees_[2];
    std::vector<TreeNode *> nodes(target->ftime + 1);
    int n = tr_internal_nodes(target, nodes.data());
    int missing = 0;
    for (int k = 0; k < n; ++k) missing += nodes[k]->flag == 0;
    EXPECT_EQ(missing, c.missing);
    EXPECT_TRUE(target->flag);  // the root clade is always shared
    // With a clade missing, the reference order may be out of reach: in the second case CYGB_CHICK
    // must stay next to the HBB pair, whereas the reference puts the HBA pair between them.
    if (c.missing == 0) {
      EXPECT_EQ(leaf_names(target), leaf_names(trees_[0]));
    }
    EXPECT_NE(target->sdi, nullptr);  // annotation survives
  }
}

TEST_F(TreeDialogs, CompareOfATreeWithItselfFindsEveryClade) {
  fill(nullptr, kGlobinsB, nullptr);
  EXPECT_EQ(act_compare(trees_, 1, 1), "");
  std::vector<TreeNode *> nodes(trees_[1]->ftime + 1);
  int n = tr_post_order(trees_[1], nodes.data());
  // Post-order includes the leaves, so they must be flagged as well as the internal clades.
  for (int k = 0; k < n; ++k) EXPECT_EQ(nodes[k]->flag, 1);
}

}  // namespace
