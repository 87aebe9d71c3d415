// tests/view/view_fixture.h: hand-built trees, hand-made species annotation and a Ghostscript
// runner for the drawing and export tests.
#pragma once
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "species/sdi.h"
#include "tree/tree.h"

namespace view_test {

// A node with its children (taken over); lengths default to unset.
inline TreeNode *nd(const char *name, float len = NO_LENGTH, std::vector<TreeNode *> kids = {}) {
  TreeNode *n = tr_new_node();
  n->name = tr_strdup(name);
  n->branch_len = len;
  n->n_child = static_cast<int>(kids.size());
  if (!kids.empty()) {
    n->child = static_cast<TreeNode **>(std::malloc(sizeof(TreeNode *) * kids.size()));
    for (size_t i = 0; i < kids.size(); ++i) n->child[i] = kids[i];
  }
  return n;
}

inline TreeNode *numbered(TreeNode *root) {
  tr_update_index(root);
  tr_index_leaves(root);
  return root;
}

inline TreeNode *find(TreeNode *root, const char *name) {
  TreeNode *n = tr_find_by_name(root, name);
  if (!n) std::abort();
  return n;
}

inline void set_attr(TreeNode *n, const char *key, const char *value) {
  if (!n->attrs) n->attrs = new StrStrMap;
  n->attrs->put(key, tr_strdup(value));
}

// A SpeciesInfo block of the given type mapped to the species node (borrowed), owned by n.
inline void annotate(TreeNode *n, char type, TreeNode *species) {
  SpeciesInfo *s = static_cast<SpeciesInfo *>(std::calloc(1, sizeof(SpeciesInfo)));
  s->type = type;
  s->species = species;
  std::free(n->sdi);
  n->sdi = s;
}

// Hand-made annotation blocks carry no owned arrays, so free() releases them.
struct AnnotatedTree {
  TreeNode *root;
  explicit AnnotatedTree(TreeNode *r) : root(numbered(r)) {}
  ~AnnotatedTree() {
    tr_free_all_sdi(root);
    tr_delete_tree(root);
  }
  AnnotatedTree(const AnnotatedTree &) = delete;
  AnnotatedTree &operator=(const AnnotatedTree &) = delete;
  TreeNode *operator[](const char *name) const { return find(root, name); }
};

// ((HUMAN,MOUSE)Euarchontoglires,CHICK)Amniota
inline TreeNode *small_species_tree() {
  return numbered(nd("Amniota", NO_LENGTH,
                     {nd("Euarchontoglires", NO_LENGTH, {nd("HUMAN"), nd("MOUSE")}), nd("CHICK")}));
}

// (((a_HUMAN:0.1,b_MOUSE:0.2)90:0.05,(c_HUMAN:0.3,d_HUMAN:0.1)Hs:0.2)75:0.1,e_CHICK:0.5);
// annotated against small_species_tree: one speciation below a duplication of human genes.
inline TreeNode *small_gene_tree(TreeNode *sp) {
  TreeNode *ab = nd(nullptr, 0.05f, {nd("a_HUMAN", 0.1f), nd("b_MOUSE", 0.2f)});
  ab->bootstrap = 90;
  TreeNode *cd = nd("Hs", 0.2f, {nd("c_HUMAN", 0.3f), nd("d_HUMAN", 0.1f)});
  TreeNode *abcd = nd(nullptr, 0.1f, {ab, cd});
  abcd->bootstrap = 75;
  TreeNode *root = numbered(nd(nullptr, NO_LENGTH, {abcd, nd("e_CHICK", 0.5f)}));
  TreeNode *human = find(sp, "HUMAN"), *euarch = find(sp, "Euarchontoglires");
  annotate(find(root, "a_HUMAN"), 'N', human);
  annotate(find(root, "b_MOUSE"), 'N', find(sp, "MOUSE"));
  annotate(find(root, "c_HUMAN"), 'N', human);
  annotate(find(root, "d_HUMAN"), 'N', human);
  annotate(find(root, "e_CHICK"), 'N', find(sp, "CHICK"));
  annotate(ab, 'S', euarch);
  annotate(cd, 'D', human);
  annotate(abcd, 'D', euarch);
  annotate(root, 'S', sp);
  return root;
}

// NH text of a gene family of n leaves named like "G0042_MOUSE" (species of the built-in tree),
// top to bottom in the order of their numbers, joined two neighbours at a time at random, with
// lengths and supports. The first leaf has the longest name, so it shows at the top of a drawing.
inline std::string family_nh(int n, unsigned seed) {
  static const char *const kSpecies[] = {"HUMAN", "MOUSE", "RAT", "BOVIN", "CHICK", "XENTR", "BRARE", "PANTR"};
  std::mt19937 rng(seed);
  auto length = [&] { return ":0." + std::to_string(10 + rng() % 290); };
  std::vector<std::string> parts;
  for (int i = 0; i < n; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "G%04d_%s", i, kSpecies[rng() % 8]);
    parts.push_back(std::string(i == 0 ? "LONGEST_GENE_NAME_OF_THE_FAMILY_" : "") + name + length());
  }
  while (parts.size() > 1) {
    size_t i = rng() % (parts.size() - 1);
    parts[i] = "(" + parts[i] + "," + parts[i + 1] + ")" + std::to_string(rng() % 101) + length();
    parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(i) + 1);
  }
  return parts.empty() ? ";" : parts[0] + ";\n";
}

struct GsResult {
  int status;          // exit status of gs, -1 when it could not be run
  std::string output;  // its standard output and error
};

// Renders the EPS text with Ghostscript on the given device; txtwrite sends the text it drew to
// the output.
inline GsResult run_gs(const std::string &eps, const char *device = "nullpage") {
  char path[] = "/tmp/qn_view_XXXXXX.eps";
  int fd = mkstemps(path, 4);
  if (fd < 0) return {-1, "mkstemps failed"};
  if (write(fd, eps.data(), eps.size()) != static_cast<ssize_t>(eps.size())) {
    close(fd);
    unlink(path);
    return {-1, "write failed"};
  }
  close(fd);
  std::string cmd = std::string("gs -dBATCH -dNOPAUSE -dSAFER -sDEVICE=") + device +
                    (std::strcmp(device, "txtwrite") == 0 ? " -sOutputFile=-" : "") + " -q " + path +
                    " 2>&1";
  GsResult r{-1, ""};
  if (std::FILE *f = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t k;
    while ((k = std::fread(buf, 1, sizeof buf, f)) > 0) r.output.append(buf, k);
    int st = pclose(f);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  unlink(path);
  return r;
}

// The box Ghostscript's bbox device finds marked by the EPS text ({x0, y0, x1, y1}, from its
// %%HiResBoundingBox), or an empty vector when it cannot tell. The drawing is moved into the
// middle of a large page first, since the device does not see marks left of or below the page.
inline std::vector<double> gs_ink_box(const std::string &eps) {
  const double shift = 2000;
  std::string moved = "%!PS\n2000 2000 translate\n" + eps;
  char path[] = "/tmp/qn_bbox_XXXXXX.ps";
  int fd = mkstemps(path, 3);
  if (fd < 0) return {};
  bool written = write(fd, moved.data(), moved.size()) == static_cast<ssize_t>(moved.size());
  close(fd);
  std::string out;
  if (written) {
    std::string cmd = std::string("gs -dBATCH -dNOPAUSE -dSAFER -q -sDEVICE=bbox -dDEVICEWIDTHPOINTS=6000 ") +
                      "-dDEVICEHEIGHTPOINTS=6000 " + path + " 2>&1";
    if (std::FILE *f = popen(cmd.c_str(), "r")) {
      char buf[4096];
      size_t k;
      while ((k = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, k);
      pclose(f);
    }
  }
  unlink(path);
  double b[4];
  size_t at = out.find("%%HiResBoundingBox:");
  if (at == std::string::npos ||
      std::sscanf(out.c_str() + at, "%%%%HiResBoundingBox: %lf %lf %lf %lf", &b[0], &b[1], &b[2], &b[3]) != 4)
    return {};
  return {b[0] - shift, b[1] - shift, b[2] - shift, b[3] - shift};
}

}  // namespace view_test
