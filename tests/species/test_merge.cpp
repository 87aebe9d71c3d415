// tests/species/test_merge.cpp: merging annotated gene trees.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/capture.h"
#include "species/merge.h"
#include "species_util.h"

namespace {

// Checks that gene trees over one leaf set merge into the expected tree, with exact diagnostics
// for rejected inputs. Table rows go through parsing, annotation against a species tree and
// merging, and the result is compared as one-line text. Two further tests look at the clade and
// split counts of the pooled space and at a very deep tree. Annotation has to come before merging.
struct MergeCase {
  const char *spec;
  std::vector<const char *> trees;
  // Null when no input is usable and the merge must return no tree.
  const char *merged;  // flags 1 without annotation: the chosen supports show
  const char *messages;
};

// Inputs without a support value come out with B=50, while given values such as 80 are kept. In
// the duplication rows, joining a_A with d_D already maps to R, as does the root above it, which
// costs one duplication; joining a_A with b_B first costs none. The "2!=0" row counts both the
// single-child root and the three-way node below it.
const MergeCase kMerge[] = {
    {"((A*,B*)X,D*)R;", {"((a_A,b_B)[&&NHX:B=80],(d_D,a2_A));", "((a_A,b_B)[&&NHX:B=80],(d_D,a2_A));"},
     "((a_A,b_B)[&&NHX:B=80],(d_D,a2_A)[&&NHX:B=50]);", ""},
    // Fewer duplications win, whichever tree comes first.
    {"((A*,B*)X,D*)R;", {"((a_A,d_D),b_B);", "((a_A,b_B),d_D);"}, "((a_A,b_B)[&&NHX:B=50],d_D);", ""},
    {"((A*,B*)X,D*)R;", {"((a_A,b_B),d_D);", "((a_A,d_D),b_B);"}, "((a_A,b_B)[&&NHX:B=50],d_D);", ""},
    // Equal costs: higher support wins, then the earlier tree.
    {"(A*,B*,C*)R;", {"((a_A,b_B)[&&NHX:B=60],c_C);", "((a_A,c_C)[&&NHX:B=90],b_B);"},
     "((a_A,c_C)[&&NHX:B=90],b_B);", ""},
    {"(A*,B*,C*)R;", {"((a_A,b_B),c_C);", "((a_A,c_C),b_B);"}, "((a_A,b_B)[&&NHX:B=50],c_C);", ""},
    {"(A*,B*,C*)R;", {"((a_A,c_C),b_B);", "((a_A,b_B),c_C);"}, "((a_A,c_C)[&&NHX:B=50],b_B);", ""},
    // Fewer losses win when duplications are equal.
    {"((A*,B*)X,(C*,D*)Y)R;", {"((a_A,c_C),(b_B,d_D));", "((a_A,b_B),(c_C,d_D));"},
     "((a_A,b_B)[&&NHX:B=50],(c_C,d_D)[&&NHX:B=50]);", ""},
    {"((A*,B*)X,D*)R;", {"((a_A,b_B),d_D);", "(a_A,b_B,d_D);"}, "((a_A,b_B)[&&NHX:B=50],d_D);",
     "[initialize_G_space] tree 1 is not a binary rooted tree (1!=0)\n"},
    {"((A*,B*)X,D*)R;", {"((a_A,b_B),d_D);", "((a_A,d_D),b2_B);"}, "((a_A,b_B)[&&NHX:B=50],d_D);",
     "[initialize_G_space] tree 1 has different leaf set\n"},
    {"((A*,B*)X,D*)R;", {"((a_A,b_B),d_D);", "((a_A,d_D),(b_B,x_Q));"}, "((a_A,b_B)[&&NHX:B=50],d_D);",
     "[initialize_G_space] tree 1 has different number of leaves (4!=3)\n"},
    {"((A*,B*)X,D*)R;", {"((a_A,b_B),d_D);", "((a_A,b_B,d_D));"}, "((a_A,b_B)[&&NHX:B=50],d_D);",
     "[initialize_G_space] tree 1 is not a binary rooted tree (2!=0)\n"},
    {"((A*,B*)X,D*)R;", {"((a_A,b_B),a_A);", "((a_A,b_B),a_A);"}, nullptr,
     "[initialize_G_space] tree 0 has different leaf set\n[initialize_G_space] tree 1 has different leaf set\n"
     "[tr_mmerge] no tree to merge!\n"},
    {"((A*,B*)X,D*)R;", {"(a_A,b_B,d_D);"}, nullptr,
     "[initialize_G_space] tree 0 is not a binary rooted tree (1!=0)\n[tr_mmerge] no tree to merge!\n"},
    {"((A*,B*)X,D*)R;", {"a_A;", "a_A;"}, "a_A;", ""},
};

TEST(Merge, ChoosesCheapestPooledTree) {
  for (const MergeCase &c : kMerge) {
    SCOPED_TRACE(c.trees[0]);
    TreePtr spec(tr_prepare_spec_tree(parse(c.spec)));
    std::vector<AnnotatedTreePtr> owned;
    std::vector<TreeNode *> trees;
    std::vector<std::string> before;
    for (const char *t : c.trees) {
      owned.emplace_back(parse(t));
      annotate(owned.back().get(), spec.get());
      trees.push_back(owned.back().get());
      before.push_back(flat(trees.back(), 1));
    }
    // Capture starts after parsing and annotation, so the text compared holds only what the merge
    // prints.
    DiagCapture diag;
    TreePtr merged(tr_mmerge(static_cast<int>(trees.size()), trees.data()));
    EXPECT_EQ(diag.text(), c.messages);
    if (c.merged) {
      ASSERT_TRUE(merged);
      EXPECT_EQ(flat(merged.get(), 1), c.merged);
      EXPECT_EQ(merged->bootstrap, -1);
      // A binary rooted tree with n leaves has 2n - 1 nodes and the root is numbered last from 0:
      // three leaves give ftime 4, a lone leaf gives 0.
      EXPECT_EQ(merged->ftime + 1, 2 * merged->n_leaf - 1);
    } else {
      EXPECT_EQ(merged, nullptr);
    }
    // Merging must leave its inputs as they were.
    for (size_t i = 0; i < trees.size(); ++i) EXPECT_EQ(flat(trees[i], 1), before[i]);
  }
}

TEST(Merge, SpaceCountsAndNoTrees) {
  TreePtr spec(small_spec());
  AnnotatedTreePtr a(parse("((a_A,b_B),d_D);")), b(parse("((a_A,d_D),b_B);"));
  annotate(a.get(), spec.get());
  annotate(b.get(), spec.get());
  // The repeated tree adds members but no new clades or splits.
  TreeNode *trees[] = {a.get(), b.get(), a.get()};
  GSpace *g = initialize_G_space(3, trees);
  EXPECT_EQ(g->size, 3);
  EXPECT_EQ(g->n_clade, 3 + 3);  // three leaves, {a,b}, {a,d} and the root
  // One split each for {a,b} and {a,d}, and two for the root: {a,b} with d, and {a,d} with b.
  EXPECT_EQ(g->n_split, 4);
  EXPECT_EQ(g->root->n_member, 3);
  EXPECT_EQ(g->root->n_split, 2);
  free_G_space(g);
  DiagCapture diag;
  EXPECT_EQ(tr_mmerge(0, nullptr), nullptr);
  EXPECT_EQ(diag.text(), "[tr_mmerge] no tree to merge!\n");
}

TEST(Merge, LargeCaterpillar) {
  TreePtr spec(tr_default_spec_tree());
  const int n = 3000;
  std::string text;
  // One "(" per join, each closed after a later leaf; n = 3 would give
  // ((g0_HUMAN,g1_MOUSE),g2_HUMAN); so depth grows with the leaf count.
  for (int i = 0; i < n - 1; ++i) text += "(";
  text += "g0_HUMAN";
  for (int i = 1; i < n; ++i) text += ",g" + std::to_string(i) + (i % 2 ? "_MOUSE)" : "_HUMAN)");
  text += ";";
  AnnotatedTreePtr a(parse(text.c_str()));
  annotate(a.get(), spec.get());
  TreeNode *trees[] = {a.get(), a.get()};
  TreePtr m(tr_mmerge(2, trees));
  ASSERT_TRUE(m);
  // Compared with flags 0, since the merged tree carries supports that the input text lacks.
  EXPECT_EQ(flat(m.get(), 0), flat(a.get(), 0));
}

}  // namespace
