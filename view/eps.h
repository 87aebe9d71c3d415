// view/eps.h: a tree as an Encapsulated PostScript drawing matching the screen drawing. Prefix tr_.
#pragma once
#include <cstdio>
#include <string>

#include "tree/tree.h"
#include "view/layout.h"

// The EPS text of the tree drawn with the parameters on a page of width x height points. The
// tree's sdi slots are borrowed for the layout and restored; p->is_real is not changed. Names
// and labels are written as PostScript strings with "(", ")" and "\" escaped. Null root: "".
std::string tr_eps_string(TreeNode *root, const DrawParams *p);
// Writes tr_eps_string to the open stream. Returns 0, or -1 when the stream reports an error.
int tr_write_eps(std::FILE *fp, TreeNode *root, const DrawParams *p);

// The parameters of an export from a workspace with parameters ws: fresh defaults with the
// workspace's width, height, margins, is_real, show_sdi, show_species and font size, and line
// width 0.3. Owned by the caller (tr_draw_params_free).
DrawParams *tr_export_params(const DrawParams *ws);

// The text as the body of a PostScript string: "(", ")" and "\" get a backslash, so a name can
// neither end the string early nor leave it open.
std::string tr_ps_escape(const char *text);
