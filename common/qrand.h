// common/qrand.h: the tool kit's one pseudo-random generator.
#pragma once

// Values lie in 0 ... QN_RAND_MAX, as the resampling formulas of the distance and ML bootstraps
// expect (the C runtime's rand() reaches 2^31 - 1 on glibc, which would clamp every resampled
// column to the last one). One process-wide state, seeded once: the program seeds it from the
// clock at start-up; tests and `--seed` seed it with a fixed value so runs repeat exactly.
// Not thread-safe: callers that run work in threads draw their numbers before starting them.
constexpr int QN_RAND_MAX = 32767;

void qn_srand(unsigned seed);
int qn_rand();
