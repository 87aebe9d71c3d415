// tests/tree/test_strhash.cpp: growth sequence, probing, tombstones and put semantics.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tree/strhash.h"

TEST(StrHash, GrowthSequenceAndBounds) {
  StrSet s;
  EXPECT_EQ(s.n_buckets, 0u);
  EXPECT_FALSE(s.contains("a"));  // a never-grown table finds nothing
  std::vector<uint32_t> sizes;
  for (int i = 0; i < 40; ++i) {
    s.insert(std::to_string(i).c_str());
    if (sizes.empty() || sizes.back() != s.n_buckets) sizes.push_back(s.n_buckets);
  }
  EXPECT_EQ(sizes, (std::vector<uint32_t>{3, 53, 97}));
  EXPECT_EQ(s.upper_bound, 68u);
  EXPECT_EQ(s.n_used, 40u);
  for (int i = 0; i < 40; ++i) EXPECT_TRUE(s.contains(std::to_string(i).c_str())) << i;
}

TEST(StrHash, ThirdEntryGrowsTo53) {
  StrIntMap m;
  m.put("x", 1);
  EXPECT_EQ(m.n_buckets, 3u);
  EXPECT_EQ(m.upper_bound, 2u);
  m.put("y", 2);
  EXPECT_EQ(m.n_buckets, 3u);
  m.put("z", 3);
  EXPECT_EQ(m.n_buckets, 53u);
  EXPECT_EQ(m.upper_bound, 37u);
}

TEST(StrHash, PutSameKeyTwiceKeepsOneEntryWithLastValue) {
  StrIntMap m;
  m.put("k", 1);
  m.put("k", 2);
  EXPECT_EQ(m.n_used, 1u);
  ASSERT_NE(m.get("k"), nullptr);
  EXPECT_EQ(*m.get("k"), 2);
  bool is_new = true;
  m.insert("k", &is_new);
  EXPECT_FALSE(is_new);
}

TEST(StrHash, EraseLeavesTombstoneThatIsReused) {
  StrIntMap m;
  for (const char *k : {"a", "b", "c", "d"}) m.put(k, 1);
  uint32_t i = m.find("b");
  ASSERT_TRUE(m.live(i));
  m.erase(i);
  EXPECT_EQ(m.n_used, 3u);
  // find still lands on the erased bucket; callers see it as absent.
  EXPECT_EQ(m.find("b"), i);
  EXPECT_FALSE(m.contains("b"));
  EXPECT_EQ(m.get("b"), nullptr);
  EXPECT_TRUE(m.contains("c") && m.contains("d"));
  bool is_new = false;
  EXPECT_EQ(m.insert("b", &is_new), i);  // same key: same bucket, live again
  EXPECT_TRUE(is_new);
  EXPECT_EQ(m.n_used, 4u);
}

TEST(StrHash, HashOfBytesAbove127IsSigned) {
  // h = h*31 + c with c as a signed byte: "\xff" hashes to 0xffffffff, not 255.
  EXPECT_EQ(strhash_detail::StrKey::hash("\xff"), 0xffffffffu);
  EXPECT_EQ(strhash_detail::StrKey::hash("ab"), 97u * 31u + 98u);
}

TEST(StrHash, ClearEmptiesButKeepsBuckets) {
  StrStrMap m;
  m.put("a", nullptr);
  m.put("b", nullptr);
  m.put("c", nullptr);
  m.clear();
  EXPECT_EQ(m.n_used, 0u);
  EXPECT_EQ(m.n_buckets, 53u);
  EXPECT_FALSE(m.contains("a"));
  m.put("a", nullptr);
  EXPECT_TRUE(m.contains("a"));
}

TEST(IntHash, ManyKeysLookup) {
  IntHash h;
  int vals[1000];
  for (uint32_t k = 0; k < 1000; ++k) h.put(k * 7919u, &vals[k]);
  EXPECT_EQ(h.n_used, 1000u);
  EXPECT_EQ(h.n_buckets, 1543u);
  for (uint32_t k = 0; k < 1000; ++k) ASSERT_EQ(*h.get(k * 7919u), &vals[k]);
  EXPECT_EQ(h.get(1u), nullptr);
}

TEST(StrHash, ManyErasuresThenInsertsStayFindable) {
  // Tombstones are not counted as used, so churn can fill the table with them; inserts must
  // still land and finds must still stop.
  StrSet s;
  for (int round = 0; round < 50; ++round) {
    for (int i = 0; i < 2; ++i) s.insert(("k" + std::to_string(round * 2 + i)).c_str());
    for (int i = 0; i < 2; ++i) s.erase_key(("k" + std::to_string(round * 2 + i)).c_str());
  }
  EXPECT_EQ(s.n_used, 0u);
  s.insert("last");
  EXPECT_TRUE(s.contains("last"));
  EXPECT_FALSE(s.contains("k3"));
}
