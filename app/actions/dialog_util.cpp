// app/actions/dialog_util.cpp: helpers shared by the dialog actions.
#include "app/actions/dialog_util.h"

#include <cstdlib>

#include "app/actions/tree_dialogs.h"
#include "common/diag.h"

// Copies diagnostics into a string while passing them on, and converts text, numbers and workspace
// indices for the dialogs. The constructor installs an unbuffered stream whose writes reach the
// static callback, so text() is current after each one. The destructor puts the former stream back
// before closing its own, so nested tees must end in reverse order.
DiagTee::DiagTee() : prev_(qn_diag_stream()) {
  cookie_io_functions_t io = {nullptr, &DiagTee::write, nullptr, nullptr};
  f_ = fopencookie(this, "w", io);
  if (f_) {
    setvbuf(f_, nullptr, _IONBF, 0);
    qn_set_diag_stream(f_);
  }
}

DiagTee::~DiagTee() {
  if (!f_) return;
  qn_set_diag_stream(prev_ == stderr ? nullptr : prev_);
  std::fclose(f_);
}

ssize_t DiagTee::write(void *self, const char *buf, size_t n) {
  DiagTee *t = static_cast<DiagTee *>(self);
  std::fwrite(buf, 1, n, t->prev_);
  std::fflush(t->prev_);
  t->text_.append(buf, n);
  return static_cast<ssize_t>(n);
}

std::string diag_alert_text(const std::string &diag) {
  const int kMaxLines = 12;
  std::string s = diag;
  while (!s.empty() && s.back() == '\n') s.pop_back();
  size_t start = s.size();
  for (int lines = 0; lines < kMaxLines; ++lines) {
    // Steps back one newline per pass: 12 lines hold 11, so the twelfth search fails and
    // everything is returned; 13 lines lose the first.
    size_t nl = start == 0 ? std::string::npos : s.rfind('\n', start - 1);
    if (nl == std::string::npos) return s;
    start = nl;
  }
  return "...\n" + s.substr(start + 1);
}

int dialog_field_int(const std::string &s) {
  long v = std::strtol(s.c_str(), nullptr, 10);
  if (v > 2147483647L) return 2147483647;
  if (v < -2147483647L) return -2147483647;
  return static_cast<int>(v);
}

std::string no_tree_message(int i) {
  return std::string("No tree is found in workspace ") + kWorkspaceNames[i >= 0 && i < 3 ? i : 0] + ".";
}
