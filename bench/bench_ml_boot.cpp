// bench/bench_ml_boot.cpp: wall time of whole "quillon ml --boot 10" runs (HKY, kappa and gamma
// shape estimated, 4 gamma categories) on the simulated 32 tips x 1000 columns of
// tests/data/ml/sim/hky32.fasta, with 1 and with 4 worker threads, and whether the two runs wrote
// the same bytes (result tree, both bootstrap files). A plain program (each run takes seconds).
// The 4-thread figure needs 4 free cores; run it on a quiet machine.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/qn_bench_ml_boot_XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string dir = tmpl;
  const std::string aln = std::string(QN_SOURCE_DIR) + "/tests/data/ml/sim/hky32.fasta";
  int status = 0;
  std::string first[3];
  for (int threads : {1, 4}) {
    const std::string out = dir + "/t" + std::to_string(threads);
    std::string cmd = "mkdir -p '" + out + "' && cd '" + out + "' && '" + QUILLON_BIN +
                      "' ml --boot 10 --seed 1 --threads " + std::to_string(threads) +
                      " --cats 4 --alpha e --cutoff 0 --no-lss -o tree.nhx '" + aln + "' 2>/dev/null";
    auto t0 = std::chrono::steady_clock::now();
    int rc = std::system(cmd.c_str());
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (rc != 0) status = 1;
    std::string got[3] = {slurp(out + "/tree.nhx"), slurp(out + "/_phyml_boot_trees.txt"), slurp(out + "/_phyml_boot_stats.txt")};
    bool same = true;
    for (int k = 0; k < 3; ++k) {
      if (threads == 1) first[k] = got[k];
      same = same && got[k] == first[k] && !got[k].empty();
    }
    if (!same) status = 1;
    std::printf("quillon ml --boot 10 --threads %d, HKY+G4, 32 tips x 1000 columns: %7.2f s wall%s%s\n", threads, s,
                threads > 1 ? (same ? ", same bytes as 1 thread" : ", DIFFERENT from 1 thread") : "",
                rc != 0 ? " (FAILED)" : "");
    std::fflush(stdout);
  }
  std::system(("rm -rf '" + dir + "'").c_str());
  return status;
}
