// tests/app_actions/test_actions_back_trans.cpp: the Back Translate action on files: formats by
// name, alerts, and that no input or earlier output is ever lost.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include <unistd.h>

#include "app/actions/back_trans.h"
#include "common/capture.h"
#include "common/read_file.h"

namespace {

// Runs act_back_translate on small files and judges it by the alert it returns and by the bytes
// then on disk. Each test gets a new temporary folder: put writes an input or an earlier output
// there and returns its path, path names a file without creating it, and get reads one back. An
// empty alert goes with a written output; after any other alert the target must hold what it held
// before.
class BackTransAction : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so the template has to be a writable array,
    // not a pointer to a literal.
    char tmpl[] = "/tmp/qn_bt_XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    dir_ = tmpl;
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir_ + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
  }
  std::string path(const std::string &name) const { return dir_ + "/" + name; }
  std::string put(const std::string &name, const std::string &text) const {
    // Mode w empties an existing file, so a second put under the same name resets it; the loops
    // below rely on this.
    std::FILE *f = std::fopen(path(name).c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    return path(name);
  }
  static std::string get(const std::string &p) { return qn_read_file(p); }
  static std::string data(const std::string &rel) { return get(std::string(QN_TEST_DATA) + "/" + rel); }
  std::string dir_;
};

const char kProteinFasta[] = ">a\nM-K\n>b\nMK-\n";
const char kProteinAln[] = "CLUSTAL W\n\na M-K\nb MK-\n";
// The records stand in the opposite order to the proteins and a is in lower case, so the expected
// results show pairing by name, protein order and upper-case output.
const char kCds[] = ">b\nATGAAA\n>a\natgaaa\n";
const char kHeader[] = "CLUSTAL W (1.83) multiple sequence alignment\n\n";

// Protein a is M-K with DNA atgaaa: M takes ATG, the gap becomes three dashes and K takes AAA,
// giving ATG---AAA. Outputs named .aln or .aln.txt get the CLUSTAL W header, those named .fa or
// .fasta plain records.
TEST_F(BackTransAction, FormatsFollowTheNames) {
  struct Case {
    const char *aa_name;
    const char *aa_text;
    const char *out_name;
    std::string want;
  } cases[] = {
      {"prot.fa", kProteinFasta, "out.fa", ">a\nATG---AAA\n>b\nATGAAA---\n"},
      {"prot.aln", kProteinAln, "out.fasta", ">a\nATG---AAA\n>b\nATGAAA---\n"},
      {"prot.fa", kProteinFasta, "codons.aln", std::string(kHeader) + "\na ATG---AAA\nb ATGAAA---\n\n"},
      {"prot.aln.txt", kProteinAln, "codons.aln.txt", std::string(kHeader) + "\na ATG---AAA\nb ATGAAA---\n\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.aa_name) + " -> " + c.out_name);
    std::string aa = put(c.aa_name, c.aa_text), nt = put("cds.fa", kCds);
    EXPECT_EQ(act_back_translate(aa, nt, path(c.out_name)), "");
    EXPECT_EQ(get(path(c.out_name)), c.want);
    EXPECT_EQ(get(aa), c.aa_text);
  }
}

TEST_F(BackTransAction, AlertsAndWritesNothing) {
  std::string aa = put("prot.fa", kProteinFasta), nt = put("cds.fa", kCds);
  std::string bad_aln = put("bad.aln", "CLUSTAL\na MKV\nb MK\n"), empty_fa = put("empty.fa", "no records here\n");
  std::string link = path("prot_link.fa");
  // A hard link is the same file under a second name, which comparing path strings cannot reveal.
  // The leading :: is needed because the local string link hides the function.
  ASSERT_EQ(::link(aa.c_str(), link.c_str()), 0);
  struct Case {
    const char *what;
    std::string aa, nt, out;
    const char *alert;
  } cases[] = {
      {"missing protein file", path("none.fa"), nt, path("out.fa"), kBackTransFileError},
      {"missing DNA file", aa, path("none.fa"), path("out.fa"), kBackTransFileError},
      {"empty output field", aa, nt, "", kBackTransFileError},
      {"output folder missing", aa, nt, path("no/such/dir/out.fa"), kBackTransFileError},
      {"unparsable CLUSTAL W", bad_aln, nt, path("out.fa"), kBackTransBadProtein},
      {"FASTA without records", empty_fa, nt, path("out.fa"), kBackTransBadProtein},
      {"output is the protein file", aa, nt, aa, kBackTransSameFile},
      {"output is the DNA file", aa, nt, nt, kBackTransSameFile},
      {"output is the DNA file by another spelling", aa, nt, dir_ + "/./cds.fa", kBackTransSameFile},
      {"output is a hard link to the protein file", aa, nt, link, kBackTransSameFile},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Rewritten for each case, so a stray write in one cannot carry over to the next.
    put("out.fa", "earlier result\n");
    DiagCapture diag;
    EXPECT_EQ(act_back_translate(c.aa, c.nt, c.out), c.alert);
    EXPECT_EQ(get(path("out.fa")), "earlier result\n");
    EXPECT_EQ(get(aa), kProteinFasta);
    EXPECT_EQ(get(nt), kCds);
  }
}

// In the first case WW meets CCCCCC, which translates to PP: 0 of 2 residues match, below the 90%
// limit, so a is dropped, and b has no DNA record.
TEST_F(BackTransAction, AResultWithoutSequencesLeavesTheOutputAlone) {
  struct Case {
    const char *what;
    const char *aa, *nt;
    std::vector<std::string> said;  // lines on standard error
  } cases[] = {
      {"one poor, one missing", ">a\nWW\n>b\nMK\n", ">a\nCCCCCC\n",
       {"<ma_back_trans_core> poor nt2aa alignment for a (0% < 90%)", "<ma_back_trans_core> fail to find sequence b"}},
      {"no name matches", kProteinFasta, ">x\nATGAAA\n",
       {"<ma_back_trans_core> fail to find sequence a", "<ma_back_trans_core> fail to find sequence b"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    for (const char *out : {"out.aln", "out.fa"}) {
      std::string aa = put("prot.fa", c.aa), nt = put("cds.fa", c.nt), target = put(out, "earlier result\n");
      DiagCapture diag;
      EXPECT_EQ(act_back_translate(aa, nt, target), kBackTransNothing);
      EXPECT_EQ(get(target), "earlier result\n");
      for (const std::string &line : c.said) EXPECT_NE(diag.text().find(line + "\n"), std::string::npos) << line;
    }
  }
  // Nor is a file created where there was none.
  std::string aa = put("prot.fa", kProteinFasta), nt = put("cds.fa", ">x\nATGAAA\n");
  DiagCapture diag;
  EXPECT_EQ(act_back_translate(aa, nt, path("new.fa")), kBackTransNothing);
  EXPECT_NE(access(path("new.fa").c_str(), F_OK), 0);
}

TEST_F(BackTransAction, RealRem2ReplacesAnEarlierOutput) {
  std::string aa = put("rem2.aln", data("align/rem2_17mammals_protein.aln"));
  std::string nt = put("rem2_cds.fasta", data("align/rem2_17mammals_cds.fasta"));
  std::string out = put("rem2_codons.fasta", "old\n");
  EXPECT_EQ(act_back_translate(aa, nt, out), "");
  std::string got = get(out);
  size_t records = 0;
  for (char ch : got) records += ch == '>';
  EXPECT_EQ(records, 17u);
  // The prefix >REM2_HUMAN is 11 characters long; finding it at offset 0 shows that the old text
  // was replaced, not appended to.
  EXPECT_EQ(got.compare(0, 11, ">REM2_HUMAN"), 0);
}

}  // namespace
