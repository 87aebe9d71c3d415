// app/ml_window.cpp: the ML dialog ("Phyml"): its window, the fields that follow the input type,
// the rate categories and the "estimate" boxes, and the hand-over of the ML tree to the current
// workspace.
#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Float_Input.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Int_Input.H>
#include <FL/Fl_Progress.H>
#include <FL/Fl_Return_Button.H>

#include "app/actions/build.h"
#include "app/actions/ml.h"
#include "app/actions/tree_dialogs.h"
#include "app/dialog_widgets.h"
#include "app/fn_global.h"
#include "app/workspace.h"

// FLTK hands each callback the user data registered with it; make_ml_window registers this for
// those that come here, so the cast is valid. cb_close is registered with null and must not use
// its argument.
static FNglobal *app_of(void *self) { return static_cast<FNglobal *>(self); }
static void cb_build(Fl_Widget *, void *self) { app_of(self)->ml_build(); }
static void cb_input_type(Fl_Widget *, void *self) { app_of(self)->ml_input_type_changed(); }
static void cb_apply(Fl_Widget *, void *self) { app_of(self)->ml_apply_toggled(); }
static void cb_estimate(Fl_Widget *, void *self) { app_of(self)->ml_estimate_toggled(); }
static void cb_browse(Fl_Widget *, void *self) {
  app_of(self)->browse(app_of(self)->fc_open_aln_ml, app_of(self)->ml_dlg.alignment);
}
// Only hides the window: the widgets live on, so the next show_ml finds the fields as the user
// left them.
static void cb_close(Fl_Widget *w, void *) { w->window()->hide(); }

// The new widget joins the group being built, so call this before the window's end(). The widget
// keeps the label pointer, not a copy, so pass literals. A null text leaves the field empty.
template <class Input>
static Input *add_input(int x, int y, const char *label, const char *text, const char *tooltip) {
  Input *in = new Input(x, y, 70, 20, label);
  if (text) in->value(text);
  if (tooltip) in->tooltip(tooltip);
  return in;
}

// Builds the dialog once and records in ml_dlg the widgets that ml_build and the toggles read
// later. The window is not shown here; show_ml does that.
void FNglobal::make_ml_window() {
  MlDialog &d = ml_dlg;
  Fl_Double_Window *w = new Fl_Double_Window(350, 490, "Phyml");
  d.alignment = new Fl_Input(120, 30, 130, 20, "Alignment:");
  dialog_button(new Fl_Button(259, 29, 60, 22, "Browse"), cb_browse, this, 0);
  d.input_tree = dialog_choice(120, 55, 130, "Input &Tree:", 0);
  fill_choice(d.input_tree, kWorkspaceChoices, 3);
  d.input_tree->tooltip("calculate the branch length of the input tree");
  // Can be used only while "apply" is checked; ml_apply_toggled switches it.
  d.input_tree->deactivate();
  d.apply = dialog_check(259, 55, 20, "apply", "check to optimize the input tree", 0, 0);
  d.apply->callback(cb_apply, this);
  d.input_type = dialog_choice(120, 80, 130, "&Input Type:", 0);
  fill_choice(d.input_type, kMlInputTypes, 2);
  d.input_type->callback(cb_input_type, this);
  d.format = dialog_choice(259, 80, 60, nullptr, 0);
  fill_choice(d.format, kBuildFormats, 3);
  d.model = dialog_choice(120, 105, 130, "&Model:", 0);
  int n_models = 0;
  // The models of input type 0; ml_input_type_changed replaces them when another type is chosen.
  const char *const *models = ml_model_items(0, &n_models);
  fill_choice(d.model, models, n_models);

  d.kappa = add_input<Fl_Float_Input>(120, 130, "ts/tv Ratio:", "4.0", "transition/transversion ratio (kappa)");
  d.kappa_estimate = dialog_check(195, 130, 20, "estimate", "check to estimate transition/transvertion ratio", 1, 0);
  d.pinv = add_input<Fl_Float_Input>(120, 155, "Invariant Sites:", "0.0", "proportion of invariant sites");
  d.pinv_estimate = dialog_check(195, 155, 20, "estimate", "check to estimate proportion of invariant sites", 0, 0);
  d.n_cat = add_input<Fl_Int_Input>(120, 180, "Rate Categories:", "1", "number of discrete rate categories");
  // Enter commits the number here (and enables the alpha fields) rather than starting a run.
  d.n_cat->when(FL_WHEN_RELEASE | FL_WHEN_ENTER_KEY);
  d.alpha = add_input<Fl_Float_Input>(120, 205, "Alpha Parameter:", "1.0", "shape parameter of Gamma distribution");
  d.alpha_estimate = dialog_check(195, 205, 20, "estimate", "check to estimate alpha shape parameter", 0, 0);
  // One callback serves all four, because ml_estimate_toggled works out every dependent field
  // afresh from the current values, whichever widget changed.
  for (Fl_Widget *b : {static_cast<Fl_Widget *>(d.kappa_estimate), static_cast<Fl_Widget *>(d.pinv_estimate),
                       static_cast<Fl_Widget *>(d.n_cat), static_cast<Fl_Widget *>(d.alpha_estimate)})
    b->callback(cb_estimate, this);
  d.bootstrap = add_input<Fl_Int_Input>(120, 230, "Bootstrapping:", "0", nullptr);
  d.cutoff = add_input<Fl_Int_Input>(120, 265, "Quality Cutoff:", "11", "threshod for masking poorly aligned regions");
  d.mask_lss = dialog_check(195, 265, 20, "mask LSS", "mask low-scoring segments (LSS)", 1, 0);

  // The guidance by a constraint or species tree is not offered yet: shown, never enabled.
  dialog_choice(120, 300, 130, "&Constraining Tree", 0)->deactivate();
  dialog_check(259, 300, 20, "apply", "check to optimize the input tree", 0, 0)->deactivate();
  add_input<Fl_Float_Input>(120, 335, "Duplication Prob:", nullptr, nullptr)->deactivate();
  Fl_Check_Button *use_species = dialog_check(195, 335, 70, "use species tree", nullptr, 0, 0);
  use_species->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE);  // wide enough to hold its label after the box
  use_species->deactivate();
  add_input<Fl_Float_Input>(120, 360, "Loss Prob (spec):", nullptr, nullptr)->deactivate();
  add_input<Fl_Float_Input>(230, 360, "(dup):", nullptr, nullptr)->deactivate();
  Fl_Progress *progress = new Fl_Progress(40, 405, 270, 20, "0%");
  progress->align(FL_ALIGN_INSIDE);
  progress->minimum(0);
  progress->maximum(1);
  progress->value(0);
  progress->tooltip("unavailable");
  progress->deactivate();

  dialog_button(new Fl_Return_Button(60, 440, 60, 25, "&Build"), cb_build, this, 0);
  Fl_Button *stop = dialog_button(new Fl_Button(145, 440, 60, 25, "&Stop"), nullptr, nullptr, 0);
  stop->tooltip("NOT implemented yet");
  stop->deactivate();
  dialog_button(new Fl_Button(230, 440, 60, 25, "&Close"), cb_close, nullptr, 0);
  // Ends the group; without this, widgets created later could still be added to this window.
  w->end();
  ml_window = w;
  // Must come after all the fields exist, since it reads and switches them; it gives the dialog
  // its first consistent state.
  ml_estimate_toggled();
}

// The model list depends on the input type, so it is filled again. So does the ts/tv box, hence
// the refresh of the estimate fields afterwards.
void FNglobal::ml_input_type_changed() {
  int n = 0;
  const char *const *items = ml_model_items(ml_dlg.input_type->value(), &n);
  fill_choice(ml_dlg.model, items, n);
  ml_estimate_toggled();
}

void FNglobal::ml_apply_toggled() { set_active(ml_dlg.input_tree, ml_dlg.apply->value() != 0); }

// A parameter can be typed only when it applies and is not being estimated: with the ts/tv box
// applicable and checked, the box is active and its number is not. Only the active state changes;
// a disabled field keeps its text, and ml_build still reads it.
void FNglobal::ml_estimate_toggled() {
  MlDialog &d = ml_dlg;
  const bool kappa_box = ml_kappa_box_applies(d.input_type->value());
  set_active(d.kappa_estimate, kappa_box);
  set_active(d.kappa, kappa_box && !d.kappa_estimate->value());
  // Invariant sites have no condition of their own: the number follows its box alone.
  set_active(d.pinv, !d.pinv_estimate->value());
  const bool alpha_box = ml_alpha_box_applies(d.n_cat->value());
  set_active(d.alpha_estimate, alpha_box);
  set_active(d.alpha, alpha_box && !d.alpha_estimate->value());
}

// The "apply" box needs a tree to work on, so its state is decided at every showing from what the
// workspaces hold at that moment.
void FNglobal::show_ml() {
  message(kMlCitation);
  if (!ml_window) make_ml_window();
  bool any = false;
  // One tree in any workspace is enough, shown or not; empty slots are skipped.
  for (Workspace *w : workspace) any = any || (w && w->tree);
  if (any) {
    ml_dlg.apply->activate();
  } else {
    // As in the Build dialog: a box that cannot be cleared must not stay checked.
    ml_dlg.apply->value(0);
    // Setting a value from code does not run the box's callback, so ml_apply_toggled is called
    // directly to disable the tree choice too.
    ml_dlg.apply->deactivate();
    ml_apply_toggled();
  }
  ml_window->show();
}

// Collects the dialog's settings, runs act_ml and passes its tree to install_tree. Answering no to
// the question leaves everything untouched.
void FNglobal::ml_build() {
  if (!ask(kMlQuestion)) return;
  MlDialog &d = ml_dlg;
  MlInputs in;
  in.alignment = d.alignment->value();
  in.input_type = d.input_type->value();
  in.model = d.model->value();
  in.format = d.format->value();
  // The number fields are handed over as typed text, not converted here; the boxes become booleans
  // and the choices menu indexes.
  in.kappa = d.kappa->value();
  in.kappa_estimate = d.kappa_estimate->value() != 0;
  in.pinv = d.pinv->value();
  in.pinv_estimate = d.pinv_estimate->value() != 0;
  in.n_cat = d.n_cat->value();
  in.alpha = d.alpha->value();
  in.alpha_estimate = d.alpha_estimate->value() != 0;
  in.bootstrap = d.bootstrap->value();
  in.cutoff = d.cutoff->value();
  in.mask_lss = d.mask_lss->value() != 0;
  in.apply = d.apply->value() != 0;
  in.tree_workspace = d.input_tree->value();
  // Indexed like the workspaces; one that holds no tree gives null.
  TreeNode *trees[3] = {workspace[0]->tree, workspace[1]->tree, workspace[2]->tree};
  MlResult r = act_ml(d.params, in, trees);
  // Message and tree are independent: a result may carry both, and then the message is shown
  // before the tree is installed. Without a tree the current workspace keeps its own.
  if (!r.message.empty()) alert(r.message);
  if (!r.tree) return;
  install_tree(r.tree);
  // show_ml may have disabled the box when no workspace had a tree; this makes it usable without
  // reopening the dialog. It is not checked here.
  d.apply->activate();
}
