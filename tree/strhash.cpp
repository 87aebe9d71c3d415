// tree/strhash.cpp: the table sizes shared by every hash table of the tool kit.
#include "tree/strhash.h"

#include <cstdlib>

namespace strhash_detail {
const uint32_t kPrimes[30] = {0,        3,         53,        97,        193,        389,
                              769,      1543,      3079,      6151,      12289,      24593,
                              49157,    98317,     196613,    393241,    786433,     1572869,
                              3145739,  6291469,   12582917,  25165843,  50331653,   100663319,
                              201326611, 402653189, 805306457, 1610612741, 3221225473u, 4294967291u};
}  // namespace strhash_detail

void str_map_free(StrStrMap *h) {
  if (!h) return;
  for (uint32_t i = 0; i < h->end(); ++i)
    if (h->live(i)) std::free(h->buckets[i].value);
  delete h;
}
