// tests/align/align_util.h: small helpers shared by the alignment tests.
#pragma once
#include <cstdio>
#include <memory>
#include <string>

#include "align/seq_align.h"
#include "common/read_file.h"

struct FileClose {
  void operator()(std::FILE *f) const {
    if (f) std::fclose(f);
  }
};
using FilePtr = std::unique_ptr<std::FILE, FileClose>;

// A read stream over the text (a temporary file, so empty texts work too).
inline FilePtr text_stream(const std::string &text) {
  std::FILE *f = std::tmpfile();
  if (!text.empty()) std::fwrite(text.data(), 1, text.size(), f);
  std::rewind(f);
  return FilePtr(f);
}

inline AlignPtr load_text(const std::string &text, int is_nucl, int format) {
  FilePtr f = text_stream(text);
  return AlignPtr(ma_load_alignment(f.get(), is_nucl, format));
}

// The decoded residues of sequence i.
inline std::string row_text(const SeqAlign *ma, int i) {
  std::string s;
  const char *letters = ma->is_nucl ? ma_nt_letters : ma_aa_letters;
  for (int j = 0; j < ma->len; ++j) s += letters[ma->seq[i][j]];
  return s;
}

inline std::string codes(const SeqAlign *ma, int i) {
  std::string s;
  for (int j = 0; j < ma->len; ++j) s += (j ? " " : "") + std::to_string(ma->seq[i][j]);
  return s;
}

inline std::string read_data(const std::string &rel) { return qn_read_file(std::string(QN_TEST_DATA) + "/" + rel); }
