// app/build_window.cpp: the Build dialog: its window, the model list that follows the input type,
// the progress bar, and the hand-over of the built tree to the current workspace.
#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Int_Input.H>
#include <FL/Fl_Progress.H>
#include <FL/Fl_Return_Button.H>

#include "app/actions/build.h"
#include "app/actions/tree_dialogs.h"
#include "app/dialog_widgets.h"
#include "app/fn_global.h"
#include "app/workspace.h"

// Runs the Build dialog, from creating its widgets to placing the finished tree. Each callback
// gets the FNglobal as its user data and hands over to a member at once. show_build creates the
// window on first use; the other handlers read the widgets kept in build_dlg, so they need that
// window to exist. build_tree copies the widget values into a BuildInputs, runs act_build to its
// end within the callback, and passes the tree to install_tree.
static FNglobal *app_of(void *self) { return static_cast<FNglobal *>(self); }
static void cb_build(Fl_Widget *, void *self) { app_of(self)->build_tree(); }
static void cb_input_type(Fl_Widget *, void *self) { app_of(self)->build_input_type_changed(); }
static void cb_apply(Fl_Widget *, void *self) { app_of(self)->build_apply_toggled(); }
static void cb_browse(Fl_Widget *, void *self) {
  app_of(self)->browse(app_of(self)->fc_open_aln, app_of(self)->build_dlg.alignment);
}
// Hiding keeps the window and its widgets, so the next show finds the fields as they were left.
static void cb_close(Fl_Widget *w, void *) { w->window()->hide(); }

template <class Input>
static Input *add_input(int y, const char *label, const char *text) {
  Input *in = new Input(120, y, 130, 20, label);
  in->labelsize(11);
  in->textsize(11);
  if (text) in->value(text);
  return in;
}

void FNglobal::make_build_window() {
  BuildDialog &d = build_dlg;
  // FLTK adds each widget created from here to w->end() to this window, which then owns it.
  Fl_Double_Window *w = new Fl_Double_Window(350, 265, "Build");
  w->labelsize(11);
  d.alignment = add_input<Fl_Input>(30, "Alignment:", nullptr);
  dialog_button(new Fl_Button(259, 29, 60, 22, "&Browse"), cb_browse, this, 11);
  d.input_type = dialog_choice(120, 55, 130, "&Input Type:", 11);
  fill_choice(d.input_type, kBuildInputTypes, 2);
  d.input_type->callback(cb_input_type, this);
  d.format = dialog_choice(259, 55, 60, nullptr, 11);
  fill_choice(d.format, kBuildFormats, 3);
  d.model = dialog_choice(120, 80, 130, "&Distance Model:", 11);
  // Type 0 matches the first item that fill_choice has just selected in the input type list.
  fill_choice(d.model, build_model_items(0), 3);
  d.bootstrap = add_input<Fl_Int_Input>(105, "Bootstrapping:", "100");
  d.cutoff = add_input<Fl_Int_Input>(130, "Quality Cutoff:", "10");
  d.mask_lss = dialog_check(260, 130, 20, "mask LSS", "mask low-scoring segments (LSS)", 1, 11);
  d.cons_tree = dialog_choice(120, 155, 130, "Constrained Tree:", 11);
  for (const char *item : kWorkspaceChoices) d.cons_tree->add(item);
  d.cons_tree->value(0);
  d.cons_tree->deactivate();
  d.apply = dialog_check(260, 155, 20, "apply", "check to apply a constrained tree", 0, 11);
  d.apply->callback(cb_apply, this);
  d.progress = new Fl_Progress(40, 190, 270, 20, "0%");
  d.progress->labelsize(11);
  d.progress->align(FL_ALIGN_INSIDE);
  d.progress->minimum(0);
  d.progress->maximum(1);
  d.progress->value(0);
  dialog_button(new Fl_Return_Button(80, 225, 60, 25, "&Build"), cb_build, this, 11);
  dialog_button(new Fl_Button(210, 225, 60, 25, "&Close"), cb_close, nullptr, 11);
  w->end();
  build_window = w;
}

void FNglobal::build_input_type_changed() {
  // Refilling selects item 0 again: with model 2 chosen, a change of type goes back to model 0.
  fill_choice(build_dlg.model, build_model_items(build_dlg.input_type->value()), 3);
}

void FNglobal::build_apply_toggled() {
  set_active(build_dlg.cons_tree, build_dlg.apply->value() != 0);
}

void FNglobal::show_build() {
  if (!build_window) make_build_window();
  bool any = false;
  for (Workspace *w : workspace) any = any || (w && w->tree);
  if (any) {
    build_dlg.apply->activate();
  } else {
    // A box that cannot be cleared must not stay checked: every Build would then stop at the
    // missing constraint tree.
    build_dlg.apply->value(0);
    build_dlg.apply->deactivate();
    // Setting a value from code does not run the box's callback, so the constraint choice is
    // greyed here.
    build_apply_toggled();
  }
  build_window->show();
}

void FNglobal::build_tree() {
  BuildDialog &d = build_dlg;
  BuildInputs in;
  in.alignment = d.alignment->value();
  in.input_type = d.input_type->value();
  in.model = d.model->value();
  in.format = d.format->value();
  in.bootstrap = d.bootstrap->value();
  in.cutoff = d.cutoff->value();
  in.mask_lss = d.mask_lss->value() != 0;
  in.apply = d.apply->value() != 0;
  in.cons_workspace = d.cons_tree->value();
  // Borrowed pointers, indexed like the items of the constraint choice.
  TreeNode *trees[3] = {workspace[0]->tree, workspace[1]->tree, workspace[2]->tree};
  auto progress = [&d](float f) {
    d.progress->value(f);
    // FLTK keeps only the label's pointer, so the text lives in the dialog and outlasts this call.
    d.progress_label = build_progress_label(f);
    d.progress->label(d.progress_label.c_str());
    // The event loop does not run during the build, so without this flush the bar would not be
    // redrawn.
    Fl::flush();
  };
  BuildResult r = act_build(&d.task, in, trees, progress);
  // Message and tree are tested separately: a result holding both shows the message and still
  // installs the tree.
  if (!r.message.empty()) alert(r.message);
  if (!r.tree) return;
  install_tree(r.tree);
  // The box can now be ticked without reopening the dialog.
  d.apply->activate();
}
