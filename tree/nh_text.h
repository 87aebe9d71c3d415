// tree/nh_text.h: the lexical rules the NH/NHX reader and writer share: which bytes make up a
// bare name, which names must be written in quotes, and how a support value is read from text.
#pragma once
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace nh_text {

// Bytes that may stand in a bare (unquoted) name. "&" is one of them: "[&&NHX" opens an NHX
// comment and "[&" any other comment only after a "[", and a token that begins "&&NHX" is the
// NHX tag itself.
struct NameBytes {
  bool is_name[256];
  bool ends_bare[256];  // not a name byte, or a quote: a name holding one is written in quotes
  constexpr NameBytes() : is_name(), ends_bare() {
    for (int c = 0; c < 256; ++c) is_name[c] = true;
    const char stop[] = {'\0', ' ', '\t', '\r', '\n', '(', ')', ',', ';', '=', ':', '[', ']'};
    for (char c : stop) is_name[static_cast<unsigned char>(c)] = false;
    for (int c = 0; c < 256; ++c) ends_bare[c] = !is_name[c] || c == '\'';
  }
};
inline constexpr NameBytes kNameBytes{};

inline bool is_name_byte(unsigned char c) { return kNameBytes.is_name[c]; }
inline bool is_digit(int c) { return c >= '0' && c <= '9'; }
inline bool starts_nhx_tag(const char *s) {
  return s[0] == '&' && s[1] == '&' && s[2] == 'N' && s[3] == 'H' && s[4] == 'X';
}

// The support value of a "B" text: its leading integer as strtol reads it ("95.7" gives 95,
// "x" gives 0), clamped to the int range. Up to nine plain digits need no strtol.
inline int support_of_text(const char *d) {
  long v = 0;
  int k = 0;
  while (k < 10 && is_digit(d[k])) v = v * 10 + (d[k++] - '0');
  if (k == 0 || k == 10) v = std::strtol(d, nullptr, 10);
  return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
}

// True when the whole text is a decimal number ("95", "0.98", "-1.5e-3"): an internal label that
// other programs write for a support value.
inline bool is_number(const char *s) {
  if (*s == '+' || *s == '-') ++s;
  bool digits = false;
  while (is_digit(*s)) ++s, digits = true;
  if (*s == '.') {
    ++s;
    while (is_digit(*s)) ++s, digits = true;
  }
  if (!digits) return false;
  if (*s == 'e' || *s == 'E') {
    ++s;
    if (*s == '+' || *s == '-') ++s;
    if (!is_digit(*s)) return false;
    while (is_digit(*s)) ++s;
  }
  return *s == '\0';
}

}  // namespace nh_text
