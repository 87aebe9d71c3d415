// tree/nhx_write.cpp: the NH/NHX writer, iterative so that tree depth costs heap, not stack.
#include "tree/nhx_write.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "species/sdi.h"

namespace {

void put_int(std::string &s, int v) {
  char buf[16];
  std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, v);
  s.append(buf, r.ptr);
}

// ":%g" of the length. to_chars with a precision is specified to give printf's text, and it is
// several times faster. An infinite length is written as 1e+39, which reads back as the same
// single-precision infinity, where printf's "inf" could not be read at all.
void put_length(std::string &s, float len) {
  if (!(static_cast<double>(len) > -1e30)) return;
  s += ':';
  if (std::isinf(len)) {
    s += "1e+39";
    return;
  }
  char buf[32];
  std::to_chars_result r =
      std::to_chars(buf, buf + sizeof buf, static_cast<double>(len), std::chars_format::general, 6);
  s.append(buf, r.ptr);
}

void put_species(std::string &s, const TreeNode *node, const SpeciesInfo *si) {
  if (si->type != 'N') s += si->type == 'D' ? ":D=Y" : ":D=N";
  if (si->type == 'D') {
    s += ":SIS=";
    put_int(s, si->sis);
    if (si->overlap == 0) s += ":DD=Y";
  }
  if (si->n_lost > 0) {
    s += ":E=$";
    for (int i = 0; i < si->n_lost; ++i) {
      const TreeNode *lost = si->lost[i];  // borrowed species-tree node
      if (lost && lost->name) {
        s += '-';
        s += lost->name;
      }
    }
  }
  if (si->species && si->species->name && (si->type != 'N' || node->n_child == 0)) {
    s += ":S=";
    s += si->species->name;
  }
}

void put_comment(std::string &s, const TreeNode *node, int flags, const StrSet &withheld) {
  const SpeciesInfo *si = static_cast<const SpeciesInfo *>(node->sdi);
  if (!si && !node->attrs && node->bootstrap < 0) return;
  size_t mark = s.size();
  s += "[&&NHX";
  size_t body = s.size();
  if (si) put_species(s, node, si);
  if (node->bootstrap >= 0) {
    s += ":B=";
    put_int(s, node->bootstrap);
  }
  if ((flags & TR_NHX_COMPARE) && node->flag == 0) s += ":Com=N";
  if (const StrStrMap *a = node->attrs) {
    for (uint32_t i = 0; i < a->end(); ++i) {
      if (!a->live(i) || withheld.contains(a->buckets[i].key)) continue;
      s += ':';
      s += a->buckets[i].key;
      s += '=';
      if (a->buckets[i].value) s += a->buckets[i].value;
    }
  }
  if (s.size() == body)
    s.resize(mark);
  else
    s += ']';
}

void put_tree(std::string &s, const TreeNode *root, int flags) {
  if (!root) {
    s += "_null_;\n";
    return;
  }
  StrSet withheld;  // keys written from their own fields, or not wanted; lives for this call
  withheld.insert("B");
  if ((flags & TR_NHX_COMMENTS) && !(flags & TR_NHX_ALL_KEYS)) {
    withheld.insert("E");
    withheld.insert("S");
    withheld.insert("D");
  }
  if ((flags & TR_NHX_COMPARE) && !(flags & TR_NHX_ALL_KEYS)) withheld.insert("Com");

  struct Frame {
    const TreeNode *node;
    int next;
  };
  std::vector<Frame> stack;
  stack.push_back({root, 0});
  while (!stack.empty()) {
    Frame &f = stack.back();
    const TreeNode *n = f.node;
    if (n->n_child > 0) {
      if (f.next < n->n_child) {
        s += f.next == 0 ? "(" : ",\n";
        const TreeNode *c = n->child[f.next++];
        stack.push_back({c, 0});  // f is not used after this
        continue;
      }
      s += "\n)";
    }
    if (n->name) s += n->name;
    put_length(s, n->branch_len);
    if (flags & TR_NHX_COMMENTS) put_comment(s, n, flags, withheld);
    stack.pop_back();
  }
  s += ";\n";
}

}  // namespace

std::string tr_to_nhx(const TreeNode *root, int flags) {
  std::string s;
  put_tree(s, root, flags);
  return s;
}

char *tr_to_nhx_string(const TreeNode *root, int flags) {
  std::string s = tr_to_nhx(root, flags);
  char *p = static_cast<char *>(std::malloc(s.size() + 1));
  if (!p) return nullptr;
  std::memcpy(p, s.c_str(), s.size() + 1);
  return p;
}

void tr_write_nhx(std::FILE *fp, const TreeNode *root, int flags) {
  std::string s = tr_to_nhx(root, flags);
  std::fwrite(s.data(), 1, s.size(), fp);
}
