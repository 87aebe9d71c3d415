// ml/ml_print.cpp: the engine's messages, direct or held per thread.
#include "ml/ml_print.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "common/diag.h"
#include "ml/ml_text.h"

namespace {

// The capture of the running thread; each thread has its own, so workers never share it.
thread_local MlMessages *t_capture = nullptr;

std::atomic<bool> g_out_to_diag{false};

void put(int stream, const std::string &text) {
  if (stream == 1 && !g_out_to_diag.load(std::memory_order_relaxed)) {
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
  } else {
    qn_print("%s", text.c_str());
  }
}

void vprint(int stream, const char *fmt, va_list ap) {
  std::string text = ml_vsprintf(fmt, ap);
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

void ml_out_to_diag(bool on) { g_out_to_diag.store(on, std::memory_order_relaxed); }

void MlMessages::emit() {
  for (const auto &c : chunks) put(c.first, c.second);
  chunks.clear();
}

MlCapture::MlCapture(MlMessages *into) : previous_(t_capture) { t_capture = into; }

MlCapture::~MlCapture() { t_capture = previous_; }
