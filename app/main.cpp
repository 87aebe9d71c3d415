// app/main.cpp: the entry of orvanta: builds the windows, loads the trees named on the command line
// and runs the event loop.
#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>

#include "app/fn_global.h"

// Only read by the leak checker of sanitizer builds: fontconfig keeps its font caches for the
// life of the process and is not ours to release.
extern "C" const char *__lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

// Lives until the process ends; kept here so it stays reachable while the program exits.
static FNglobal *g_app = nullptr;

int main(int argc, char **argv) {
  FL_NORMAL_SIZE = 12;
  g_app = new FNglobal;
  g_app->make_main_window();
  g_app->make_build_window();
  g_app->make_ml_window();
  g_app->make_merge_window();
  g_app->make_compare_window();
  g_app->make_trans_window();
  g_app->load_command_line(argc, argv);
  g_app->main_window->show();
  return Fl::run();
}
