// tests/app_actions/action_fixture.h: what the dialog-action tests start from: a folder of their
// own for input files, the species tree, and three workspace trees annotated as loaded ones are.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/read_file.h"
#include "species/sdi.h"
#include "species/spec_tree.h"
#include "tree/nh_read.h"

class ActionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qn_action_XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    dir_ = tmpl;
    spec_.reset(tr_default_spec_tree());
  }
  void TearDown() override { EXPECT_EQ(std::system(("rm -rf '" + dir_ + "'").c_str()), 0); }
  // Writes the file into the folder; returns its path.
  std::string put(const std::string &name, const std::string &text) const {
    std::string p = dir_ + "/" + name;
    std::FILE *f = std::fopen(p.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    return p;
  }
  static std::string data(const std::string &rel) { return qn_read_file(std::string(QN_TEST_DATA) + "/" + rel); }
  // Workspace k holds the tree of the text, annotated as a loaded tree is (null: empty).
  void fill(int k, const char *nh) {
    ws_[k].reset(nh ? tr_parse_string(nh) : nullptr);
    if (ws_[k]) {
      tr_sdi(ws_[k].get(), spec_.get(), nullptr);
      tr_lost_infer(ws_[k].get(), spec_.get());
    }
    trees_[k] = ws_[k].get();
  }

  std::string dir_;
  TreePtr spec_;
  AnnotatedTreePtr ws_[3];
  TreeNode *trees_[3] = {nullptr, nullptr, nullptr};
};
