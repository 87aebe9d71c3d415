// bench/bench_dist.cpp: the Kimura distance matrix and neighbour joining of generated protein
// alignments (1 000 and 3 000 sequences x 300 columns), each step alone and both together; the
// JTT matrix of 1 000 sequences, as ma_jtt_dist computes it and in its plain one-pair form.
//
//   bench_dist [benchmark flags]      runs the benchmarks
//   bench_dist --write-inputs=DIR     writes DIR/aaN.fasta, DIR/aaN.sto and DIR/aaN.phy (the Kimura
//                                     matrix, square PHYLIP) for N = 1000 and 3000, to time other
//                                     NJ programs on the same data
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "align/seq_align.h"
#include "dist/dist_internal.h"
#include "dist/dist_matrix.h"
#include "dist/nj.h"

namespace {

constexpr int kColumns = 300;


// Sequences evolved down a random tree: every branch changes each column with a chance of 2 to
// 12 percent, and one sequence in five has a gapped stretch, so the matrix has real structure.
AlignPtr generate(int n) {
  std::mt19937 rng(1000 + n);
  std::uniform_int_distribution<int> aa(0, 19);
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<std::vector<uint8_t>> pool(1, std::vector<uint8_t>(kColumns));
  for (uint8_t &c : pool[0]) c = static_cast<uint8_t>(aa(rng));
  while (static_cast<int>(pool.size()) < n) {  // split a random lineage in two
    size_t at = rng() % pool.size();
    std::vector<uint8_t> child = pool[at];
    for (std::vector<uint8_t> *s : {&pool[at], &child}) {
      double p = 0.02 + 0.10 * u(rng);
      for (uint8_t &c : *s)
        if (u(rng) < p) c = static_cast<uint8_t>(aa(rng));
    }
    pool.push_back(std::move(child));
  }
  std::string fasta;
  for (int i = 0; i < n; ++i) {
    std::vector<uint8_t> &s = pool[i];
    if (i % 5 == 0) {
      int start = static_cast<int>(rng() % (kColumns - 40));
      for (int k = start; k < start + 30; ++k) s[k] = MA_AA_GAP;
    }
    fasta += ">s" + std::to_string(i) + "_HUMAN\n";
    for (uint8_t c : s) fasta += ma_aa_letters[c];
    fasta += "\n";
  }
  std::FILE *f = fmemopen(const_cast<char *>(fasta.data()), fasta.size(), "r");
  AlignPtr ma(ma_load_alignment(f, 0, 0));
  std::fclose(f);
  return ma;
}

const SeqAlign *alignment(int n) {
  static AlignPtr a1000 = generate(1000), a3000 = generate(3000);
  return n == 1000 ? a1000.get() : n == 3000 ? a3000.get() : nullptr;
}

DistMatrixPtr kimura(const SeqAlign *ma) {
  DistMatrixPtr m(ma_new_dist(ma));
  DistContext *c = ma_new_dist_context(MA_DIST_KIMURA);
  ma_cal_dist(m.get(), ma, 0, c);
  ma_free_dist_context(c);
  return m;
}

void BM_KimuraMatrix(benchmark::State &state) {
  const SeqAlign *ma = alignment(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(kimura(ma));
}

// form 1: ma_jtt_dist; 0: ma_jtt_dist_plain, the same matrix bit for bit.
void BM_JttMatrix(benchmark::State &state, int form) {
  const SeqAlign *ma = alignment(static_cast<int>(state.range(0)));
  DistContext *c = ma_new_dist_context(MA_DIST_JTT);
  DistMatrixPtr m(ma_new_dist(ma));
  for (auto _ : state) {
    if (form)
      ma_jtt_dist(m.get(), ma, 0, c);
    else
      ma_jtt_dist_plain(m.get(), ma, 0, c);
    benchmark::DoNotOptimize(m->dist);
  }
  ma_free_dist_context(c);
}

void BM_NeighbourJoining(benchmark::State &state) {
  const SeqAlign *ma = alignment(static_cast<int>(state.range(0)));
  DistMatrixPtr base = kimura(ma);
  size_t nn = static_cast<size_t>(base->n) * base->n;
  DistMatrixPtr work(ma_new_dist(ma));
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(work->dist, base->dist, sizeof(float) * nn);  // NJ overwrites its matrix
    state.ResumeTiming();
    TreePtr t(tr_nj(work.get(), 0, nullptr, 1));
    benchmark::DoNotOptimize(t.get());
  }
}

// Every row constrained by a random binary tree over all names, so every step runs the
// bipartition bookkeeping.
void BM_ConstrainedJoining(benchmark::State &state) {
  const SeqAlign *ma = alignment(static_cast<int>(state.range(0)));
  DistMatrixPtr base = kimura(ma);
  size_t nn = static_cast<size_t>(base->n) * base->n;
  std::mt19937 rng(7);
  std::vector<TreeNode *> pool;
  for (int i = 0; i < ma->n; ++i) {
    TreeNode *l = tr_new_node();
    l->name = tr_strdup(ma->name[i]);
    pool.push_back(l);
  }
  while (pool.size() > 1) {
    TreeNode *p = tr_new_node();
    p->n_child = 2;
    p->child = static_cast<TreeNode **>(std::malloc(sizeof(TreeNode *) * 2));
    for (int k = 0; k < 2; ++k) {
      size_t at = rng() % pool.size();
      p->child[k] = pool[at];
      pool[at] = pool.back();
      pool.pop_back();
    }
    pool.push_back(p);
  }
  TreePtr cons(pool[0]);
  tr_update_index(cons.get());
  TreeNode *arr[1] = {cons.get()};
  DistMatrixPtr work(ma_new_dist(ma));
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(work->dist, base->dist, sizeof(float) * nn);
    state.ResumeTiming();
    TreePtr t(tr_nj(work.get(), 1, arr, 1));
    benchmark::DoNotOptimize(t.get());
  }
}

void BM_MatrixAndJoining(benchmark::State &state) {
  const SeqAlign *ma = alignment(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    DistMatrixPtr m = kimura(ma);
    TreePtr t(tr_nj(m.get(), 0, nullptr, 1));
    benchmark::DoNotOptimize(t.get());
  }
}

int write_inputs(const std::string &dir) {
  for (int n : {1000, 3000}) {
    const SeqAlign *ma = alignment(n);
    std::string base = dir + "/aa" + std::to_string(n);
    std::FILE *f = std::fopen((base + ".fasta").c_str(), "w");
    if (!f) return 1;
    ma_write_fasta(f, ma);
    std::fclose(f);
    f = std::fopen((base + ".sto").c_str(), "w");  // Stockholm, for quicktree -in a
    std::fprintf(f, "# STOCKHOLM 1.0\n");
    for (int i = 0; i < ma->n; ++i) {
      std::fprintf(f, "%s ", ma->name[i]);
      for (int k = 0; k < ma->len; ++k) std::fputc(ma->seq[i][k] == MA_AA_GAP ? '.' : ma_aa_letters[ma->seq[i][k]], f);
      std::fputc('\n', f);
    }
    std::fprintf(f, "//\n");
    std::fclose(f);
    DistMatrixPtr m = kimura(ma);
    f = std::fopen((base + ".phy").c_str(), "w");
    std::fprintf(f, "%d\n", m->n);
    for (int i = 0; i < m->n; ++i) {
      std::fprintf(f, "%s", m->name[i]);
      for (int j = 0; j < m->n; ++j) std::fprintf(f, " %.6f", m->dist[static_cast<size_t>(i) * m->n + j]);
      std::fputc('\n', f);
    }
    std::fclose(f);
  }
  return 0;
}

}  // namespace

BENCHMARK(BM_KimuraMatrix)->Name("kimura_matrix")->Arg(1000)->Arg(3000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_JttMatrix, batched, 1)->Name("jtt_matrix")->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_JttMatrix, plain, 0)->Name("jtt_matrix plain")->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NeighbourJoining)->Name("tr_nj")->Arg(1000)->Arg(3000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConstrainedJoining)->Name("tr_nj constrained")->Arg(1000)->Arg(3000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatrixAndJoining)->Name("kimura_matrix+tr_nj")->Arg(1000)->Arg(3000)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--write-inputs=", 15) == 0) return write_inputs(argv[i] + 15);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
