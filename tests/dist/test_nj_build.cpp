// tests/dist/test_nj_build.cpp: from an alignment or a matrix to a rooted, annotated tree, the
// three-tree merge of the codon type, and the count of sequences of known species.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "align/align_util.h"
#include "common/capture.h"
#include "common/qrand.h"
#include "dist/dist_util.h"
#include "dist/nj.h"
#include "species/sdi.h"
#include "species/spec_tree.h"
#include "tree/nh_read.h"
#include "tree/tree_text.h"

namespace {

// Every leaf carries its alignment row and name; the tree is renumbered and annotated.
void expect_tree_of(const TreeNode *t, const SeqAlign *ma, bool annotated) {
  ASSERT_TRUE(t);
  EXPECT_EQ(t->n_leaf, ma->n);
  std::vector<bool> seen(static_cast<size_t>(ma->n));
  std::vector<TreeNode *> nodes = tr_node_list(t);
  EXPECT_EQ(t->ftime + 1, static_cast<int>(nodes.size()));
  for (const TreeNode *p : nodes) {
    if (annotated) {
      EXPECT_NE(p->sdi, nullptr);
    }
    if (p->n_child) continue;
    ASSERT_GE(p->leaf_index, 0);
    ASSERT_LT(p->leaf_index, ma->n);
    EXPECT_STREQ(p->name, ma->name[p->leaf_index]);
    seen[p->leaf_index] = true;
  }
  for (bool s : seen) EXPECT_TRUE(s);
}

int duplications(const TreeNode *t) {
  int d = 0;
  for (const TreeNode *p : tr_node_list(t))
    if (p->n_child && static_cast<const SpeciesInfo *>(p->sdi)->type == 'D') ++d;
  return d;
}

}  // namespace

TEST(NjFromAlignment, ProteinTypesRootedByTheSpeciesTree) {
  AlignPtr ma = load_text(read_data("align/rem2_17mammals_protein.fasta"), 0, 0);
  ASSERT_EQ(ma->n, 17);
  TreePtr spec(tr_default_spec_tree());
  for (int type : {MA_DIST_MM, MA_DIST_KIMURA, MA_DIST_JTT}) {
    SCOPED_TRACE(type);
    AnnotatedTreePtr t(tr_nj_from_alignment(ma.get(), 0, nullptr, 1, spec.get(), type, 1, 0));
    expect_tree_of(t.get(), ma.get(), true);
    EXPECT_EQ(t->n_child, 2);
    // Without species information the same tree is rooted at its mid-point, and is annotated all
    // the same; the species rooting never has more duplications.
    AnnotatedTreePtr mid(tr_nj_from_alignment(ma.get(), 0, nullptr, 1, spec.get(), type, 0, 0));
    expect_tree_of(mid.get(), ma.get(), true);
    EXPECT_EQ(mid->n_child, 2);
    EXPECT_NEAR(tr_subtree_height(mid->child[0]) + mid->child[0]->branch_len,
                tr_subtree_height(mid->child[1]) + mid->child[1]->branch_len, 1e-5);
    EXPECT_LE(duplications(t.get()), duplications(mid.get()));
  }
}

TEST(NjFromAlignment, ResampledReplicatesRepeatWithTheSeed) {
  AlignPtr ma = load_text(read_data("align/rem2_17mammals_protein.fasta"), 0, 0);
  TreePtr spec(tr_default_spec_tree());
  auto run = [&](int resample) {
    AnnotatedTreePtr t(tr_nj_from_alignment(ma.get(), 0, nullptr, 0, spec.get(), MA_DIST_KIMURA, 1, resample));
    return describe(t.get());
  };
  qn_srand(99);
  std::string a = run(1), b = run(1);
  qn_srand(99);
  EXPECT_EQ(run(1), a);
  EXPECT_NE(a, b);
  EXPECT_NE(a, run(0));
}

TEST(NjFromAlignment, CodonMergeType) {
  AlignPtr nt = load_text(read_data("dist/rem2_8x280_codons.fasta"), 1, 0);
  AlignPtr ma(ma_trans_align(nt.get(), 0));
  ASSERT_TRUE(ma);
  TreePtr spec(tr_default_spec_tree());
  AnnotatedTreePtr t(tr_nj_from_alignment(ma.get(), 0, nullptr, 1, spec.get(), MA_DIST_DM, 1, 0));
  expect_tree_of(t.get(), ma.get(), true);
  // A rooted binary tree.
  for (const TreeNode *p : tr_node_list(t.get())) EXPECT_TRUE(p->n_child == 0 || p->n_child == 2);
  // Each of the three trees alone is a candidate; the merge is no worse in duplications than
  // the nucleotide tree, which wins ties.
  AnnotatedTreePtr tp(tr_nj_from_alignment(ma.get(), 0, nullptr, 1, spec.get(), MA_DIST_NTMM, 1, 0));
  EXPECT_LE(duplications(t.get()), duplications(tp.get()));
  // Without a species tree the merge still gives a tree over every row, unannotated.
  AnnotatedTreePtr bare(tr_nj_from_alignment(ma.get(), 0, nullptr, 1, nullptr, MA_DIST_DM, 0, 0));
  expect_tree_of(bare.get(), ma.get(), false);
  for (int type : {MA_DIST_DN, MA_DIST_DS, MA_DIST_NTMM}) {
    AnnotatedTreePtr u(tr_nj_from_alignment(ma.get(), 0, nullptr, 1, spec.get(), type, 1, 0));
    expect_tree_of(u.get(), ma.get(), true);
  }
}

TEST(NjFromMatrix, ConstraintCladesMarkedAndNamed) {
  // The matrix alone would pair a with c; the constraint keeps (a,b) and names it.
  std::vector<float> d = {0, 6, 1, 6, 6, 0, 6, 6, 1, 6, 0, 6, 6, 6, 6, 0};
  TestMatrix m({"a_HUMAN", "b_MOUSE", "c_HUMAN", "d_MOUSE"}, d);
  TreePtr cons(tr_parse_string("((a_HUMAN,b_MOUSE)AB,(c_HUMAN,d_MOUSE));"));
  TreeNode *arr[1] = {cons.get()};
  TreePtr spec(tr_default_spec_tree());
  std::string before = describe(cons.get());
  AnnotatedTreePtr t(tr_nj_from_matrix(m.get(), 1, arr, 1, spec.get(), 1));
  ASSERT_TRUE(t);
  std::vector<std::string> names = m.names();
  EXPECT_EQ(clades_of(t.get(), names), (std::set<std::vector<std::string>>{{"a_HUMAN", "b_MOUSE"}, {"c_HUMAN", "d_MOUSE"}}));
  int named = 0;
  for (const TreeNode *p : tr_node_list(t.get())) {
    if (p->n_child == 0 || p == t.get()) continue;
    EXPECT_EQ(p->flag, 1);
    if (p->name && std::string(p->name) == "AB") ++named;
  }
  EXPECT_EQ(named, 1);
  EXPECT_EQ(describe(cons.get()), before);  // the constraint tree is only read
}

TEST(NjFromMatrix, FailuresGiveNull) {
  TreePtr spec(tr_default_spec_tree());
  {
    DiagCapture diag;
    TestMatrix m({}, {});
    EXPECT_FALSE(tr_nj_from_matrix(m.get(), 0, nullptr, 1, spec.get(), 1));
    EXPECT_EQ(diag.text(), "[tr_nj_binary] null distance matrix!\n");
  }
  {
    DiagCapture diag;
    TestMatrix m(TestMatrix::row_names(5), std::vector<float>(25, 1));
    TreePtr c1(tr_parse_string("((r0,r1),r2,r5,r6);")), c2(tr_parse_string("((r0,r3),r4,r5,r6);"));
    TreeNode *arr[2] = {c1.get(), c2.get()};
    EXPECT_FALSE(tr_nj_from_matrix(m.get(), 2, arr, 1, spec.get(), 1));
    EXPECT_EQ(diag.text(), "[tr_nj_rooted] conflict constraints! stop at l=3\n");
  }
}

TEST(NjCountSpecies, SuffixAfterTheLastUnderscore) {
  TreePtr spec(tr_prepare_spec_tree(tr_parse_string("((HUMAN,MOUSE)M,YEAST);")));
  struct Case {
    std::vector<std::string> names;
    int want;
  };
  const Case cases[] = {
      {{"a_HUMAN", "b_MOUSE", "c_YEAST"}, 3},
      {{"HUMAN", "x_y_HUMAN", "HUMAN_x"}, 1},  // no underscore, last part, a species in front only
      {{"a_M", "a_", "a_human", "a_HUMAN_"}, 0},  // an inner node, empty, other case, empty suffix
      {{}, 0},
  };
  for (const Case &c : cases) {
    std::string fasta;
    for (const std::string &n : c.names) fasta += ">" + n + "\nACDE\n";
    AlignPtr ma = load_text(fasta, 0, 0);
    EXPECT_EQ(tr_count_spec_seqs(ma.get(), spec.get()), c.want) << fasta;
    EXPECT_EQ(tr_count_spec_seqs(ma.get(), nullptr), 0);
  }
}

TEST(NjPeer, SameTreeAsQuicktree) {
  // quicktree 2.5 on the same Kimura matrices (commands in tests/data/dist/README.md). It prints
  // lengths with 5 decimals, so paths agree to about 1e-4.
  struct Case {
    const char *alignment, *peer;
  };
  const Case cases[] = {{"align/rem2_17mammals_protein.fasta", "dist/rem2_17mammals_kimura.quicktree.nh"},
                        {"align/pkinase_PF00069_seed.fasta", "dist/pkinase_kimura.quicktree.nh"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.alignment);
    AlignPtr ma = load_text(read_data(c.alignment), 0, 0);
    DistMatrixPtr m(ma_new_dist(ma.get()));
    DistContext *ctx = ma_new_dist_context(MA_DIST_KIMURA);
    ma_cal_dist(m.get(), ma.get(), 0, ctx);
    ma_free_dist_context(ctx);
    TreePtr ours(tr_nj(m.get(), 0, nullptr, 1));
    TreePtr peer(tr_parse_string(read_data(c.peer).c_str()));
    ASSERT_TRUE(peer);
    std::vector<std::string> names(ma->name, ma->name + ma->n);
    EXPECT_EQ(splits_of(ours.get(), names), splits_of(peer.get(), names));
    std::vector<float> a = path_lengths(ours.get(), names), b = path_lengths(peer.get(), names);
    for (size_t k = 0; k < a.size(); ++k) ASSERT_NEAR(a[k], b[k], 2e-4) << k;
  }
}
