// tests/cli/cli_fixture.h: runs the quillon program as a user would, in a private temporary folder.
#pragma once
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/read_file.h"

struct CliRun {
  int status;  // exit status, -1 when the program did not exit normally
  std::string out, err;
};

// One row of a table of command runs: the arguments and standard input, the exit status, the
// exact standard output (checked only when the status is 0) and a part of the standard error.
struct CliCase {
  const char *what;
  std::string args, in;
  int status;
  std::string out;
  std::string err;
};

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qn_cli_XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    dir_ = tmpl;
  }
  void TearDown() override { EXPECT_EQ(std::system(("rm -rf '" + dir_ + "'").c_str()), 0); }

  std::string path(const std::string &name) const { return dir_ + "/" + name; }
  void write(const std::string &name, const std::string &text) const {
    std::ofstream(path(name), std::ios::binary) << text;
  }
  std::string put(const std::string &name, const std::string &text) const {  // writes, returns the path
    write(name, text);
    return path(name);
  }
  std::string read(const std::string &name) const { return qn_read_file(path(name)); }
  static std::string data(const std::string &rel) { return std::string(QN_TEST_DATA) + "/" + rel; }

  // Runs quillon in the temporary folder with the arguments (shell words, quoted where needed)
  // and the text on its standard input.
  CliRun run(const std::string &args, const std::string &input = "") const {
    write(".in", input);
    std::string cmd = "cd '" + dir_ + "' && '" QUILLON_BIN "' " + args + " <.in >.out 2>.err";
    int rc = std::system(cmd.c_str());
    return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, read(".out"), read(".err")};
  }

  void expect_cases(const std::vector<CliCase> &cases) const {
    for (const CliCase &c : cases) {
      SCOPED_TRACE(c.what);
      CliRun r = run(c.args, c.in);
      EXPECT_EQ(r.status, c.status) << r.err;
      if (c.status == 0) {
        EXPECT_EQ(r.out, c.out);
      }
      EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
  }

  std::string dir_;
};

// The value of an NHX key in the text ("Loglk" in "[&&NHX:Loglk=-12.5:...]"), or "" when absent.
inline std::string nhx_value(const std::string &text, const std::string &key) {
  size_t at = text.find(":" + key + "=");
  if (at == std::string::npos) return "";
  at += key.size() + 2;
  size_t end = text.find_first_of(":]", at);
  return text.substr(at, end - at);
}
