// app/actions/tree_dialogs.h: the Merge and Compare actions of the workspace dialogs, free of FLTK
// so they can be run without a display.
#pragma once
#include <string>

#include "tree/tree.h"

// Names of workspaces 0, 1, 2 as the page tabs and the messages spell them.
extern const char *const kWorkspaceNames[3];
// Items of every workspace choice of the dialogs (the middle one is spelled differently there).
extern const char *const kWorkspaceChoices[3];

struct MergeResult {
  TreeNode *tree = nullptr;  // owned by the holder; carries species annotation (release with tr_sdi_free)
  std::string message;       // for the user; empty when there is nothing to say
};

// Merges the trees of workspaces i and j (trees[k] = tree of workspace k, null when empty;
// borrowed, only their tag fields change) into a new tree annotated against the species tree.
// On a bad choice the result has no tree and a message naming the problem.
MergeResult act_merge(TreeNode *const trees[3], int i, int j, TreeNode *species);

// Marks and orders the tree of workspace `current` against the tree of workspace i: the target's
// flag says which of its clades the reference has, and its leaves follow the reference's order.
// Returns a message for the user when nothing was done, empty on success.
std::string act_compare(TreeNode *const trees[3], int i, int current);
