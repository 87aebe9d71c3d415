// common/fileio.h: file writes that never leave a half-written file where a good one was.
#pragma once
#include <cstddef>
#include <string>

// Writes the bytes to a temporary file in the target's folder, flushes it and renames it over
// the target, so the target is either the old file or the complete new one. A new file gets the
// usual permissions (0666 less the umask), an existing one keeps its permission bits (and its
// owner, where that may be given). A symbolic link is written through: the file it names is
// replaced and the link stays. A target that exists and is no regular file (a device such as
// /dev/stdout, a named pipe) is written into directly, never replaced. Returns 0, or -1 with
// *err (when given) set to a one-line reason such as "Permission denied".
int qn_write_file_atomic(const char *path, const void *data, size_t len, std::string *err);
inline int qn_write_file_atomic(const std::string &path, const std::string &text, std::string *err) {
  return qn_write_file_atomic(path.c_str(), text.data(), text.size(), err);
}

// True when both names exist and are the same file (same device and inode), so a caller can
// refuse to write its output over one of its inputs.
bool qn_same_file(const char *a, const char *b);

// Reads a whole file ("-" = standard input) into *out. Returns 0, or -1 with *err set.
int qn_read_file(const char *path, std::string *out, std::string *err);
