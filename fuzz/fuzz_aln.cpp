// fuzz/fuzz_aln.cpp: the alignment readers on arbitrary bytes, with write/read round trips.
// The first byte chooses the format (auto, FASTA, CLUSTAL W) and the residue type.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "align/seq_align.h"
#include "fuzz/fuzz_util.h"

namespace {

void same_or_trap(const SeqAlign *a, const SeqAlign *b) {
  if (!b || a->n != b->n || a->len != b->len) __builtin_trap();
  for (int i = 0; i < a->n; ++i)
    if (std::strcmp(a->name[i], b->name[i]) != 0 || std::memcmp(a->seq[i], b->seq[i], static_cast<size_t>(a->len)) != 0)
      __builtin_trap();
}

// The CLUSTAL W reader takes a name only when it starts with a letter or digit and holds no
// white space; other names cannot survive the format.
bool aln_safe(const SeqAlign *ma) {
  if (ma->n == 0 || ma->len <= 0) return false;
  for (int i = 0; i < ma->n; ++i) {
    const unsigned char *s = reinterpret_cast<const unsigned char *>(ma->name[i]);
    if (!std::isalnum(s[0]) || s[0] >= 0x80) return false;
    for (; *s; ++s)
      if (std::isspace(*s)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz_quiet_diagnostics();
  if (size < 2) return 0;
  int format = data[0] % 3 - 1, is_nucl = (data[0] >> 2) & 1;
  std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
  SeqAlign *ma = fuzz_read_alignment(text, is_nucl, format);
  if (!ma) return 0;
  std::string fasta = ma_fasta_text(ma), aln = ma_aln_text(ma);
  if (ma->n > 0 && ma->len >= 0) {
    SeqAlign *back = fuzz_read_alignment(fasta, is_nucl, 0);
    same_or_trap(ma, back);
    ma_free(back);
  }
  if (aln_safe(ma)) {
    SeqAlign *back = fuzz_read_alignment(aln, is_nucl, 1);
    same_or_trap(ma, back);
    ma_free(back);
  }
  ColumnQuality *q = ma_column_quality(ma);
  for (int j = 0; j < q->len; ++j)
    if (q->score[j] < 0 || q->score[j] > 100) __builtin_trap();
  ma_free_quality(q);
  for (int translate = 0; translate < 2; ++translate) {
    SeqAlign *tr = ma_trans_align(ma, translate);
    if (tr) {
      std::string t = ma_aln_text(tr);
      ma_free(tr);
    }
  }
  ma_free(ma);
  return 0;
}
