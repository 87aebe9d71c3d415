// bench/bench_ml_search.cpp: wall time and final log-likelihood of whole "quillon ml" searches
// on the simulated data sets of tests/data/ml/sim (bench/ml_simulate.py), pinned to one core,
// beside the log-likelihood of the data's true tree with its lengths and parameters optimised by
// the same engine ("quillon ml --tree TRUE"). A plain program: one line per data set.
//
// With QN_ML_PEERS=1 in the environment it also runs the peers found on the PATH on the same
// data, one thread each: IQ-TREE 2 in its fast mode and FastTree (GTR+gamma for nucleotides, WAG
// +gamma for proteins), printing their times, their own log-likelihoods (under their own models)
// and ours on their trees (lengths and parameters optimised on their topology).
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct DataSet {
  const char *name;
  int tips, columns;
  bool aa;
};
const DataSet kSets[] = {
    {"hky32", 32, 1000, false}, {"hky128", 128, 1000, false}, {"hky512", 512, 1000, false},
    {"wag16", 16, 300, true},   {"wag128", 128, 300, true},
};

struct Run {
  int status = -1;
  double seconds = 0, cpu = 0;  // wall time; processor time of the children (less sensitive to load)
  std::string out;
};

double children_cpu() {
  rusage u;
  getrusage(RUSAGE_CHILDREN, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + 1e-6 * (u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// Runs the command through the shell, its remaining standard error to /dev/null, and times it.
Run run(const std::string &cmd) {
  Run r;
  const double cpu0 = children_cpu();
  auto t0 = std::chrono::steady_clock::now();
  std::FILE *p = popen(("(" + cmd + ") 2>/dev/null").c_str(), "r");
  if (!p) return r;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  r.status = pclose(p);
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  r.cpu = children_cpu() - cpu0;
  return r;
}

// The number after key in the text, or NaN.
double number_after(const std::string &text, const std::string &key) {
  size_t at = text.find(key);
  if (at == std::string::npos) return std::nan("");
  return std::atof(text.c_str() + at + key.size());
}

std::string read_file(const std::string &path) {
  std::string s;
  std::FILE *f = std::fopen(path.c_str(), "r");
  if (!f) return s;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  std::fclose(f);
  return s;
}

bool on_path(const char *prog) { return run(std::string("command -v ") + prog).status == 0; }

}  // namespace

int main() {
  // One core, as a user's single run would get.
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu() >= 0 ? sched_getcpu() : 0, &one);
  sched_setaffinity(0, sizeof one, &one);
  const std::string bin = QUILLON_BIN, data = std::string(QN_SOURCE_DIR) + "/tests/data/ml/sim/";
  const bool peers = std::getenv("QN_ML_PEERS") && std::string(std::getenv("QN_ML_PEERS")) == "1";
  char tmpl[] = "/tmp/qn_bench_ml_XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string tmp = tmpl;

  std::printf("quillon ml search, one core; model HKY+G4 (kappa, alpha estimated) or WAG+G4 (alpha estimated);\n"
              "all columns kept (--cutoff 0 --no-lss). 'true tree' = the simulation's tree optimised by quillon.\n");
  std::printf("%-8s %5s %7s %9s %9s %15s %15s %10s\n", "data", "tips", "columns", "seconds", "cpu s", "loglk",
              "true tree", "difference");
  int status = 0;
  for (const DataSet &d : kSets) {
    const std::string fasta = data + d.name + ".fasta", truth = data + d.name + ".true.nwk";
    const std::string opts = std::string("ml --cutoff 0 --no-lss --cats 4 --alpha e ") +
                             (d.aa ? "--aa --model WAG " : "--nucl --model HKY --kappa e ");
    Run s = run("'" + bin + "' " + opts + "'" + fasta + "'");
    Run t = run("'" + bin + "' " + opts + "--tree '" + truth + "' '" + fasta + "'");
    if (s.status != 0 || t.status != 0) {
      std::printf("%-8s failed\n", d.name);
      status = 1;
      continue;
    }
    double lk = number_after(s.out, ":Loglk="), lk_true = number_after(t.out, ":Loglk=");
    std::printf("%-8s %5d %7d %9.2f %9.2f %15.4f %15.4f %10.4f\n", d.name, d.tips, d.columns, s.seconds, s.cpu, lk,
                lk_true, lk - lk_true);
    std::fflush(stdout);
    if (!peers) continue;

    struct Peer {
      const char *label, *prog;
      std::string cmd, tree_file, lnl_key, lnl_file;
    };
    const std::string pre = tmp + "/" + d.name;
    Peer list[] = {
        {"iqtree2 -fast", "iqtree2",
         "iqtree2 -s '" + fasta + "' -m " + (d.aa ? "WAG+G4" : "HKY+G4") + " -fast -T 1 -seed 1 -redo -quiet -pre '" +
             pre + ".iq'",
         pre + ".iq.treefile", "Log-likelihood of the tree: ", pre + ".iq.iqtree"},
        {"FastTree", "FastTree",
         std::string("FastTree ") + (d.aa ? "-wag -gamma '" : "-nt -gtr -gamma '") + fasta + "' > '" + pre +
             ".ft.nwk' 2> '" + pre + ".ft.log'",
         pre + ".ft.nwk", "Gamma(20) LogLk = ", pre + ".ft.log"},
    };
    for (Peer &p : list) {
      if (!on_path(p.prog)) continue;
      Run r = run("OMP_NUM_THREADS=1 " + p.cmd);
      double own = number_after(read_file(p.lnl_file), p.lnl_key);
      Run ours = run("'" + bin + "' " + opts + "--tree '" + p.tree_file + "' '" + fasta + "'");
      double on_theirs = number_after(ours.out, ":Loglk=");
      std::printf("  %-14s %9.2f s (cpu %6.2f s)  own loglk %13.4f  quillon on its tree %13.4f  (ours - that %8.4f)\n",
                  p.label, r.seconds, r.cpu, own, on_theirs, lk - on_theirs);
      std::fflush(stdout);
    }
  }
  run("rm -rf '" + tmp + "'");
  return status;
}
