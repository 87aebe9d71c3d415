// tree/nhx_write.h: New Hampshire text of a tree, optionally with NHX comments. Prefix tr_.
#pragma once
#include <cstdio>
#include <string>

#include "tree/tree.h"

// Output flags, bits of the flags argument.
enum {
  TR_NHX_COMMENTS = 1,  // NHX comments: species annotation, bootstrap, attributes (else plain NH)
  TR_NHX_COMPARE = 2,   // ":Com=N" on nodes whose flag is 0 (clades the last comparison missed)
  TR_NHX_ALL_KEYS = 4,  // copy the attribute keys E, S, D and Com too; only B is always withheld
};

// The text of the tree followed by ";\n"; a null tree gives "_null_;\n". Children are separated
// by ",\n" and closed by "\n)". Malloc'd; the caller frees it (null only when memory runs out).
char *tr_to_nhx_string(const TreeNode *root, int flags);
std::string tr_to_nhx(const TreeNode *root, int flags);
// Writes the same text to the stream (not null) with one call.
void tr_write_nhx(std::FILE *fp, const TreeNode *root, int flags);
