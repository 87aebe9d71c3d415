// app/actions/tree_dialogs.cpp: the Merge and Compare actions of the workspace dialogs.
#include "app/actions/tree_dialogs.h"

#include "app/actions/dialog_util.h"

#include "species/merge.h"
#include "species/order.h"
#include "species/sdi.h"

const char *const kWorkspaceNames[3] = {"Kelunis", "Dionysis", "Selena"};
const char *const kWorkspaceChoices[3] = {"Kelunis", "Dionysus", "Selena"};

static bool valid_index(int i) { return i >= 0 && i < 3; }

MergeResult act_merge(TreeNode *const trees[3], int i, int j, TreeNode *species) {
  MergeResult r;
  if (!valid_index(i) || !valid_index(j) || i == j) {
    r.message = "Please select two trees.";
    return r;
  }
  if (!trees[i] || !trees[j]) {
    r.message = no_tree_message(trees[i] ? j : i);
    return r;
  }
  TreeNode *pair[2] = {trees[i], trees[j]};
  r.tree = tr_mmerge(2, pair);
  if (!r.tree) {
    // The tool kit has said why on standard error; the user still needs to know nothing changed.
    r.message = std::string("The trees of workspaces ") + kWorkspaceNames[i] + " and " + kWorkspaceNames[j] +
                " could not be merged.";
    return r;
  }
  if (species) {
    tr_sdi(r.tree, species, nullptr);
    tr_lost_infer(r.tree, species);
  }
  return r;
}

std::string act_compare(TreeNode *const trees[3], int i, int current) {
  if (!valid_index(i) || !trees[i]) return valid_index(i) ? no_tree_message(i) : "Please select a tree.";
  if (!valid_index(current) || !trees[current]) return valid_index(current) ? no_tree_message(current) : "";
  TreeNode *target = trees[current];
  // The comparison keeps scratch records on the nodes of both trees at once, so a tree compared
  // with itself is compared with a copy.
  TreePtr copy;
  TreeNode *reference = trees[i];
  if (reference == target) {
    copy.reset(tr_copy_tree(reference));
    tr_update_index(copy.get());
    tr_index_leaves(copy.get());
    reference = copy.get();
  }
  tr_compare_tree(reference, target, 0);
  tr_set_leaf_keys_by_tree(reference, target, 0);
  tr_order_leaves(target);
  return "";
}
