// ml/ml_text.cpp: printf-style formatting into a growable string.
#include "ml/ml_text.h"

#include <cstdarg>
#include <cstdio>

std::string ml_vsprintf(const char *fmt, va_list ap) {
  va_list aq;
  // Measuring consumes ap, so the second pass formats from this copy.
  va_copy(aq, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, ap);
  std::string s;
  if (n > 0) {
    // One extra byte takes the NUL that vsnprintf writes; the second resize drops it.
    s.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(&s[0], s.size(), fmt, aq);
    s.resize(static_cast<size_t>(n));
  }
  va_end(aq);
  return s;
}

std::string ml_sprintf(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string s = ml_vsprintf(fmt, ap);
  va_end(ap);
  return s;
}
