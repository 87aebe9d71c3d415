// ml/ml_print.cpp: the engine's messages, direct or held per thread.
#include "ml/ml_print.h"

#include <cstdarg>
#include <cstdio>

#include "common/diag.h"

namespace {

// The capture of the running thread; each thread has its own, so workers never share it.
thread_local MlMessages *t_capture = nullptr;

std::string vformat(const char *fmt, va_list ap) {
  va_list aq;
  va_copy(aq, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, ap);
  std::string s;
  if (n > 0) {
    s.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(&s[0], s.size(), fmt, aq);
    s.resize(static_cast<size_t>(n));
  }
  va_end(aq);
  return s;
}

void put(int stream, const std::string &text) {
  if (stream == 1) {
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
  } else {
    qn_print("%s", text.c_str());
  }
}

void vprint(int stream, const char *fmt, va_list ap) {
  std::string text = vformat(fmt, ap);
  if (t_capture)
    t_capture->chunks.emplace_back(stream, std::move(text));
  else
    put(stream, text);
}

}  // namespace

void ml_print(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vprint(2, fmt, ap);
  va_end(ap);
}

void ml_print_out(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vprint(1, fmt, ap);
  va_end(ap);
}

void MlMessages::emit() {
  for (const auto &c : chunks) put(c.first, c.second);
  chunks.clear();
}

MlCapture::MlCapture(MlMessages *into) : previous_(t_capture) { t_capture = into; }

MlCapture::~MlCapture() { t_capture = previous_; }
