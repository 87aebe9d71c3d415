// app/dialog_widgets.cpp: widget helpers of the tool dialogs.
#include "app/dialog_widgets.h"

#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Choice.H>

// Creates and adjusts the tool dialogs' widgets in one style. The creating helpers rely on FLTK
// adding a new widget to the group still open, so they belong between a window's constructor and
// its end(). Refilling a choice clears the old items first and selects item 0 without running its
// callback.
void fill_choice(Fl_Choice *c, const char *const *items, int n) {
  c->clear();
  for (int k = 0; k < n; ++k) c->add(items[k]);
  c->value(0);
}

void set_active(Fl_Widget *w, bool on) {
  if (on)
    w->activate();
  else
    w->deactivate();
}

Fl_Choice *dialog_choice(int x, int y, int w, const char *label, int size) {
  Fl_Choice *c = new Fl_Choice(x, y, w, 20, label);
  c->box(FL_PLASTIC_UP_BOX);
  c->down_box(FL_BORDER_BOX);
  if (size > 0) {
    c->labelsize(size);
    c->textsize(size);
  }
  return c;
}

Fl_Check_Button *dialog_check(int x, int y, int w, const char *label, const char *tooltip, int on, int size) {
  Fl_Check_Button *b = new Fl_Check_Button(x, y, w, 20, label);
  if (size > 0) b->labelsize(size);
  b->align(FL_ALIGN_RIGHT);
  if (tooltip) b->tooltip(tooltip);
  b->value(on);
  return b;
}

Fl_Button *dialog_button(Fl_Button *b, Fl_Callback *cb, void *data, int size) {
  b->box(FL_PLASTIC_UP_BOX);
  if (size > 0) b->labelsize(size);
  // With a null cb, data is ignored too.
  if (cb) b->callback(cb, data);
  return b;
}
