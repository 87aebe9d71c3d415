// common/fileio.cpp: write-then-rename file output and whole-file input.
#include "common/fileio.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

static void set_err(std::string *err, int e) {
  if (err) *err = std::strerror(e);
}

int qn_write_file_atomic(const char *path, const void *data, size_t len, std::string *err) {
  if (!path || !*path) {
    if (err) *err = "no file name";
    return -1;
  }
  std::string tmpl(path);
  tmpl += ".tmpXXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  int fd = mkstemp(name.data());
  if (fd < 0) {
    set_err(err, errno);
    return -1;
  }
  struct stat st;
  mode_t mode;
  if (stat(path, &st) == 0) {
    mode = st.st_mode & 07777;
  } else {
    mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  const char *p = static_cast<const char *>(data);
  size_t left = len;
  int e = 0;
  while (left > 0) {
    ssize_t w = write(fd, p, left);
    if (w < 0) {
      if (errno == EINTR) continue;
      e = errno;
      break;
    }
    p += w;
    left -= static_cast<size_t>(w);
  }
  if (!e && fchmod(fd, mode) != 0) e = errno;
  if (!e && fsync(fd) != 0 && errno != EINVAL) e = errno;
  if (close(fd) != 0 && !e) e = errno;
  if (!e && rename(name.data(), path) != 0) e = errno;
  if (e) {
    unlink(name.data());
    set_err(err, e);
    return -1;
  }
  return 0;
}

bool qn_same_file(const char *a, const char *b) {
  struct stat sa, sb;
  if (!a || !b || stat(a, &sa) != 0 || stat(b, &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

int qn_read_file(const char *path, std::string *out, std::string *err) {
  bool is_stdin = std::strcmp(path, "-") == 0;
  std::FILE *f = is_stdin ? stdin : std::fopen(path, "rb");
  if (!f) {
    set_err(err, errno);
    return -1;
  }
  out->clear();
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
  int bad = std::ferror(f);
  if (!is_stdin) std::fclose(f);
  if (bad) {
    if (err) *err = "read error";
    return -1;
  }
  return 0;
}
