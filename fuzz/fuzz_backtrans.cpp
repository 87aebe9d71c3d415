// fuzz/fuzz_backtrans.cpp: back-translation of a fuzzed protein alignment onto fuzzed coding
// sequences. The bytes up to the first NUL are the protein alignment (format by its first byte),
// the rest the nucleotide FASTA text.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "align/back_trans.h"
#include "align/seq_align.h"
#include "fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz_quiet_diagnostics();
  // The alignment table grows with protein length times DNA length; bigger inputs only slow
  // the search down.
  if (size < 2 || size > 12000) return 0;
  const char *p = reinterpret_cast<const char *>(data);
  const char *nul = static_cast<const char *>(std::memchr(p, 0, size));
  if (!nul || nul == p || nul + 1 == p + size) return 0;
  std::string aa_text(p, static_cast<size_t>(nul - p)), nt_text(nul + 1, static_cast<size_t>(p + size - nul - 1));
  std::FILE *af = fmemopen(const_cast<char *>(aa_text.data()), aa_text.size(), "r");
  SeqAlign *aa = ma_load_alignment(af, 0, -1);
  std::fclose(af);
  if (!aa) return 0;
  std::FILE *nf = fmemopen(const_cast<char *>(nt_text.data()), nt_text.size(), "r");
  SeqAlign *nt = ma_back_trans(aa, nf, 0.5f);
  std::fclose(nf);
  int alen = aa->len > 0 ? aa->len : 0;
  if (nt->n > aa->n || nt->len != 3 * alen || !nt->is_nucl) __builtin_trap();
  // Every kept row lines up with its protein: gap columns give three gaps, residues none.
  for (int k = 0, s = 0; k < nt->n; ++k) {
    while (s < aa->n && std::strcmp(aa->name[s], nt->name[k]) != 0) ++s;
    if (s == aa->n) __builtin_trap();
    for (int j = 0; j < alen; ++j) {
      bool gap = aa->seq[s][j] == MA_AA_GAP;
      for (int c = 0; c < 3; ++c)
        if ((nt->seq[k][3 * j + c] == MA_NT_GAP) != gap) __builtin_trap();
    }
    ++s;
  }
  std::string out = ma_aln_text(nt) + ma_fasta_text(nt);
  ma_free(nt);
  ma_free(aa);
  return 0;
}
