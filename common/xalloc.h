// common/xalloc.h: allocations the tool kit cannot go on without.
#pragma once
#include <cstdio>
#include <cstdlib>

// An allocation failure here leaves no consistent state to return to (a half-built tree or
// table), so it ends the process loudly instead of handing back a null that callers never check.
[[noreturn]] inline void qn_out_of_memory(size_t n) {
  std::fprintf(stderr, "[qn_xalloc] out of memory (%zu bytes)\n", n);
  std::abort();
}
inline void *qn_xmalloc(size_t n) {
  void *p = std::malloc(n ? n : 1);
  if (!p) qn_out_of_memory(n);
  return p;
}
inline void *qn_xcalloc(size_t count, size_t size) {
  void *p = std::calloc(count ? count : 1, size ? size : 1);
  if (!p) qn_out_of_memory(count * size);
  return p;
}
