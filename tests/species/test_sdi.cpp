// tests/species/test_sdi.cpp: speciation/duplication inference, overlap scores and lost lineages,
// checked through the NHX text that users read.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "common/capture.h"
#include "species/merge.h"
#include "species/order.h"
#include "species_util.h"

namespace {

struct SdiCase {
  const char *gene;
  int dups;
  int lost;
  const char *written;  // flags 1
};

// Against ((A*,B*)X,D*)R.
const SdiCase kSmall[] = {
    {"((a_A,b_B),d_D);", 0, 0,
     "((a_A[&&NHX:S=A],b_B[&&NHX:S=B])[&&NHX:D=N:S=X],d_D[&&NHX:S=D])[&&NHX:D=N:S=R];"},
    {"((a1_A,a2_A),b_B);", 1, 0,
     "((a1_A[&&NHX:S=A],a2_A[&&NHX:S=A])[&&NHX:D=Y:SIS=100:S=A],b_B[&&NHX:S=B])[&&NHX:D=N:S=X];"},
    {"((a_A,b_B),a2_A);", 1, 1,
     "((a_A[&&NHX:S=A],b_B[&&NHX:S=B])[&&NHX:D=N:S=X],a2_A[&&NHX:E=$-B:S=A])[&&NHX:D=Y:SIS=50:S=X];"},
    // A duplication whose sides share no species.
    {"(a_A,(b_B,d_D));", 1, 3,
     "(a_A[&&NHX:E=$-B-D:S=A],(b_B[&&NHX:E=$-A:S=B],d_D[&&NHX:S=D])[&&NHX:D=N:S=R])[&&NHX:D=Y:SIS=0:DD=Y:S=R];"},
    // Three children: undetermined, and the root says nothing at all.
    {"(a_A,b_B,d_D);", 0, 2, "(a_A[&&NHX:E=$-B:S=A],b_B[&&NHX:E=$-A:S=B],d_D[&&NHX:S=D]);"},
    {"(x_Q,y_Z);", 0, 0, "(x_Q,y_Z);"},
    {"(a_A,x_Q);", 0, 0, "(a_A[&&NHX:S=A],x_Q);"},
    {"((a_A,x_Q),(b_B,y));", 0, 0, "((a_A[&&NHX:S=A],x_Q),(b_B[&&NHX:S=B],y))[&&NHX:D=N:S=X];"},
    // Input S and D keys give way to the annotation; other keys and support stay.
    {"((a_A[&&NHX:S=human],b_B)[&&NHX:B=90:X=1:D=Y],d_D);", 0, 0,
     "((a_A[&&NHX:S=A],b_B[&&NHX:S=B])[&&NHX:D=N:S=X:B=90:X=1],d_D[&&NHX:S=D])[&&NHX:D=N:S=R];"},
    {"a_A;", 0, 0, "a_A[&&NHX:S=A];"},
    {"(a_A:0.1,a2_A:0.2);", 1, 0, "(a_A:0.1[&&NHX:S=A],a2_A:0.2[&&NHX:S=A])[&&NHX:D=Y:SIS=100:S=A];"},
};

TEST(Sdi, SmallSpeciesTree) {
  TreePtr spec(small_spec());
  for (const SdiCase &c : kSmall) {
    SCOPED_TRACE(c.gene);
    AnnotatedTreePtr gene(parse(c.gene));
    ASSERT_TRUE(gene);
    int lost = -1;
    EXPECT_EQ(annotate(gene.get(), spec.get(), &lost), c.dups);
    EXPECT_EQ(lost, c.lost);
    EXPECT_EQ(flat(gene.get(), 1), c.written);
  }
}

// Against the built-in tree: single starred lineages name the loss by their starred clade,
// unstarred species are never reported, and species-tree multifurcations decide by lineages.
const SdiCase kBuiltIn[] = {
    {"((h_HUMAN,c_CANFA),h2_HUMAN);", 1, 8,
     "((h_HUMAN[&&NHX:E=$-PANTR-MACMU-Murinae:S=HUMAN],c_CANFA[&&NHX:E=$-BOVIN:S=CANFA])"
     "[&&NHX:D=N:S=Eutheria],h2_HUMAN[&&NHX:E=$-PANTR-MACMU-Murinae-Laurasiatheria:S=HUMAN])"
     "[&&NHX:D=Y:SIS=50:S=Eutheria];"},
    {"(m_MOUSE,h_HUMAN);", 0, 3,
     "(m_MOUSE[&&NHX:E=$-RAT:S=MOUSE],h_HUMAN[&&NHX:E=$-PANTR-MACMU:S=HUMAN])"
     "[&&NHX:D=N:S=Euarchontoglires];"},
    {"(m_MOUSE,k_RABIT);", 0, 1, "(m_MOUSE[&&NHX:E=$-RAT:S=MOUSE],k_RABIT[&&NHX:S=RABIT])[&&NHX:D=N:S=Glires];"},
    {"(o_OTOGA,m_MACMU);", 0, 1,
     "(o_OTOGA[&&NHX:S=OTOGA],m_MACMU[&&NHX:E=$-Homo/Pan/Gorilla:S=MACMU])[&&NHX:D=N:S=Primates];"},
    // Lost Primates is named Catarrhini.
    {"((m_MOUSE,r_RAT),(m2_MOUSE,c_CANFA));", 1, 5,
     "((m_MOUSE[&&NHX:S=MOUSE],r_RAT[&&NHX:S=RAT])[&&NHX:D=N:E=$-Catarrhini-Laurasiatheria:S=Murinae],(m2_MOUSE[&&NHX:E=$-RAT-Catarrhini:S=MOUSE],"
     "c_CANFA[&&NHX:E=$-BOVIN:S=CANFA])[&&NHX:D=N:S=Eutheria])[&&NHX:D=Y:SIS=33:S=Eutheria];"},
    // Children of a four-way clade that reach different lineages: speciations.
    {"((h_HUMAN,d_DASNO),c_CANFA);", 0, 4,
     "((h_HUMAN[&&NHX:E=$-PANTR-MACMU-Murinae:S=HUMAN],d_DASNO[&&NHX:S=DASNO])[&&NHX:D=N:S=Eutheria],"
     "c_CANFA[&&NHX:E=$-BOVIN:S=CANFA])[&&NHX:D=N:S=Eutheria];"},
    {"((h_HUMAN,d_DASNO),(h2_HUMAN,e_ECHTE));", 1, 6,
     "((h_HUMAN[&&NHX:E=$-PANTR-MACMU-Murinae:S=HUMAN],d_DASNO[&&NHX:S=DASNO])[&&NHX:D=N:S=Eutheria],"
     "(h2_HUMAN[&&NHX:E=$-PANTR-MACMU-Murinae:S=HUMAN],e_ECHTE[&&NHX:S=ECHTE])[&&NHX:D=N:S=Eutheria])"
     "[&&NHX:D=Y:SIS=33:S=Eutheria];"},
    // At the three-way root: a speciation when the lineages differ, a duplication when they meet.
    {"(y_YEAST,(a_ARATH,h_HUMAN));", 0, 14,
     "(y_YEAST[&&NHX:E=$-SCHPO:S=YEAST],(a_ARATH[&&NHX:E=$-ORYSA:S=ARATH],h_HUMAN[&&NHX:E=$-PANTR-MACMU-"
     "Murinae-Laurasiatheria-MONDO-CHICK-XENTR-Clupeocephala-Ciona-Diptera-SCHMA-Caenorhabditis:S=HUMAN])"
     "[&&NHX:D=N:S=Eukaryota])[&&NHX:D=N:S=Eukaryota];"},
    {"(y_YEAST,(y2_YEAST,h_HUMAN));", 1, 15,
     "(y_YEAST[&&NHX:E=$-SCHPO-Bilateria:S=YEAST],(y2_YEAST[&&NHX:E=$-SCHPO:S=YEAST],h_HUMAN[&&NHX:E=$-PANTR-"
     "MACMU-Murinae-Laurasiatheria-MONDO-CHICK-XENTR-Clupeocephala-Ciona-Diptera-SCHMA-Caenorhabditis:S=HUMAN])"
     "[&&NHX:D=N:S=Eukaryota])[&&NHX:D=Y:SIS=50:S=Eukaryota];"},
};

TEST(Sdi, BuiltInSpeciesTree) {
  TreePtr spec(tr_default_spec_tree());
  for (const SdiCase &c : kBuiltIn) {
    SCOPED_TRACE(c.gene);
    AnnotatedTreePtr gene(parse(c.gene));
    int lost = -1;
    EXPECT_EQ(annotate(gene.get(), spec.get(), &lost), c.dups);
    EXPECT_EQ(lost, c.lost);
    EXPECT_EQ(flat(gene.get(), 1), c.written);
  }
}

// Unnamed species clades: a lost one still counts but has no name to write, and a gene node
// mapped to one writes no S field.
TEST(Sdi, UnnamedSpeciesClades) {
  TreePtr spec(tr_prepare_spec_tree(parse("(((A*,B*),C*)Y,D*)R;")));
  struct Case {
    const char *gene;
    int lost;
    const char *written;
  } cases[] = {
      {"(c_C,d_D);", 1, "(c_C[&&NHX:E=$:S=C],d_D[&&NHX:S=D])[&&NHX:D=N:S=R];"},
      {"((a_A,b_B),(a2_A,c_C));", 2,
       "((a_A[&&NHX:S=A],b_B[&&NHX:S=B])[&&NHX:D=N:E=$-C],(a2_A[&&NHX:E=$-B:S=A],c_C[&&NHX:S=C])[&&NHX:D=N:S=Y])"
       "[&&NHX:D=Y:SIS=33:S=Y];"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.gene);
    AnnotatedTreePtr gene(parse(c.gene));
    int lost = -1;
    annotate(gene.get(), spec.get(), &lost);
    EXPECT_EQ(lost, c.lost);
    EXPECT_EQ(flat(gene.get(), 1), c.written);
  }
}

TEST(Sdi, ReannotationReplacesOldBlocks) {
  TreePtr spec(small_spec());
  AnnotatedTreePtr gene(parse("((a_A,b_B),a2_A);"));
  annotate(gene.get(), spec.get());
  std::string once = flat(gene.get(), 1);
  EXPECT_EQ(annotate(gene.get(), spec.get()), 1);
  EXPECT_EQ(tr_lost_infer(gene.get(), spec.get()), 1);  // a second count does not add up
  EXPECT_EQ(flat(gene.get(), 1), once);
  const SpeciesInfo *root = static_cast<const SpeciesInfo *>(gene->sdi);
  EXPECT_EQ(root->overlap, 1);
  EXPECT_EQ(root->n_flag, 2);
  tr_sdi_free(gene.get());
  EXPECT_EQ(gene->sdi, nullptr);
}

TEST(Sdi, DuplicationCapStopsEarly) {
  TreePtr spec(small_spec());
  AnnotatedTreePtr gene(parse("((((a1_A,a2_A),a3_A),a4_A),b_B);"));
  dup_cap = 0;
  int d = tr_sdi(gene.get(), spec.get(), nullptr);
  dup_cap = INT_MAX;
  EXPECT_EQ(d, 1);
  EXPECT_EQ(gene->sdi, nullptr);
  EXPECT_EQ(gene->child[0]->sdi, nullptr);
  EXPECT_EQ(tr_sdi(gene.get(), spec.get(), nullptr), 3);
  EXPECT_EQ(tr_sdi(nullptr, spec.get(), nullptr), 0);
  EXPECT_EQ(tr_sdi(gene.get(), nullptr, nullptr), 0);
}

// Every operation on gene trees leaves the species tree's structure, names and counts alone;
// only its tag scratch is written.
TEST(Sdi, SpeciesTreeIsNeverChanged) {
  TreePtr spec(tr_default_spec_tree());
  const std::string before = flat(spec.get(), 1);
  const char *texts[] = {"((h_HUMAN,c_CANFA),(h2_HUMAN,(m_MOUSE,x_Q)));", "(a_RAT,b_PIG,c_ECHTE,d_YEAST);",
                         "((h_HUMAN,m_MOUSE),(c_CANFA,x_FOO));"};
  DiagCapture quiet;  // the multifurcating tree is refused by the merge
  for (const char *t : texts) {
    AnnotatedTreePtr gene(parse(t));
    annotate(gene.get(), spec.get());
    TreeNode *r = tr_root_by_sdi(gene.release(), spec.get());
    gene.reset(r);
    annotate(gene.get(), spec.get());
    tr_set_leaf_keys_by_spec(gene.get());
    tr_order_leaves(gene.get());
    AnnotatedTreePtr other(parse(t));
    annotate(other.get(), spec.get());
    tr_compare_tree(other.get(), gene.get(), 1);
    TreeNode *pair[2] = {gene.get(), other.get()};
    TreePtr merged(tr_mmerge(2, pair));
    AnnotatedTreePtr plain(tr_root_by_sdi_plain(parse(t), spec.get()));
    EXPECT_EQ(flat(spec.get(), 1), before) << t;
  }
  EXPECT_EQ(spec->node_cache, nullptr);
}

TEST(Sdi, DeepCaterpillarWithoutRecursion) {
  TreePtr spec(tr_default_spec_tree());
  const char *sp[] = {"HUMAN", "MOUSE", "CANFA", "YEAST", "DROME"};
  const int n = 100000;
  std::string text;
  for (int i = 0; i < n - 1; ++i) text += "(";
  text += "g0_HUMAN";
  for (int i = 1; i < n; ++i) text += ",g" + std::to_string(i) + "_" + sp[i % 5] + ")";
  text += ";";
  AnnotatedTreePtr gene(parse(text.c_str()));
  ASSERT_TRUE(gene);
  int lost = 0;
  int d = annotate(gene.get(), spec.get(), &lost);
  EXPECT_GT(d, n / 2);
  EXPECT_GT(lost, 0);
  tr_set_leaf_keys_by_spec(gene.get());
  tr_order_leaves(gene.get());
  EXPECT_EQ(gene->n_leaf, n);
}

}  // namespace
