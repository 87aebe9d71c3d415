// tests/ml/test_ml_data.cpp: column compression, state coding, tree texts in and out.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "align/seq_align.h"
#include "ml/ml_const.h"
#include "ml/ml_data.h"
#include "ml/ml_tree.h"
#include "ml_fixture.h"
#include "tree/nh_read.h"
#include "tree/tree.h"

namespace {

MlDataPtr compress(const std::vector<std::string> &rows, int is_aa) {
  return MlDataPtr(ml_compress(ml_seqs(rows), is_aa, 1));
}

// One column (top to bottom) per case; the rest of the alignment is a column of A's.
struct InvariantCase {
  const char *column;
  int is_aa;
  int invariant;
};
const InvariantCase kInvariant[] = {
    {"AXA", 0, 0},   // X is compatible with anything, the first sequence gives the state
    {"XAA", 0, -1},  // the first sequence has no state
    {"AXG", 0, -1},  // A and G never meet
    {"GRG", 0, 2},   // R = A or G
    {"ARG", 0, -1},  // every sequence is compared with the first one, not only its neighbour
    {"CYT", 0, -1},  // T is not compatible with the first sequence's C
    {"T-T", 0, 3},   // a gap stands for every base
    {"BNN", 1, 2},   // B reads as N
    {"QZX", 1, 5},   // Z reads as Q, X as anything
    {"W-W", 1, 17},
    {"LIL", 1, -1},
};

TEST(MlCompress, InvariantColumns) {
  for (const InvariantCase &c : kInvariant) {
    SCOPED_TRACE(c.column);
    std::vector<std::string> rows;
    for (const char *p = c.column; *p; ++p) rows.push_back(std::string(1, *p) + "A");
    MlDataPtr d = compress(rows, c.is_aa);
    ASSERT_EQ(d->n_pattern, 2);
    EXPECT_EQ(d->invariant[0], c.invariant);
    EXPECT_EQ(d->invariant[1], 0);  // the all-A column
  }
}

TEST(MlCompress, PatternsWeightsAndSiteMap) {
  // columns: 0 ACG, 1 AAA, 2 ACG, 3 TTT, 4 AAA, 5 ACG
  MlDataPtr d = compress({"AAATAA", "CACTAC", "GAGTAG"}, 0);
  ASSERT_EQ(d->n_pattern, 3);
  EXPECT_EQ(d->n_columns, 6);
  EXPECT_EQ(d->n_tips, 3);
  EXPECT_EQ(d->seqs[0].state, "AAT");  // patterns in order of first occurrence
  EXPECT_EQ(d->seqs[1].state, "CAT");
  EXPECT_EQ(d->seqs[2].state, "GAT");
  EXPECT_EQ(d->seqs[0].len, 3);
  EXPECT_EQ(d->weight, (std::vector<double>{3, 2, 1}));
  EXPECT_EQ(d->site_to_pattern, (std::vector<int>{0, 1, 0, 2, 1, 0}));
  EXPECT_EQ(d->invariant, (std::vector<int>{-1, 0, 3}));
}

TEST(MlCompress, IdenticalColumnsAreOnePattern) {
  MlDataPtr d = compress({"GGGGGGGG", "GGGGGGGG", "GGGGGGGG", "GGGGGGGG"}, 0);
  ASSERT_EQ(d->n_pattern, 1);
  EXPECT_EQ(d->weight[0], 8);
  EXPECT_EQ(d->invariant[0], 2);
  EXPECT_DOUBLE_EQ(d->freqs[2], 1.0);
}

TEST(MlCompress, AmbiguityFlagsAndFrequencies) {
  MlDataPtr d = compress({"ACGTN", "ACGTA", "ACGRA"}, 0);
  ml_set_ambiguous(d.get(), 0, 1);
  EXPECT_EQ(d->ambiguous, (std::vector<int>{0, 0, 0, 1, 1}));
  double sum = d->freqs[0] + d->freqs[1] + d->freqs[2] + d->freqs[3];
  EXPECT_NEAR(sum, 1.0, 1e-12);
  // The N spreads over all bases and the R over A and G by the current estimates, so A ends
  // above C although both are written three times unambiguously.
  EXPECT_GT(d->freqs[0], d->freqs[1]);
  EXPECT_GT(d->freqs[2], d->freqs[3]);

  MlDataPtr aa = compress({"ARB", "ARZ", "XRN"}, 1);
  ml_set_ambiguous(aa.get(), 1, 1);
  EXPECT_EQ(aa->ambiguous, (std::vector<int>{1, 0, 0}));
  // R: three of nine characters plus its share of the X, f = (3 + f) / 9 at convergence
  EXPECT_NEAR(aa->freqs[1], 3.0 / 8, 1e-6);
}

TEST(MlCompress, Failures) {
  EXPECT_EQ(ml_fatal_text([] { ml_compress(ml_seqs({"AC", "ACG"}), 0, 1); }),
            "\n. Err: sequence s1 has 3 characters, the first one 2\n");
  EXPECT_EQ(ml_fatal_text([] { ml_compress(ml_seqs({"", ""}), 0, 1); }), "\n. Err: the alignment has no column\n");
  EXPECT_EQ(ml_fatal_text([] { ml_compress(ml_seqs({"ACGA", "ACGT"}), 0, 3); }),
            "\n. Sequence length is not a multiple of 3\n");
  EXPECT_EQ(ml_fatal_text([] { ml_compress(ml_seqs({"AJ", "AA"}), 1, 1); }),
            "\n. Err. in Are_Compatible\n\n. Please check that characters `J` and `A`\n"
            "  correspond to existing amino-acids.\n");
}

TEST(MlData, SequencesFromAlignmentAndCopy) {
  SeqAlign *ma = ma_new();
  ma->len = -1;
  ma->is_nucl = 1;
  const char *rows[] = {"ACGTN-", "acgtac"};
  for (const char *r : rows) ma_add_to_ma(ma, r, 6, r[0] == 'A' ? "up" : "low", nullptr);
  std::vector<MlSeq> s = ml_seqs_from_aln(ma);
  ma_free(ma);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].name, "up");
  EXPECT_EQ(s[0].state, "ACGTXX");  // only A, C, G, T and X reach the engine
  EXPECT_EQ(s[1].state, "ACGTAC");
  MlDataPtr d(ml_compress(s, 0, 1));
  MlDataPtr c(ml_copy_data(d.get()));
  c->weight[0] = 0;
  c->seqs[0].name = "changed";
  EXPECT_EQ(d->weight[0], 1);
  EXPECT_EQ(d->seqs[0].name, "up");
  EXPECT_EQ(c->seqs[1].state, d->seqs[1].state);
}

// Every structural invariant of a read tree.
void expect_well_formed(const MlTree *t) {
  ASSERT_EQ(static_cast<int>(t->nodes.size()), 2 * t->n_tips - 2);
  ASSERT_EQ(static_cast<int>(t->edges.size()), 2 * t->n_tips - 3);
  for (size_t i = 0; i < t->nodes.size(); ++i) {
    const MlNode *n = t->nodes[i];
    ASSERT_EQ(n->index, static_cast<int>(i));
    EXPECT_EQ(n->is_tip, static_cast<int>(i) < t->n_tips ? 1 : 0);
    for (int k = 0; k < (n->is_tip ? 1 : 3); ++k) {
      ASSERT_TRUE(n->nbr[k] && n->edge[k]);
      const MlEdge *e = n->edge[k];
      EXPECT_TRUE((e->left == n && e->right == n->nbr[k]) || (e->right == n && e->left == n->nbr[k]));
    }
  }
  for (size_t i = 0; i < t->edges.size(); ++i) {
    const MlEdge *e = t->edges[i];
    EXPECT_EQ(e->index, static_cast<int>(i));
    EXPECT_FALSE(e->left->is_tip);
    EXPECT_EQ(e->left->nbr[e->pos_in_left], e->right);
    EXPECT_EQ(e->right->nbr[e->pos_in_right], e->left);
    EXPECT_LT(e->left_other[0], e->left_other[1]);
    EXPECT_GE(e->len, ML_LEN_MIN);
  }
  EXPECT_EQ(t->edges[0]->right, t->nodes[0]);
}

struct WriteCase {
  const char *in, *out;
};
const WriteCase kWrite[] = {
    {"(A:0.1,B:0.2,(C:0.3,D:0.4):0.5);", "(A:0.100000,B:0.200000,(C:0.300000,D:0.400000):0.500000);"},
    // five subtrees at the top: the first ones are grouped until three remain
    {"(a:1,b:2,c:3,d:4,e:5);", "(((a:1.000000,b:2.000000):0.000000,c:3.000000):0.000000,d:4.000000,e:5.000000);"},
    // a node with five children becomes ((((c1,c2),c3),c4),c5), the new branches at the floor
    {"(A:0.1,B:0.2,(c1:1,c2:2,c3:3,c4:4,c5:5):0.5);",
     "(A:0.100000,B:0.200000,((((c1:1.000000,c2:2.000000):0.000000,c3:3.000000):0.000000,c4:4.000000):0.000000,"
     "c5:5.000000):0.500000);"},
    // no lengths: the floor; a support value after ")" is dropped
    {"(A,B,(C,D)95);", "(A:0.000000,B:0.000000,(C:0.000000,D:0.000000):0.000000);"},
    // a length is the one after the subtree itself, also when another name ends with this one
    {"((BA:0.5,C:0.1):0.2,A:0.3,D:0.4);", "((BA:0.500000,C:0.100000):0.200000,A:0.300000,D:0.400000);"},
    // a group of one subtree stands for it, the lengths added; an outer group for its contents
    {"((a:1):2,b:1,((c:1,d:1)):1);", "(a:3.000000,b:1.000000,(c:1.000000,d:1.000000):1.000000);"},
    {"((a:1,b:2,c:3));", "(a:1.000000,b:2.000000,c:3.000000);"},
    // negative and zero lengths are raised to the floor
    {"(A:-1,B:0,C:2e-3);", "(A:0.000000,B:0.000000,C:0.002000);"},
};

TEST(MlTreeText, ReadWrite) {
  for (const WriteCase &c : kWrite) {
    SCOPED_TRACE(c.in);
    MlTreePtr t(ml_read_tree(c.in));
    expect_well_formed(t.get());
    EXPECT_EQ(ml_write_tree(t.get()), c.out);
    MlTreePtr back(ml_read_tree(ml_write_tree(t.get())));
    EXPECT_EQ(ml_write_tree(back.get()), c.out);
  }
}

TEST(MlTreeText, NumberingLengthsAndStars) {
  MlTreePtr t(ml_read_tree("((A*:0.1,B:0.2)*:0.3,C:0.4,(D:0.5,E:0.6):0.7);"));
  ASSERT_EQ(t->n_tips, 5);
  const char *names[] = {"A", "B", "C", "D", "E"};  // tips in reading order
  for (int i = 0; i < 5; ++i) EXPECT_EQ(t->nodes[static_cast<size_t>(i)]->name, names[i]);
  EXPECT_EQ(t->nodes[0]->starred, 1);
  EXPECT_EQ(t->nodes[1]->starred, 0);
  EXPECT_EQ(t->nodes[6]->starred, 1);  // the (A,B) node follows the central node 5
  EXPECT_EQ(t->nodes[5]->nbr[1], t->nodes[2]);
  EXPECT_EQ(t->has_lengths, 1);
  EXPECT_EQ(t->cur_lnl, ML_NO_LNL);
  EXPECT_EQ(t->n_pattern, -1);
  // edges in depth-first order from tip A, neighbours in slot order (slot 0 = parent side)
  const double lens[] = {0.1, 0.3, 0.4, 0.7, 0.5, 0.6, 0.2};
  for (int k = 0; k < 7; ++k) EXPECT_DOUBLE_EQ(t->edges[static_cast<size_t>(k)]->len, lens[k]) << k;
  MlTreePtr u(ml_read_tree("(A,B:1,C:2);"));
  EXPECT_EQ(u->has_lengths, 0);
}

// Names that hold a delimiter of tree text, a blank or a quote are quoted the Newick way; the
// NH/NHX reader takes the written text back to the same names.
struct QuotedCase {
  const char *in;
  std::vector<std::string> names;  // tips in reading order
  std::vector<int> starred;
  const char *out;
};
const QuotedCase kQuoted[] = {
    {"('a:b':1,'c(d)':2,('e''f':3,'g,h':4):5);", {"a:b", "c(d)", "e'f", "g,h"}, {0, 0, 0, 0},
     "('a:b':1.000000,'c(d)':2.000000,('e''f':3.000000,'g,h':4.000000):5.000000);"},
    {"('i;j','k=l',('Homo sapiens','[x]'),'''');", {"i;j", "k=l", "Homo sapiens", "[x]", "'"}, {0, 0, 0, 0, 0},
     "(('i;j':0.000000,'k=l':0.000000):0.000000,('Homo sapiens':0.000000,'[x]':0.000000):0.000000,'''':0.000000);"},
    // a quote inside a name, or one that opens no label closed before a delimiter, is a name byte
    {"(e'f:1,x':2,'y:3,'a'b:4);", {"e'f", "x'", "'y", "'a'b"}, {0, 0, 0, 0},
     "(('e''f':1.000000,'x''':2.000000):0.000000,'''y':3.000000,'''a''b':4.000000);"},
    // a quoted name is taken as it stands: its star is part of it
    {"('A*':1,B*:2,(C:3,D:4)'E*':5);", {"A*", "B", "C", "D"}, {0, 1, 0, 0},
     "(A*:1.000000,B:2.000000,(C:3.000000,D:4.000000):5.000000);"},
};

TEST(MlTreeText, QuotedNames) {
  for (const QuotedCase &c : kQuoted) {
    SCOPED_TRACE(c.in);
    MlTreePtr t(ml_read_tree(c.in));
    expect_well_formed(t.get());
    ASSERT_EQ(t->n_tips, static_cast<int>(c.names.size()));
    for (size_t i = 0; i < c.names.size(); ++i) {
      EXPECT_EQ(t->nodes[i]->name, c.names[i]);
      EXPECT_EQ(t->nodes[i]->starred, c.starred[i]) << c.names[i];
    }
    const std::string out = ml_write_tree(t.get());
    EXPECT_EQ(out, c.out);
    TreePtr nh(tr_parse_string(out.c_str()));
    ASSERT_TRUE(nh);
    std::vector<std::string> read_back;
    for (TreeNode *n : tr_node_list(nh.get()))
      if (n->n_child == 0) read_back.push_back(n->name ? n->name : "");
    std::vector<std::string> written;
    for (int i = 0; i < t->n_tips; ++i) written.push_back(t->nodes[static_cast<size_t>(i)]->name);
    std::sort(read_back.begin(), read_back.end());
    std::sort(written.begin(), written.end());
    EXPECT_EQ(read_back, written);
  }
}

struct BadTextCase {
  std::string text, message;
};

std::vector<BadTextCase> bad_texts() {
  std::string wide = "(";
  std::string listing;
  for (int k = 1; k <= 51; ++k) {
    wide += (k > 1 ? ",x" : "x") + std::to_string(k);
    if (k <= 50) listing += "\n. Subtree " + std::to_string(k) + " : x" + std::to_string(k) + "\n";
  }
  wide += ");";
  const std::string unrooted = "\n. Err: unrooted tree is needed\n";
  return {
      {"(A,B);", unrooted},
      {"((A,B),(C,D));", unrooted},
      {"A;", unrooted},
      {"", unrooted},
      {"(A,B, C);", "\n Err : tree must not contain a ' ' character\n"},
      {"('A B',C D,E);", "\n Err : tree must not contain a ' ' character\n"},
      {"((A,B),C,D;", "\n. Err: the tree text is not well formed (at character 11)\n"},
      {"(A,B,C));", "\n. Err: the tree text is not well formed (at character 8)\n"},
      {"(A:1(B),C,D);", "\n. Err: the tree text is not well formed (at character 5)\n"},
      {wide, listing + "\n. The degree of a node cannot be greater than 50\n"},
  };
}

TEST(MlTreeText, Errors) {
  for (const BadTextCase &c : bad_texts()) {
    SCOPED_TRACE(c.text.substr(0, 40));
    EXPECT_EQ(ml_fatal_text([&] { MlTreePtr t(ml_read_tree(c.text)); }), c.message);
  }
  // fifty subtrees are allowed
  std::string fifty = "(";
  for (int k = 1; k <= 50; ++k) fifty += (k > 1 ? ",x" : "x") + std::to_string(k);
  MlTreePtr t(ml_read_tree(fifty + ");"));
  EXPECT_EQ(t->n_tips, 50);
}

TEST(MlTreeText, DeepCaterpillarAndLongNames) {
  const int n = 100000;
  MlTreePtr t(ml_read_tree(ml_caterpillar(n, "0.1", "0.1")));
  ASSERT_EQ(t->n_tips, n);
  EXPECT_EQ(static_cast<int>(t->edges.size()), 2 * n - 3);
  std::string out = ml_write_tree(t.get());
  MlTreePtr back(ml_read_tree(out));
  EXPECT_EQ(ml_write_tree(back.get()), out);

  std::string name(5000, 'n');
  MlTreePtr l(ml_read_tree("(" + name + ":1,b:1,c:1);"));
  EXPECT_EQ(l->nodes[0]->name, name);
  EXPECT_EQ(ml_write_tree(l.get()).substr(1, 5000), name);
}

TEST(MlTree, OrderTips) {
  MlDataPtr d(ml_compress(ml_seqs({"AAAA", "CCCC", "GGGG", "TTTT"}, {"D", "C", "B", "A"}), 0, 1));
  MlTreePtr t(ml_read_tree("(A,B,(C,D));"));
  ml_order_tips(t.get(), d.get());
  EXPECT_EQ(d->seqs[0].name, "A");
  EXPECT_EQ(d->seqs[0].state, "T");
  EXPECT_EQ(d->seqs[3].name, "D");
  EXPECT_EQ(d->seqs[3].state, "A");
  MlTreePtr bad(ml_read_tree("(A,B,(C,E));"));
  EXPECT_EQ(ml_fatal_text([&] { ml_order_tips(bad.get(), d.get()); }), "\n. Err: E is not found in sequences data set\n");
  MlTreePtr big(ml_read_tree("(A,B,(C,D,E));"));
  EXPECT_EQ(ml_fatal_text([&] { ml_order_tips(big.get(), d.get()); }),
            "\n. The number of tips in the tree is not the same as the number of sequences\n");
}

}  // namespace
