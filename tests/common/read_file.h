// tests/common/read_file.h: the whole of a file, for comparing what the code wrote.
#pragma once
#include <cstdio>
#include <string>

// "<missing>" when the file cannot be opened, so that a comparison with expected text fails
// visibly instead of matching an empty expectation.
inline std::string qn_read_file(const std::string &path) {
  std::FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return "<missing>";
  std::string s;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  std::fclose(f);
  return s;
}
