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

static int write_all(int fd, const void *data, size_t len) {
  const char *p = static_cast<const char *>(data);
  while (len > 0) {
    ssize_t w = write(fd, p, len);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += w;
    len -= static_cast<size_t>(w);
  }
  return 0;
}

// The file a chain of symbolic links ends at, which need not exist yet (a link may name a file
// still to be made). Returns 0, or an errno value (ELOOP for a chain that never ends).
static int final_name(const char *path, std::string *out) {
  std::string p(path);
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      *out = p;
      return 0;
    }
    std::vector<char> buf(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
    ssize_t n;
    for (;;) {
      n = readlink(p.c_str(), buf.data(), buf.size());
      if (n < 0) return errno;
      if (static_cast<size_t>(n) < buf.size()) break;
      buf.resize(buf.size() * 2);  // the link grew since lstat
    }
    std::string target(buf.data(), static_cast<size_t>(n));
    size_t slash = p.rfind('/');
    if (target[0] == '/' || slash == std::string::npos)
      p = target;
    else
      p = p.substr(0, slash + 1) + target;
  }
  return ELOOP;
}

// A device, a named pipe or a socket is written into as it is: it cannot be replaced by a file.
static int write_in_place(const char *path, const void *data, size_t len) {
  int fd;
  do fd = open(path, O_WRONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  int e = write_all(fd, data, len);
  if (close(fd) != 0 && !e && errno != EINTR) e = errno;
  return e;
}

int qn_write_file_atomic(const char *path, const void *data, size_t len, std::string *err) {
  if (!path || !*path) {
    if (err) *err = "no file name";
    return -1;
  }
  struct stat st;
  bool exists = stat(path, &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) {
    int e = S_ISDIR(st.st_mode) ? EISDIR : write_in_place(path, data, len);
    if (e) {
      set_err(err, e);
      return -1;
    }
    return 0;
  }
  // A regular file, or none yet: the new text goes to a temporary file beside the file the name
  // leads to (through any symbolic links, which stay), and is renamed over it once complete.
  std::string target;
  if (int e = final_name(path, &target)) {
    set_err(err, e);
    return -1;
  }
  std::string tmpl = target + ".tmpXXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    set_err(err, errno);
    return -1;
  }
  mode_t mode;
  if (exists) {
    mode = st.st_mode & 07777;
  } else {
    mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  int e = write_all(fd, data, len);
  // Run as root, the old file's owner keeps it rather than finding a file of root's. Elsewhere
  // (and on a file system without owners) the file is ours, as after any rewrite.
  if (!e && exists && geteuid() == 0 && fchown(fd, st.st_uid, st.st_gid) != 0) {
    // ownership is not worth failing a save for
  }
  if (!e && fchmod(fd, mode) != 0) e = errno;
  if (!e && fsync(fd) != 0 && errno != EINVAL) e = errno;
  if (close(fd) != 0 && !e) e = errno;
  if (!e && rename(name.data(), target.c_str()) != 0) e = errno;
  if (e) {
    unlink(name.data());
    set_err(err, e);
    return -1;
  }
  // The rename itself reaches the disk with the folder.
  size_t slash = target.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
  int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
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
