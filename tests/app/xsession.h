// tests/app/xsession.h: a private X server and the real orvanta program on it, driven by xdotool
// and photographed with ImageMagick's import, for tests that look at the program from outside.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace xs {

// Runs argv with DISPLAY set (when display is not empty), stdin from in_path (when given) and
// stderr into err_path (when given). Returns the child's pid, or -1.
inline pid_t spawn(const std::vector<std::string> &args, const std::string &display, const std::string &in_path = "",
                   const std::string &err_path = "", int keep_fd = -1, int as_fd = -1) {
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
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (!in_path.empty()) posix_spawn_file_actions_addopen(&fa, 0, in_path.c_str(), O_RDONLY, 0);
  if (!err_path.empty()) posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (keep_fd >= 0) posix_spawn_file_actions_adddup2(&fa, keep_fd, as_fd);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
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
  int status = 0;
  for (int t = 0; t < ms; t += 20) {
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1;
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

// Polls every 20 ms until ok() or ms have passed.
template <class F>
bool poll(int ms, F ok) {
  for (int t = 0; t <= ms; t += 20) {
    if (ok()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// An Xvfb server of our own, so nothing else on the screen can cover the windows we photograph.
// A server that reports a display but does not answer on it is replaced (a few tries).
class Server {
 public:
  Server() {
    for (int attempt = 0; attempt < 3 && display_.empty(); ++attempt) {
      std::string d = launch();
      if (!d.empty() && poll(10000, [&] { return !run(d, "xdotool getdisplaygeometry").empty(); })) {
        display_ = d;
      } else {
        stop(pid_);
        pid_ = -1;
      }
    }
  }
  ~Server() { stop(pid_); }
  Server(const Server &) = delete;
  Server &operator=(const Server &) = delete;
  const std::string &display() const { return display_; }

 private:
  // Starts Xvfb and returns the display it reports once it accepts clients ("" when none).
  std::string launch() {
    int fds[2];
    if (pipe(fds) != 0) return "";
    pid_ = spawn({"Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp"}, "", "", "/dev/null",
                 fds[1], 3);
    close(fds[1]);
    std::string num;
    bool complete = false;
    char c;
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    poll(20000, [&] {
      while (read(fds[0], &c, 1) == 1) {
        if (c == '\n') return complete = true;
        num += c;
      }
      return false;
    });
    close(fds[0]);
    return complete && !num.empty() ? ":" + num : "";
  }

  pid_t pid_ = -1;
  std::string display_;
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
