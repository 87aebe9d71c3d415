// ml/ml_text.h: printf-style formatting into a growable string, for the engine's messages.
#pragma once
#include <string>

std::string ml_sprintf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
