// common/diag.h: every one-line diagnostic of the tool kit goes through these functions.
#pragma once
#include <cstdarg>
#include <cstdio>

// Prints "[func] text" (the text carries its own newline) on the diagnostic stream.
void qn_report(const char *func, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Same with another bracket pair, for modules whose messages read "<func> text".
void qn_report_with(char open, char close, const char *func, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));
// Prints the text as it is, for messages that carry no function name.
void qn_print(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void qn_vprint(const char *fmt, va_list ap);
// Reports "[func] text" and ends the process with the status. Only where a header says so.
[[noreturn]] void qn_fatal(int status, const char *func, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
// Ends the process with the status after printing the text as it is.
[[noreturn]] void qn_fatal_plain(int status, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Null selects standard error. Tests point it at an open_memstream() stream.
void qn_set_diag_stream(std::FILE *f);
std::FILE *qn_diag_stream();
