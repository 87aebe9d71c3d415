// ml/ml_print.h: where the engine's messages go. Normally straight to the diagnostic stream
// (standard error, common/diag.h) or to standard output; while a bootstrap replicate runs on a
// worker thread, into that replicate's own buffer, which the bootstrap writes out in replicate
// order, so a run prints the same bytes whatever the number of threads.
#pragma once
#include <string>
#include <vector>

// Printf-style, to the diagnostic stream.
void ml_print(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Printf-style, to standard output (the engine's progress and model warnings), or to the
// diagnostic stream once ml_out_to_diag(true) was called.
void ml_print_out(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// A command whose standard output carries its result (quillon ml) sends the engine's
// standard-output messages to the diagnostic stream instead, so that a pipeline reading the
// tree never gets a warning in front of it. Process-wide; the program leaves it off.
void ml_out_to_diag(bool on);

// Messages held back for later, in the order they were printed.
struct MlMessages {
  std::vector<std::pair<int, std::string>> chunks;  // (1 = standard output, 2 = diagnostic stream, text)
  void emit();  // writes every chunk to its stream, then empties the list
};

// While an MlCapture lives, the messages of the thread that made it go into *into.
class MlCapture {
 public:
  explicit MlCapture(MlMessages *into);
  ~MlCapture();
  MlCapture(const MlCapture &) = delete;
  MlCapture &operator=(const MlCapture &) = delete;

 private:
  MlMessages *previous_;
};
