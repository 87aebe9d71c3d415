// ml/ml_error.cpp: the engine's fatal errors and checked allocation.
#include "ml/ml_error.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <vector>

void ml_fatal(const std::string &message) { throw MlError(message); }

void ml_fatalf(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list again;
  // The measuring call uses up ap, so the formatting call needs its own copy.
  va_copy(again, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  std::string text;
  if (n > 0) {
    std::vector<char> buf(static_cast<size_t>(n) + 1);
    std::vsnprintf(buf.data(), buf.size(), fmt, again);
    text.assign(buf.data(), static_cast<size_t>(n));
  }
  va_end(again);
  // Thrown only after both va_end calls, since nothing below a throw runs.
  throw MlError(text);
}

static const char kLowMemory[] = "\n. Err: low memory\n";

void *ml_xcalloc(size_t count, size_t size) {
  // This also keeps the division below from dividing by zero.
  if (count == 0 || size == 0) count = size = 1;
  if (count > static_cast<size_t>(-1) / size) ml_fatal(kLowMemory);
  void *p = std::calloc(count, size);
  if (!p) ml_fatal(kLowMemory);
  return p;
}

void *ml_xrealloc(void *p, size_t size) {
  // A size of 0 is raised to 1 because realloc may then free the block and return null, which
  // would look like a failure.
  void *q = std::realloc(p, size ? size : 1);
  if (!q) ml_fatal(kLowMemory);
  return q;
}
