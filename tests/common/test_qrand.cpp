#include <gtest/gtest.h>

#include <vector>

#include "common/qrand.h"

// The C standard's example generator with seed 1 gives this well-known start; a different
// sequence would mean a different generator and unrepeatable `--seed` runs across versions.
TEST(QRand, SeedOneGivesTheStandardSequence) {
  qn_srand(1);
  const std::vector<int> expect = {16838, 5758, 10113, 17515, 31051};
  for (int v : expect) EXPECT_EQ(qn_rand(), v);
}

TEST(QRand, SameSeedSameSequenceAndFullRange) {
  qn_srand(20261225);
  std::vector<int> a;
  int lo = QN_RAND_MAX, hi = 0;
  for (int i = 0; i < 100000; ++i) {
    a.push_back(qn_rand());
    lo = std::min(lo, a.back());
    hi = std::max(hi, a.back());
  }
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, QN_RAND_MAX);
  qn_srand(20261225);
  for (int v : a) ASSERT_EQ(qn_rand(), v);
}
