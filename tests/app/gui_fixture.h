// tests/app/gui_fixture.h: the real application object with its windows shown, for tests that
// press its keys and buttons in process.
#pragma once
#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Double_Window.H>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/fn_global.h"
#include "app/workspace.h"
#include "tree/nh_read.h"

// Font and X libraries keep caches for the life of the process; they are not ours to release.
extern "C" const char *__lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libX11.so\nleak:libXft.so\n"; }

class GuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY";
    FL_NORMAL_SIZE = 12;
    app_ = std::make_unique<FNglobal>();
    app_->make_main_window();
    app_->make_merge_window();
    app_->make_compare_window();
    app_->make_trans_window();
    app_->alert_hook = [this](const std::string &m) { alerts_.push_back(m); };
    app_->main_window->show();
    // The first drawing waits for the server's expose event; it refreshes the buttons, which
    // sets last_tab. Bounded wait.
    for (int k = 0; k < 500 && !app_->last_tab; ++k) Fl::wait(0.01);
    ASSERT_TRUE(app_->last_tab) << "the main window was never drawn";
    settle();
  }
  void TearDown() override {
    app_.reset();
    settle();
  }
  // Lets the toolkit handle what is pending (drawing included); never sleeps.
  static void settle() {
    for (int k = 0; k < 5; ++k) Fl::check();
  }
  // Sends one key press to the main window as the toolkit would deliver it.
  void press(int key, int state = 0) {
    char text[2] = {static_cast<char>(key), 0};
    if ((state & FL_SHIFT) && key >= 'a' && key <= 'z') text[0] = static_cast<char>(key - 'a' + 'A');
    if (state & FL_CTRL) text[0] = static_cast<char>(key & 0x1f);
    Fl::e_keysym = key;
    Fl::e_state = state;
    Fl::e_text = text;
    Fl::e_length = 1;
    Fl::handle(FL_KEYBOARD, app_->main_window);
    Fl::e_text = empty_;
    Fl::e_length = 0;
    settle();
  }
  void load(int k, const char *nh) {
    std::FILE *fp = fmemopen(const_cast<char *>(nh), std::strlen(nh), "r");
    ASSERT_TRUE(fp);
    app_->workspace[k]->load_tree(fp);
    std::fclose(fp);
    app_->workspace[k]->redraw();
    app_->redraw_current();  // as every command does after changing a tree
    settle();
  }
  // The button of the main window with this label (the first when two share it).
  Fl_Button *button(const char *label) const {
    Fl_Double_Window *w = app_->main_window;
    for (int k = 0; k < w->children(); ++k)
      if (w->child(k)->label() && std::strcmp(w->child(k)->label(), label) == 0)
        return static_cast<Fl_Button *>(w->child(k));
    ADD_FAILURE() << "no button " << label;
    return nullptr;
  }
  static Fl_Button *button_in(Fl_Double_Window *w, const char *label) {
    for (int k = 0; k < w->children(); ++k)
      if (w->child(k)->label() && std::strcmp(w->child(k)->label(), label) == 0)
        return static_cast<Fl_Button *>(w->child(k));
    ADD_FAILURE() << "no button " << label;
    return nullptr;
  }
  Workspace *ws(int k) const { return app_->workspace[k]; }
  // The items a choice offers, and choosing one as a click does (its callback runs).
  static std::vector<std::string> items(const Fl_Choice *c) {
    std::vector<std::string> v;
    for (int k = 0; k < c->size() - 1; ++k) v.push_back(c->text(k));
    return v;
  }
  static void choose(Fl_Choice *c, int k) {
    c->value(k);
    c->do_callback();
    settle();
  }

  std::unique_ptr<FNglobal> app_;
  std::vector<std::string> alerts_;
  char empty_[1] = {0};
};
