// bench/bench_build.cpp: wall time of whole "quillon build --type kimura --boot 100" runs on
// generated amino-acid alignments of 100, 300 and 1000 sequences by 300 columns, pinned to one
// core. A plain program (each run takes seconds): it prints one line per run.
//
//   bench_build                      the Kimura builds
//   bench_build --jtt                also "quillon build --type jtt --boot 100" on 512 x 300 (about
//                                    a minute and a half)
//   bench_build --write-inputs=DIR   writes the alignments as DIR/aaN.fa (N = 100, 300, 1000, 512),
//                                    to time other builds on the same data
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "species/gen_tree.h"
#include "species/spec_tree.h"

namespace {

const char kResidues[] = "ARNDCQEGHILKMFPSTWYV";

// Sequences evolved down a random gene tree of the built-in species: each branch changes each
// residue with a chance that grows with its length, and a few leaves lose a stretch to gaps, as
// real families do.
std::string make_alignment(int n, int len, unsigned seed) {
  std::mt19937 rng(seed);
  TreePtr spec(tr_default_spec_tree());
  TreePtr tree(gen_gene_tree(rng, n, species_names(spec.get()), GeneTreeShape()));
  std::vector<TreeNode *> nodes = tr_node_list(tree.get());
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<std::string> seq(nodes.size());
  std::string root(static_cast<size_t>(len), 'A');
  for (char &c : root) c = kResidues[rng() % 20];
  std::string fasta;
  for (size_t k = nodes.size(); k-- > 0;) {  // the root comes last in post-order: walk down from it
    TreeNode *p = nodes[k];
    std::string s = p->parent ? seq[static_cast<size_t>(p->parent->ftime)] : root;
    double change = p->parent ? 0.1 * (p->branch_len > 0 ? p->branch_len : 0) : 0;
    for (char &c : s)
      if (u(rng) < change) c = kResidues[rng() % 20];
    seq[static_cast<size_t>(p->ftime)] = s;
    if (p->n_child > 0) continue;
    if (u(rng) < 0.1) {
      size_t at = rng() % static_cast<unsigned>(len), span = 5 + rng() % 30;
      for (size_t j = at; j < at + span && j < s.size(); ++j) s[j] = '-';
    }
    fasta += ">" + std::string(p->name) + "\n" + s + "\n";
  }
  return fasta;
}

struct Run {
  const char *type;
  int n;
};

bool write_alignment(const std::string &path, int n) {
  std::FILE *f = std::fopen(path.c_str(), "w");
  if (!f) return false;
  std::string text = make_alignment(n, 300, 17 + static_cast<unsigned>(n));
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<Run> runs = {{"kimura", 100}, {"kimura", 300}, {"kimura", 1000}};
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--jtt") == 0) runs.push_back({"jtt", 512});
    if (std::strncmp(argv[i], "--write-inputs=", 15) == 0) {
      for (int n : {100, 300, 1000, 512})
        if (!write_alignment(std::string(argv[i] + 15) + "/aa" + std::to_string(n) + ".fa", n)) return 1;
      return 0;
    }
  }
  char tmpl[] = "/tmp/qn_bench_build_XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string dir = tmpl;
  // One core, as a user's single build would get.
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu() >= 0 ? sched_getcpu() : 0, &one);
  sched_setaffinity(0, sizeof one, &one);  // inherited by the runs below
  int status = 0;
  for (const Run &r : runs) {
    std::string path = dir + "/aa" + std::to_string(r.n) + ".fa";
    if (!write_alignment(path, r.n)) return 1;
    std::string cmd = std::string("'") + QUILLON_BIN + "' build --type " + r.type + " --boot 100 --seed 1 -o '" + dir +
                      "/tree.nhx' '" + path + "' 2>/dev/null";
    auto t0 = std::chrono::steady_clock::now();
    int rc = std::system(cmd.c_str());
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (rc != 0) status = 1;
    std::printf("quillon build --type %s --boot 100, %4d sequences x 300 columns: %8.2f s wall%s\n", r.type, r.n, s,
                rc != 0 ? " (FAILED)" : "");
    std::fflush(stdout);
  }
  std::system(("rm -rf '" + dir + "'").c_str());
  return status;
}
