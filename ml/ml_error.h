// ml/ml_error.h: how the maximum-likelihood engine fails, and its checked allocation.
#pragma once
#include <cstddef>
#include <stdexcept>
#include <string>

// Every fatal check of the engine throws this with the exact message text (which carries its own
// line breaks). The front end catches it, writes what() to standard error, releases what the run
// allocated and returns null: an engine error must never end the desktop program, which holds
// the user's unsaved trees.
struct MlError : std::runtime_error {
  explicit MlError(const std::string &message) : std::runtime_error(message) {}
};

// Throws MlError with the message as it is.
[[noreturn]] void ml_fatal(const std::string &message);
// The same with a printf-style message.
[[noreturn]] void ml_fatalf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Zero-filled block of count * size bytes (at least one byte), released with std::free. On
// failure (or when count * size overflows) throws MlError "\n. Err: low memory\n".
void *ml_xcalloc(size_t count, size_t size);
// std::realloc that throws the same MlError instead of returning null; the old block is then
// still the caller's.
void *ml_xrealloc(void *p, size_t size);
