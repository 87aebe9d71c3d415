// tests/common/capture.h: collects the tool kit's diagnostics for one scope of a test.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/diag.h"

class DiagCapture {
 public:
  DiagCapture() : f_(open_memstream(&buf_, &len_)) { qn_set_diag_stream(f_); }
  ~DiagCapture() {
    qn_set_diag_stream(nullptr);
    std::fclose(f_);
    std::free(buf_);
  }
  DiagCapture(const DiagCapture &) = delete;
  DiagCapture &operator=(const DiagCapture &) = delete;
  std::string text() {
    std::fflush(f_);
    return std::string(buf_, len_);
  }

 private:
  char *buf_ = nullptr;
  size_t len_ = 0;
  std::FILE *f_;
};
