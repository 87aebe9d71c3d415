// app/dialog_widgets.h: the widgets the tool dialogs are made of, in the dialogs' common style
// (plastic buttons and choices, check boxes labelled on their right).
#pragma once
#include <FL/Fl_Widget.H>

class Fl_Button;
class Fl_Check_Button;
class Fl_Choice;
class Fl_Widget;

// The items of a choice, the first one selected.
void fill_choice(Fl_Choice *c, const char *const *items, int n);
void set_active(Fl_Widget *w, bool on);
// size: the label (and text) size; 0 keeps the toolkit's default.
Fl_Choice *dialog_choice(int x, int y, int w, const char *label, int size);
Fl_Check_Button *dialog_check(int x, int y, int w, const char *label, const char *tooltip, int on, int size);
// Gives b the plastic box, the label size and its callback (none when cb is null); returns b.
Fl_Button *dialog_button(Fl_Button *b, Fl_Callback *cb, void *data, int size);
