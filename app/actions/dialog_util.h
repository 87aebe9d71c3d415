// app/actions/dialog_util.h: what several dialog actions share: the standard-error lines of a run
// kept for an alert, the integer fields' conversion, and the alert for an empty workspace.
#pragma once
#include <sys/types.h>

#include <cstdio>
#include <string>

// While it lives, every diagnostic line still reaches the stream it went to before and is also
// kept, so the user can be shown what standard error was told.
class DiagTee {
 public:
  DiagTee();
  ~DiagTee();
  DiagTee(const DiagTee &) = delete;
  DiagTee &operator=(const DiagTee &) = delete;
  const std::string &text() const { return text_; }

 private:
  static ssize_t write(void *self, const char *buf, size_t n);
  std::FILE *prev_;
  std::FILE *f_ = nullptr;
  std::string text_;
};

// Diagnostic lines as alert text: without the last newline, and only the last lines when a run
// gave many.
std::string diag_alert_text(const std::string &diag);

// The value of an integer field as the toolkit's integer input holds it: leading blanks, a sign
// and digits; anything else (an empty field) is 0. Values beyond int are held at its limits.
int dialog_field_int(const std::string &s);

// "No tree is found in workspace NAME." for workspace i (0, 1, 2).
std::string no_tree_message(int i);
