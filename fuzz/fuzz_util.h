// fuzz/fuzz_util.h: pieces the fuzz targets share.
#pragma once
#include <cstdio>
#include <memory>
#include <string>

#include "align/seq_align.h"
#include "common/diag.h"

// The targets feed the tool kit bad input on purpose: its diagnostic lines go to /dev/null, where
// they cost no time. Call at the start of every input (only the first call does anything).
inline void fuzz_quiet_diagnostics() {
  static std::FILE *sink = [] {
    std::FILE *f = std::fopen("/dev/null", "w");
    qn_set_diag_stream(f);
    return f;
  }();
  (void)sink;
}

// The alignment of the text as ma_load_alignment reads it with the format code; null for an
// empty text or when the reader gives none.
inline SeqAlign *fuzz_read_alignment(const std::string &text, int is_nucl, int format) {
  if (text.empty()) return nullptr;
  std::FILE *f = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
  if (!f) return nullptr;
  SeqAlign *ma = ma_load_alignment(f, is_nucl, format);
  std::fclose(f);
  return ma;
}
