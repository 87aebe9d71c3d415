// ml/ml_text.h: printf-style formatting into a growable string, for the engine's messages.
#pragma once
#include <string>

#include <cstdarg>

std::string ml_sprintf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string ml_vsprintf(const char *fmt, va_list ap);
