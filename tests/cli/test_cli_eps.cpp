// tests/cli/test_cli_eps.cpp: "quillon eps" run as a program; its drawings are rendered with
// Ghostscript.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cli_fixture.h"
#include "view/view_fixture.h"

namespace {

using CliEps = CliTest;

const std::string kGenes = std::string(QN_TEST_DATA) + "/cli/eps_genes.nh";

// Matches a whole line and not a part of one: in "ab\ncd\n" the line "ab" is found but "b" is not.
// The newline put in front lets the first line match. The last line matches only if the text ends
// with a newline.
bool has_line(const std::string &text, const std::string &line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// A drawing can have the expected lines and still be broken PostScript, so it is really
// interpreted. Both the exit status and the printed text are checked, and a failure shows the
// interpreter's output.
void expect_renders(const std::string &eps) {
  view_test::GsResult gs = view_test::run_gs(eps);
  EXPECT_EQ(gs.status, 0) << gs.output;
  EXPECT_EQ(gs.output.find("Error"), std::string::npos) << gs.output;
}

TEST_F(CliEps, DefaultsAreTheExportCommands) {
  CliRun r = run("eps '" + kGenes + "'");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(has_line(r.out, "%%BoundingBox: 1 1 600 600"));
  EXPECT_TRUE(has_line(r.out, "0.3  setlinewidth"));
  EXPECT_TRUE(has_line(r.out, "/FS 10 def"));
  EXPECT_TRUE(has_line(r.out, "/Helvetica-Narrow findfont FS scalefont setfont"));
  // The inferred duplications (the human pair and the node above it) get red squares.
  size_t red = r.out.rfind("stroke 16711680 C\n");
  // Must stop the test here, because substr with npos would throw.
  ASSERT_NE(red, std::string::npos);
  std::string dup_squares = r.out.substr(red);
  // The number of lines from the last switch to red up to the end of the file stands for the
  // number of squares, so this count depends on how the drawing is laid out in lines.
  EXPECT_EQ(std::count(dup_squares.begin(), dup_squares.end(), '\n'), 5) << dup_squares;
  EXPECT_EQ(r.out.find("Euarchontoglires"), std::string::npos);  // species labels are off
  expect_renders(r.out);
}

TEST_F(CliEps, Options) {
  // Entries in lines must match a full line, while those in absent are searched for anywhere in
  // the output.
  struct Case {
    const char *args;
    std::vector<std::string> lines;    // present
    std::vector<std::string> absent;   // substrings that must not occur
  };
  // Grey output must not contain the colour operator C at all. Without the duplication step the
  // red colour is still set, but no filled shape may come directly before showpage. The species
  // row is empty because its labels are checked after the loop.
  const Case cases[] = {
      {"--width 300 --height 200", {"%%BoundingBox: 1 1 300 200"}, {}},
      {"--font-size 14", {"/FS 14 def", "/FS 13 def"}, {"/FS 10 def"}},
      {"--grey", {"0 setgray", "0.2 setgray"}, {" C\n"}},
      {"--no-sdi", {"fill", "stroke 16711680 C", "stroke showpage"}, {"fill\nstroke showpage"}},
      {"--species", {}, {}},
      // Equal lengths put the root one step in from the margin, so its stub has a length.
      {"--equal", {}, {"\n20 20 "}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args);
    CliRun r = run(std::string("eps ") + c.args + " '" + kGenes + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    for (const std::string &l : c.lines) EXPECT_TRUE(has_line(r.out, l)) << l;
    for (const std::string &a : c.absent) EXPECT_EQ(r.out.find(a), std::string::npos) << a;
    expect_renders(r.out);
  }
  // The counterpart of the --equal case: the text that must be absent there is present by default,
  // so its absence means something.
  EXPECT_NE(run("eps '" + kGenes + "'").out.find("\n20 20 "), std::string::npos);  // real lengths
  std::string species = run("eps --species '" + kGenes + "'").out;
  // An inner node shows its species name and the number 90 in one label, and a leaf shows its
  // species alone.
  EXPECT_NE(species.find("(Euarchontoglires 90) RS"), std::string::npos);
  EXPECT_NE(species.find("(HUMAN) RS"), std::string::npos);
}

TEST_F(CliEps, BackslashNamesAndStandardInput) {
  // The reader takes backslashes into names; unescaped, "a\" would swallow the closing parenthesis.
  CliRun r = run("eps -", "((a\\_HUMAN:1,b\\\\c_MOUSE:1)x\\:1,d_CHICK:2);");
  ASSERT_EQ(r.status, 0) << r.err;
  // C++ and PostScript both escape backslashes, so they pile up. The name a\_HUMAN has one and
  // must be drawn with two, which takes four in this literal. The second name has two, hence eight
  // here.
  EXPECT_NE(r.out.find("(a\\\\_HUMAN) LS"), std::string::npos);
  EXPECT_NE(r.out.find("(b\\\\\\\\c_MOUSE) LS"), std::string::npos);
  EXPECT_NE(r.out.find("(x\\\\) RS"), std::string::npos);
  expect_renders(r.out);
}

TEST_F(CliEps, OutputFileAndFailures) {
  std::string out = path("out.eps");
  ASSERT_EQ(run("eps -o '" + out + "' '" + kGenes + "'").status, 0);
  // The good drawing is kept as the reference for the failing runs below, most of which name the
  // same output file.
  std::string written = qn_read_file(out);
  EXPECT_EQ(written, run("eps '" + kGenes + "'").out);

  struct Case {
    const char *what;
    std::string args, input;
    int status;
    const char *message;
  };
  const Case cases[] = {
      {"missing file", "eps -o '" + out + "' /nonexistent/t.nh", "", 1, "[quillon] cannot open /nonexistent/t.nh"},
      {"no tree", "eps -o '" + out + "' -", "", 1, "[quillon] no tree in -"},
      {"syntax error", "eps -o '" + out + "' -", "((a,b);", 1, "syntax error"},
      {"page too small", "eps --width 5 -o '" + out + "' '" + kGenes + "'", "", 2, "--width"},
      {"no tree file", "eps", "", 2, "tree"},
  };
  // Problems with the input end with status 1 and problems on the command line with status 2.
  // Neither may leave a partial drawing on standard output.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    CliRun r = run(c.args, c.input);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(qn_read_file(out), written);  // a failed run leaves the earlier drawing alone
  }
}

}  // namespace
