// tests/app/test_orvanta_run.cpp: the real orvanta program on a private X server: its window, the
// trees it draws, and what keys do to the picture.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include "app/actions/back_trans.h"
#include "app/actions/ml.h"
#include "dist/build.h"
#include "ml/phyml.h"
#include "species/sdi.h"
#include "species/spec_tree.h"
#include "tree/nh_read.h"
#include "tree/nhx_write.h"
#include "view/eps.h"
#include "view/view_fixture.h"
#include "xsession.h"

#include <unistd.h>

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
    if (!old_cwd_.empty() && chdir(old_cwd_.c_str()) != 0) ADD_FAILURE() << "cannot go back to " << old_cwd_;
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
    // Listed before the start: a program quicker than this listing would count its own window
    // as one that was there already.
    std::set<std::string> known;
    std::istringstream before(windows());
    for (std::string w; before >> w;) known.insert(w);
    pid_t pid = xs::spawn(argv, dpy(), stdin_path, err);
    if (pid <= 0) {
      no_window_ = what + " could not be run";
      return "";
    }
    pids_.push_back(pid);
    std::string id;
    int status = 0;
    bool ended = false;
    xs::poll(kWindowMs, [&] {
      if (waitpid(pid, &status, WNOHANG) == pid) {  // ended before showing a window
        pids_.pop_back();
        return ended = true;
      }
      std::istringstream all(windows());
      for (std::string w; all >> w;)
        if (!known.count(w)) id = w;
      return !id.empty() && xs::run(dpy(), "xwininfo -id " + id).find("Map State: IsViewable") != std::string::npos;
    });
    if (ended || id.empty()) {
      no_window_ = what + (ended ? " ended (" + xs::exit_text(status) + ")" : " still runs") +
                   " without a window named Orvanta; its error output (" + err + "):\n" + qn_read_file(err) + "\n" +
                   "windows on the screen:\n" + xs::run(dpy(), "xwininfo -root -children") + server_->state();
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

  // Programs started from now on run in the temporary folder, where their file choosers start.
  void run_in_temp_dir() {
    char buf[4096];
    if (old_cwd_.empty() && getcwd(buf, sizeof buf)) old_cwd_ = buf;
    ASSERT_EQ(chdir(temp_dir_.c_str()), 0);
  }
  std::string put(const std::string &name, const std::string &text) {
    std::string path = temp_dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  static std::string get(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The error output of the program started last.
  std::string last_err() const { return temp_dir_ + "/orvanta-" + std::to_string(started_) + ".err"; }
  // The visible window named exactly so that appears in time ("" when none does).
  std::string wait_window(const std::string &name) {
    std::string id;
    xs::poll(kWindowMs, [&] {
      std::istringstream found(xs::run(dpy(), "xdotool search --onlyvisible --name '^" + name + "$'"));
      return static_cast<bool>(found >> id);
    });
    return id;
  }
  std::set<std::string> visible_windows() {
    std::istringstream all(xs::run(dpy(), "xdotool search --onlyvisible --name '.*'"));
    std::set<std::string> ids;
    for (std::string w; all >> w;) ids.insert(w);
    return ids;
  }
  // A visible window, not among those, that appears in time: an alert box has no name.
  std::string wait_new_window(const std::set<std::string> &known) {
    std::string id;
    xs::poll(kWindowMs, [&] {
      for (const std::string &w : visible_windows())
        if (!known.count(w) && xs::run(dpy(), "xdotool getwindowname " + w) == "\n") id = w;
      return !id.empty();
    });
    return id;
  }
  bool still_visible(const std::string &id) { return visible_windows().count(id) > 0; }
  void focus_window(const std::string &id) {
    xs::run(dpy(), "xdotool windowfocus " + id);
    xs::poll(kWindowMs, [&] { return std::stoul(id) == std::stoul("0" + xs::run(dpy(), "xdotool getwindowfocus")); });
  }
  void keys(const std::string &id, const std::string &what) {
    xs::run(dpy(), "xdotool key --window " + id + " --clearmodifiers " + what);
  }
  void type(const std::string &id, const std::string &text) {
    xs::run(dpy(), "xdotool type --window " + id + " --delay 20 '" + text + "'");
  }
  // Keys as the keyboard sends them, to the window that has the input focus. Those above are sent
  // to one window by XSendEvent; a file chooser went wrong with either.
  void type_keyboard(const std::string &text) { xs::run(dpy(), "xdotool type --delay 20 '" + text + "'"); }
  void keys_keyboard(const std::string &what) { xs::run(dpy(), "xdotool key " + what); }
  // Shows the chooser with the key of the main window, types the name into it with the keyboard
  // and presses Enter. False when the chooser did not appear or did not close.
  bool choose_typed(const std::string &main, const std::string &key, const std::string &title,
                    const std::string &name) {
    focus(main);
    keys_keyboard(key);
    std::string chooser = wait_window(title);
    if (chooser.empty()) return false;
    focus_window(chooser);
    type_keyboard(name);
    keys_keyboard("Return");
    return xs::poll(kWindowMs, [&] { return !still_visible(chooser); });
  }
  bool running(size_t k) {
    int status = 0;
    return waitpid(pids_[k], &status, WNOHANG) == 0;
  }

  std::string old_cwd_;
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
  EXPECT_NE(info.find("Height: 680"), std::string::npos) << info;  // the viewer's row below the buttons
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
  ASSERT_EQ(first.h, 680);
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

// Escape would close the main window and end the program with all three workspaces.
TEST_F(Orvanta, EscapeLeavesTheWindowOpenAndTheTreeDrawn) {
  std::string id = start({kGlobins});
  ASSERT_FALSE(id.empty()) << no_window();
  xs::Image before = settled(id);
  ASSERT_GT(count(before, kBlue), 500);
  keys(id, "Escape");
  // Keys are handled in order: once "s" has changed the drawing, Escape has been handled too.
  keys(id, "s");
  xs::Image after;
  xs::poll(kWindowMs, [&] {
    if (!running(0)) return true;  // a picture of a window that is gone would wait for nothing
    after = xs::shot(dpy(), id);
    return area_diff(before, after) > 0;
  });
  ASSERT_TRUE(running(0)) << "Escape ended the program";
  after = settled(id);
  EXPECT_TRUE(still_visible(id));
  EXPECT_GT(area_diff(before, after), 0);
  EXPECT_EQ(count(after, kBlue), count(before, kBlue));
}

TEST_F(Orvanta, AMalformedFileOpenedKeepsTheTreeAndAlerts) {
  run_in_temp_dir();
  put("bad.nh", "(A_HUMAN,B_MOUSE");
  std::string id = start({kGlobins});
  std::string err = last_err();
  ASSERT_FALSE(id.empty()) << no_window();
  xs::Image before = settled(id);
  ASSERT_GT(count(before, kBlue), 500);
  keys(id, "ctrl+o");
  std::string chooser = wait_window("Open Tree");
  ASSERT_FALSE(chooser.empty()) << "no Open chooser";
  std::set<std::string> known = visible_windows();
  focus_window(chooser);
  type(chooser, "bad.nh");  // a plain name: the chooser starts in the program's folder
  keys(chooser, "Return");
  std::string alert = wait_new_window(known);
  ASSERT_FALSE(alert.empty()) << "no alert";
  EXPECT_EQ(get(err).rfind("ERROR: syntax error in line 0, near (B_MOUSE,", 0), 0u) << get(err);
  // Its button takes Return once the alert runs its own loop; until then the key is lost.
  EXPECT_TRUE(xs::poll(kWindowMs, [&] {
    keys(alert, "Return");
    return xs::poll(200, [&] { return !still_visible(alert); });
  })) << "the alert did not close";
  focus(id);
  xs::Image after = settled(id);
  EXPECT_EQ(area_diff(before, after), 0) << "the tree drawn changed";
  EXPECT_TRUE(running(0));
}

TEST_F(Orvanta, ABackTranslationThatMatchesNoNameKeepsTheOldOutput) {
  run_in_temp_dir();
  put("prot.fa", ">a\nM-K\n>b\nMK-\n");
  put("cds.fa", ">x\nATGAAA\n");
  const std::string old = "earlier result\n>keep\nACGT\n";
  std::string out = put("out.fa", old);
  std::string id = start({kGlobins});
  std::string err = last_err();
  ASSERT_FALSE(id.empty()) << no_window();
  keys(id, "ctrl+t");
  std::string dialog = wait_window("Back Translate");
  ASSERT_FALSE(dialog.empty()) << "no Back Translate dialog";
  std::set<std::string> known = visible_windows();
  focus_window(dialog);  // the first field takes the keyboard
  type(dialog, "prot.fa");
  keys(dialog, "Tab");
  type(dialog, "cds.fa");
  keys(dialog, "Tab");
  type(dialog, "out.fa");
  keys(dialog, "Return");  // the Trans button
  std::string alert = wait_new_window(known);
  ASSERT_FALSE(alert.empty()) << "no alert";
  EXPECT_EQ(get(out), old);
  EXPECT_NE(get(err).find("<ma_back_trans_core> fail to find sequence a\n"), std::string::npos) << get(err);
  EXPECT_NE(get(err).find("<ma_back_trans_core> fail to find sequence b\n"), std::string::npos) << get(err);
}

// The Compare dialog's field takes no letters, so the toolkit offers them to the window under
// the pointer as shortcuts.
TEST_F(Orvanta, TypingIntoADialogFieldChangesNothingBehindIt) {
  std::string id = start({kGlobins});
  ASSERT_FALSE(id.empty()) << no_window();
  xs::Image before = settled(id);
  keys(id, "ctrl+c");
  std::string dialog = wait_window("Compare Trees");
  ASSERT_FALSE(dialog.empty()) << "no Compare dialog";
  xs::run(dpy(), "xdotool windowmove " + dialog + " 650 0");  // beside the main window
  xs::poll(kWindowMs, [&] { return xs::run(dpy(), "xwininfo -id " + dialog).find("Absolute upper-left X:  650") !=
                              std::string::npos; });
  focus_window(dialog);
  xs::run(dpy(), "xdotool mousemove --window " + id + " 300 300");
  keys(dialog, "r s x period");
  // Back in the main window "s" shows species and hides them again: the picture is the first
  // one only if none of the keys typed into the dialog reached the tree.
  focus(id);
  xs::Image spec = press(id, "s", before);
  EXPECT_GT(area_diff(before, spec), 0);
  xs::Image again = press(id, "s", spec);
  EXPECT_EQ(area_diff(before, again), 0) << "a key typed into the dialog changed the drawing";
  EXPECT_TRUE(still_visible(dialog));
}

// The tree of a file as the program holds it: annotated against the species tree, which the
// annotation refers to.
AnnotatedTreePtr annotated_tree(const std::string &path, const TreeNode *species) {
  std::FILE *fp = std::fopen(path.c_str(), "r");
  if (!fp) return nullptr;
  AnnotatedTreePtr t(tr_parse_file(fp));
  std::fclose(fp);
  if (t) {
    tr_sdi(t.get(), species, nullptr);
    tr_lost_infer(t.get(), species);
  }
  return t;
}

// Names typed into the Save and Export choosers with the keyboard: the chooser starts in the
// program's folder with its path selected, so the first key leaves a bare name in the field.
TEST_F(Orvanta, SaveAndExportWriteToANameTypedIntoTheirChooser) {
  run_in_temp_dir();
  const std::string old = put("old.nhx", "(old_A,old_B);\n");
  std::string id = start({kGlobins});
  ASSERT_FALSE(id.empty()) << no_window();
  TreePtr species(tr_default_spec_tree());
  AnnotatedTreePtr tree = annotated_tree(kGlobins, species.get());
  ASSERT_TRUE(tree);
  const std::string nhx = tr_to_nhx(tree.get(), 1);
  DrawParamsPtr shown(tr_workspace_params(600, 600));
  DrawParamsPtr exported(tr_export_params(shown.get()));
  const std::string eps = tr_eps_string(tree.get(), exported.get());
  struct Case {
    const char *key, *chooser, *name, *text;
  };
  const Case cases[] = {
      {"ctrl+s", "Save Tree", "ml.nhx", nhx.c_str()},
      {"ctrl+s", "Save Tree", "old.nhx", nhx.c_str()},  // over a file the chooser lists
      {"ctrl+e", "Write EPS", "tree.eps", eps.c_str()},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(choose_typed(id, c.key, c.chooser, c.name)) << "the chooser did not come and go";
    const std::string path = temp_dir_ + "/" + c.name;
    EXPECT_TRUE(xs::poll(kWindowMs, [&] { return get(path) == c.text; }))
        << get(path).substr(0, 200) << "\nerror output:\n" << get(last_err());
  }
  EXPECT_EQ(get(last_err()), "");
  EXPECT_TRUE(running(0));
}

// Open with the bare name of a file its filter does not list, then with a full path typed.
TEST_F(Orvanta, OpenReadsAPathTypedIntoItsChooser) {
  run_in_temp_dir();
  put("kinases.phb", get(kKinases));
  std::string kinases = start({kKinases});
  ASSERT_FALSE(kinases.empty()) << no_window();
  xs::Image kinases_drawn = settled(kinases);
  finish_last();
  std::string id = start({kGlobins});
  ASSERT_FALSE(id.empty()) << no_window();
  xs::Image globins_drawn = settled(id);
  ASSERT_GT(area_diff(globins_drawn, kinases_drawn), 0);
  struct Case {
    const char *typed;
    const xs::Image &drawn;
  };
  const Case cases[] = {{"kinases.phb", kinases_drawn}, {kGlobins.c_str(), globins_drawn}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.typed);
    ASSERT_TRUE(choose_typed(id, "ctrl+o", "Open Tree", c.typed)) << "the chooser did not come and go";
    focus(id);
    EXPECT_TRUE(xs::poll(kWindowMs, [&] { return area_diff(xs::shot(dpy(), id), c.drawn) == 0; }))
        << "the tree was not opened; error output:\n" << get(last_err());
  }
}

// The output chooser of the Back Translate dialog, opened by its Browse button.
TEST_F(Orvanta, BackTranslationWritesToANameTypedIntoItsChooser) {
  run_in_temp_dir();
  put("prot.fa", ">a_HUMAN\nMK-W\n>b_MOUSE\nM-KW\n");
  put("cds.fa", ">a_HUMAN\nATGAAATGG\n>b_MOUSE\nATGAAGTGG\n");
  const std::string ref = temp_dir_ + "/ref.aln";
  ASSERT_EQ(act_back_translate(temp_dir_ + "/prot.fa", temp_dir_ + "/cds.fa", ref), "");
  ASSERT_NE(get(ref).find("ATG"), std::string::npos) << get(ref);
  std::string id = start({});
  ASSERT_FALSE(id.empty()) << no_window();
  keys(id, "ctrl+t");
  std::string dialog = wait_window("Back Translate");
  ASSERT_FALSE(dialog.empty()) << "no Back Translate dialog";
  focus_window(dialog);  // the first field takes the keyboard
  type_keyboard("prot.fa");
  keys_keyboard("Tab");
  type_keyboard("cds.fa");
  xs::run(dpy(), "xdotool mousemove --window " + dialog + " 295 90 click 1");  // the third Browse
  std::string chooser = wait_window("Write Nucleotide Alignment");
  ASSERT_FALSE(chooser.empty()) << "no output chooser";
  focus_window(chooser);
  type_keyboard("nt.aln");
  keys_keyboard("Return");
  ASSERT_TRUE(xs::poll(kWindowMs, [&] { return !still_visible(chooser); })) << "the chooser did not close";
  focus_window(dialog);
  keys_keyboard("Return");  // the Trans button
  const std::string out = temp_dir_ + "/nt.aln";
  EXPECT_TRUE(xs::poll(kWindowMs, [&] { return get(out) == get(ref); }))
      << get(out) << "\nerror output:\n" << get(last_err());
}

// The Build dialog of the running program: opened by its key, fed an alignment name typed into
// its first field and Enter, closed by Escape.
class OrvantaBuild : public Orvanta {
 protected:
  std::string open_build(const std::string &main) {
    keys(main, "ctrl+b");
    return wait_window("Build");
  }
  void build_from(const std::string &dialog, const std::string &path) {
    focus_window(dialog);
    type(dialog, path);
    keys(dialog, "Return");
  }
  void close_build(const std::string &dialog) {
    keys(dialog, "Escape");
    xs::poll(kWindowMs, [&] { return !still_visible(dialog); });
  }
  const std::string kRem2 = QN_SOURCE_DIR "/examples/rem2_17mammals_protein.aln";
};

// The tree built from a bundled alignment is drawn in the current workspace: its branches are
// those of the same build run by the tool kit and drawn by a program of its own.
TEST_F(OrvantaBuild, BuildsFromAnAlignmentIntoTheWorkspace) {
  std::string id = start({});
  ASSERT_FALSE(id.empty()) << no_window();
  EXPECT_EQ(count(settled(id), kBlue), 0);
  std::string dialog = open_build(id);
  ASSERT_FALSE(dialog.empty()) << "Ctrl+b showed no Build window";
  build_from(dialog, kRem2);
  bool drawn = xs::poll(kWindowMs, [&] { return count(xs::shot(dpy(), id), kBlue) > 300; });
  ASSERT_TRUE(drawn) << "no tree drawn; error output:\n" << get(last_err());
  close_build(dialog);
  focus(id);
  xs::Image built = settled(id);

  // The same build without replicates (supports are drawn as text, not as branches).
  TreePtr species(tr_default_spec_tree());
  BuildTask task;
  task.n_boot = 0;
  task.qual_cutoff = 10;
  task.aln_format = 1;
  task.spec = species.get();
  std::FILE *fp = std::fopen(kRem2.c_str(), "r");
  ASSERT_TRUE(fp);
  task.fp_align = fp;
  AnnotatedTreePtr t(tr_build_tree(&task));
  std::fclose(fp);
  task.tree = nullptr;
  ASSERT_TRUE(t);
  std::string path = put("built.nhx", tr_to_nhx(t.get(), 1));
  finish_last();
  std::string ref = start({path});
  ASSERT_FALSE(ref.empty()) << no_window();
  EXPECT_EQ(count(built, kBlue), count(settled(ref), kBlue));
}

// A missing alignment file: the alert shows the standard-error line and the workspace keeps its tree.
TEST_F(OrvantaBuild, MissingAlignmentAlertsAndChangesNothing) {
  std::string id = start({kGlobins});
  ASSERT_FALSE(id.empty()) << no_window();
  xs::Image before = settled(id);
  std::string dialog = open_build(id);
  ASSERT_FALSE(dialog.empty());
  std::set<std::string> known = visible_windows();
  build_from(dialog, "/nonexistent/aln.fa");
  std::string alert = wait_new_window(known);
  ASSERT_FALSE(alert.empty()) << "no alert";
  const std::string line = "[FNglobal::build_tree] fail to load alignment in file /nonexistent/aln.fa\n";
  EXPECT_TRUE(xs::poll(kWindowMs, [&] { return get(last_err()).find(line) != std::string::npos; })) << get(last_err());
  focus_window(alert);
  keys(alert, "Return");
  EXPECT_TRUE(xs::poll(kWindowMs, [&] { return !still_visible(alert); }));
  close_build(dialog);
  focus(id);
  EXPECT_EQ(area_diff(before, settled(id)), 0);
}

// The ML dialog of the running program: Ctrl+p shows the citation notice, then the dialog; an
// alignment name typed into its first field and Enter ask the question, and Yes builds.
class OrvantaMl : public Orvanta {
 protected:
  // Closes the box (an alert, message or question; its default button takes Return) once it runs
  // its own loop; until then the key is lost.
  bool answer(const std::string &box) {
    return xs::poll(kWindowMs, [&] {
      keys(box, "Return");
      return xs::poll(200, [&] { return !still_visible(box); });
    });
  }
  std::string open_ml(const std::string &main) {
    std::set<std::string> known = visible_windows();
    keys(main, "ctrl+p");
    std::string notice = wait_new_window(known);
    if (notice.empty()) {
      ADD_FAILURE() << "Ctrl+p showed no citation notice";
      return "";
    }
    EXPECT_TRUE(answer(notice)) << "the notice did not close";
    return wait_window("Phyml");
  }
  const std::string kCodons = QN_SOURCE_DIR "/examples/rem2_8mammals_codons.fasta";
};

// The tree built from a bundled alignment is drawn in the current workspace, and it is the tree
// the dialog's action gives.
TEST_F(OrvantaMl, BuildsFromAnAlignmentIntoTheWorkspace) {
  std::string id = start({});
  ASSERT_FALSE(id.empty()) << no_window();
  EXPECT_EQ(count(settled(id), kBlue), 0);
  std::string dialog = open_ml(id);
  ASSERT_FALSE(dialog.empty()) << "no Phyml window";
  std::set<std::string> known = visible_windows();
  focus_window(dialog);  // the first field takes the keyboard
  type(dialog, kCodons);
  keys(dialog, "Return");  // the Build button
  std::string question = wait_new_window(known);
  ASSERT_FALSE(question.empty()) << "no question before the run";
  EXPECT_TRUE(answer(question)) << "the question did not close";
  bool drawn = xs::poll(kWindowMs, [&] { return count(xs::shot(dpy(), id), kBlue) > 300; });
  ASSERT_TRUE(drawn) << "no tree drawn; error output:\n" << get(last_err());
  EXPECT_TRUE(still_visible(dialog)) << "the dialog stays open for another run";
  keys(dialog, "Escape");
  xs::poll(kWindowMs, [&] { return !still_visible(dialog); });

  focus(id);
  xs::Image built = settled(id);

  // The dialog's action run here gives the tree to compare with, drawn by a program of its own.
  PhymlParams *params = phyml_params_new();
  TreeNode *none[3] = {nullptr, nullptr, nullptr};
  MlInputs in;
  in.alignment = kCodons;
  MlResult r = act_ml(params, in, none);
  phyml_params_free(params);
  ASSERT_TRUE(r.tree) << r.message;
  TreePtr ref(r.tree);
  std::string path = put("ml.nhx", tr_to_nhx(ref.get(), 1));
  finish_last();
  std::string other = start({path});
  ASSERT_FALSE(other.empty()) << no_window();
  // A loaded tree is annotated against the species tree and may mark a duplication in red where
  // the ML tree, which has no annotation, has a blue square: the colours of squares aside, the
  // pictures agree.
  xs::Image loaded = settled(other);
  ASSERT_GE(area_diff(built, loaded), 0) << "pictures of different sizes";
  int differ = 0;
  for (int y = kAreaY0; y < kAreaY1; ++y)
    for (int x = kAreaX0; x < kAreaX1; ++x) {
      unsigned a = built.px(x, y), b = loaded.px(x, y);
      differ += a != b && !((a == kBlue || a == kRed) && (b == kBlue || b == kRed));
    }
  EXPECT_EQ(differ, 0);
}

// An engine error is an alert: the program goes on and the tree drawn stays. Here the mask row
// keeps no column.
TEST_F(OrvantaMl, AnEngineErrorAlertsAndKeepsTheTree) {
  const std::string path =
      put("masked.fa", ">a_HUMAN\nACGTAC\n>b_MOUSE\nACGTAA\n>c_RAT\nACGTAG\n>d_BOVIN\nACGAAC\n>MASKSEQ\n------\n");
  std::string id = start({kGlobins});
  ASSERT_FALSE(id.empty()) << no_window();
  xs::Image before = settled(id);
  std::string dialog = open_ml(id);
  ASSERT_FALSE(dialog.empty()) << "no Phyml window";
  std::set<std::string> known = visible_windows();
  focus_window(dialog);
  type(dialog, path);
  keys(dialog, "Return");
  std::string question = wait_new_window(known);
  ASSERT_FALSE(question.empty()) << "no question before the run";
  EXPECT_TRUE(answer(question));
  known.insert(question);
  std::string alert = wait_new_window(known);
  ASSERT_FALSE(alert.empty()) << "no alert; error output:\n" << get(last_err());
  const std::string line = "\n. Err: the alignment has no column\n";
  EXPECT_TRUE(xs::poll(kWindowMs, [&] { return get(last_err()).find(line) != std::string::npos; })) << get(last_err());
  EXPECT_TRUE(answer(alert)) << "the alert did not close";
  EXPECT_TRUE(running(0));
  keys(dialog, "Escape");
  xs::poll(kWindowMs, [&] { return !still_visible(dialog); });
  focus(id);
  EXPECT_EQ(area_diff(before, settled(id)), 0) << "the tree drawn changed";
}

// ------------------------------------------------------------------- the viewer on large trees

// Left edge of the vertical scroll bar a tall drawing brings (the scroll group's inside ends at
// 602, the bar is 16 wide), and the status line at the bottom of the window.
constexpr int kBarX = 586;
constexpr int kStatusX0 = 253, kStatusY0 = 658, kStatusX1 = 600, kStatusY1 = 676;

// Leaf names are black text, anti-aliased on white into greys (r == g == b); branches, squares,
// labels and the marks of the viewer are coloured.
bool name_ink(unsigned px) {
  const unsigned r = px >> 16, g = (px >> 8) & 0xFF, b = px & 0xFF;
  return r == g && g == b && r < 160;
}

// The rows of the visible drawing that hold name ink, as runs of neighbouring rows, leaving out
// the underscores (a run of one or two rows below a name, a blank row or two apart): one run
// per name when no two names overlap. right is the rightmost ink of the run.
struct InkRun {
  int top, bottom, left, right;
};
std::vector<InkRun> name_runs(const xs::Image &img) {
  std::vector<InkRun> runs;
  for (int y = kAreaY0; y < kAreaY1; ++y) {
    int left = -1, right = -1;
    for (int x = kAreaX0; x < kBarX; ++x)
      if (name_ink(img.px(x, y))) {
        if (left < 0) left = x;
        right = x;
      }
    if (left < 0) continue;
    if (!runs.empty() && runs.back().bottom == y - 1) {
      InkRun &r = runs.back();
      r.bottom = y, r.left = std::min(r.left, left), r.right = std::max(r.right, right);
    } else {
      if (!runs.empty() && runs.back().bottom - runs.back().top < 2) runs.pop_back();
      runs.push_back({y, y, left, right});
    }
  }
  if (!runs.empty() && runs.back().bottom - runs.back().top < 2) runs.pop_back();
  return runs;
}

// The median distance between the tops of neighbouring names.
int median_spacing(const std::vector<InkRun> &runs) {
  std::vector<int> d;
  for (size_t i = 1; i < runs.size(); ++i) d.push_back(runs[i].top - runs[i - 1].top);
  if (d.empty()) return 0;
  std::sort(d.begin(), d.end());
  return d[d.size() / 2];
}

// How far the picture moved up between the two: the shift of the rows' ink that matches best.
int upward_shift(const xs::Image &before, const xs::Image &after) {
  auto profile = [](const xs::Image &img) {
    std::vector<int> p(kAreaY1, 0);
    for (int y = kAreaY0; y < kAreaY1; ++y)
      for (int x = kAreaX0; x < kBarX; ++x) p[y] += img.px(x, y) != 0xFFFFFF;
    return p;
  };
  const std::vector<int> a = profile(before), b = profile(after);
  int best = 0;
  long best_cost = -1;
  for (int s = -200; s <= 200; ++s) {
    long cost = 0;
    int n = 0;
    for (int y = kAreaY0; y < kAreaY1; ++y)
      if (y + s >= kAreaY0 && y + s < kAreaY1) cost += std::labs(b[y] - a[y + s]), ++n;
    if (n < 300) continue;
    cost = cost * 1000 / n;
    if (best_cost < 0 || cost < best_cost) best_cost = cost, best = s;
  }
  return best;
}

int count_in(const xs::Image &img, unsigned colour, int x0, int y0, int x1, int y1) {
  int n = 0;
  for (int y = y0; y < y1 && y < img.h; ++y)
    for (int x = x0; x < x1 && x < img.w; ++x) n += img.px(x, y) == colour;
  return n;
}

bool same_status(const xs::Image &a, const xs::Image &b) {
  for (int y = kStatusY0; y < kStatusY1; ++y)
    for (int x = kStatusX0; x < kStatusX1; ++x)
      if (a.px(x, y) != b.px(x, y)) return false;
  return true;
}

// Trees of 100 and 1000 leaves drawn readable at once, then wheel, Ctrl+wheel, Find and a click,
// each seen in the picture.
TEST_F(Orvanta, LargeTreesOpenReadableAndTheMouseAndFindWork) {
  for (int leaves : {100, 1000}) {
    SCOPED_TRACE(std::to_string(leaves) + " leaves");
    const std::string path = put("family" + std::to_string(leaves) + ".nh", view_test::family_nh(leaves, 11));
    std::string id = start({path});
    ASSERT_FALSE(id.empty()) << no_window();
    xs::Image opened = settled(id);

    // One run of ink rows per name: no two names share a row, and the page is full of them.
    std::vector<InkRun> runs = name_runs(opened);
    ASSERT_GE(runs.size(), 30u);
    for (const InkRun &r : runs) EXPECT_LT(r.bottom - r.top, 13) << "names overlap at y " << r.top;
    // The first name, the longest, ends clear of the scroll bar; it is the longest one seen.
    EXPECT_LT(runs[0].right, kBarX - 2);
    for (const InkRun &r : runs) EXPECT_LE(r.right, runs[0].right);
    EXPECT_EQ(count(opened, 0x00FFFF), 0);

    // The wheel scrolls down three rows of 12 px.
    xs::run(dpy(), "xdotool mousemove --window " + id + " 300 300 click 5");
    xs::poll(kWindowMs, [&] { return area_diff(xs::shot(dpy(), id), opened) > 0; });
    xs::Image scrolled = settled(id);
    EXPECT_EQ(upward_shift(opened, scrolled), 36);

    // Ctrl+wheel up zooms in y: names further apart, still one run each.
    xs::run(dpy(), "xdotool keydown ctrl click 4 keyup ctrl");
    xs::poll(kWindowMs, [&] { return area_diff(xs::shot(dpy(), id), scrolled) > 0; });
    xs::Image zoomed = settled(id);
    std::vector<InkRun> zruns = name_runs(zoomed);
    EXPECT_GE(median_spacing(zruns) * 100, median_spacing(name_runs(scrolled)) * 118);

    // Find the last leaf, far below the view: it is shown, on the background of the current match.
    keys(id, "ctrl+f");
    char last[16];
    std::snprintf(last, sizeof last, "g%04d", leaves - 1);
    type(id, last);
    EXPECT_TRUE(xs::poll(kWindowMs, [&] { return count(xs::shot(dpy(), id), 0x00FFFF) > 50; }))
        << "the match was not scrolled to and highlighted";
    xs::Image found = settled(id);
    // Scrolled to the end: the last name, on the cyan background, is the lowest one and sits just
    // above the bottom margin (before, names went down to the bottom of the view).
    ASSERT_FALSE(zruns.empty());
    EXPECT_GT(zruns.back().bottom, kAreaY1 - 20);
    int cyan_top = kAreaY1, cyan_bottom = -1;
    for (int y = kAreaY0; y < kAreaY1; ++y)
      if (count_in(found, 0x00FFFF, kAreaX0, y, kBarX, y + 1) > 0) cyan_top = std::min(cyan_top, y), cyan_bottom = y;
    std::vector<InkRun> fruns = name_runs(found);  // the name on cyan is not grey ink
    ASSERT_FALSE(fruns.empty());
    EXPECT_GT(cyan_top, fruns.back().bottom - 3);
    EXPECT_LT(cyan_bottom, kAreaY1 - 15);
    EXPECT_LE(cyan_bottom - cyan_top, 12);  // one name's row
    // A click on a name shows its details (text, no legend mark); a click on the margin clears them.
    ASSERT_GT(count_in(found, kRed, kStatusX0, kStatusY0, kStatusX1, kStatusY1), 0) << "no legend";
    const InkRun &name = fruns[fruns.size() / 2];
    xs::run(dpy(), "xdotool mousemove --window " + id + " " + std::to_string(name.left + 4) + " " +
                       std::to_string((name.top + name.bottom) / 2) + " click 1");
    xs::Image details;
    EXPECT_TRUE(xs::poll(kWindowMs, [&] {
      details = xs::shot(dpy(), id);
      return !details.rgb.empty() && !same_status(details, found);
    })) << "no details after a click on a name";
    details = settled(id);
    EXPECT_EQ(count_in(details, kRed, kStatusX0, kStatusY0, kStatusX1, kStatusY1), 0);
    EXPECT_GT(count_in(details, 0x000000, kStatusX0, kStatusY0, kStatusX1, kStatusY1), 20);
    xs::run(dpy(), "xdotool mousemove --window " + id + " 8 300 click 1");
    EXPECT_TRUE(xs::poll(kWindowMs, [&] { return same_status(xs::shot(dpy(), id), found); }))
        << "the details stayed after a click on the margin";
    finish_last();
  }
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
