// tests/tree/test_nhx_write.cpp: NH/NHX text of trees: layout, flags, species annotation fields,
// withheld keys, length formatting and deep trees.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "species/sdi.h"
#include "tree/nh_read.h"
#include "tree/nhx_write.h"
#include "tree/tree_text.h"

namespace {

struct WriteCase {
  const char *text;
  int flags;
  const char *want;
};

const WriteCase kWriteCases[] = {
    {"((a:0.1,b:0.2):0.3,c:0.4);", 0, "((a:0.1,\nb:0.2\n):0.3,\nc:0.4\n);\n"},
    {"(a,b)95;", 1, "(a,\nb\n)95;\n"},
    {"(a,b)[&&NHX:B=100];", 1, "(a,\nb\n)[&&NHX:B=100];\n"},
    {"(a,b)[&&NHX:B=100];", 0, "(a,\nb\n);\n"},
    {"(a,b)[&&NHX:B=95.7];", 1, "(a,\nb\n)[&&NHX:B=95.7];\n"},
    {"(a[&&NHX:S=human:X=1],b);", 1, "(a[&&NHX:X=1],\nb\n);\n"},
    {"(a[&&NHX:S=human:X=1],b);", 5, "(a[&&NHX:X=1:S=human],\nb\n);\n"},
    {"(a[&&NHX:S=human],b);", 1, "(a,\nb\n);\n"},
    {"(a[&&NHX:E=$-X:D=Y:Com=N],b);", 1, "(a[&&NHX:Com=N],\nb\n);\n"},
    {"(a:0,b:-0.5,c:1e-05,d:123456789,e:1e999);", 0, "(a:0,\nb:-0.5,\nc:1e-05,\nd:1.23457e+08,\ne:1e+39\n);\n"},
    {"a:2.5[&&NHX:k=v];", 1, "a:2.5[&&NHX:k=v];\n"},
    {"((a));", 0, "((a\n)\n);\n"},
};

TEST(NhxWrite, TextsAndLayout) {
  for (const WriteCase &c : kWriteCases) {
    SCOPED_TRACE(std::string(c.text) + " flags " + std::to_string(c.flags));
    TreePtr t(tr_parse_string(c.text));
    ASSERT_TRUE(t);
    EXPECT_EQ(tr_to_nhx(t.get(), c.flags), c.want);
    char *s = tr_to_nhx_string(t.get(), c.flags);
    EXPECT_STREQ(s, c.want);
    std::free(s);
  }
  EXPECT_EQ(tr_to_nhx(nullptr, 1), "_null_;\n");
  char *s = tr_to_nhx_string(nullptr, 7);
  EXPECT_STREQ(s, "_null_;\n");
  std::free(s);
}

TEST(NhxWrite, StreamGetsTheSameText) {
  TreePtr t(tr_parse_string("((a:1,b)x[&&NHX:B=3],c);"));
  ASSERT_TRUE(t);
  std::FILE *f = std::tmpfile();
  tr_write_nhx(f, t.get(), 1);
  std::rewind(f);
  char buf[256] = {0};
  size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  EXPECT_EQ(std::string(buf, n), tr_to_nhx(t.get(), 1));
}

// Names the reader could not take back bare are quoted; every other name is written as it is.
TEST(NhxWrite, NamesThatNeedQuotes) {
  struct QuoteCase {
    const char *name;
    const char *want;
  };
  const QuoteCase kCases[] = {
      {"a", "a"},
      {"6.langur_Sen&Sve", "6.langur_Sen&Sve"},
      {"\xc3\x9c_HUMAN", "\xc3\x9c_HUMAN"},
      {"b&&NHX", "b&&NHX"},
      {"Homo sapiens", "'Homo sapiens'"},
      {"it's", "'it''s'"},
      {"'", "''''"},
      {"", "''"},
      {"&&NHX", "'&&NHX'"},
      {"x=1", "'x=1'"},
      {"a\tb", "'a\tb'"},
      {"(a),b:c;[d]", "'(a),b:c;[d]'"},
  };
  for (const QuoteCase &c : kCases) {
    SCOPED_TRACE(c.name);
    TreePtr t(tr_new_node());
    t->name = tr_strdup(c.name);
    std::string text = tr_to_nhx(t.get(), 1);
    EXPECT_EQ(text, std::string(c.want) + ";\n");
    TreePtr back(tr_parse_string(text.c_str()));
    ASSERT_TRUE(back);
    EXPECT_STREQ(back->name, c.name);
  }
  // A line end cannot stand in a quoted label: it becomes a blank.
  TreePtr t(tr_new_node());
  t->name = tr_strdup("one\ntwo\r");
  EXPECT_EQ(tr_to_nhx(t.get(), 0), "'one two ';\n");
}

// Attribute keys and values are quoted the same way; an empty value cannot be read, so its key
// is left out, and so is an S or E field that would be empty.
TEST(NhxWrite, AttributesThatNeedQuotesOrCannotBeWritten) {
  TreePtr t(tr_parse_string("(a,b);"));
  ASSERT_TRUE(t);
  TreeNode *a = t->child[0];
  a->attrs = new StrStrMap;
  a->attrs->put("GN", tr_strdup("Homo sapiens"));
  a->attrs->put("empty", tr_strdup(""));
  a->attrs->put("null", nullptr);
  std::string text = tr_to_nhx(t.get(), 5);
  EXPECT_EQ(text, "(a[&&NHX:GN='Homo sapiens'],\nb\n);\n");
  TreePtr back(tr_parse_string(text.c_str()));
  ASSERT_TRUE(back);
  char **v = back->child[0]->attrs->get("GN");
  ASSERT_TRUE(v);
  EXPECT_STREQ(*v, "Homo sapiens");
}

// A support value that is not a plain integer (a posterior probability, an aLRT value) is written
// back as the text it was read from, while the bootstrap still holds what it was read as.
TEST(NhxWrite, SupportTextIsKeptUnlessTheValueChanged) {
  struct SupportCase {
    const char *text;
    int set_to;  // a new bootstrap set after reading, or -2 for none
    const char *want;
  };
  const SupportCase kCases[] = {
      {"(a,b)[&&NHX:B=0.98];", -2, "(a,\nb\n)[&&NHX:B=0.98];\n"},
      {"(a,b)[&&NHX:B=007:X=1];", -2, "(a,\nb\n)[&&NHX:B=007:X=1];\n"},
      {"(a,b)[&&NHX:B=x];", -2, "(a,\nb\n)[&&NHX:B=x];\n"},
      {"(a,b)[&&NHX:B=-5];", -2, "(a,\nb\n)[&&NHX:B=-5];\n"},
      {"(a,b)[&&NHX:B=0.98];", 70, "(a,\nb\n)[&&NHX:B=70];\n"},
      {"(a,b)[&&NHX:B=0.98];", -1, "(a,\nb\n);\n"},
      {"(a,b)[&&NHX:B=95];", -2, "(a,\nb\n)[&&NHX:B=95];\n"},
  };
  for (const SupportCase &c : kCases) {
    SCOPED_TRACE(c.text);
    TreePtr t(tr_parse_string(c.text));
    ASSERT_TRUE(t);
    if (c.set_to != -2) t->bootstrap = c.set_to;
    for (int flags : {1, 5}) EXPECT_EQ(tr_to_nhx(t.get(), flags), c.want) << flags;
  }
}

// A tree as other programs write it reads to the expected names and lengths, and what is written
// of it reads back to the same tree.
TEST(NhxWrite, TreeFromAnotherProgramRoundTrips) {
  const char *text =
      "\xEF\xBB\xBF[&R] (('Homo sapiens':0.1[&rate=1.02],'Pan troglodytes':0.12[&rate=0.98])[&label=0.95]:0.05,"
      "('Mus musculus (lab)''s':0.3,6.langur_Sen&Sve:0.2)'0.87'[&prob=0.87,prob_stddev=0.01]:0.4,"
      "Gallus_gallus:0.9[&&NHX:S=CHICK:B=0.5]);\n";
  const char *want =
      "((Homo sapiens:0.1,Pan troglodytes:0.12):0.05,(Mus musculus (lab)'s:0.3,6.langur_Sen&Sve:0.2)0.87:0.4,"
      "Gallus_gallus:0.9#0{B=0.5,S=CHICK})";
  TreePtr t(tr_parse_string(text));
  ASSERT_TRUE(t);
  EXPECT_EQ(describe(t.get()), want);
  std::string written = tr_to_nhx(t.get(), 5);
  EXPECT_NE(written.find("'Mus musculus (lab)''s':0.3"), std::string::npos) << written;
  TreePtr back(tr_parse_string(written.c_str()));
  ASSERT_TRUE(back);
  EXPECT_EQ(describe(back.get()), want);
}

// Hand-made annotation blocks as the species inference leaves them; released by the fixture.
class Annotated : public ::testing::Test {
 protected:
  void SetUp() override {
    species_.reset(tr_parse_string("((((HUMAN,MOUSE)Mammalia,RAT),CHICK)Vertebrata,FROG);"));
    ASSERT_TRUE(species_);
    gene_.reset(tr_parse_string("((a[&&NHX:S=human:X=1],b:0)ab:0.25[&&NHX:Com=Y:D=x],c)[&&NHX:B=100];"));
    ASSERT_TRUE(gene_);
  }
  void TearDown() override {
    if (!gene_) return;
    std::vector<TreeNode *> v(static_cast<size_t>(gene_->ftime) + 1);
    int n = tr_post_order(gene_.get(), v.data());
    for (int i = 0; i < n; ++i) {
      SpeciesInfo *si = static_cast<SpeciesInfo *>(v[i]->sdi);
      if (!si) continue;
      std::free(si->lost);
      std::free(si->flags);
      std::free(si);
      v[i]->sdi = nullptr;
    }
  }
  TreeNode *sp(const char *name) { return tr_find_by_name(species_.get(), name); }
  SpeciesInfo *annotate(TreeNode *node, char type, TreeNode *species) {
    SpeciesInfo *si = static_cast<SpeciesInfo *>(std::calloc(1, sizeof(SpeciesInfo)));
    si->type = type;
    si->species = species;
    node->sdi = si;
    return si;
  }
  // Leaves a: N HUMAN; b: N without species; ab: duplication with losses; c: none; root: speciation.
  void annotate_all() {
    TreeNode *ab = gene_->child[0];
    annotate(ab->child[0], 'N', sp("HUMAN"));
    annotate(ab->child[1], 'N', nullptr);
    SpeciesInfo *d = annotate(ab, 'D', sp("Mammalia"));
    d->sis = 40;
    d->overlap = 0;
    d->n_lost = 3;
    d->lost = static_cast<TreeNode **>(std::malloc(3 * sizeof(TreeNode *)));
    d->lost[0] = sp("MOUSE");
    d->lost[1] = sp("Mammalia")->parent;  // no name: skipped
    d->lost[2] = sp("RAT");
    annotate(gene_.get(), 'S', sp("Vertebrata"));
    ab->flag = 1;  // the one clade the last comparison found
  }
  TreePtr species_, gene_;
};

TEST_F(Annotated, FlagsChooseFieldsAndWithheldKeys) {
  annotate_all();
  struct FlagCase {
    int flags;
    const char *want;
  };
  const char *plain = "((a,\nb:0\n)ab:0.25,\nc\n);\n";
  const FlagCase kCases[] = {
      {0, plain},
      {2, plain},
      {4, plain},
      {1,
       "((a[&&NHX:S=HUMAN:X=1],\nb:0\n)ab:0.25[&&NHX:D=Y:SIS=40:DD=Y:E=$-MOUSE-RAT:S=Mammalia:Com=Y],\nc\n)"
       "[&&NHX:D=N:S=Vertebrata:B=100];\n"},
      {3,
       "((a[&&NHX:S=HUMAN:Com=N:X=1],\nb:0[&&NHX:Com=N]\n)ab:0.25[&&NHX:D=Y:SIS=40:DD=Y:E=$-MOUSE-RAT:S=Mammalia],"
       "\nc\n)[&&NHX:D=N:S=Vertebrata:B=100:Com=N];\n"},
      {5,
       "((a[&&NHX:S=HUMAN:X=1:S=human],\nb:0\n)ab:0.25[&&NHX:D=Y:SIS=40:DD=Y:E=$-MOUSE-RAT:S=Mammalia:D=x:Com=Y],"
       "\nc\n)[&&NHX:D=N:S=Vertebrata:B=100];\n"},
      {7,
       "((a[&&NHX:S=HUMAN:Com=N:X=1:S=human],\nb:0[&&NHX:Com=N]\n)ab:0.25[&&NHX:D=Y:SIS=40:DD=Y:E=$-MOUSE-RAT:S="
       "Mammalia:D=x:Com=Y],\nc\n)[&&NHX:D=N:S=Vertebrata:B=100:Com=N];\n"},
  };
  for (const FlagCase &c : kCases) {
    SCOPED_TRACE(c.flags);
    std::string text = tr_to_nhx(gene_.get(), c.flags);
    EXPECT_EQ(text, c.want);
    TreePtr back(tr_parse_string(text.c_str()));  // whatever is written reads back
    ASSERT_TRUE(back);
    EXPECT_EQ(back->n_leaf, 3);
  }
}

TEST_F(Annotated, FreshAnnotationReplacesSavedAnnotationKeys) {
  // A tree saved after one rooting and read again carries its old annotation as attributes;
  // once re-annotated, only the fresh values may be written (bit 4 still copies everything).
  TreePtr t(tr_parse_string("(a,b)[&&NHX:D=Y:SIS=50:DD=Y:E=$-RAT:S=Vertebrata:X=1];"));
  ASSERT_TRUE(t);
  SpeciesInfo *si = annotate(t.get(), 'S', sp("Mammalia"));
  EXPECT_EQ(tr_to_nhx(t.get(), 1), "(a,\nb\n)[&&NHX:D=N:S=Mammalia:X=1];\n");
  std::string all = tr_to_nhx(t.get(), 5);
  EXPECT_NE(all.find(":SIS=50"), std::string::npos) << all;
  EXPECT_NE(all.find(":DD=Y"), std::string::npos) << all;
  std::free(si);
  t->sdi = nullptr;
}

TEST_F(Annotated, SpeciesFieldsByType) {
  TreeNode *ab = gene_->child[0];
  struct TypeCase {
    char type;
    int overlap;
    bool species;
    const char *want;  // the comment of ab with flags 1; its attribute Com=Y is always copied
  };
  const TypeCase kCases[] = {
      {'N', 0, true, "[&&NHX:Com=Y]"},  // undetermined internal node: no D and no S
      {'S', 0, true, "[&&NHX:D=N:S=Mammalia:Com=Y]"},
      {'D', 1, true, "[&&NHX:D=Y:SIS=7:S=Mammalia:Com=Y]"},
      {'D', 0, false, "[&&NHX:D=Y:SIS=7:DD=Y:Com=Y]"},
  };
  for (const TypeCase &c : kCases) {
    SCOPED_TRACE(c.type);
    SpeciesInfo *si = annotate(ab, c.type, c.species ? sp("Mammalia") : nullptr);
    si->sis = 7;
    si->overlap = c.overlap;
    std::string text = tr_to_nhx(gene_.get(), 1);
    EXPECT_NE(text.find(std::string("\n)ab:0.25") + c.want + ","), std::string::npos) << text;
    std::free(si);
    ab->sdi = nullptr;
  }
  // An undetermined internal node with nothing else to say gets no comment at all.
  TreePtr t(tr_parse_string("(a,b);"));
  annotate(t.get(), 'N', sp("Mammalia"));
  EXPECT_EQ(tr_to_nhx(t.get(), 1), "(a,\nb\n);\n");
  std::free(t->sdi);
  t->sdi = nullptr;
}

// A species whose name was cut to nothing (a species-tree label such as "-9606") gives no S field
// and no part of E: "S=" could not be read back.
TEST_F(Annotated, EmptySpeciesNamesAreLeftOut) {
  annotate_all();
  for (TreeNode *s : {sp("HUMAN"), sp("MOUSE")}) {
    std::free(s->name);
    s->name = tr_strdup("");
  }
  std::string text = tr_to_nhx(gene_.get(), 1);
  EXPECT_EQ(text,
            "((a[&&NHX:X=1],\nb:0\n)ab:0.25[&&NHX:D=Y:SIS=40:DD=Y:E=$-RAT:S=Mammalia:Com=Y],\nc\n)"
            "[&&NHX:D=N:S=Vertebrata:B=100];\n");
  TreePtr back(tr_parse_string(text.c_str()));
  EXPECT_TRUE(back);
}

// Lengths are printf's "%g" of the single-precision value, for every kind of float.
TEST(NhxWrite, LengthsArePrintfG) {
  std::vector<float> vals = {0.0f,     -0.0f,        1.0f,       0.1f,    1e-4f,    9.99999e-5f, 0.000099999995f,
                             999999.f, 999999.5f,    1000000.f,  123456.5f, 1234565.f, 1e-45f,      1.17549435e-38f,
                             3.4028235e38f, -1e-30f, 5e-5f,      0.00001f, 12345.65f, 99999.95f,
                             9.999995e-5f, 1e-5f,    9.99999e-6f, 0.0001f,  999999.4f, 99999.95f, 9.9999995f};
  for (float p = 1e-6f; p < 1e7f; p *= 10) {  // each side of every power of ten
    vals.push_back(p);
    vals.push_back(std::nextafter(p, 0.0f));
    vals.push_back(std::nextafter(p, 1e9f));
  }
  std::mt19937 rng(11);
  while (vals.size() < 300000) {
    uint32_t bits = static_cast<uint32_t>(rng());
    float f;
    std::memcpy(&f, &bits, sizeof f);
    if (std::isfinite(f) && f > -1e30f) vals.push_back(f);
    // Short decimals as users write them, and any float between 1e-6 and 1e7.
    vals.push_back(static_cast<float>(rng() % 100000) / static_cast<float>(1 + rng() % 100000));
    vals.push_back(std::pow(10.0f, std::uniform_real_distribution<float>(-6.0f, 7.0f)(rng)) * (rng() % 2 ? 1 : -1));
  }
  TreeNode *leaf = tr_new_node();
  leaf->name = tr_strdup("a");
  TreePtr t(leaf);
  for (float v : vals) {
    leaf->branch_len = v;
    char want[64];
    std::snprintf(want, sizeof want, "a:%g;\n", static_cast<double>(v));
    ASSERT_EQ(tr_to_nhx(leaf, 0), want) << std::hexfloat << v;
  }
  // A length too large for a float comes back as the same infinity, not as unreadable "inf".
  TreePtr inf(tr_parse_string("a:1e40;"));
  ASSERT_TRUE(inf);
  TreePtr back(tr_parse_string(tr_to_nhx(inf.get(), 0).c_str()));
  ASSERT_TRUE(back);
  EXPECT_TRUE(std::isinf(back->branch_len));
  leaf->branch_len = NO_LENGTH;
  EXPECT_EQ(tr_to_nhx(leaf, 0), "a;\n");
}

}  // namespace
