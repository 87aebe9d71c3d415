// tree/nhx_write.cpp: the NH/NHX writer, iterative so that tree depth costs heap, not stack.
#include "tree/nhx_write.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "species/sdi.h"
#include "tree/nh_text.h"

namespace {

// The growing output text. Appends are inline and the buffer is handed to the caller as it is.
// A failed allocation throws std::bad_alloc, caught by the entry points.
struct Out {
  char *p = nullptr;  // malloc'd, owned until released
  size_t n = 0, cap = 0;

  Out() = default;
  Out(const Out &) = delete;
  Out &operator=(const Out &) = delete;
  ~Out() { std::free(p); }

  char *room(size_t k) {
    if (n + k + 1 > cap) grow(n + k + 1);
    return p + n;
  }
  void grow(size_t need) {
    size_t c = cap ? cap : 4096;
    while (c < need) c *= 2;
    char *q = static_cast<char *>(std::realloc(p, c));
    if (!q) throw std::bad_alloc();
    p = q;
    cap = c;
  }
  void put(char c) {
    *room(1) = c;
    ++n;
  }
  void put(const char *s, size_t k) {
    std::memcpy(room(k), s, k);
    n += k;
  }
  void put(const char *s) { put(s, std::strlen(s)); }
  Out &operator+=(char c) {
    put(c);
    return *this;
  }
  Out &operator+=(const char *s) {
    put(s);
    return *this;
  }
  size_t size() const { return n; }
  void shrink(size_t k) { n = k; }
  char *release() {
    *room(0) = '\0';
    char *q = p;
    p = nullptr;
    return q;
  }
};

void put_int(Out &o, int v) {
  char *b = o.room(16);
  o.n += static_cast<size_t>(std::to_chars(b, b + 16, v).ptr - b);
}

// printf's "%g" of a single-precision value v with 1e-5 <= |v| < 1e6, the range of nearly every
// branch length, worked out exactly in integers: v = m * 2^-s with s in 4..40 here, so
// m * 10^(5 - X) < 2^58 and its rounding to an integer (half to even, as printf rounds) is
// exact. Returns the end of the text, or null outside that range.
char *format_g_fast(char *b, float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  bool neg = bits >> 31;
  float a = neg ? -v : v;
  if (!(a >= 1e-5f && a < 1e6f)) return nullptr;
  uint64_t m = (bits & 0x7fffffu) | 0x800000u;
  int s = 150 - static_cast<int>((bits >> 23) & 0xffu);  // a = m / 2^s
  static const uint64_t kPow10[] = {1,          10,          100,          1000,          10000,         100000,
                                    1000000,    10000000,    100000000,    1000000000,    10000000000ull,
                                    100000000000ull};
  // The decimal exponent from the binary one (log10(2) ~ 1233 / 4096), off by at most one; the
  // loop below corrects it.
  int e2 = static_cast<int>((bits >> 23) & 0xffu) - 127;
  int x = e2 >= 0 ? (e2 * 1233) >> 12 : -((-e2 * 1233 + 4095) >> 12);
  uint64_t q = 0, r = 0, half = 0;
  for (int tries = 0; tries < 3; ++tries) {
    int k = 5 - x;  // q = a * 10^k, truncated; k in 0..11, so m * 10^k < 2^61
    if (k < 0 || k > 11) return nullptr;
    uint64_t num = m * kPow10[k];
    q = num >> s;
    r = num & ((uint64_t(1) << s) - 1);
    half = uint64_t(1) << (s - 1);
    if (q >= 1000000)
      ++x;
    else if (q < 100000)
      --x;
    else
      break;
  }
  if (q < 100000 || q >= 1000000) return nullptr;
  if (r > half || (r == half && (q & 1))) ++q;
  if (q == 1000000) {  // 999999.5 units round up into the next decade
    q = 100000;
    ++x;
  }
  // The six digits two at a time: the two halves of the work do not wait on each other.
  static const char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  uint32_t q32 = static_cast<uint32_t>(q), hi = q32 / 10000, lo = q32 % 10000;
  char d[6];
  std::memcpy(d, kPairs + 2 * hi, 2);
  std::memcpy(d + 2, kPairs + 2 * (lo / 100), 2);
  std::memcpy(d + 4, kPairs + 2 * (lo % 100), 2);
  int last = 5;  // trailing zeros go, and the point with them when nothing follows it
  while (last > 0 && d[last] == '0') --last;
  char *o = b;
  if (neg) *o++ = '-';
  if (x < -4 || x >= 6) {
    *o++ = d[0];
    if (last > 0) {
      *o++ = '.';
      for (int i = 1; i <= last; ++i) *o++ = d[i];
    }
    int ax = x < 0 ? -x : x;
    *o++ = 'e';
    *o++ = x < 0 ? '-' : '+';
    *o++ = static_cast<char>('0' + ax / 10);
    *o++ = static_cast<char>('0' + ax % 10);
  } else if (x >= 0) {
    for (int i = 0; i <= x; ++i) *o++ = d[i];
    if (last > x) {
      *o++ = '.';
      for (int i = x + 1; i <= last; ++i) *o++ = d[i];
    }
  } else {
    *o++ = '0';
    *o++ = '.';
    for (int i = 0; i < -x - 1; ++i) *o++ = '0';
    for (int i = 0; i <= last; ++i) *o++ = d[i];
  }
  return o;
}

// ":%g" of the length. Outside the fast range, to_chars with a precision gives printf's text. An
// infinite length is written as 1e+39, which reads back as the same single-precision infinity,
// where printf's "inf" could not be read at all.
void put_length(Out &o, float len) {
  if (!(static_cast<double>(len) > -1e30)) return;
  char *b = o.room(40);
  *b++ = ':';
  char *e = format_g_fast(b, len);
  if (!e) {
    if (std::isinf(len)) {
      std::memcpy(b, "1e+39", 5);
      e = b + 5;
    } else {
      e = std::to_chars(b, b + 38, static_cast<double>(len), std::chars_format::general, 6).ptr;
    }
  }
  o.n += static_cast<size_t>(e - (b - 1));
}

// A name, key or value: bare when the reader takes it back bare, else in single quotes with each
// quote doubled. A line end cannot stand inside quotes and is written as a blank.
void put_word(Out &o, const char *w) {
  size_t k = 0;
  while (!nh_text::kNameBytes.ends_bare[static_cast<unsigned char>(w[k])]) ++k;
  if (w[k] == '\0' && k > 0 && (w[0] != '&' || !nh_text::starts_nhx_tag(w))) {
    o.put(w, k);
    return;
  }
  o.put('\'');
  for (const char *p = w; *p; ++p) {
    if (*p == '\'') o.put('\'');
    o.put(*p == '\n' || *p == '\r' ? ' ' : *p);
  }
  o.put('\'');
}

// ":KEY=value", left out when the value is empty: the reader takes no empty value.
void put_pair(Out &o, const char *key, const char *value) {
  if (!value || !*value || !*key) return;
  o.put(':');
  put_word(o, key);
  o.put('=');
  put_word(o, value);
}

// The bootstrap, as the text it was read from when that text says more than the integer (a
// posterior probability such as "0.98") and no one has set another value since. A negative
// value means no support and is written only in that case.
void put_support(Out &o, const TreeNode *node) {
  const char *text = nullptr;
  if (const StrStrMap *a = node->attrs) {
    // Nearly every table is one of three buckets: looking at them beats hashing the key.
    const char *const *b = nullptr;
    if (a->end() <= 3) {
      for (uint32_t i = 0; i < a->end(); ++i)
        if (a->live(i) && a->buckets[i].key[0] == 'B' && a->buckets[i].key[1] == '\0') b = &a->buckets[i].value;
    } else {
      b = a->get("B");
    }
    if (b && *b && **b && nh_text::support_of_text(*b) == node->bootstrap) text = *b;
  }
  if (text) {
    o += ":B=";
    put_word(o, text);
  } else if (node->bootstrap >= 0) {
    o += ":B=";
    put_int(o, node->bootstrap);
  }
}

void put_species(Out &s, const TreeNode *node, const SpeciesInfo *si) {
  if (si->type != 'N') s += si->type == 'D' ? ":D=Y" : ":D=N";
  if (si->type == 'D') {
    s += ":SIS=";
    put_int(s, si->sis);
    if (si->overlap == 0) s += ":DD=Y";
  }
  if (si->n_lost > 0) {
    std::string e = "$";
    for (int i = 0; i < si->n_lost; ++i) {
      const TreeNode *lost = si->lost[i];  // borrowed species-tree node
      if (lost && lost->name && *lost->name) {
        e += '-';
        e += lost->name;
      }
    }
    put_pair(s, "E", e.c_str());
  }
  if (si->species && si->species->name && (si->type != 'N' || node->n_child == 0)) put_pair(s, "S", si->species->name);
}

// Keys written from their own fields, or not wanted: B always; E, S, D, SIS and DD when the
// annotation is written; Com when the comparison mark is. The set is this small and fixed, so it
// is tested byte by byte rather than looked up.
struct Withheld {
  bool annotation = false, compare = false;
  bool contains(const char *k) const {
    switch (k[0]) {
      case 'B':
        return k[1] == '\0';
      case 'E':
        return annotation && k[1] == '\0';
      case 'S':
        return annotation && (k[1] == '\0' || (k[1] == 'I' && k[2] == 'S' && k[3] == '\0'));
      case 'D':
        return annotation && (k[1] == '\0' || (k[1] == 'D' && k[2] == '\0'));
      case 'C':
        return compare && k[1] == 'o' && k[2] == 'm' && k[3] == '\0';
      default:
        return false;
    }
  }
};

void put_comment(Out &s, const TreeNode *node, int flags, const Withheld &withheld) {
  const SpeciesInfo *si = static_cast<const SpeciesInfo *>(node->sdi);
  if (!si && !node->attrs && node->bootstrap < 0) return;
  size_t mark = s.size();
  s += "[&&NHX";
  size_t body = s.size();
  if (si) put_species(s, node, si);
  put_support(s, node);
  if ((flags & TR_NHX_COMPARE) && node->flag == 0) s += ":Com=N";
  if (const StrStrMap *a = node->attrs) {
    for (uint32_t i = 0; i < a->end(); ++i) {
      if (!a->live(i) || withheld.contains(a->buckets[i].key)) continue;
      put_pair(s, a->buckets[i].key, a->buckets[i].value);
    }
  }
  if (s.size() == body)
    s.shrink(mark);
  else
    s += ']';
}

void put_tree(Out &s, const TreeNode *root, int flags) {
  if (!root) {
    s += "_null_;\n";
    return;
  }
  Withheld withheld;  // B always
  // SIS and DD come from the annotation as well: copying them from attributes read with an
  // earlier rooting would repeat the key, and the stale copy, written last, wins on re-reading.
  withheld.annotation = (flags & TR_NHX_COMMENTS) && !(flags & TR_NHX_ALL_KEYS);
  withheld.compare = (flags & TR_NHX_COMPARE) && !(flags & TR_NHX_ALL_KEYS);
  const bool comments = flags & TR_NHX_COMMENTS;

  struct Frame {
    const TreeNode *node;
    int next;
  };
  std::vector<Frame> stack;
  stack.push_back({root, 0});
  // A tree that was read lies in memory roughly in text order. Text with comments reads all of
  // that memory in order, which the processor foresees by itself; plain text skips the attribute
  // tables, so there the memory ahead of the node being written is asked for explicitly, each
  // line once while the walk goes forwards. (A prefetch of any address is harmless.)
  constexpr uintptr_t kAhead = 2048, kLine = 64;
  uintptr_t fetched = 0;
  while (!stack.empty()) {
    Frame &f = stack.back();
    const TreeNode *n = f.node;
    if (n->n_child > 0) {
      if (f.next < n->n_child) {
        s += f.next == 0 ? "(" : ",\n";
        const TreeNode *c = n->child[f.next++];
        if (!comments) {
          uintptr_t at = reinterpret_cast<uintptr_t>(c) & ~(kLine - 1);
          if (at + kAhead < fetched || at > fetched) fetched = at;
          for (; fetched < at + kAhead; fetched += kLine) __builtin_prefetch(reinterpret_cast<const void *>(fetched));
        }
        stack.push_back({c, 0});  // f is not used after this
        continue;
      }
      s += "\n)";
    }
    if (n->name) put_word(s, n->name);
    put_length(s, n->branch_len);
    if (comments) put_comment(s, n, flags, withheld);
    stack.pop_back();
  }
  s += ";\n";
}

}  // namespace

char *tr_to_nhx_string(const TreeNode *root, int flags) {
  Out o;
  try {
    put_tree(o, root, flags);
    return o.release();
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

std::string tr_to_nhx(const TreeNode *root, int flags) {
  Out o;
  put_tree(o, root, flags);
  return std::string(o.p, o.n);
}

void tr_write_nhx(std::FILE *fp, const TreeNode *root, int flags) {
  Out o;
  put_tree(o, root, flags);
  std::fwrite(o.p, 1, o.n, fp);
}
