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

template <class K>
inline constexpr bool is_str_key = false;
template <>
inline constexpr bool is_str_key<StrKey> = true;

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
//
// Most tables stay small (a node's NHX attributes are one to three short keys), so the first
// growth step's three buckets and the first few bytes of key text live inside the table object:
// such a table costs one heap block instead of one per key plus one for the buckets.
template <class K, class V>
struct StrHash {
  using Bucket = strhash_detail::Bucket<K, V>;
  using Arg = typename K::Arg;
  static constexpr uint32_t kInlineBuckets = 3;  // the first listed size above 0
  static constexpr uint32_t kKeyStore = 8;

  uint32_t n_buckets = 0;
  uint32_t n_used = 0;
  uint32_t upper_bound = 0;
  uint32_t key_used = 0;  // bytes of key_store handed out since the last clear
  Bucket *buckets = nullptr;  // inline_buckets while n_buckets is 3, else malloc'd
  char key_store[kKeyStore];
  Bucket inline_buckets[kInlineBuckets];

  StrHash() = default;
  StrHash(const StrHash &) = delete;
  StrHash &operator=(const StrHash &) = delete;
  ~StrHash() {
    release_keys();
    release_array();
  }

  uint32_t end() const { return n_buckets; }
  bool live(uint32_t i) const { return i < n_buckets && !buckets[i].empty && !buckets[i].deleted; }

  // Index of the bucket holding the key, or end(). May name a deleted bucket: callers that care
  // use live(), or contains()/get().
  uint32_t find(Arg key) const {
    if (n_buckets == 0) return end();
    uint32_t n = n_buckets, i, step;
    probe_start(K::hash(key), n, &i, &step);
    for (uint32_t probes = 0; probes < n; ++probes) {
      const Bucket &b = buckets[i];
      if (b.empty) return end();
      if (K::equal(b.key, key)) return i;
      i = next(i, step, n);
    }
    return end();
  }
  bool contains(Arg key) const { return live(find(key)); }

  // Inserts the key unless it is live already; *is_new tells which. Returns its bucket index.
  uint32_t insert(Arg key, bool *is_new = nullptr) {
    if (n_used >= upper_bound) resize(n_buckets + 1);
    uint32_t i = insert_pos(buckets, n_buckets, key);
    Bucket &b = buckets[i];
    bool fresh = true;
    if (b.empty) {
      b.key = copy_key(key);
    } else if (b.deleted) {
      release_key(b.key);
      b.key = copy_key(key);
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
    if (n_buckets == 0 && r < kInlineBuckets) {  // the first growth: 3 buckets, bound 2
      for (Bucket &b : inline_buckets) {
        b.empty = 1;
        b.deleted = 0;
      }
      buckets = inline_buckets;
      n_buckets = kInlineBuckets;
      upper_bound = 2;
      return;
    }
    int k = 0;
    while (k < 29 && strhash_detail::kPrimes[k] <= r) ++k;
    uint32_t size = strhash_detail::kPrimes[k];
    uint32_t bound = static_cast<uint32_t>(size * 0.7 + 0.5);
    if (n_used >= bound) return;
    Bucket *fresh;
    if (size == kInlineBuckets && buckets != inline_buckets) {
      fresh = inline_buckets;  // a table rebuilt at 3 while inline already takes a heap array
    } else {
      fresh = static_cast<Bucket *>(qn_xcalloc(size, sizeof(Bucket)));
    }
    for (uint32_t j = 0; j < size; ++j) {
      fresh[j].empty = 1;
      fresh[j].deleted = 0;
    }
    for (uint32_t j = 0; j < n_buckets; ++j) {
      Bucket &b = buckets[j];
      if (b.empty) continue;
      if (b.deleted) {
        release_key(b.key);
        continue;
      }
      Bucket &d = fresh[insert_pos(fresh, size, b.key)];
      d = b;  // the key moves, it is not copied
      d.empty = d.deleted = 0;
    }
    release_array();
    buckets = fresh;
    n_buckets = size;
    upper_bound = bound;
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
    key_used = 0;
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
  // The three-bucket table is by far the most common one; its divisions by constants are cheap.
  static void probe_start(uint32_t h, uint32_t n, uint32_t *i, uint32_t *step) {
    if (n == kInlineBuckets) {
      *i = h % 3;
      *step = h % 2 + 1;
    } else {
      *i = h % n;
      *step = h % (n - 1) + 1;
    }
  }
  static uint32_t next(uint32_t i, uint32_t step, uint32_t n) {
    uint64_t j = static_cast<uint64_t>(i) + step;  // sizes reach 2^32 - 5: keep the sum exact
    return static_cast<uint32_t>(j >= n ? j - n : j);  // i < n and step < n
  }
  static uint32_t insert_pos(const Bucket *bk, uint32_t n, Arg key) {
    uint32_t i, step;
    probe_start(K::hash(key), n, &i, &step);
    uint32_t tomb = n;
    for (uint32_t probes = 0; probes < n; ++probes) {
      const Bucket &b = bk[i];
      if (b.empty) return tomb < n ? tomb : i;
      if (K::equal(b.key, key)) return i;
      if (b.deleted) tomb = i;
      i = next(i, step, n);
    }
    return tomb;  // the bound keeps a free bucket, so a full sweep ends on a tombstone
  }
  // String keys short enough go into key_store, which is not reused before the next clear.
  typename K::Key copy_key(Arg key) {
    if constexpr (strhash_detail::is_str_key<K>) {
      size_t n = std::strlen(key) + 1;
      if (n <= kKeyStore - key_used) {
        char *p = key_store + key_used;
        std::memcpy(p, key, n);
        key_used += static_cast<uint32_t>(n);
        return p;
      }
    }
    return K::copy(key);
  }
  void release_key(typename K::Key k) {
    if constexpr (strhash_detail::is_str_key<K>) {
      uintptr_t a = reinterpret_cast<uintptr_t>(k), lo = reinterpret_cast<uintptr_t>(key_store);
      if (a >= lo && a < lo + kKeyStore) return;
    }
    K::release(k);
  }
  void release_keys() {
    for (uint32_t j = 0; j < n_buckets; ++j)
      if (!buckets[j].empty) {
        release_key(buckets[j].key);
        buckets[j].key = typename K::Key();
      }
  }
  void release_array() {
    if (buckets != inline_buckets) std::free(buckets);
    buckets = nullptr;
  }
};

using StrSet = StrHash<strhash_detail::StrKey, strhash_detail::NoValue>;
using StrIntMap = StrHash<strhash_detail::StrKey, int32_t>;
using StrNodeMap = StrHash<strhash_detail::StrKey, TreeNode *>;
using StrStrMap = StrHash<strhash_detail::StrKey, char *>;  // values owned by the holder
using IntHash = StrHash<strhash_detail::IntKey, void *>;

// Frees a StrStrMap whose values are malloc'd strings, the values with it (null allowed).
void str_map_free(StrStrMap *h);
