// bench/bench_align.cpp: protein-to-DNA alignment of a 1000-residue protein against its
// 3000-nucleotide coding sequence, back-translation of 200 such sequences, and of 16 proteins of
// 2500 residues.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "align/back_trans.h"
#include "align/seq_align.h"
#include "common/diag.h"

namespace {

const char kResidues[] = "ARNDCQEGHILKMFPSTWYV";

// A random protein and a coding sequence for it, synonymous codons chosen at random.
void make_gene(std::mt19937 &rng, int len, std::string *protein, std::string *cds) {
  std::vector<std::vector<std::string>> codons(20);
  const char *b = "AGCT";
  for (int c = 0; c < 64; ++c) {
    int aa = ma_codon_to_aa[c];
    if (aa < 20) codons[static_cast<size_t>(aa)].push_back({b[c >> 4], b[c >> 2 & 3], b[c & 3]});
  }
  protein->clear();
  cds->clear();
  for (int i = 0; i < len; ++i) {
    int a = static_cast<int>(rng() % 20);
    *protein += kResidues[a];
    const std::vector<std::string> &syn = codons[static_cast<size_t>(a)];
    *cds += syn[rng() % syn.size()];
  }
}

void BM_aln_nt2aa_1000(benchmark::State &state) {
  std::mt19937 rng(7);
  std::string prot, cds;
  make_gene(rng, 1000, &prot, &cds);
  std::vector<uint8_t> aa, nt;
  for (char c : prot) aa.push_back(ma_aa_table[static_cast<unsigned char>(c)]);
  for (char c : cds) nt.push_back(ma_nt_table[static_cast<unsigned char>(c)]);
  std::vector<AlnStep> path;
  for (auto _ : state) {
    int n = aln_nt2aa(nt.data(), static_cast<int>(nt.size()), aa.data(), static_cast<int>(aa.size()),
                      &aln_param_nt2aa, &path);
    benchmark::DoNotOptimize(n);
  }
  state.counters["cells"] = 1000.0 * 3000.0;
}
BENCHMARK(BM_aln_nt2aa_1000)->Unit(benchmark::kMillisecond);

// Back-translation of n random genes of len codons, every row with three gap columns after the
// first half.
void back_trans_genes(benchmark::State &state, int n, int len) {
  std::mt19937 rng(11);
  std::string fasta_aa, fasta_nt, prot, cds;
  for (int s = 0; s < n; ++s) {
    make_gene(rng, len, &prot, &cds);
    std::string name = "GENE" + std::to_string(s) + "_HUMAN";
    fasta_aa += ">" + name + "\n" + prot.substr(0, static_cast<size_t>(len / 2)) + "---" +
                prot.substr(static_cast<size_t>(len / 2)) + "\n";
    fasta_nt += ">" + name + "\n" + cds + "\n";
  }
  std::FILE *af = fmemopen(const_cast<char *>(fasta_aa.data()), fasta_aa.size(), "r");
  SeqAlign *aa = ma_load_alignment(af, 0, 0);
  std::fclose(af);
  for (auto _ : state) {
    std::FILE *nf = fmemopen(const_cast<char *>(fasta_nt.data()), fasta_nt.size(), "r");
    SeqAlign *r = ma_back_trans(aa, nf, 0.9f);
    std::fclose(nf);
    if (r->n != n) state.SkipWithError("sequences were dropped");
    ma_free(r);
  }
  ma_free(aa);
}

void BM_back_trans_200(benchmark::State &state) { back_trans_genes(state, 200, 1000); }
BENCHMARK(BM_back_trans_200)->Unit(benchmark::kMillisecond)->Iterations(3);

// A family of long proteins: too big for a batch's whole origin table, so its origins are
// recomputed block by block.
void BM_back_trans_16_long(benchmark::State &state) { back_trans_genes(state, 16, 2500); }
BENCHMARK(BM_back_trans_16_long)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
