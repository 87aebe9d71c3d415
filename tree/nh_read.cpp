// tree/nh_read.cpp: scanner and explicit-stack parser of New Hampshire / NHX text.
#include "tree/nh_read.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <new>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/diag.h"
#include "tree/nh_text.h"

namespace {

constexpr size_t kTokenSize = 4096;    // names keep their first kTokenSize - 1 bytes
constexpr size_t kInitialBuf = 16384;  // scanner buffer; grows when a token needs more
constexpr size_t kBlock = 8192;        // one read from a non-interactive stream

// Process-wide reader state. The token buffer and the last number deliberately survive from one
// input to the next: error messages quote them as they are.
struct ReaderState {
  char tokbuf[kTokenSize] = {0};
  size_t toklen = 0;
  double last_num = 0;
  int line = 0;
  StrStrMap *table = nullptr;  // attribute table of the comment being read; owned until handed over
  char key[kTokenSize] = {0};  // key of the pair being read, kept while its value is scanned
  TreeNode *last_root = nullptr;  // borrowed: the caller owns it
  int error = 0;
  int uncounted = 0;    // line feeds inside comments and lengths, which the line counter skips
  int length_lines = 0;  // line feeds inside the last length token
  int stray_line = -1;  // 1-based line of text where no tree starts, -1 when reading reached the end
};
ReaderState g;

enum Token : int { T_END = 256, T_NAME, T_LENGTH, T_NHX, T_NHX_OPEN };

using nh_text::is_digit;
using nh_text::kNameBytes;

[[noreturn]] void out_of_buffer_memory() { qn_fatal_plain(2, "out of dynamic memory in yy_create_buffer()\n"); }

// The scanner's input: a borrowed string, or a stream read in blocks into a growing buffer. The
// bytes from the start of the current token on stay loaded, so a scan that fails (an unclosed
// comment, a colon without a number) can fall back to a single character.
class Input {
 public:
  explicit Input(const char *text) : data_(text), len_(std::strlen(text)), eof_(true) {}
  explicit Input(std::FILE *fp) : fp_(fp) {
    own_ = static_cast<char *>(std::malloc(kInitialBuf));
    if (!own_) out_of_buffer_memory();
    cap_ = kInitialBuf;
    data_ = own_;
    int fd = fileno(fp);
    interactive_ = fd >= 0 && isatty(fd);
  }
  ~Input() { std::free(own_); }
  Input(const Input &) = delete;
  Input &operator=(const Input &) = delete;

  // Byte k positions after the token start, or -1 past the end of input.
  int at(size_t k) {
    while (pos_ + k >= len_)
      if (!fill()) return -1;
    return static_cast<unsigned char>(data_[pos_ + k]);
  }
  const char *ptr() const { return data_ + pos_; }  // valid until the next at() or fill()
  size_t avail() const { return len_ - pos_; }
  void consume(size_t k) { pos_ += k; }

  bool fill() {
    if (eof_) return false;
    size_t keep = len_ - pos_;
    if (pos_ > 0 && cap_ - len_ < kBlock) {
      std::memmove(own_, own_ + pos_, keep);
      pos_ = 0;
      len_ = keep;
    }
    if (cap_ - len_ < kBlock) {
      size_t ncap = cap_ * 2 > len_ + kBlock ? cap_ * 2 : len_ + kBlock;
      char *p = static_cast<char *>(std::realloc(own_, ncap));
      if (!p) out_of_buffer_memory();
      own_ = p;
      data_ = p;
      cap_ = ncap;
    }
    for (;;) {
      size_t got = 0;
      if (interactive_) {
        // A terminal gets one character at a time, so a tree is read as soon as its ";" is typed.
        int c = std::getc(fp_);
        if (c != EOF) {
          own_[len_] = static_cast<char>(c);
          got = 1;
        }
      } else {
        got = std::fread(own_ + len_, 1, kBlock, fp_);
      }
      if (got > 0) {
        len_ += got;
        return true;
      }
      if (std::ferror(fp_)) {
        if (errno == EINTR) {
          std::clearerr(fp_);
          continue;
        }
        qn_fatal_plain(2, "input in flex scanner failed\n");
      }
      eof_ = true;
      return false;
    }
  }

 private:
  std::FILE *fp_ = nullptr;
  char *own_ = nullptr;
  const char *data_ = nullptr;
  size_t cap_ = 0, len_ = 0, pos_ = 0;
  bool eof_ = false;
  bool interactive_ = false;
};

// A name needs no fall-back, so it is consumed as it is scanned: a name of any length costs no
// buffer growth, and only its first kTokenSize - 1 bytes are kept.
void scan_name(Input &in) {
  size_t kept = 0;
  for (;;) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(in.ptr());
    size_t n = in.avail(), k = 0;
    while (k < n && kNameBytes.is_name[p[k]]) ++k;
    size_t take = k < kTokenSize - 1 - kept ? k : kTokenSize - 1 - kept;
    std::memcpy(g.tokbuf + kept, p, take);
    kept += take;
    in.consume(k);
    if (k < n || !in.fill()) break;
  }
  g.tokbuf[kept] = '\0';
  g.toklen = kept;
}

// True when the NHX tag "&&NHX" starts k bytes after the token start.
bool nhx_tag_at(Input &in, size_t k) {
  return in.at(k) == '&' && in.at(k + 1) == '&' && in.at(k + 2) == 'N' && in.at(k + 3) == 'H' && in.at(k + 4) == 'X';
}

// A quoted label, the Newick way: "'" then any bytes but a line end, "''" standing for one quote,
// then a closing "'" that no name byte follows. The label is the text between the quotes (cut,
// like a bare name, to its first kTokenSize - 1 bytes). Without such a closing quote on the line
// the "'" is an ordinary name byte, as it always was: the name is then scanned bare.
bool scan_quoted(Input &in) {
  size_t k = 1;
  for (;;) {
    int c = in.at(k);
    if (c <= 0 || c == '\n' || c == '\r') return false;
    if (c == '\'') {
      if (in.at(k + 1) != '\'') break;
      ++k;
    }
    ++k;
  }
  int after = in.at(k + 1);
  if (after >= 0 && kNameBytes.is_name[after]) return false;
  const char *p = in.ptr();
  size_t kept = 0;
  for (size_t i = 1; i < k && kept < kTokenSize - 1; ++i) {
    g.tokbuf[kept++] = p[i];
    if (p[i] == '\'') ++i;  // the second quote of a pair
  }
  g.tokbuf[kept] = '\0';
  g.toklen = kept;
  in.consume(k + 1);
  return true;
}

// Length of a comment token at the "[" under the scanner, or 0 when the text is no comment: the
// NHX comment "[&&NHX...", a "[" before the closing "]" or no "]" at all. Comments that other
// programs write, such as "[&rate=1]" or "[&label=0.95]", are skipped like any other. Line feeds
// inside a comment are left out of the line counter but kept in *lines.
size_t comment_length(Input &in, int *lines) {
  int c = in.at(1);
  if (c == ']') return 2;
  if (c < 0 || c == '[' || (c == '&' && nhx_tag_at(in, 1))) return 0;
  int nl = c == '\n';
  for (size_t k = 2;; ++k) {
    c = in.at(k);
    if (c < 0 || c == '[') return 0;
    if (c == ']') {
      *lines += nl;
      return k + 1;
    }
    nl += c == '\n';
  }
}

// Length of a LENGTH token at the ":" under the scanner (0 when none); *num is where the number
// text starts. The longest match decides, so ":1." is ":1" and ":1e" is ":1".
size_t length_length(Input &in, size_t *num, int *lines) {
  *lines = 0;
  size_t k = 1;
  int c, nl = 0;
  while ((c = in.at(k)) == ' ' || c == '\t' || c == '\r' || c == '\n') {
    nl += c == '\n';
    ++k;
  }
  *num = k;
  if (c == '+' || c == '-') ++k;
  size_t d = k;
  while (is_digit(in.at(d))) ++d;
  size_t end;
  if (in.at(d) == '.' && is_digit(in.at(d + 1))) {
    end = d + 1;
    while (is_digit(in.at(end))) ++end;
  } else if (d > k) {
    end = d;
  } else {
    return 0;
  }
  *lines = nl;
  c = in.at(end);
  if (c == 'e' || c == 'E') {
    size_t e = end + 1;
    c = in.at(e);
    if (c == '+' || c == '-') ++e;
    if (is_digit(in.at(e))) {
      while (is_digit(in.at(e))) ++e;
      end = e;
    }
  }
  return end;
}

const double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                         1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The number of a LENGTH token as the C library's string-to-double conversion gives it, in the
// "C" locale whatever the program's locale is.
double parse_number(const char *s, const char *e) {
  // Clinger's fast path: up to 15 significant digits are an exact double, and so is 10^k for
  // k <= 22, so one multiplication or division gives the correctly rounded value, which is what
  // the C library gives too. Branch lengths nearly always take it.
  {
    const char *p = s;
    bool neg = *p == '-';
    if (*p == '+' || *p == '-') ++p;
    uint64_t m = 0;
    int sig = 0, exp10 = 0;
    for (; p < e && is_digit(*p); ++p) {
      m = m * 10 + static_cast<uint64_t>(*p - '0');
      if (m) ++sig;
    }
    if (p < e && *p == '.')
      for (++p; p < e && is_digit(*p); ++p) {
        m = m * 10 + static_cast<uint64_t>(*p - '0');
        if (m) ++sig;
        --exp10;
      }
    bool fast = sig <= 15;
    if (fast && p < e) {  // the exponent; the scanner guarantees its digits
      ++p;
      bool eneg = *p == '-';
      if (*p == '+' || *p == '-') ++p;
      int x = 0;
      for (; p < e && fast; ++p) {
        x = x * 10 + (*p - '0');
        fast = x <= 1000;
      }
      exp10 += eneg ? -x : x;
    }
    if (fast && m == 0) return neg ? -0.0 : 0.0;
    if (fast && exp10 >= -22 && exp10 <= 22) {
      double v = static_cast<double>(m);
      v = exp10 < 0 ? v / kPow10[-exp10] : v * kPow10[exp10];
      return neg ? -v : v;
    }
  }
  const char *p = *s == '+' ? s + 1 : s;
  double v = 0;
  std::from_chars_result r = std::from_chars(p, e, v);
  if (r.ec == std::errc() && r.ptr == e) return v;
  // Out of range: strtod gives infinity or the nearest tiny value, where from_chars gives up.
  static locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
  std::string copy(s, e);
  return strtod_l(copy.c_str(), nullptr, c_locale);
}

// A length as it nearly always comes: ":" then digits, maybe a point and more digits, then a byte
// that cannot continue the number, all loaded and few enough digits for the exact fast path of
// parse_number, which gives the same value. Anything else is left to the general scan.
bool plain_length(Input &in) {
  const char *start = in.ptr(), *e = start + in.avail();
  const char *p = start + 1;
  uint64_t m = 0;
  int sig = 0, exp10 = 0;
  for (; p < e && is_digit(*p); ++p) {
    m = m * 10 + static_cast<uint64_t>(*p - '0');
    if (m) ++sig;
  }
  if (p == start + 1 || p == e) return false;
  if (*p == '.') {
    const char *f = ++p;
    for (; p < e && is_digit(*p); ++p) {
      m = m * 10 + static_cast<uint64_t>(*p - '0');
      if (m) ++sig;
      if (--exp10 < -22) return false;
    }
    if (p == f || p == e) return false;
  }
  if (*p == 'e' || *p == 'E' || *p == '.' || sig > 15) return false;
  g.last_num = m == 0 ? 0.0 : static_cast<double>(m) / kPow10[-exp10];
  in.consume(static_cast<size_t>(p - start));
  return true;
}

int next_token(Input &in) {
  for (;;) {
    int c = in.at(0);
    if (c < 0) return T_END;
    if (kNameBytes.is_name[c]) {
      if (c == '&' && nhx_tag_at(in, 0)) {
        in.consume(5);
        return T_NHX;
      }
      if (c != '\'' || !scan_quoted(in)) scan_name(in);
      return T_NAME;
    }
    switch (c) {
      case '\n':
        ++g.line;
        in.consume(1);
        continue;
      case ' ':
      case '\t':
      case '\r':
      case '\0':  // a NUL byte in a stream matches no token; it is passed over
        in.consume(1);
        continue;
      case '[': {
        size_t k = comment_length(in, &g.uncounted);
        in.consume(k ? k : 1);
        if (k) continue;
        return '[';
      }
      case ':': {
        g.length_lines = 0;
        if (plain_length(in)) return T_LENGTH;
        size_t num = 0, k = length_length(in, &num, &g.length_lines);
        if (!k) {
          in.consume(1);
          return ':';
        }
        g.uncounted += g.length_lines;
        g.last_num = parse_number(in.ptr() + num, in.ptr() + k);
        in.consume(k);
        return T_LENGTH;
      }
      default:  // ( ) , ; = ]
        in.consume(1);
        return c;
    }
  }
}

// The token after a node's name, length or ")": "[&&NHX" written as one, the usual start of the
// node's comment, is taken at once; the parser treats it as "[" followed by "&&NHX".
int token_after_node(Input &in) {
  if (in.avail() >= 6 && std::memcmp(in.ptr(), "[&&NHX", 6) == 0) {
    in.consume(6);
    return T_NHX_OPEN;
  }
  return next_token(in);
}

char *copy_token() {
  char *p = static_cast<char *>(std::malloc(g.toklen + 1));
  if (!p) throw std::bad_alloc();
  std::memcpy(p, g.tokbuf, g.toklen + 1);
  return p;
}

// The pairs of an NHX comment as they nearly always come: ":key=value" with nothing between the
// parts, each part shorter than a token and all of it loaded. Such pairs are taken straight from
// the text, as the token loop would take them; at the first pair that is anything else the token
// loop goes on from there.
void take_plain_pairs(Input &in, StrStrMap *t) {
  for (;;) {
    const char *p = in.ptr(), *e = p + in.avail();
    if (p == e || *p != ':') return;
    const char *k = p + 1, *ke = k;
    // A colon before a number is a length, whatever follows it; a quote may open a quoted label
    // and "&&NHX" is a tag: the token loop sorts those out.
    if (k < e && (is_digit(*k) || *k == '+' || *k == '-' || *k == '.' || *k == '\'' || *k == '&')) return;
    while (ke < e && kNameBytes.is_name[static_cast<unsigned char>(*ke)]) ++ke;
    size_t kn = static_cast<size_t>(ke - k);
    if (kn == 0 || kn >= kTokenSize - 1 || ke == e || *ke != '=') return;
    const char *v = ke + 1, *ve = v;
    if (v < e && (*v == '\'' || *v == '&')) return;
    while (ve < e && kNameBytes.is_name[static_cast<unsigned char>(*ve)]) ++ve;
    size_t vn = static_cast<size_t>(ve - v);
    if (vn == 0 || vn >= kTokenSize - 1 || ve == e || (*ve != ':' && *ve != ']')) return;
    std::memcpy(g.key, k, kn);
    g.key[kn] = '\0';
    std::memcpy(g.tokbuf, v, vn);  // the last name read, as the token loop leaves it
    g.tokbuf[vn] = '\0';
    g.toklen = vn;
    bool fresh = false;
    uint32_t i = t->insert(g.key, &fresh);
    if (!fresh) std::free(t->buckets[i].value);
    t->buckets[i].value = nullptr;  // a failed copy leaves nothing to free twice
    t->buckets[i].value = copy_token();
    in.consume(static_cast<size_t>(ve - p));
  }
}

// An internal node being read. It is allocated at its "(" with room for two children, so the
// nodes of a tree lie in memory in the order the text gives them and later walks over the tree
// run through memory forwards.
struct Open {
  TreeNode *node;
  int cap;
};

Open open_node() {
  TreeNode *p = tr_new_node();
  p->child = static_cast<TreeNode **>(std::malloc(2 * sizeof(TreeNode *)));
  if (!p->child) {
    std::free(p);
    throw std::bad_alloc();
  }
  return {p, 2};
}

// Numbers are given as nodes complete, which is post-order, so the tree comes out numbered as
// tr_update_index and tr_index_leaves would number it, without walking it again.
struct Numbering {
  int nodes = 0, leaves = 0;
  void complete(TreeNode *n) {
    n->ftime = nodes++;
    if (n->n_child == 0) {
      n->leaf_index = leaves++;
      n->n_leaf = 1;
    }
  }
};

void attach(Open &f, TreeNode *c) {
  TreeNode *p = f.node;
  if (p->n_child == f.cap) {
    // Capacity doubles, so a node with many children costs linear time.
    int ncap = f.cap * 2;
    void *q = std::realloc(p->child, sizeof(TreeNode *) * static_cast<size_t>(ncap));
    if (!q) throw std::bad_alloc();
    p->child = static_cast<TreeNode **>(q);
    f.cap = ncap;
  }
  p->child[p->n_child++] = c;
  p->n_leaf += c->n_leaf;
  c->parent = p;
}

void close_node(Open &f) {
  TreeNode *p = f.node;
  if (f.cap > 4 && f.cap > p->n_child) {
    void *q = std::realloc(p->child, sizeof(TreeNode *) * static_cast<size_t>(p->n_child));
    if (q) p->child = static_cast<TreeNode **>(q);
  }
}

// The node's attribute table from its NHX comment; the key "B" also sets the bootstrap.
void take_table(TreeNode *node) {
  StrStrMap *t = g.table;
  g.table = nullptr;
  if (t->n_used == 0) {
    str_map_free(t);
    return;
  }
  node->attrs = t;
  if (char **b = t->get("B")) node->bootstrap = nh_text::support_of_text(*b);
}

void report(const char *msg) {
  qn_print("ERROR: %s in line %d, near (%s,%g)\n", msg, g.line, g.tokbuf,
           static_cast<double>(static_cast<float>(g.last_num)));
}

struct SyntaxError {};

// One tree. Returns 0 with *out set, 1 when the input holds no further tree (quietly) or on a
// reported syntax error, 2 on a reported allocation failure. The grammar is LL(1), so reading it
// top-down with an explicit stack of open parentheses meets every error at the same token as an
// LR parser would; the stack grows as far as memory allows.
int parse_one(Input &in, TreeNode **out) {
  *out = nullptr;
  std::vector<Open> stack;
  Numbering num;
  TreeNode *cur = nullptr;
  int rc = 0;
  try {
    int t = next_token(in);
    if (t != T_NAME && t != '(') {  // no tree here: end of input, ";", a stray token
      if (t != T_END) g.stray_line = g.line + g.uncounted - (t == T_LENGTH ? g.length_lines : 0) + 1;
      return 1;
    }
    for (;;) {
      // A node starts: any number of "(", then a leaf name.
      while (t == '(') {
        stack.push_back({nullptr, 0});  // in place first, so a failed allocation leaks nothing
        stack.back() = open_node();
        t = next_token(in);
      }
      if (t != T_NAME) throw SyntaxError();
      cur = tr_new_node();
      cur->name = copy_token();
      t = token_after_node(in);
      for (;;) {
        // The node is complete up to its length and comment.
        if (t == T_LENGTH) {
          cur->branch_len = static_cast<float>(g.last_num);
          t = token_after_node(in);
        }
        if (t == '[' || t == T_NHX_OPEN) {
          if (t == '[' && next_token(in) != T_NHX) throw SyntaxError();
          g.table = new StrStrMap;
          take_plain_pairs(in, g.table);
          while ((t = next_token(in)) == ':') {
            if (next_token(in) != T_NAME) throw SyntaxError();
            std::memcpy(g.key, g.tokbuf, g.toklen + 1);
            if (next_token(in) != '=') throw SyntaxError();
            if (next_token(in) != T_NAME) throw SyntaxError();
            bool fresh = false;
            uint32_t i = g.table->insert(g.key, &fresh);
            if (!fresh) std::free(g.table->buckets[i].value);
            g.table->buckets[i].value = nullptr;  // a failed copy leaves nothing to free twice
            g.table->buckets[i].value = copy_token();
          }
          if (t != ']') throw SyntaxError();
          take_table(cur);
          t = next_token(in);
        }
        if (stack.empty()) {
          if (t != ';') throw SyntaxError();
          num.complete(cur);
          *out = cur;
          g.last_root = cur;
          return 0;  // stop at once: nothing after the ";" is read
        }
        num.complete(cur);
        attach(stack.back(), cur);
        cur = nullptr;
        if (t == ',') {
          t = next_token(in);
          break;  // the next sibling starts
        }
        if (t != ')') throw SyntaxError();
        close_node(stack.back());
        cur = stack.back().node;
        stack.pop_back();
        t = token_after_node(in);
        if (t == T_NAME) {
          cur->name = copy_token();
          t = token_after_node(in);
        }
      }
    }
  } catch (const SyntaxError &) {
    report("syntax error");
    rc = g.error = 1;
  } catch (const std::bad_alloc &) {
    report("memory exhausted");
    rc = g.error = 2;
  }
  tr_delete_tree(cur);
  for (Open &f : stack) tr_delete_tree(f.node);
  str_map_free(g.table);
  g.table = nullptr;
  return rc;
}

// Every input starts at line 0; a UTF-8 byte-order mark before the first tree, which editors on
// some systems write, is passed over.
void begin_input(Input &in) {
  g.line = 0;
  g.error = 0;
  g.uncounted = 0;
  g.stray_line = -1;
  if (in.at(0) == 0xEF && in.at(1) == 0xBB && in.at(2) == 0xBF) in.consume(3);
}

TreeNode *parse_first(Input &in) {
  begin_input(in);
  TreeNode *root = nullptr;
  if (parse_one(in, &root) != 0) return nullptr;
  return root;
}

TreeNode **parse_all(Input &in, int *n) {
  begin_input(in);
  TreeNode **v = nullptr;
  int count = 0, cap = 0;
  for (;;) {
    TreeNode *root = nullptr;
    int rc = parse_one(in, &root);
    if (rc) break;
    if (count == cap) {
      cap = cap ? cap * 2 : 4;
      void *q = std::realloc(v, sizeof(TreeNode *) * static_cast<size_t>(cap));
      if (!q) {
        report("memory exhausted");
        tr_delete_tree(root);
        g.error = 2;
        break;
      }
      v = static_cast<TreeNode **>(q);
    }
    v[count++] = root;
  }
  if (n) *n = count;
  if (!count) {
    std::free(v);
    v = nullptr;
  }
  return v;
}

}  // namespace

std::FILE *tr_get_fp(const char *fn) {
  if (std::strcmp(fn, "-") == 0) return stdin;
  std::FILE *fp = std::fopen(fn, "r");
  if (!fp) qn_fatal(1, __func__, "fail to open file %s\n", fn);
  return fp;
}

TreeNode *tr_parse_file(std::FILE *fp) {
  Input in(fp);
  return parse_first(in);
}

TreeNode **tr_parse_file_all(std::FILE *fp, int *n) {
  Input in(fp);
  return parse_all(in, n);
}

TreeNode **tr_parse_string_all(const char *text, int *n) {
  if (!text) {
    if (n) *n = 0;
    return nullptr;
  }
  Input in(text);
  return parse_all(in, n);
}

TreeNode *tr_parse_string(const char *text) {
  if (!text) return nullptr;
  Input in(text);
  return parse_first(in);
}

int tr_parse_error() { return g.error; }

int tr_parse_stray_line() { return g.error ? -1 : g.stray_line; }
