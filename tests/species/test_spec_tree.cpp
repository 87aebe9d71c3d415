// tests/species/test_spec_tree.cpp: the built-in species tree, its preparation, the gene-to-species
// rule, duplicate removal, subtree extraction and attributes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/capture.h"
#include "species/walk.h"
#include "species_util.h"

namespace {

// Checks species-tree preparation and the helpers that select or label leaves by name, by parsing
// short tree texts, running an operation and comparing the written text or node fields with
// expected values. Preparation strips the stars and suffixes from labels and leaves star counts in
// bootstrap, which flat() with flags 1 writes as B=. The built-in tree is compared with the two
// tables below, so these and the totals in the first test must change together with that tree.
// Later tests also fix ownership: which trees and maps the caller frees.
struct CladeRow {
  const char *clade;
  const char *children;  // after preparation, space-separated
  // Number of direct children that are starred or have a starred leaf below them, not the number
  // of starred leaves. Eutheria has 2: Euarchontoglires and Laurasiatheria count, while Afrotheria
  // (0) and the unstarred DASNO do not.
  int count;
};

// Every clade of the built-in tree in post-order, transcribed from its definition.
const CladeRow kBuiltIn[] = {
    {"Magnoliophyta", "ORYSA ARATH", 2},
    {"Ascomycota", "SCHPO YEAST", 2},
    {"Homo/Pan/Gorilla", "HUMAN PANTR", 2},
    {"Catarrhini", "Homo/Pan/Gorilla MACMU", 2},
    {"Primates", "Catarrhini OTOGA", 1},
    {"Murinae", "MOUSE RAT", 2},
    {"Glires", "Murinae RABIT", 1},
    {"Euarchontoglires", "Primates Glires", 2},
    {"Cetartiodactyla", "BOVIN PIG", 1},
    {"Carnivora", "CANFA FELCA", 1},
    {"Laurasiatheria", "Cetartiodactyla Carnivora SORAR MYOLU", 2},
    {"Afrotheria", "ECHTE LOXAF", 0},
    {"Eutheria", "Euarchontoglires Laurasiatheria Afrotheria DASNO", 2},
    {"Theria", "Eutheria MONDO", 2},
    {"Mammalia", "Theria ORNAN", 1},
    {"Amniota", "Mammalia CHICK", 2},
    {"Tetrapoda", "Amniota XENTR", 2},
    {"Tetraodontidae", "TETNG FUGRU", 2},
    {"Smegmamorpha", "GASAC ORYLA", 2},
    {"Percomorpha", "Tetraodontidae Smegmamorpha", 2},
    {"Clupeocephala", "BRARE Percomorpha", 2},
    {"Euteleostomi", "Tetrapoda Clupeocephala", 2},
    {"Ciona", "CIOIN CIOSA", 2},
    {"Chordata", "Euteleostomi Ciona", 2},
    {"Sophophora", "DROME DROPS", 2},
    {"Culicidae", "AEDAE ANOGA", 2},
    {"Diptera", "Sophophora Culicidae", 2},
    {"Endopterygota", "Diptera APIME", 1},
    {"Caenorhabditis", "CAEEL CAEBR CAERE", 3},
    {"Bilateria", "Chordata Endopterygota SCHMA Caenorhabditis", 4},
    {"Eukaryota", "Magnoliophyta Ascomycota Bilateria", 3},
};

// Leaves whose count must be 0. They add nothing to their parent's count in kBuiltIn, which is why
// Primates has 1 for two children and Afrotheria 0.
const char *const kUnstarred[] = {"OTOGA", "RABIT", "PIG",   "FELCA", "SORAR", "MYOLU",
                                  "ECHTE", "LOXAF", "DASNO", "ORNAN", "APIME"};

TEST(SpecTree, BuiltInMatchesItsDefinition) {
  TreePtr spec(tr_default_spec_tree());
  ASSERT_TRUE(spec);
  std::vector<TreeNode *> nodes = tr_node_list(spec.get());
  std::vector<TreeNode *> clades, leaves;
  // The split keeps the post-order of the node list, so clades[i] lines up with row i of kBuiltIn.
  for (TreeNode *p : nodes) (p->n_child ? clades : leaves).push_back(p);
  // Fatal on mismatch, because the loop below indexes kBuiltIn by clade number.
  ASSERT_EQ(clades.size(), sizeof kBuiltIn / sizeof kBuiltIn[0]);
  ASSERT_EQ(leaves.size(), 40u);
  for (size_t i = 0; i < clades.size(); ++i) {
    SCOPED_TRACE(kBuiltIn[i].clade);
    EXPECT_STREQ(clades[i]->name, kBuiltIn[i].clade);
    std::string kids;
    for (int k = 0; k < clades[i]->n_child; ++k) kids += std::string(k ? " " : "") + clades[i]->child[k]->name;
    EXPECT_EQ(kids, kBuiltIn[i].children);
    EXPECT_EQ(clades[i]->bootstrap, kBuiltIn[i].count);
  }
  int starred = 0;
  for (TreeNode *l : leaves) {
    SCOPED_TRACE(l->name);
    bool unstarred = false;
    for (const char *u : kUnstarred) unstarred |= std::strcmp(u, l->name) == 0;
    EXPECT_EQ(l->bootstrap, unstarred ? 0 : 1);
    starred += l->bootstrap;
    bool three = !std::strcmp(l->name, "RAT") || !std::strcmp(l->name, "PIG");
    EXPECT_EQ(std::strlen(l->name), three ? 3u : 5u);
  }
  // 40 leaves less the 11 in kUnstarred.
  EXPECT_EQ(starred, 29);
  // ftime is the zero-based post-order number, so the root's is one less than the node count: 31
  // clades + 40 leaves = 71.
  EXPECT_EQ(spec->ftime + 1, 71);
}

// A label is cut at its star, dash or dot, and a star counts only when it comes before the cut:
// "A*-1.x" becomes A with 1, but "B-*2" becomes B with 0. X then has 1 (A alone), and R has 2 (X
// and D).
TEST(SpecTree, PreparationCutsLabelsAndCountsStars) {
  struct Case {
    const char *text;
    const char *prepared;  // written with flags 1, so B= shows the counts
  } cases[] = {
      {"((A*-1.x,B-*2)X-9,D*)R;", "((A[&&NHX:B=1],B[&&NHX:B=0])X[&&NHX:B=1],D[&&NHX:B=1])R[&&NHX:B=2];"},
      {"((A,B)X,D)R;", "((A[&&NHX:B=0],B[&&NHX:B=0])X[&&NHX:B=0],D[&&NHX:B=0])R[&&NHX:B=0];"},
      {"(A*.x*y,B*-);", "(A[&&NHX:B=1],B[&&NHX:B=1])[&&NHX:B=2];"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    TreePtr t(tr_prepare_spec_tree(parse(c.text)));
    EXPECT_EQ(flat(t.get(), 1), c.prepared);
  }
}

TEST(SpecTree, StarAllOnlyWhenNothingIsStarred) {
  TreePtr none(tr_prepare_spec_tree(parse("((A,B)X,(D,E,F)Y)R;")));
  // Returns the number of leaves now starred, 5 here, and not the root's count, which becomes 2
  // because R has two children with stars below them.
  EXPECT_EQ(tr_spec_star_all(none.get()), 5);
  EXPECT_EQ(flat(none.get(), 1),
            "((A[&&NHX:B=1],B[&&NHX:B=1])X[&&NHX:B=2],(D[&&NHX:B=1],E[&&NHX:B=1],F[&&NHX:B=1])Y[&&NHX:B=3])R[&&NHX:B=2];");
  TreePtr some(tr_prepare_spec_tree(parse("((A*,B)X,D)R;")));
  std::string before = flat(some.get(), 1);
  // One existing star is enough to leave the tree alone: B and D stay at 0, and the result is the
  // single starred leaf A.
  EXPECT_EQ(tr_spec_star_all(some.get()), 1);
  EXPECT_EQ(flat(some.get(), 1), before);
}

// The species is the text after the last underscore, matched with case against species leaves
// only. So "a_HUMAN_x" looks for x and fails, "x_Eutheria" names a clade and fails, and a bare
// "HUMAN" has no suffix at all; an empty gene part, as in "_CAEEL", is accepted.
TEST(SpecTree, GeneToSpeciesBySuffix) {
  TreePtr spec(tr_default_spec_tree());
  struct Case {
    const char *leaf;
    const char *species;  // null: unmapped
  } cases[] = {
      {"abc_def_HUMAN", "HUMAN"}, {"HUMAN", nullptr},          {"abc_human", nullptr},
      {"abc_", nullptr},          {"HBB_RAT", "RAT"},          {"ENSG00000123_MOUSE", "MOUSE"},
      {"x_Eutheria", nullptr},    {"_CAEEL", "CAEEL"},         {"a_HUMAN_x", nullptr},
  };
  std::string text = "(";
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) text += std::string(i ? "," : "") + cases[i].leaf;
  text += ");";
  TreePtr gene(parse(text.c_str()));
  ASSERT_TRUE(gene);
  // The map is indexed by the gene leaf's leaf_index, holds null for unmapped leaves, and is
  // released by the caller with free().
  TreeNode **map = tr_map_gene_to_spec(gene.get(), spec.get());
  // The gene tree is a star built in the order of the cases, so child k belongs to cases[k].
  for (int k = 0; k < gene->n_child; ++k) {
    const TreeNode *leaf = gene->child[k];
    SCOPED_TRACE(leaf->name);
    const TreeNode *s = map[leaf->leaf_index];
    if (cases[k].species) {
      ASSERT_TRUE(s);
      EXPECT_STREQ(s->name, cases[k].species);
      EXPECT_EQ(s->n_child, 0);
    } else {
      EXPECT_EQ(s, nullptr);
    }
  }
  std::free(map);
}

TEST(SpecTree, CheckTreeDropsEveryCopyOfARepeatedName) {
  struct Case {
    const char *text;
    const char *result;  // null: nothing left
    std::vector<std::string> reported;
  } cases[] = {
      {"((A,B),(A,D),D);", "B;", {"A", "D"}},
      {"((A:1,B:2):3,(C,B):1);", "(A:4,C);", {"B"}},
      {"(A,A);", nullptr, {"A"}},
      {"((A,B),C);", "((A,B),C);", {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    TreeNode *t = parse(c.text);
    DiagCapture diag;
    // Takes over t: from here on the test frees only what is returned, which is t itself when no
    // name repeats. In the second case dropping both B leaves makes A absorb its parent's branch,
    // 1 + 3 = 4, while C, which had no length, gets none.
    TreeNode *out = cpp_check_tree(t);
    std::string msg = diag.text();
    if (c.reported.empty()) {
      EXPECT_EQ(out, t);
    }
    for (const std::string &name : c.reported) {
      std::string line = "[cpp_check_tree] duplicated leaf " + name + "\n";
      size_t at = msg.find(line);
      ASSERT_NE(at, std::string::npos) << msg;
      // Searching on from just past the first hit shows that a name is reported once, however many
      // copies it has.
      EXPECT_EQ(msg.find(line, at + 1), std::string::npos) << "reported twice";
    }
    if (!c.result) {
      EXPECT_EQ(out, nullptr);
      continue;
    }
    ASSERT_TRUE(out);
    EXPECT_EQ(flat(out, 0), c.result);
    tr_delete_tree(out);
  }
}

TEST(SpecTree, SubtreeKeepsListedLeavesAndJoinsBranches) {
  TreePtr t(parse("((A:0.5,B:2):0.25,D:4);"));
  const char *names[] = {"D", "A"};
  TreePtr sub(cpp_subtree(t.get(), 2, names));
  ASSERT_TRUE(sub);
  // Order follows the source tree, not the name list. Without B, the inner node has one child and
  // is joined away, so A gets 0.5 + 0.25 = 0.75.
  EXPECT_EQ(flat(sub.get(), 0), "(A:0.75,D:4);");
  // In the copy, leaf_index is the leaf's position in the name list, so callers can go back from a
  // leaf to their own array.
  EXPECT_EQ(tr_find_by_name(sub.get(), "A")->leaf_index, 1);
  EXPECT_EQ(tr_find_by_name(sub.get(), "D")->leaf_index, 0);
  EXPECT_EQ(sub->ftime, 2);

  // Attributes of kept leaves come along; the source keeps its own.
  TreePtr nhx(parse("((A[&&NHX:X=1],B)[&&NHX:B=90],C);"));
  const char *all[] = {"A", "B", "C", "A"};
  TreePtr copy(cpp_subtree(nhx.get(), 4, all));
  EXPECT_EQ(flat(copy.get(), 1), "((A[&&NHX:X=1],B)[&&NHX:B=90],C);");
  // A is listed at 0 and 3; the last position wins.
  EXPECT_EQ(tr_find_by_name(copy.get(), "A")->leaf_index, 3);

  const char *none[] = {"Q"};
  EXPECT_EQ(cpp_subtree(t.get(), 1, none), nullptr);
  EXPECT_EQ(cpp_subtree(t.get(), 0, names), nullptr);

  // Stale numbering is refused, not walked.
  t->child[0]->ftime = 7;
  DiagCapture diag;
  EXPECT_EQ(cpp_subtree(t.get(), 2, names), nullptr);
  // A and B are numbered 0 and 1, so their parent must be 2; the 7 stored there stops the walk.
  EXPECT_EQ(diag.text(), "[cpp_subtree_aux] consistency check failed: 2!=7\n");

  // Removing duplicates renumbers first, so stale numbers never cost the user the tree.
  TreeNode *dup = parse("((A,B),(A,D));");
  dup->child[1]->ftime = 9;
  TreePtr kept(cpp_check_tree(dup));
  ASSERT_TRUE(kept);
  // Both A leaves go, and each pair collapses to its remaining leaf.
  EXPECT_EQ(flat(kept.get(), 0), "(B,D);");
}

TEST(SpecTree, MarkLeavesAndSetLeafIndex) {
  TreePtr t(parse("((A,B),(C,A2));"));
  const char *names[] = {"C", "A", "Q", "A"};
  // Returns the number of leaves matched, not of names given: Q is absent and A is listed twice,
  // so four names give 2.
  EXPECT_EQ(cpp_mark_leaves(t.get(), 4, names), 2);
  std::vector<int> tags;
  for (TreeNode *p : tr_node_list(t.get())) tags.push_back(p->tag);
  // In post-order: A, B, their parent, C, A2, their parent, root. A takes its last position, 3,
  // and C takes 0; the rest, internal nodes included, are set to -1. A2 shows that names must
  // match in full.
  EXPECT_EQ(tags, (std::vector<int>{3, -1, -1, 0, -1, -1, -1}));
  EXPECT_EQ(cpp_set_leaf_index(t.get(), 4, names), 2);
  std::vector<int> idx;
  for (TreeNode *p : tr_node_list(t.get())) idx.push_back(p->leaf_index);
  EXPECT_EQ(idx, (std::vector<int>{3, -1, -1, 0, -1, -1, -1}));
}

TEST(SpecTree, AttributesReplaceAndCopy) {
  TreePtr t(parse("(a,b);"));
  TreeNode *a = t->child[0], *b = t->child[1];
  tr_set_attr(a, "X", "1");
  // Returns the bucket holding the key; setting an existing key replaces its value there instead
  // of adding an entry.
  uint32_t i = tr_set_attr(a, "X", "two");
  EXPECT_STREQ(a->attrs->buckets[i].value, "two");
  EXPECT_EQ(a->attrs->n_used, 1u);
  tr_set_attr(a, "Y", "3");
  tr_set_attr(b, "Y", "old");
  // Destination first. Keys already present are overwritten, so b's "old" becomes "3".
  tr_copy_attrs(b, a);
  EXPECT_STREQ(*b->attrs->get("X"), "two");
  EXPECT_STREQ(*b->attrs->get("Y"), "3");
  // Compares pointers, not text: with separate strings, either node can be freed without affecting
  // the other.
  EXPECT_NE(*b->attrs->get("X"), *a->attrs->get("X"));  // values are copies
}

}  // namespace
