// tree/strhash.h: open-addressing hash tables with double hashing, tombstones and prime sizes.
// One template serves the whole family (StrSet, StrIntMap, StrNodeMap, StrStrMap, IntHash);
// the hashing, probe sequence, growth rule and size list are fixed because callers iterate the
// bucket array in index order and that order shows in written files (NHX attribute order).
#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/xalloc.h"

struct TreeNode;

namespace strhash_detail {

extern const uint32_t kPrimes[30];  // 0, 3, 53, 97, ..., 4294967291

struct StrKey {
  using Key = char *;
  using Arg = const char *;
  static uint32_t hash(const char *s) {
    uint32_t h = 0;
    // The byte is taken as signed 8-bit on purpose: it fixes the bucket order of non-ASCII keys.
    for (; *s; ++s) h = h * 31u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(*s)));
    return h;
  }
  static bool equal(const char *stored, const char *k) { return stored && std::strcmp(stored, k) == 0; }
  static char *copy(const char *k) {
    size_t n = std::strlen(k) + 1;
    char *p = static_cast<char *>(qn_xmalloc(n));
    std::memcpy(p, k, n);
    return p;
  }
  static void release(char *k) { std::free(k); }
};

struct IntKey {
  using Key = uint32_t;
  using Arg = uint32_t;
  static uint32_t hash(uint32_t key) {  // Thomas Wang's 32-bit integer hash
    uint32_t h = key + ~(key << 15);
    h ^= h >> 10;
    h += h << 3;
    h ^= h >> 6;
    h += ~(h << 11);
    h ^= h >> 16;
    return h;
  }
  static bool equal(uint32_t stored, uint32_t k) { return stored == k; }
  static uint32_t copy(uint32_t k) { return k; }
  static void release(uint32_t) {}
};

struct NoValue {};

template <class K, class V>
struct Bucket {
  V value;
  typename K::Key key;
  uint8_t empty;
  uint8_t deleted;
};

template <class K>
struct Bucket<K, NoValue> {
  typename K::Key key;
  uint8_t empty;
  uint8_t deleted;
};

}  // namespace strhash_detail

// Not copyable: the table owns its keys. Values are never owned by the table (a StrStrMap's
// values belong to the node that holds the map; see tr_free_attrs in tree/tree.h).
template <class K, class V>
struct StrHash {
  using Bucket = strhash_detail::Bucket<K, V>;
  using Arg = typename K::Arg;

  uint32_t n_buckets = 0;
  uint32_t n_used = 0;
  uint32_t upper_bound = 0;
  Bucket *buckets = nullptr;

  StrHash() = default;
  StrHash(const StrHash &) = delete;
  StrHash &operator=(const StrHash &) = delete;
  ~StrHash() {
    release_keys();
    std::free(buckets);
  }

  uint32_t end() const { return n_buckets; }
  bool live(uint32_t i) const { return i < n_buckets && !buckets[i].empty && !buckets[i].deleted; }

  // Index of the bucket holding the key, or end(). May name a deleted bucket: callers that care
  // use live(), or contains()/get().
  uint32_t find(Arg key) const {
    if (n_buckets == 0) return end();
    uint32_t h = K::hash(key), n = n_buckets;
    uint32_t i = h % n, step = h % (n - 1) + 1;
    for (uint32_t probes = 0; probes < n; ++probes) {
      const Bucket &b = buckets[i];
      if (b.empty) return end();
      if (K::equal(b.key, key)) return i;
      i = next(i, step);
    }
    return end();
  }
  bool contains(Arg key) const { return live(find(key)); }

  // Inserts the key unless it is live already; *is_new tells which. Returns its bucket index.
  uint32_t insert(Arg key, bool *is_new = nullptr) {
    if (n_used >= upper_bound) resize(n_buckets + 1);
    uint32_t i = insert_pos(key);
    Bucket &b = buckets[i];
    bool fresh = true;
    if (b.empty) {
      b.key = K::copy(key);
    } else if (b.deleted) {
      K::release(b.key);
      b.key = K::copy(key);
    } else {
      fresh = false;
    }
    if (fresh) {
      b.empty = b.deleted = 0;
      ++n_used;
    }
    if (is_new) *is_new = fresh;
    return i;
  }

  // Grows so that r entries fit: the smallest listed size strictly greater than r, with room
  // for 70% of it. Nothing changes when the live entries would not fit under the new bound.
  void resize(uint32_t r) {
    int k = 0;
    while (k < 29 && strhash_detail::kPrimes[k] <= r) ++k;
    uint32_t size = strhash_detail::kPrimes[k];
    uint32_t bound = static_cast<uint32_t>(size * 0.7 + 0.5);
    if (n_used >= bound) return;
    StrHash fresh;
    fresh.n_buckets = size;
    fresh.upper_bound = bound;
    fresh.buckets = static_cast<Bucket *>(qn_xcalloc(size, sizeof(Bucket)));
    for (uint32_t j = 0; j < size; ++j) fresh.buckets[j].empty = 1;
    for (uint32_t j = 0; j < n_buckets; ++j) {
      Bucket &b = buckets[j];
      if (b.empty) continue;
      if (b.deleted) {
        K::release(b.key);
        continue;
      }
      Bucket &d = fresh.buckets[fresh.insert_pos(b.key)];
      d = b;  // the key moves, it is not copied
      d.empty = d.deleted = 0;
      ++fresh.n_used;
    }
    std::free(buckets);
    buckets = fresh.buckets;
    n_buckets = fresh.n_buckets;
    upper_bound = fresh.upper_bound;
    fresh.buckets = nullptr;
    fresh.n_buckets = 0;
  }

  void erase(uint32_t i) {
    if (!live(i)) return;
    buckets[i].deleted = 1;
    --n_used;
  }
  bool erase_key(Arg key) {
    uint32_t i = find(key);
    if (!live(i)) return false;
    erase(i);
    return true;
  }

  void clear() {
    release_keys();
    for (uint32_t j = 0; j < n_buckets; ++j) {
      buckets[j].empty = 1;
      buckets[j].deleted = 0;
    }
    n_used = 0;
  }

  // Map members only.
  template <class U = V>
  uint32_t put(Arg key, U value) {
    uint32_t i = insert(key);
    buckets[i].value = value;
    return i;
  }
  template <class U = V>
  U *get(Arg key) {
    uint32_t i = find(key);
    return live(i) ? &buckets[i].value : nullptr;
  }
  template <class U = V>
  const U *get(Arg key) const {
    uint32_t i = find(key);
    return live(i) ? &buckets[i].value : nullptr;
  }

 private:
  uint32_t next(uint32_t i, uint32_t step) const {
    uint64_t j = static_cast<uint64_t>(i) + step;  // sizes reach 2^32 - 5: keep the sum exact
    return static_cast<uint32_t>(j % n_buckets);
  }
  uint32_t insert_pos(Arg key) const {
    uint32_t h = K::hash(key), n = n_buckets;
    uint32_t i = h % n, step = h % (n - 1) + 1;
    uint32_t tomb = n;
    for (uint32_t probes = 0; probes < n; ++probes) {
      const Bucket &b = buckets[i];
      if (b.empty) return tomb < n ? tomb : i;
      if (K::equal(b.key, key)) return i;
      if (b.deleted) tomb = i;
      i = next(i, step);
    }
    return tomb;  // the bound keeps a free bucket, so a full sweep ends on a tombstone
  }
  void release_keys() {
    for (uint32_t j = 0; j < n_buckets; ++j)
      if (!buckets[j].empty) {
        K::release(buckets[j].key);
        buckets[j].key = typename K::Key();
      }
  }
};

using StrSet = StrHash<strhash_detail::StrKey, strhash_detail::NoValue>;
using StrIntMap = StrHash<strhash_detail::StrKey, int32_t>;
using StrNodeMap = StrHash<strhash_detail::StrKey, TreeNode *>;
using StrStrMap = StrHash<strhash_detail::StrKey, char *>;  // values owned by the holder
using IntHash = StrHash<strhash_detail::IntKey, void *>;
