// common/diag.cpp: the diagnostic stream and its one-line message helpers.
#include "common/diag.h"

#include <cstdlib>

// The stream is borrowed: nothing here closes it, so whoever sets it must keep it open while
// messages may come.
static std::FILE *g_diag = nullptr;

void qn_set_diag_stream(std::FILE *f) { g_diag = f; }
std::FILE *qn_diag_stream() { return g_diag ? g_diag : stderr; }

// Uses up ap, so a caller may only va_end it afterwards. The flush makes each message visible at
// once, even if the process then dies.
void qn_vprint(const char *fmt, va_list ap) {
  std::FILE *f = qn_diag_stream();
  std::vfprintf(f, fmt, ap);
  std::fflush(f);
}

void qn_print(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  qn_vprint(fmt, ap);
  va_end(ap);
}

// The prefix is not flushed on its own; qn_vprint flushes it with the text.
static void vreport(char open, char close, const char *func, const char *fmt, va_list ap) {
  std::fprintf(qn_diag_stream(), "%c%s%c ", open, func, close);
  qn_vprint(fmt, ap);
}

void qn_report(const char *func, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vreport('[', ']', func, fmt, ap);
  va_end(ap);
}

void qn_report_with(char open, char close, const char *func, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vreport(open, close, func, fmt, ap);
  va_end(ap);
}

void qn_fatal(int status, const char *func, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vreport('[', ']', func, fmt, ap);
  va_end(ap);
  // std::exit runs exit handlers and static destructors, but not the destructors of the callers'
  // local objects.
  std::exit(status);
}

void qn_fatal_plain(int status, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  qn_vprint(fmt, ap);
  va_end(ap);
  std::exit(status);
}
