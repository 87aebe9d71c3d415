// tests/app/test_file_choosers.cpp: names typed key by key into the program's file choosers, in
// process: what the chooser gives back once Enter is pressed.
#include <FL/Fl_File_Chooser.H>
#include <FL/Fl_Input.H>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "gui_fixture.h"

namespace {

std::string temp_dir() {
  char tmpl[] = "/tmp/orvanta_choosers_XXXXXX";
  const char *d = mkdtemp(tmpl);
  return d ? d : "";
}

class Choosers : public GuiTest {
 protected:
  // One key as the toolkit delivers it to the window with the keyboard; '\b' is BackSpace.
  static void key(Fl_Window *win, int keysym, const char *text) {
    Fl::e_keysym = keysym;
    Fl::e_state = 0;
    Fl::e_text = const_cast<char *>(text);
    Fl::e_length = static_cast<int>(std::strlen(text));
    Fl::handle(FL_KEYBOARD, win);
    settle();
  }
  // Shows the chooser, types the keys into its name field and returns the field's text. Enter is
  // pressed only when the field holds `expect`: an open chooser alerts in a loop of its own for a
  // file that does not exist, and the test would wait for it. Otherwise the chooser is closed
  // without a choice.
  std::string type_and_enter(Fl_File_Chooser *fc, const std::string &keys, const std::string &expect) {
    Fl_Input *field = chooser_name_field(fc);
    if (!field) {
      ADD_FAILURE() << "no name field";
      return "";
    }
    fc->show();
    for (int k = 0; k < 500 && !fc->visible(); ++k) Fl::wait(0.01);
    settle();
    Fl_Window *win = field->window();
    if (Fl::focus() != field) Fl::focus(field);
    // As the program shows it on the screen: the folder's path, or the name chosen last, selected,
    // so that the first key replaces it.
    field->position(field->size(), 0);
    for (char c : keys) {
      char text[2] = {c, 0};
      if (c == '\b')
        key(win, FL_BackSpace, "");
      else
        key(win, static_cast<unsigned char>(c), text);
    }
    std::string typed = field->value();
    if (typed == expect)
      key(win, FL_Enter, "\r");
    else
      fc->hide();
    settle();
    return typed;
  }
};

// Every chooser shows a folder other than the working one; the names go into the folder shown.
TEST_F(Choosers, ANameTypedKeyByKeyIsTakenWhole) {
  const std::string dir = temp_dir();
  ASSERT_FALSE(dir.empty());
  ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
  for (const char *name : {"old.nhx", "pair.phb", "aa.fa", "sub/inner.aln", "zz.txt", "nt.fna"})
    std::ofstream(dir + "/" + name) << "(A_HUMAN,B_MOUSE);\n";
  const char *home = std::getenv("HOME");
  const std::string old_home = home ? home : "";
  setenv("HOME", (dir + "/sub").c_str(), 1);
  struct Case {
    const char *what;
    Fl_File_Chooser *FNglobal::*chooser;
    std::string keys;
    std::string expect;  // the name given back
  };
  const Case cases[] = {
      {"save, a new name", &FNglobal::fc_save_tree, "ml.nhx", dir + "/ml.nhx"},
      {"save again, the last name is offered", &FNglobal::fc_save_tree, "ml2.nhx", dir + "/ml2.nhx"},
      {"save over a file", &FNglobal::fc_save_tree, "old.nhx", dir + "/old.nhx"},
      {"save, a key taken back", &FNglobal::fc_save_tree, "mlx\b.nhx", dir + "/ml.nhx"},
      {"save, a full path", &FNglobal::fc_save_tree, dir + "/sub/full.nhx", dir + "/sub/full.nhx"},
      {"export", &FNglobal::fc_write_eps, "tree.eps", dir + "/tree.eps"},
      {"export, home folder", &FNglobal::fc_write_eps, "~/home.eps", dir + "/sub/home.eps"},
      {"export, home variable", &FNglobal::fc_write_eps, "$HOME/var.eps", dir + "/sub/var.eps"},
      {"export, a tilde inside", &FNglobal::fc_write_eps, "tree~.eps", dir + "/tree~.eps"},
      {"export, a dollar inside", &FNglobal::fc_write_eps, "cost$.eps", dir + "/cost$.eps"},
      {"nucleotide output", &FNglobal::fc_write_nt, "nt.aln", dir + "/nt.aln"},
      {"nucleotide output, a folder typed", &FNglobal::fc_write_nt, "sub/out.fa", dir + "/sub/out.fa"},
      {"open a tree the filter hides", &FNglobal::fc_open_tree, "pair.phb", dir + "/pair.phb"},
      {"open an alignment", &FNglobal::fc_open_aln, "aa.fa", dir + "/aa.fa"},
      {"open an ML alignment in a folder", &FNglobal::fc_open_aln_ml, "sub/inner.aln", dir + "/sub/inner.aln"},
      {"open amino acids the filter hides", &FNglobal::fc_open_aa, "zz.txt", dir + "/zz.txt"},
      {"open nucleotides", &FNglobal::fc_open_nt, "nt.fna", dir + "/nt.fna"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Fl_File_Chooser *fc = app_.get()->*c.chooser;
    fc->directory(dir.c_str());
    EXPECT_EQ(type_and_enter(fc, c.keys, c.expect), c.expect);
    EXPECT_FALSE(fc->shown());
    ASSERT_GT(fc->count(), 0);
    EXPECT_EQ(std::string(fc->value(1)), c.expect);
  }
  if (old_home.empty())
    unsetenv("HOME");
  else
    setenv("HOME", old_home.c_str(), 1);
  EXPECT_TRUE(alerts_.empty());
  std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
