// fuzz/fuzz_eps.cpp: any tree text, read, annotated and drawn: the screen display list and the
// EPS text must come out with every PostScript string closed on its own line and every node's
// sdi slot given back.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/diag.h"
#include "species/sdi.h"
#include "species/spec_tree.h"
#include "tree/nh_read.h"
#include "view/draw_plan.h"
#include "view/eps.h"
#include "view/layout.h"

namespace {

// Each line holds at most one string, opened and closed on that line once escapes are taken.
bool strings_balanced(const std::string &eps) {
  int depth = 0;
  for (size_t i = 0; i < eps.size(); ++i) {
    char c = eps[i];
    if (depth > 0 && c == '\\') {
      ++i;
    } else if (c == '(') {
      if (++depth > 1) return false;
    } else if (c == ')') {
      if (--depth < 0) return false;
    } else if (c == '\n' && depth != 0) {
      return false;
    }
  }
  return depth == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static TreeNode *spec = [] {
    qn_set_diag_stream(std::fopen("/dev/null", "w"));
    return tr_default_spec_tree();
  }();
  std::string text(reinterpret_cast<const char *>(data), size);
  TreeNode *t = tr_parse_string(text.c_str());
  if (!t) return 0;
  tr_sdi(t, spec, nullptr);
  tr_lost_infer(t, spec);
  std::vector<void *> before;
  for (TreeNode *n : tr_node_list(t)) before.push_back(n->sdi);

  DrawParams *ws = tr_draw_params_new();
  ws->font_size = 10;
  ws->show_sdi = 1;
  ws->show_species = size % 2;
  ws->is_real = (size / 2) % 2;
  DrawPlan plan = tr_draw_plan(t, ws, 0, 0, [](const char *s, int) { return 6.0 * std::strlen(s); });
  DrawParams *ex = tr_export_params(ws);
  ex->is_color = (size / 4) % 2;
  std::string eps = tr_eps_string(t, ex);
  if (!strings_balanced(eps)) std::abort();
  std::vector<void *> after;
  for (TreeNode *n : tr_node_list(t)) after.push_back(n->sdi);
  if (after != before) std::abort();

  tr_draw_params_free(ex);
  tr_draw_params_free(ws);
  tr_sdi_free(t);
  tr_delete_tree(t);
  return 0;
}
