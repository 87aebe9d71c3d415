// common/qrand.cpp: the portable linear congruential generator of the C standard's example, so
// that a seed gives the same sequence on every platform.
#include "common/qrand.h"

namespace {
unsigned long g_next = 1;
}

void qn_srand(unsigned seed) { g_next = seed; }

int qn_rand() {
  g_next = (g_next * 1103515245UL + 12345UL) & 0xffffffffUL;
  return static_cast<int>((g_next / 65536UL) % 32768UL);
}
