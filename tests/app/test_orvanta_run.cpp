// tests/app/test_orvanta_run.cpp: the real orvanta program on a private X server: its window, the
// trees it draws, and what keys do to the picture.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "species/sdi.h"
#include "species/spec_tree.h"
#include "tree/nh_read.h"
#include "tree/nhx_write.h"
#include "xsession.h"

namespace {

const std::string kGlobins = QN_SOURCE_DIR "/examples/globins.nhx";
const std::string kKinases = QN_SOURCE_DIR "/examples/kinases.nh";

// Palette colours of the drawing.
constexpr unsigned kBlue = 0x0000FF;  // branches and node squares
constexpr unsigned kRed = 0xFF0000;   // duplication squares
// The workspace area of the window: inside the scrolling frame, below the tabs.
constexpr int kAreaX0 = 2, kAreaY0 = 30, kAreaX1 = 602, kAreaY1 = 630;

int count(const xs::Image &img, unsigned colour) {
  int n = 0;
  for (int y = kAreaY0; y < kAreaY1 && y < img.h; ++y)
    for (int x = kAreaX0; x < kAreaX1 && x < img.w; ++x) n += img.px(x, y) == colour;
  return n;
}

int rightmost(const xs::Image &img, unsigned colour) {
  int best = -1;
  for (int y = kAreaY0; y < kAreaY1 && y < img.h; ++y)
    for (int x = kAreaX0; x < kAreaX1 && x < img.w; ++x)
      if (img.px(x, y) == colour && x > best) best = x;
  return best;
}

// Pixels of the workspace area that differ between two pictures of the window.
int area_diff(const xs::Image &a, const xs::Image &b) {
  if (a.w != b.w || a.h != b.h || a.w < kAreaX1 || a.h < kAreaY1) return -1;
  int n = 0;
  for (int y = kAreaY0; y < kAreaY1; ++y)
    for (int x = kAreaX0; x < kAreaX1; ++x) n += a.px(x, y) != b.px(x, y);
  return n;
}

class Orvanta : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/orvanta_run_XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    temp_dir_ = tmpl;
    server_ = std::make_unique<xs::Server>(temp_dir_);
    ASSERT_FALSE(server_->display().empty()) << server_->fault();
  }
  void TearDown() override {
    for (pid_t p : pids_) xs::stop(p);
    server_.reset();
    // Keeps the screenshot for a look by hand when a test failed.
    if (!HasFailure() && !temp_dir_.empty()) std::system(("rm -rf '" + temp_dir_ + "'").c_str());
  }
  const std::string &dpy() const { return server_->display(); }
  // Starts orvanta with these arguments and returns the id of its window ("" when none appears;
  // no_window() then says why).
  std::string start(const std::vector<std::string> &args, const std::string &stdin_path = "") {
    std::vector<std::string> argv = {ORVANTA_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string err = temp_dir_ + "/orvanta-" + std::to_string(++started_) + ".err";
    std::string what = "orvanta";
    for (const std::string &a : args) what += " " + a;
    pid_t pid = xs::spawn(argv, dpy(), stdin_path, err);
    if (pid <= 0) {
      no_window_ = what + " could not be run";
      return "";
    }
    pids_.push_back(pid);
    std::string known = windows();
    std::string id;
    int status = 0;
    bool ended = false;
    xs::poll(kWindowMs, [&] {
      if (waitpid(pid, &status, WNOHANG) == pid) {  // ended before showing a window
        pids_.pop_back();
        return ended = true;
      }
      std::istringstream all(windows());
      std::string w;
      while (all >> w)
        if (known.find(w) == std::string::npos) id = w;
      return !id.empty() && xs::run(dpy(), "xwininfo -id " + id).find("Map State: IsViewable") != std::string::npos;
    });
    if (ended || id.empty()) {
      no_window_ = what + (ended ? " ended (" + xs::exit_text(status) + ")" : " still runs") +
                   " without a window named Orvanta; its error output (" + err + "):\n" + qn_read_file(err) + "\n" +
                   server_->state();
      return "";
    }
    focus(id);
    settled(id);
    return id;
  }
  const std::string &no_window() const { return no_window_; }
  // Ends the program started last: a window it leaves on top would cover the others' pictures.
  void finish_last() {
    xs::stop(pids_.back());
    pids_.pop_back();
  }
  std::string windows() { return xs::run(dpy(), "xdotool search --name '^Orvanta$'"); }
  void focus(const std::string &id) {
    xs::run(dpy(), "xdotool mousemove --window " + id + " 300 300");  // over the drawing, no tooltip there
    xs::run(dpy(), "xdotool windowfocus " + id);
    xs::poll(kWindowMs, [&] { return std::stoul(id) == std::stoul("0" + xs::run(dpy(), "xdotool getwindowfocus")); });
  }
  // A picture once two in a row agree, so a redraw in progress is never photographed.
  xs::Image settled(const std::string &id) {
    xs::Image last = xs::shot(dpy(), id), now;
    xs::poll(kWindowMs, [&] {
      now = xs::shot(dpy(), id);
      bool same = now.rgb == last.rgb && !now.rgb.empty();
      last = now;
      return same;
    });
    return last;
  }
  // Presses the key and waits (bounded) until the workspace area changes.
  xs::Image press(const std::string &id, const std::string &key, const xs::Image &before) {
    xs::run(dpy(), "xdotool key --window " + id + " --clearmodifiers " + key);
    xs::poll(kWindowMs, [&] { return area_diff(xs::shot(dpy(), id), before) > 0; });
    return settled(id);
  }

  // How long a window may take to appear, take focus or redraw: a sanitizer build on a loaded
  // machine is slow, and the polls end as soon as it happens.
  static constexpr int kWindowMs = 30000;

  std::string temp_dir_;
  std::unique_ptr<xs::Server> server_;
  std::vector<pid_t> pids_;
  int started_ = 0;
  std::string no_window_;
};

TEST_F(Orvanta, WindowOpensOnATreeFile) {
  std::string id = start({kGlobins});
  ASSERT_FALSE(id.empty()) << no_window();
  std::string info = xs::run(dpy(), "xwininfo -id " + id);
  EXPECT_NE(info.find("Width: 604"), std::string::npos) << info;
  EXPECT_NE(info.find("Height: 657"), std::string::npos) << info;
}

TEST_F(Orvanta, AnUnopenableTreeFileEndsTheProgram) {
  std::string err = temp_dir_ + "/err.txt";
  pid_t pid = xs::spawn({ORVANTA_BIN, "/nonexistent/tree.nh"}, dpy(), "", err);
  ASSERT_GT(pid, 0);
  int status = xs::wait_exit(pid, kWindowMs);
  if (status == -1) pids_.push_back(pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  std::ifstream in(err);
  std::stringstream text;
  text << in.rdbuf();
  // The first line; a sanitizer build may add its own report after it.
  EXPECT_EQ(text.str().substr(0, text.str().find('\n') + 1), "[tr_get_fp] fail to open file /nonexistent/tree.nh\n");
}

TEST_F(Orvanta, StandardInputDrawsLikeTheFile) {
  std::string from_file = start({kGlobins});
  ASSERT_FALSE(from_file.empty()) << no_window();
  xs::Image a = settled(from_file);
  std::string from_stdin = start({"-"}, kGlobins);
  ASSERT_FALSE(from_stdin.empty()) << no_window();
  xs::Image b = settled(from_stdin);
  EXPECT_GT(count(a, kBlue), 500);
  EXPECT_EQ(area_diff(a, b), 0);
}

// Keys on two trees: "." shows the second one as it is drawn alone, "s" adds species labels, "X"
// widens the drawing, Ctrl+r roots it as the tool kit does.
TEST_F(Orvanta, KeysChangeTheDrawingOfTheTreeShown) {
  std::string id = start({kGlobins, kKinases});
  ASSERT_FALSE(id.empty()) << no_window();
  std::string png = temp_dir_ + "/globins.png";
  xs::Image first = xs::shot(dpy(), id, png);
  ASSERT_EQ(first.w, 604);
  ASSERT_EQ(first.h, 657);
  EXPECT_GT(count(first, kBlue), 500);
  EXPECT_GE(count(first, kRed), 36);  // at least one 6 x 6 duplication square

  xs::Image second = press(id, "period", first);
  EXPECT_GT(area_diff(first, second), 0);
  std::string alone = start({kKinases});
  ASSERT_FALSE(alone.empty()) << no_window();
  EXPECT_EQ(area_diff(second, settled(alone)), 0) << "page 2 does not show the second tree";
  finish_last();
  focus(id);

  xs::Image spec = press(id, "s", second);
  auto inked = [](const xs::Image &img) { return 600 * 600 - count(img, 0xFFFFFF); };
  EXPECT_GT(inked(spec), inked(second));  // species names next to the support values
  EXPECT_EQ(count(spec, kBlue), count(second, kBlue));

  xs::Image wide = press(id, "X", spec);
  EXPECT_GT(rightmost(wide, kBlue), rightmost(spec, kBlue) + 50);

  xs::Image rooted = press(id, "ctrl+r", wide);
  // The same tree rooted by the tool kit and drawn alone with the same keys looks the same.
  TreePtr species(tr_default_spec_tree());
  std::FILE *fp = std::fopen(kKinases.c_str(), "r");
  ASSERT_TRUE(fp);
  AnnotatedTreePtr t(tr_parse_file(fp));
  std::fclose(fp);
  ASSERT_TRUE(t);
  t.reset(tr_root_by_sdi(t.release(), species.get()));
  std::string path = temp_dir_ + "/rooted.nhx";
  std::ofstream(path) << tr_to_nhx(t.get(), 1);
  std::string ref = start({path});
  ASSERT_FALSE(ref.empty()) << no_window();
  xs::Image r0 = settled(ref);
  xs::Image r1 = press(ref, "s", r0);
  xs::Image r2 = press(ref, "X", r1);
  EXPECT_GT(area_diff(wide, rooted), 0);
  EXPECT_LT(area_diff(rooted, r2), 60) << "rooting differs from the tool kit's";  // a rounded length may move a pixel
}

// A server that cannot start is reported with its own words, not as a missing window later on.
TEST(XServer, OneThatEndsAtOnceSaysWhy) {
  char tmpl[] = "/tmp/orvanta_xserver_XXXXXX";
  ASSERT_TRUE(mkdtemp(tmpl));
  const std::string dir = tmpl, fake = dir + "/Xvfb";
  std::ofstream(fake) << "#!/bin/sh\necho 'no screens for display' \"$1\" >&2\nexit 3\n";
  ASSERT_EQ(chmod(fake.c_str(), 0755), 0);
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  setenv("PATH", (dir + ":" + path).c_str(), 1);
  std::string display, fault;
  {
    xs::Server server(dir);
    display = server.display();
    fault = server.fault();
  }
  setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(display, "");
  EXPECT_NE(fault.find("no private X server"), std::string::npos) << fault;
  EXPECT_NE(fault.find("Xvfb ended (exit status 3)"), std::string::npos) << fault;
  size_t said = fault.find("no screens for display :");
  ASSERT_NE(said, std::string::npos) << fault;
  const std::string number = fault.substr(said + 24, fault.find('\n', said) - said - 24);
  EXPECT_EQ(qn_read_file(dir + "/xvfb-" + number + ".log"), "no screens for display :" + number + "\n");
  if (!::testing::Test::HasFailure()) std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
