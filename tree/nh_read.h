// tree/nh_read.h: the New Hampshire / NHX tree reader. Prefix tr_.
//
// The reader keeps one process-wide state (not re-entrant; one parse at a time): the text of the
// last name token (kept across inputs and shown in error messages), the last number read, the
// line counter of the current input and the attribute table being filled. Every returned tree
// is numbered as tr_update_index and tr_index_leaves number it.
//
// Besides NH and NHX text the reader takes what other programs write: a UTF-8 byte-order mark at
// the start, single-quoted labels ('Homo sapiens', with '' for a quote inside), "&" inside names,
// and bracket comments of any kind ("[&rate=1]", "[&label=0.95]"), which are skipped wherever
// they stand; only "[&&NHX...]" after a node is read as attributes.
//
// Errors: a syntax error or an allocation failure of the parser is reported as
// "ERROR: syntax error in line L, near (NAME,NUMBER)" (or "memory exhausted") and the entry
// point returns what it had read before. A read error on the stream ("input in flex scanner
// failed") or a failure to allocate the scanner buffer ends the process with status 2.
#pragma once
#include <cstdio>

#include "tree/tree.h"

// "-" is the standard input; any other name is opened for reading. An unopenable file ends the
// process with status 1 after "[tr_get_fp] fail to open file NAME". The caller closes the stream.
std::FILE *tr_get_fp(const char *fn);

// The next tree of the stream, or null (empty input, syntax error, allocation failure). Text the
// scanner read ahead is dropped when the call returns, so read a whole stream with
// tr_parse_file_all rather than with repeated calls. The stream stays the caller's.
TreeNode *tr_parse_file(std::FILE *fp);

// Every tree up to the first that cannot be read (end of input, a ";" with no tree before it, a
// syntax error): a malloc'd array of *n roots in input order, null when none. The caller frees
// the trees (tr_delete_tree) and the array (free).
TreeNode **tr_parse_file_all(std::FILE *fp, int *n);
TreeNode **tr_parse_string_all(const char *text, int *n);  // text NUL-terminated; null gives none

// The first tree of the text, or null; nothing after its ";" is read. Owned by the caller.
TreeNode *tr_parse_string(const char *text);

// 0 when the last tr_parse_* call ended quietly (its trees, or end of input), 1 when it stopped
// on a reported syntax error, 2 on a reported allocation failure. Lets callers tell a truncated
// read from a complete one.
int tr_parse_error();

// After a tr_parse_* call that ended quietly: -1 when reading stopped at the end of the input,
// else the 1-based line (every line feed counted) of the text where no tree starts, such as a
// stray ";", ")" or length after the last tree. Lets callers refuse input that was not read
// whole. -1 after a reported error.
int tr_parse_stray_line();
