// tests/dist/test_build.cpp: the bootstrap counting and the whole build of a gene tree from an
// alignment: options, distance types, progress, constraint trees and failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "align/align_util.h"
#include "align/back_trans.h"
#include "align/seq_align.h"
#include "common/capture.h"
#include "common/qrand.h"
#include "common/read_file.h"
#include "common/splits.h"
#include "dist/build.h"
#include "dist/dist_matrix.h"
#include "species/sdi.h"
#include "species/spec_tree.h"
#include "tree/nh_read.h"
#include "tree/nhx_write.h"

namespace {

std::string data(const char *rel) { return std::string(QN_TEST_DATA) + "/" + rel; }

// Sorted leaf names under each internal node, joined by blanks.
std::string clade_key(const TreeNode *p) {
  std::vector<std::string> names;
  for (const TreeNode *q : tr_node_list(p))
    if (q->n_child == 0) names.push_back(q->name);
  std::sort(names.begin(), names.end());
  std::string k;
  for (const std::string &s : names) k += (k.empty() ? "" : " ") + s;
  return k;
}

std::map<std::string, int> supports(const TreeNode *t) {
  std::map<std::string, int> m;
  for (const TreeNode *p : tr_node_list(t))
    if (p->n_child > 0) m[clade_key(p)] = p->bootstrap;
  return m;
}

std::vector<std::string> leaf_names(const TreeNode *t) {
  std::vector<std::string> v;
  for (const TreeNode *p : tr_node_list(t))
    if (p->n_child == 0) v.push_back(p->name);
  std::sort(v.begin(), v.end());
  return v;
}

// The tree with leaves numbered by their position in names, as a build numbers them by row.
TreeNode *indexed(const char *nh, const std::vector<const char *> &names) {
  TreeNode *t = tr_parse_string(nh);
  tr_update_index(t);
  cpp_set_leaf_index(t, static_cast<int>(names.size()), names.data());
  return t;
}

TEST(BuildBootstrap, CountsTripartitionsOfReplicates) {
  const std::vector<const char *> names = {"a", "b", "c", "d", "e", "f"};
  struct Case {
    const char *what, *tree;
    std::vector<const char *> replicates;
    std::map<std::string, int> percent;  // by clade; the root's is always 0
  };
  const Case cases[] = {
      {"the same tree with children rotated supports everything; the root never counts",
       "((a,b),((c,(d,e)),f));",
       {"((f,((e,d),c)),(b,a));"},
       {{"a b", 100}, {"d e", 100}, {"c d e", 100}, {"c d e f", 100}, {"a b c d e f", 0}}},
      {"a node found in one of two replicates",
       "((a,b),((c,(d,e)),f));",
       {"((f,((e,d),c)),(b,a));", "((a,c),((b,(d,e)),f));"},
       {{"a b", 50}, {"d e", 100}, {"c d e", 50}, {"c d e f", 50}, {"a b c d e f", 0}}},
      // A node is its three parts: the two below it and the rest. The same leaves split otherwise
      // below it are another node.
      {"the same leaves with another inner split do not count; thirds are rounded",
       "(((a,b),c),(d,(e,f)));",
       {"(((a,b),c),(d,(e,f)));", "(((a,b),c),((d,e),f));", "(((a,c),b),((d,f),e));"},
       {{"a b", 67}, {"a b c", 67}, {"e f", 33}, {"d e f", 33}, {"a b c d e f", 0}}},
      {"an unrooted tree's root has three parts and does count", "((a,b),(c,(d,e)),f);",
       {"(f,((e,d),c),(b,a));", "((a,b),(c,(d,f)),e);"},
       {{"a b", 100}, {"d e", 50}, {"c d e", 50}, {"a b c d e f", 50}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TreePtr t(indexed(c.tree, names));
    tr_prepare_bootstrap(t.get());
    for (const char *r : c.replicates) {
      TreePtr rep(indexed(r, names));
      tr_prepare_bootstrap(rep.get());
      tr_update_bootstrap(t.get(), rep.get());
      tr_free_all_sdi(rep.get());
    }
    tr_free_all_sdi(t.get());
    tr_bootstrap_to_percent(t.get(), static_cast<int>(c.replicates.size()));
    EXPECT_EQ(supports(t.get()), c.percent);
    for (const TreeNode *p : tr_node_list(t.get()))
      if (p->n_child == 0) {
        EXPECT_EQ(p->bootstrap, -1) << p->name;
      }
  }
}

TEST(BuildBootstrap, ReplicateOfAnotherSizeIsRefused) {
  TreePtr t(indexed("((a,b),(c,d),e);", {"a", "b", "c", "d", "e"}));
  TreePtr r(indexed("((a,b),(c,d));", {"a", "b", "c", "d"}));
  tr_prepare_bootstrap(t.get());
  tr_prepare_bootstrap(r.get());
  DiagCapture diag;
  tr_update_bootstrap(t.get(), r.get());
  EXPECT_EQ(diag.text(), "[tr_update_bootstrap] not seem to be a resampled tree\n");
  tr_free_all_sdi(t.get());
  tr_free_all_sdi(r.get());
  for (const auto &kv : supports(t.get())) EXPECT_EQ(kv.second, 0) << kv.first;
}

// Many leaves: a tree matches a shuffled copy of itself everywhere, and nothing of a tree whose
// leaf numbers were dealt out anew (the same shape over other leaves).
TEST(BuildBootstrap, LargeTreesMatchOnlyTheirOwnClades) {
  const int n = 600;
  std::vector<std::string> store;
  for (int k = 0; k < n; ++k) store.push_back("s" + std::to_string(k));
  std::vector<const char *> names;
  for (const std::string &s : store) names.push_back(s.c_str());
  // A caterpillar and a balanced tree over the same leaves, as NH text built from the top.
  std::string cat = "s0";
  for (int k = 1; k < n; ++k) cat = "(" + cat + ",s" + std::to_string(k) + ")";
  cat += ";";
  qn_srand(11);
  std::vector<const char *> shuffled = names;
  for (int k = n - 1; k > 0; --k) std::swap(shuffled[static_cast<size_t>(k)], shuffled[static_cast<size_t>(qn_rand() % (k + 1))]);
  TreePtr t(indexed(cat.c_str(), names)), same(indexed(cat.c_str(), names)), other(indexed(cat.c_str(), shuffled));
  tr_prepare_bootstrap(t.get());
  for (TreeNode *r : {same.get(), other.get()}) {
    tr_prepare_bootstrap(r);
    tr_update_bootstrap(t.get(), r);
    tr_free_all_sdi(r);
  }
  tr_free_all_sdi(t.get());
  int counted = 0;
  for (const TreeNode *p : tr_node_list(t.get())) {
    if (p->n_child == 0 || !p->parent) continue;
    EXPECT_EQ(p->bootstrap, 1) << clade_key(p).substr(0, 40);
    ++counted;
  }
  EXPECT_EQ(counted, n - 2);
}

TEST(BuildBootstrap, PercentOfNoReplicatesChangesNothing) {
  TreePtr t(tr_parse_string("((a,b),c);"));
  tr_update_index(t.get());
  t->child[0]->bootstrap = 7;
  tr_bootstrap_to_percent(t.get(), 0);
  EXPECT_EQ(t->child[0]->bootstrap, 7);
}

// ---- whole builds ----

class Build : public ::testing::Test {
 protected:
  void SetUp() override { spec_.reset(tr_default_spec_tree()); }
  // Runs the task on the text with the built-in species tree; the stream lives for the run only.
  // Every text is read with the format decided by its first byte.
  TreeNode *run(BuildTask *task, const std::string &text) {
    task->aln_format = -1;
    FilePtr f = text_stream(text);
    task->fp_align = f.get();
    task->spec = spec_.get();
    TreeNode *t = tr_build_tree(task);
    task->fp_align = nullptr;
    EXPECT_EQ(task->tree, t);
    task->tree = nullptr;
    return t;
  }
  static std::string rem2() { return qn_read_file(data("align/rem2_17mammals_protein.aln")); }
  // The REM2 protein alignment laid onto its coding sequences: a codon alignment, as FASTA.
  static std::string rem2_codons() {
    FilePtr aa_f(std::fopen(data("align/rem2_17mammals_protein.aln").c_str(), "r"));
    FilePtr nt_f(std::fopen(data("align/rem2_17mammals_cds.fasta").c_str(), "r"));
    AlignPtr aa(ma_load_alignment(aa_f.get(), 0, -1));
    DiagCapture quiet;
    AlignPtr nt(ma_back_trans(aa.get(), nt_f.get(), 0.9f));
    return ma_fasta_text(nt.get());
  }

  TreePtr spec_;
};

std::vector<std::string> alignment_names(const std::string &text, int is_nucl) {
  FilePtr f = text_stream(text);
  AlignPtr ma(ma_load_alignment(f.get(), is_nucl, -1));
  std::vector<std::string> v(ma->name, ma->name + ma->n);
  std::sort(v.begin(), v.end());
  return v;
}

void expect_annotated(const TreeNode *t) {
  for (const TreeNode *p : tr_node_list(t)) ASSERT_TRUE(p->sdi) << (p->name ? p->name : "internal");
}

// Default settings on the REM2 protein alignment: a rooted, annotated tree over every sequence,
// supports between 0 and 100 with the root at 0, progress 1/(n+1) ... 1, the same tree again from
// the same seed.
TEST_F(Build, DefaultsGiveASupportedSpeciesRootedTree) {
  BuildTask task;
  task.n_boot = 20;
  std::vector<float> progress;
  task.progress = [&progress](float f) { progress.push_back(f); };
  qn_srand(5);
  DiagCapture diag;
  AnnotatedTreePtr t(run(&task, rem2()));
  ASSERT_TRUE(t) << diag.text();
  EXPECT_EQ(leaf_names(t.get()), alignment_names(rem2(), 0));
  EXPECT_EQ(t->n_child, 2);
  EXPECT_EQ(task.has_spec, 1);
  EXPECT_EQ(task.n_done, 20);
  expect_annotated(t.get());
  EXPECT_EQ(t->bootstrap, 0);
  for (const TreeNode *p : tr_node_list(t.get())) {
    if (p->n_child == 0) {
      EXPECT_EQ(p->bootstrap, -1);
    } else {
      EXPECT_GE(p->bootstrap, 0);
      EXPECT_LE(p->bootstrap, 100);
    }
  }
  // Human and chimpanzee differ at a handful of residues: always together.
  std::map<std::string, int> s = supports(t.get());
  ASSERT_TRUE(s.count("REM2_HUMAN REM2_PANTR")) << tr_to_nhx(t.get(), 1);
  EXPECT_GE(s["REM2_HUMAN REM2_PANTR"], 90);
  ASSERT_EQ(progress.size(), 21u);
  for (size_t k = 0; k < progress.size(); ++k) EXPECT_FLOAT_EQ(progress[k], (k + 1) / 21.0f);
  // The cleaned alignment stays with the task until the next build.
  ASSERT_TRUE(task.ma);
  EXPECT_EQ(task.ma->n, 17);
  EXPECT_LT(task.ma->len, 367);

  std::string first = tr_to_nhx(t.get(), 1);
  qn_srand(5);
  AnnotatedTreePtr again(run(&task, rem2()));
  ASSERT_TRUE(again);
  EXPECT_EQ(tr_to_nhx(again.get(), 1), first);
}

TEST_F(Build, NoReplicatesLeavesFreshSupports) {
  BuildTask task;
  task.n_boot = 0;
  task.n_done = 7;  // from an earlier run
  std::vector<float> progress;
  task.progress = [&progress](float f) { progress.push_back(f); };
  AnnotatedTreePtr t(run(&task, rem2()));
  ASSERT_TRUE(t);
  EXPECT_EQ(task.n_done, 0);
  EXPECT_EQ(progress, std::vector<float>{1.0f});
  for (const TreeNode *p : tr_node_list(t.get())) EXPECT_EQ(p->bootstrap, -1);
}

// Every distance type builds a tree over all sequences; the codon types read nucleotides and
// leave the nucleotide alignment in the task; the merge type is binary and rooted.
TEST_F(Build, EveryDistanceType) {
  const std::string aa = rem2(), codons = rem2_codons();
  for (int type = 1; type <= 7; ++type) {
    SCOPED_TRACE(type);
    bool codon = type >= 4;
    BuildTask task;
    task.n_boot = 3;
    task.dist_type = type;
    qn_srand(3);
    AnnotatedTreePtr t(run(&task, codon ? codons : aa));
    ASSERT_TRUE(t);
    EXPECT_EQ(leaf_names(t.get()), alignment_names(codon ? codons : aa, codon));
    expect_annotated(t.get());
    ASSERT_TRUE(task.ma);
    EXPECT_EQ(task.ma->is_nucl, codon ? 1 : 0);
    EXPECT_EQ(task.ma->source, nullptr);
    if (type == MA_DIST_DM) {
      EXPECT_EQ(t->n_child, 2);
      for (const TreeNode *p : tr_node_list(t.get())) EXPECT_TRUE(p->n_child == 0 || p->n_child == 2);
    }
  }
}

// Path length between two leaves of a tree.
double path_length(const TreeNode *a, const TreeNode *b) {
  std::map<const TreeNode *, double> up;
  double d = 0;
  for (const TreeNode *p = a; p; p = p->parent) {
    up[p] = d;
    if (p->parent) d += p->branch_len;
  }
  d = 0;
  for (const TreeNode *p = b; p; p = p->parent) {
    if (up.count(p)) return d + up[p];
    d += p->branch_len;
  }
  return -1;
}

// The merged tree's lengths are nucleotide differences: distances along the tree follow the
// nucleotide mismatch proportions of the cleaned alignment.
TEST_F(Build, MergeTypeLengthsAreNucleotideDistances) {
  BuildTask task;
  task.n_boot = 0;
  task.dist_type = MA_DIST_DM;
  AnnotatedTreePtr t(run(&task, rem2_codons()));
  ASSERT_TRUE(t);
  DistMatrixPtr m(ma_new_dist(task.ma));
  ma_mismatch_dist(m.get(), task.ma, 0, 0, nullptr);
  std::map<std::string, const TreeNode *> leaf;
  for (const TreeNode *p : tr_node_list(t.get()))
    if (p->n_child == 0) leaf[p->name] = p;
  double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
  int n = 0;
  for (int i = 0; i < m->n; ++i)
    for (int j = 0; j < i; ++j) {
      double x = m->dist[i * m->n + j], y = path_length(leaf[m->name[i]], leaf[m->name[j]]);
      sx += x, sy += y, sxx += x * x, syy += y * y, sxy += x * y, ++n;
    }
  double r = (n * sxy - sx * sy) / std::sqrt((n * sxx - sx * sx) * (n * syy - sy * sy));
  EXPECT_GT(r, 0.95);
}

// A constraint tree from a workspace: its clades are in the result, and it comes back exactly as
// it was, species annotation included.
TEST_F(Build, ConstraintTreeIsKeptAndNotChanged) {
  // Clades the sequences themselves would never give.
  AnnotatedTreePtr cons(tr_parse_string("((REM2_HUMAN:0.1,REM2_MOUSE:0.2)90:0.05,(REM2_RAT,REM2_PANTR),REM2_BOVIN);"));
  tr_sdi(cons.get(), spec_.get(), nullptr);
  tr_lost_infer(cons.get(), spec_.get());
  std::string before = tr_to_nhx(cons.get(), 1 | 4);
  TreeNode *list[1] = {cons.get()};
  BuildTask task;
  task.n_boot = 5;
  task.n_cons = 1;
  task.cons = list;
  AnnotatedTreePtr t(run(&task, rem2()));
  ASSERT_TRUE(t);
  const std::set<std::string> among = {"REM2_HUMAN", "REM2_MOUSE", "REM2_RAT", "REM2_PANTR", "REM2_BOVIN"};
  EXPECT_TRUE(tree_splits(t.get(), among, {"REM2_HUMAN", "REM2_MOUSE"})) << tr_to_nhx(t.get(), 1);
  EXPECT_TRUE(tree_splits(t.get(), among, {"REM2_PANTR", "REM2_RAT"})) << tr_to_nhx(t.get(), 1);
  // Without the constraint the data group human with chimpanzee.
  BuildTask free_task;
  free_task.n_boot = 0;
  AnnotatedTreePtr u(run(&free_task, rem2()));
  ASSERT_TRUE(u);
  EXPECT_FALSE(tree_splits(u.get(), among, {"REM2_HUMAN", "REM2_MOUSE"}));
  EXPECT_EQ(tr_to_nhx(cons.get(), 1 | 4), before);
}

// With at most two sequences of known species the tree is rooted at its mid-point: the two sides
// of the root reach equally far. It is still annotated.
TEST_F(Build, WithoutSpeciesTheRootIsTheMidpoint) {
  std::string text = rem2();
  for (const char *sp : {"_PANTR", "_MACMU", "_OTOGA", "_MOUSE", "_RAT", "_RABIT", "_BOVIN", "_PIG", "_CANFA",
                         "_FELCA", "_SORAR", "_ECHTE", "_LOXAF", "_DASNO", "_MONDO"})
    for (size_t at; (at = text.find(sp)) != std::string::npos;) text.replace(at, std::strlen(sp), std::string("_ZZ") + (sp + 1));
  BuildTask task;
  task.n_boot = 0;
  DiagCapture diag;
  AnnotatedTreePtr t(run(&task, text));
  ASSERT_TRUE(t) << diag.text();
  EXPECT_EQ(task.has_spec, 0);
  EXPECT_EQ(diag.text().find("no species information"), std::string::npos);  // two are known
  expect_annotated(t.get());
  ASSERT_EQ(t->n_child, 2);
  double reach[2];
  for (int k = 0; k < 2; ++k) {
    reach[k] = 0;
    for (const TreeNode *p : tr_node_list(t->child[k]))
      if (p->n_child == 0) reach[k] = std::max(reach[k], path_length(p, t.get()));
  }
  EXPECT_NEAR(reach[0], reach[1], 1e-4);  // single-precision lengths
}

TEST_F(Build, NoKnownSpeciesIsReported) {
  BuildTask task;
  task.n_boot = 0;
  DiagCapture diag;
  AnnotatedTreePtr t(run(&task, ">a\nMKTAYIAKQR\n>b\nMKTAYIAKQW\n>c\nMKSAYLAKQW\n"));
  ASSERT_TRUE(t);
  EXPECT_EQ(task.has_spec, 0);
  EXPECT_NE(diag.text().find("[tr_build_tree] no species information is available\n"), std::string::npos);
}

// Builds that give no tree say why, and the task serves the next build.
TEST_F(Build, FailuresGiveNoTree) {
  struct Case {
    const char *what;
    std::string text;
    int type;
    const char *message;
    const char *cons = nullptr;  // NH text of constraint trees
  };
  const Case cases[] = {
      {"CLUSTAL W rows of unequal length", "CLUSTAL\n\na MKV\nb MK\n", 1,
       "[ma_read_aln_alignment] fail to parse ALN format.\n"},
      {"not an alignment", "((a,b),c);\n", 1, "[tr_build_tree] too few sequences to build a tree (0)\n"},
      {"one sequence", ">a_HUMAN\nMKV\n", 1, "[tr_build_tree] too few sequences to build a tree (1)\n"},
      // Nothing to compare: an arbitrary tree with every clade at full support is no answer.
      {"only gap columns", ">a_HUMAN\n----\n>b_MOUSE\n----\n>c_RAT\n----\n", 1,
       "[tr_build_tree] no alignment column is left after filtering (quality cut-off 15)\n"},
      {"codons of a length not a multiple of 3", ">a\nATGAA\n>b\nATGAC\n>c\nATGAG\n", 6,
       "[ma_trans_align] not seem to be a nucleotide alignment (5).\n"},
      // Every row constrained by a tree of its own and no pair allowed to join.
      {"constraints that cannot all hold", ">a\nMKTAYIAKQR\n>b\nMKTAYIAKQW\n>c\nMKSAYLAKQW\n", 1,
       "[tr_nj_binary] conflict constraints! stop at l=3\n", "a;b;c;"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    BuildTask task;
    task.dist_type = c.type;
    task.n_boot = 2;
    int n = 0;
    TreeNode **cons = c.cons ? tr_parse_string_all(c.cons, &n) : nullptr;
    task.n_cons = n;
    task.cons = cons;
    DiagCapture diag;
    TreeNode *t = run(&task, c.text);
    EXPECT_EQ(t, nullptr);
    EXPECT_NE(diag.text().find(c.message), std::string::npos) << diag.text();
    for (int k = 0; k < n; ++k) tr_delete_tree(cons[k]);
    std::free(cons);
    task.n_cons = 0;
    task.cons = nullptr;
    task.dist_type = 1;
    AnnotatedTreePtr next(run(&task, rem2()));
    EXPECT_TRUE(next) << "the task is usable again";
  }
}

// Resampled column lists repeat columns, and two draws differ from each other and from the
// original order.
TEST(BuildResampling, ReplicatesDrawDifferentColumns) {
  const int len = 300;
  std::vector<int> plain(len), a(len), b(len);
  ma_column_index(len, 0, plain.data());
  for (int k = 0; k < len; ++k) ASSERT_EQ(plain[static_cast<size_t>(k)], k);
  qn_srand(1);
  ma_column_index(len, 1, a.data());
  ma_column_index(len, 1, b.data());
  EXPECT_NE(a, plain);
  EXPECT_NE(a, b);
  for (const std::vector<int> *v : {&a, &b}) {
    std::set<int> distinct(v->begin(), v->end());
    EXPECT_LT(distinct.size(), static_cast<size_t>(len)) << "drawn with replacement";
    EXPECT_GT(distinct.size(), static_cast<size_t>(len / 2)) << "spread over the columns";
    EXPECT_GE(*std::min_element(v->begin(), v->end()), 0);
    EXPECT_LT(*std::max_element(v->begin(), v->end()), len);
  }
}

}  // namespace
