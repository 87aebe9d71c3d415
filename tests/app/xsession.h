// tests/app/xsession.h: a private X server and the real orvanta program on it, driven by xdotool
// and photographed with ImageMagick's import, for tests that look at the program from outside.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/read_file.h"

extern char **environ;

namespace xs {

// Runs argv with DISPLAY set (when display is not empty), stdin from in_path (when given) and
// stderr into err_path (when given). Returns the child's pid, or -1 (also when argv[0] is not
// found on PATH). The child gets SIGTERM when the test process ends, so a test that dies (an
// abort, a sanitizer report) leaves no server or window behind.
inline pid_t spawn(const std::vector<std::string> &args, const std::string &display, const std::string &in_path = "",
                   const std::string &err_path = "", int keep_fd = -1, int as_fd = -1) {
  if (args.empty()) return -1;
  std::string exe = args[0];
  if (exe.find('/') == std::string::npos) {
    const char *path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin", found;
    for (size_t from = 0; from <= dirs.size() && found.empty();) {
      size_t to = dirs.find(':', from);
      if (to == std::string::npos) to = dirs.size();
      std::string cand = (to > from ? dirs.substr(from, to - from) : ".") + "/" + exe;
      if (access(cand.c_str(), X_OK) == 0) found = cand;
      from = to + 1;
    }
    if (found.empty()) return -1;
    exe = found;
  }
  std::vector<std::string> env_store;
  for (char **e = environ; *e; ++e)
    if (std::string(*e).rfind("DISPLAY=", 0) != 0) env_store.push_back(*e);
  if (!display.empty()) env_store.push_back("DISPLAY=" + display);
  std::vector<char *> envp, argv;
  for (std::string &s : env_store) envp.push_back(&s[0]);
  envp.push_back(nullptr);
  std::vector<std::string> args_copy = args;
  for (std::string &s : args_copy) argv.push_back(&s[0]);
  argv.push_back(nullptr);
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid != 0) return pid < 0 ? -1 : pid;
  // The child: nothing here allocates.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) _exit(127);  // the test ended already
  if (!in_path.empty()) {
    int fd = open(in_path.c_str(), O_RDONLY);
    if (fd < 0 || dup2(fd, 0) < 0) _exit(127);
    if (fd != 0) close(fd);
  }
  if (!err_path.empty()) {
    int fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || dup2(fd, 2) < 0) _exit(127);
    if (fd != 2) close(fd);
  }
  if (keep_fd >= 0 && dup2(keep_fd, as_fd) < 0) _exit(127);
  execve(exe.c_str(), argv.data(), envp.data());
  _exit(127);
}

// Polls every 20 ms until ok() or ms have passed on the clock (however long ok() itself takes).
template <class F>
bool poll(int ms, F ok) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    if (ok()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Ends the child (when it still runs) and returns its wait status.
inline int stop(pid_t pid) {
  if (pid <= 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, WNOHANG) == pid) return status;
  kill(pid, SIGTERM);
  for (int k = 0; k < 100; ++k) {
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return status;
}

// Waits (bounded) for the child to end by itself; -1 when it did not.
inline int wait_exit(pid_t pid, int ms) {
  int status = -1;
  if (!poll(ms, [&] { return waitpid(pid, &status, WNOHANG) == pid; })) return -1;
  return status;
}

// A wait status in words, for failure messages.
inline std::string exit_text(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

// Output of a shell command run with DISPLAY set; a command that hangs is ended after 10 s.
inline std::string run(const std::string &display, const std::string &cmd) {
  std::string full = "DISPLAY=" + display + " timeout 10 " + cmd + " 2>/dev/null";
  std::FILE *p = popen(full.c_str(), "r");
  if (!p) return "";
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// An Xvfb server of our own, so nothing else on the screen can cover the windows we photograph.
//
// Servers that pick their own number (-displayfd) take no lock file and, when many start at once,
// take over and drop each other's socket names, so a client may reach no server or another test's.
// So each server gets an explicit number from a range that desktops and xvfb-run leave alone,
// chosen under a lock file of ours held while it lives (the X server's own lock file keeps out
// servers that are not ours). The display counts as ours only when both of its sockets lead to our
// child and it answers. A server that ends or does not answer is replaced on another number, a few
// times. The servers' own messages go to one file per number in log_dir (a folder of the server's
// own when empty, kept only when no server started). fault() tells why there is no display, with
// those messages; it is printed to stderr as well.
class Server {
 public:
  explicit Server(const std::string &log_dir = "") : log_dir_(log_dir) {
    if (log_dir_.empty()) {
      char tmpl[] = "/tmp/orvanta_xvfb_XXXXXX";
      if (mkdtemp(tmpl)) log_dir_ = own_dir_ = tmpl;
    }
    std::string lock_dir = "/tmp/orvanta-xvfb-" + std::to_string(getuid());
    mkdir(lock_dir.c_str(), 0700);
    const int span = kLast - kFirst + 1;
    int started = 0;
    for (int k = 0; k < span && display_.empty() && started < kMaxStarts; ++k) {
      int n = kFirst + (getpid() + k) % span;
      int fd = open((lock_dir + "/" + std::to_string(n) + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0) {  // one of our other tests has it
        if (fd >= 0) close(fd);
        continue;
      }
      if (lock_owner(n) > 0) {  // a server outside our tests has it
        close(fd);
        continue;
      }
      ++started;
      if (try_number(n)) {
        lock_fd_ = fd;
      } else {
        close(fd);
      }
    }
    if (display_.empty()) {
      fault_ = "no private X server could be started (" + std::to_string(started) + " tried, range :" +
               std::to_string(kFirst) + "-" + std::to_string(kLast) + ")" + fault_;
      std::fprintf(stderr, "%s\n", fault_.c_str());
    } else {
      fault_.clear();  // what earlier tries met no longer matters
    }
  }
  ~Server() {
    stop(pid_);
    if (lock_fd_ >= 0) close(lock_fd_);
    if (!own_dir_.empty() && !display_.empty()) std::system(("rm -rf '" + own_dir_ + "'").c_str());
  }
  Server(const Server &) = delete;
  Server &operator=(const Server &) = delete;
  // ":N", or "" when no server could be started.
  const std::string &display() const { return display_; }
  // Why display() is empty, with the servers' own messages; "" when it is not.
  const std::string &fault() const { return fault_; }
  // Whether our server still runs, and what it has written so far; for the messages of tests
  // whose program could not reach it.
  bool running() {
    int status = 0;
    if (pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      end_status_ = status;
    }
    return pid_ > 0;
  }
  std::string state() {
    if (display_.empty()) return fault_;
    std::string s = "X server " + display_ + (running() ? " runs" : " has ended (" + exit_text(end_status_) + ")");
    return s + "; its output (" + log_path(number_) + "):\n" + qn_read_file(log_path(number_));
  }

 private:
  static constexpr int kFirst = 700, kLast = 1699;  // xvfb-run -a counts up from 99, desktops use :0
  static constexpr int kMaxStarts = 6;
  static constexpr int kAnswerMs = 30000;

  std::string log_path(int n) const { return log_dir_ + "/xvfb-" + std::to_string(n) + ".log"; }

  // The live process named in the X server's lock file for display n, 0 when there is none.
  static pid_t lock_owner(int n) {
    std::FILE *f = std::fopen(("/tmp/.X" + std::to_string(n) + "-lock").c_str(), "r");
    if (!f) return 0;
    long pid = 0;
    if (std::fscanf(f, "%ld", &pid) != 1) pid = 0;
    std::fclose(f);
    if (pid <= 0 || (kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM)) return 0;
    return static_cast<pid_t>(pid);
  }

  // The process listening on the socket of display n (the abstract name, which clients try first,
  // or the file), 0 when none.
  static pid_t listener(int n, bool abstract) {
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(n);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const size_t skip = abstract ? 1 : 0;  // an abstract name starts with a zero byte
    if (skip + path.size() >= sizeof addr.sun_path) return 0;
    std::memcpy(addr.sun_path + skip, path.data(), path.size());
    // The file name counts its closing zero byte, the abstract name its leading one.
    const socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    pid_t pid = 0;
    ucred cred{};
    socklen_t cred_len = sizeof cred;
    if (connect(fd, reinterpret_cast<const sockaddr *>(&addr), len) == 0 &&
        getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &cred_len) == 0)
      pid = cred.pid;
    close(fd);
    return pid;
  }

  // Starts Xvfb on :n and waits (bounded) until it is ours and answers; on failure adds to fault_.
  bool try_number(int n) {
    const std::string d = ":" + std::to_string(n), log = log_path(n);
    pid_ = spawn({"Xvfb", d, "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset"}, "", "", log);
    if (pid_ <= 0) {
      fault_ += "\n" + d + ": Xvfb could not be run (is it installed and on PATH?)";
      pid_ = -1;
      return false;
    }
    int status = 0;
    bool ended = false;
    bool answers = poll(kAnswerMs, [&] {
      if (waitpid(pid_, &status, WNOHANG) == pid_) return ended = true;
      return listener(n, true) == pid_ && listener(n, false) == pid_ &&
             run(d, "xdotool getdisplaygeometry") == "1024 768\n";
    });
    if (answers && !ended) {
      display_ = d;
      number_ = n;
      return true;
    }
    if (ended) {
      pid_ = -1;
      fault_ += "\n" + d + ": Xvfb ended (" + exit_text(status) + ")";
    } else {
      stop(pid_);
      pid_ = -1;
      fault_ += "\n" + d + ": Xvfb did not answer within " + std::to_string(kAnswerMs / 1000) + " s";
    }
    fault_ += "; its output (" + log + "):\n" + qn_read_file(log);
    return false;
  }

  std::string log_dir_, own_dir_, display_, fault_;
  pid_t pid_ = -1;
  int number_ = -1, lock_fd_ = -1, end_status_ = 0;
};

// An RGB picture of a window.
struct Image {
  int w = 0, h = 0;
  std::vector<unsigned char> rgb;
  unsigned px(int x, int y) const {
    const unsigned char *p = &rgb[3 * (static_cast<size_t>(y) * w + x)];
    return (p[0] << 16) | (p[1] << 8) | p[2];
  }
};

inline Image shot(const std::string &display, const std::string &win, const std::string &png_copy = "") {
  Image img;
  std::string data = run(display, "import -window " + win + " -depth 8 ppm:-");
  if (!png_copy.empty()) run(display, "import -window " + win + " " + png_copy);
  int maxval = 0, off = 0;
  if (std::sscanf(data.c_str(), "P6 %d %d %d%n", &img.w, &img.h, &maxval, &off) != 3 || maxval != 255) return Image();
  size_t need = static_cast<size_t>(img.w) * img.h * 3;
  if (data.size() < static_cast<size_t>(off) + 1 + need) return Image();
  img.rgb.assign(data.begin() + off + 1, data.begin() + off + 1 + need);
  return img;
}

}  // namespace xs
