// tests/cli/test_cli_nhx.cpp: "quillon nhx" run as a program: round trips, flags, output
// replacement and exit statuses.
#include "cli/cli_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using CliNhx = CliTest;

const char *kTrees =
    "((HBB_HUMAN:0.02,HBB_MOUSE:0.12)90:0.05[&&NHX:B=90:S=x:D=Y:Com=N:X=1],MB_HUMAN:0.15)root;\n"
    "[a comment] (a,(b,c)[&&NHX:B=7]);\n";

TEST_F(CliNhx, WritingWhatItReadGivesTheSameText) {
  write("in.nh", kTrees);
  for (const char *flags : {"", "--flags 0", "--flags 1", "--flags 4"}) {
    SCOPED_TRACE(flags);
    CliRun first = run(std::string("nhx ") + flags + " in.nh");
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.err, "");
    EXPECT_EQ(first.out.find("[a comment]"), std::string::npos);
    write("once.nh", first.out);
    CliRun second = run(std::string("nhx ") + flags + " once.nh");
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.out, first.out);
  }
  CliRun plain = run("nhx --flags 0 in.nh");
  EXPECT_EQ(plain.out.find("[&&NHX"), std::string::npos);
  // By default every attribute is written back; with 1 alone the annotation keys are left out.
  EXPECT_NE(run("nhx in.nh").out.find("[&&NHX:B=90:D=Y:S=x:X=1:Com=N]"), std::string::npos);
  EXPECT_NE(run("nhx --flags 1 in.nh").out.find("[&&NHX:B=90:X=1:Com=N]"), std::string::npos);
  // Standard input, alone or as "-" between files; trees come out in input order.
  CliRun piped = run("nhx", kTrees);
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.out, run("nhx in.nh").out);
  CliRun mixed = run("nhx in.nh - in.nh", kTrees);
  EXPECT_EQ(mixed.out, piped.out + piped.out + piped.out);
}

TEST_F(CliNhx, FailuresAndUsage) {
  write("in.nh", kTrees);
  write("empty.nh", " [only a comment]\n");
  write("broken.nh", "(a,b);\n(c,\nd;\n");
  write("stray.nh", "(a,b);\n)\n(c,d);");
  write("semis.nh", "(a,b);;");
  write("length.nh", "(a,b);\n[a comment\n]:0.5(c,d);");
  write("equals.nh", "= (a,b);");
  struct Case {
    const char *args;
    int status;
    const char *err;  // a part of the diagnostics
  };
  const Case kCases[] = {
      {"nhx missing.nh", 1, "[quillon] cannot open missing.nh"},
      {"nhx empty.nh", 1, "[quillon] no tree in empty.nh"},
      {"nhx in.nh broken.nh", 1, "ERROR: syntax error in line 2, near (d,0.15)"},
      {"nhx --flags 8 in.nh", 2, "--flags"},
      // The comparison mark means nothing where no comparison ran.
      {"nhx --flags 3 in.nh", 2, "--flags: 3 not in {0,1,4,5}"},
      // Text after the trees that starts no tree: nothing is written.
      {"nhx in.nh stray.nh", 1, "[quillon] stray.nh: unexpected text at line 2 after tree 1\n"},
      {"nhx semis.nh", 1, "[quillon] semis.nh: unexpected text at line 1 after tree 1\n"},
      {"nhx length.nh", 1, "[quillon] length.nh: unexpected text at line 3 after tree 1\n"},
      {"nhx equals.nh", 1, "[quillon] equals.nh: unexpected text at line 1 before any tree\n"},
      {"nhx --flags x in.nh", 2, "--flags"},
      {"nhx --bogus in.nh", 2, "bogus"},
      {"nhx --help", 0, ""},
      {"bogus in.nh", 2, "[quillon] unknown command \"bogus\"; the commands are nhx, eps, aln"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.args);
    CliRun r = run(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    if (c.status != 0) {
      EXPECT_EQ(r.out, "");
    }
  }
  EXPECT_NE(run("nhx --help").out.find("--flags"), std::string::npos);
}

// The placeholders say what is expected; the version is the project's one version.
TEST_F(CliNhx, HelpAndVersion) {
  struct HelpCase {
    const char *cmd;
    std::vector<const char *> parts;
  } cases[] = {
      {"nhx", {"files FILE ...", "--flags N:{0,1,4,5}"}},
      {"eps", {"tree FILE "}},
      {"aln", {"FILE FILE "}},
      {"backtrans", {"AA_ALN FILE ", "NT_SEQS FILE "}},
      {"spectree", {"--species FILE ", "--flags N:{0,1,4,5}"}},
      {"sdi", {"files FILE ...", "--species FILE "}},
      {"root", {"files FILE ...", "--species FILE "}},
      {"order", {"files FILE ...", "--species FILE "}},
      {"compare", {"files FILE x 2", "--species FILE "}},
      {"merge", {"files FILE x 2", "--species FILE "}},
  };
  for (const HelpCase &c : cases) {
    SCOPED_TRACE(c.cmd);
    std::string help = run(std::string(c.cmd) + " --help").out;
    EXPECT_NE(help.find("-o,--output FILE "), std::string::npos) << help;
    for (const char *part : c.parts) EXPECT_NE(help.find(part), std::string::npos) << part << "\n" << help;
  }
  CliRun v = run("--version");
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out, "quillon " QN_VERSION "\n");
}

TEST_F(CliNhx, OutputFileReplacedOnlyWhenComplete) {
  write("in.nh", kTrees);
  write("broken.nh", "(a,b);(c");
  write("out.nh", "old contents\n");
  CliRun bad = run("nhx -o out.nh in.nh broken.nh");
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(read("out.nh"), "old contents\n");
  CliRun good = run("nhx -o out.nh in.nh");
  EXPECT_EQ(good.status, 0);
  EXPECT_EQ(good.out, "");
  EXPECT_EQ(read("out.nh"), run("nhx in.nh").out);
  // The input may be the output: it is read whole before anything is written.
  CliRun same = run("nhx --flags 0 -o in.nh in.nh");
  EXPECT_EQ(same.status, 0);
  EXPECT_EQ(read("in.nh"), run("nhx --flags 0 out.nh").out);
}

}  // namespace
