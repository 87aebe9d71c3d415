// tests/align/test_seq_align.cpp: FASTA and CLUSTAL W reading and writing, translation and
// column quality, on small cases and on real alignments.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <string>
#include <vector>

#include "align/back_trans.h"
#include "align/seq_align.h"
#include "align_util.h"
#include "common/capture.h"

namespace {

// Feeds short texts and real files to the alignment reader and compares the loaded rows, messages,
// written text, translations and quality scores with expected values. load_text takes the text, a
// nucleotide flag and a format: 0 for FASTA, 1 for CLUSTAL W, -1 to choose by content. Loaded
// residues are compared as numeric codes through codes() or as letters through row_text(). Tests
// that check messages create a DiagCapture before the call and read it afterwards. The later tests
// chain reader and writer, and the last one hands written text to Biopython.
std::string crlf(const std::string &s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// One expected record. codes holds decimal codes separated by blanks: for nucleotides A, G, C, T,
// N and gap are 0 to 5, and for proteins X is 21 and the gap is 22.
struct FastaSeq {
  const char *name;
  const char *codes;
  const char *gene;     // null: none
  const char *comment;  // null: none
};
struct FastaCase {
  const char *what;
  const char *text;
  int is_nucl;
  int len;
  std::vector<FastaSeq> seqs;
};

// The first record fixes the length, and later ones of another length are dropped: with ACGT, ACG
// and TTTT, b has 3 residues against 4, so a and c remain. A repeated name loses its later record.
// For nucleotides U reads as N, so ACGNTU gives 0 2 1 4 3 4.
const FastaCase kFasta[] = {
    {"description and U as N", ">s1 GENE12 some text\nAC-G.T\n>s2\nACGNTU\n", 1, 6,
     {{"s1", "0 2 5 1 5 3", "GENE12", "GENE12 some text"}, {"s2", "0 2 1 4 3 4", nullptr, nullptr}}},
    {"lower case, digits, blanks and stops dropped", ">p1 \t desc\tword\n 1 mkw*\n60 -x\n>p2\nMKW-X\n", 0, 5,
     {{"p1", "12 11 17 22 21", "desc", "desc\tword"}, {"p2", "12 11 17 22 21", nullptr, nullptr}}},
    {"tab ends the name, gene stops at a blank", ">a\tg1 rest\nAA\n", 1, 2, {{"a", "0 0", "g1", "g1 rest"}}},
    {"name ends at the end of the stream", ">lonely", 0, 0, {{"lonely", "", nullptr, nullptr}}},
    {"text before the first record is ignored", "junk\n>x\nAC\n", 1, 2, {{"x", "0 2", nullptr, nullptr}}},
    {"variable length is skipped", ">a\nACGT\n>b\nACG\n>c\nTTTT\n", 1, 4,
     {{"a", "0 2 1 3", nullptr, nullptr}, {"c", "3 3 3 3", nullptr, nullptr}}},
    {"a zero-length first record fixes the length", ">a\n>b\nAC\n>c\n", 1, 0,
     {{"a", "", nullptr, nullptr}, {"c", "", nullptr, nullptr}}},
    {"duplicate names keep the first", ">a first\nAA\n>b\nCC\n>a second\nGG\n>c\nTT\n", 1, 2,
     {{"a", "0 0", "first", "first"}, {"b", "2 2", nullptr, nullptr}, {"c", "3 3", nullptr, nullptr}}},
    {"empty stream", "", 1, -1, {}},
};

TEST(AlignFasta, ReadsRecords) {
  for (const FastaCase &c : kFasta) {
    for (bool windows : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (windows ? " (CRLF)" : ""));
      DiagCapture diag;
      AlignPtr ma = load_text(windows ? crlf(c.text) : c.text, c.is_nucl, 0);
      // Even the empty stream must give an object, with n 0 and len -1; the CLUSTAL W reader
      // returns null there instead.
      ASSERT_TRUE(ma);
      EXPECT_EQ(ma->len, c.len);
      EXPECT_EQ(ma->is_nucl, c.is_nucl);
      // A fatal check, because the loop runs to ma->n and would index past c.seqs if extra records
      // were loaded.
      ASSERT_EQ(ma->n, static_cast<int>(c.seqs.size()));
      for (int i = 0; i < ma->n; ++i) {
        const FastaSeq &e = c.seqs[static_cast<size_t>(i)];
        EXPECT_STREQ(ma->name[i], e.name);
        EXPECT_EQ(codes(ma.get(), i), e.codes);
        // Rows have len + 1 bytes, the last one zero. For the empty stream len is -1, but n is 0,
        // so this index is not reached.
        EXPECT_EQ(ma->seq[i][ma->len], 0) << "spare byte";
        ASSERT_TRUE(ma->gene && ma->comment);
        // EXPECT_STREQ treats two null pointers as equal but null and "" as different, so a record
        // without a description must hold null, not an empty string.
        EXPECT_STREQ(ma->gene[i], e.gene);
        EXPECT_STREQ(ma->comment[i], e.comment);
      }
    }
  }
}

// Messages must match exactly. A message is expected for each dropped record: x, y, x, x repeats x
// twice and so reports it twice.
TEST(AlignFasta, ReportsSkippedAndDuplicatedRecords) {
  struct Case {
    const char *text;
    const char *diag;
  } cases[] = {
      {">a\nACGT\n>b\nACG\n", "[ma_add_to_ma] variable length in multialignment! skip!\n"},
      {">a\n>b\nAC\n", "[ma_add_to_ma] variable length in multialignment! skip!\n"},
      {">x\nAC\n>y\nAC\n>x\nGG\n>x\nTT\n",
       "[cpp_check_align_name] duplicated name: x\n[cpp_check_align_name] duplicated name: x\n"},
      {">a\nAC\n>b\nGT\n", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    DiagCapture diag;
    AlignPtr ma = load_text(c.text, 1, 0);
    EXPECT_EQ(diag.text(), c.diag);
  }
}

TEST(AlignFasta, LongNamesAndDescriptionsKeepTheirStart) {
  std::string name(300, 'n'), desc = std::string(9000, 'd');
  name[0] = 'N';
  std::string text = ">" + name + " " + desc + "\nACGT\n>" + name.substr(0, 255) + "other\nACGT\n";
  DiagCapture diag;
  AlignPtr ma = load_text(text, 1, 0);
  ASSERT_TRUE(ma);
  // The second name shares the first 255 characters, so after truncation it repeats the first.
  ASSERT_EQ(ma->n, 1);
  EXPECT_EQ(std::string(ma->name[0]), name.substr(0, MA_MAX_NAME));
  EXPECT_EQ(std::string(ma->comment[0]), desc.substr(0, MA_MAX_DESC));
  // The description has no blank, so the gene word runs through it whole and stops at the same
  // limit.
  EXPECT_EQ(std::strlen(ma->gene[0]), static_cast<size_t>(MA_MAX_DESC));
  const std::string cut = "a sequence name is longer than 255 characters and is cut: " + name.substr(0, 40) + "...\n";
  // Both cut messages come before the duplicate one, as names are compared after reading. The
  // second name has 255 + 5 = 260 characters, so it is cut too.
  EXPECT_EQ(diag.text(), "[ma_read_fasta_record] " + cut + "[ma_read_fasta_record] " + cut +
                             "[cpp_check_align_name] duplicated name: " + name.substr(0, MA_MAX_NAME) + "\n");
}

// Calls the record reader directly. It returns the number of residues, leaves them in the buffer
// as a zero-terminated string of letters rather than codes, and returns -1 once no record is left.
TEST(AlignFasta, RecordReaderWithoutDescriptionAndGrowingBuffer) {
  std::string seq(5000, 'A');
  FilePtr f = text_stream(">r1 ignored words\n" + seq + "\n>r2\nC\n");
  SeqBuffer buf;
  char name[MA_MAX_NAME + 1];
  EXPECT_EQ(ma_read_fasta_record(f.get(), &buf, name, nullptr), 5000);
  EXPECT_STREQ(name, "r1");
  EXPECT_EQ(std::string(buf.s), seq);
  EXPECT_EQ(ma_read_fasta_record(f.get(), &buf, name, nullptr), 1);
  EXPECT_STREQ(name, "r2");
  EXPECT_EQ(ma_read_fasta_record(f.get(), &buf, name, nullptr), -1);
  // The reader leaves the buffer to the caller, who frees it once, after the last call that reuses
  // it.
  std::free(buf.s);
}

struct AlnCase {
  const char *what;
  const char *text;
  std::vector<std::pair<const char *, const char *>> rows;  // name, decoded residues; empty: null
  const char *diag;
};

// Rows of one name are appended block by block, whatever their order in a block: s1 gets ACGT,
// then GG.~, then T, which gives ACGTGG--T since . and ~ become gaps. Trailing counts and
// conservation lines add nothing. Rows of unequal final length make the load fail.
const AlnCase kAln[] = {
    {"three blocks joined by name, counts and conservation ignored",
     "CLUSTAL W (1.83) multiple sequence alignment\n\n"
     "s1 ACGT 4\ns2 AC-T 3\n     ** *\n\n"
     "s1 GG.~\ns2 GGGG\n\n"
     "s2 T\ns1 T\n",
     {{"s1", "ACGTGG--T"}, {"s2", "AC-TGGGGT"}}, ""},
    {"first line is anything", "GG junk\ns1 AC\n", {{"s1", "AC"}}, ""},
    {"lower case, digits as names, N for the rest", "x\n1a acgu\n1a *:.\n", {{"1a", "ACGN-"}}, ""},
    {"unequal lengths fail", "CLUSTAL\ns1 ACGT\ns2 ACG\n", {}, "[ma_read_aln_alignment] fail to parse ALN format.\n"},
    {"no sequence lines give nothing", "CLUSTAL\n\n   ***\n", {}, ""},
    {"empty stream", "", {}, ""},
};

TEST(AlignAln, ReadsBlocks) {
  for (const AlnCase &c : kAln) {
    for (bool windows : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (windows ? " (CRLF)" : ""));
      DiagCapture diag;
      AlignPtr ma = load_text(windows ? crlf(c.text) : c.text, 1, 1);
      EXPECT_EQ(diag.text(), c.diag);
      if (c.rows.empty()) {
        EXPECT_FALSE(ma);
        continue;
      }
      ASSERT_TRUE(ma);
      ASSERT_EQ(ma->n, static_cast<int>(c.rows.size()));
      EXPECT_EQ(ma->max, ma->n);
      EXPECT_FALSE(ma->gene);
      EXPECT_FALSE(ma->comment);
      for (int i = 0; i < ma->n; ++i) {
        EXPECT_STREQ(ma->name[i], c.rows[static_cast<size_t>(i)].first);
        EXPECT_EQ(row_text(ma.get(), i), c.rows[static_cast<size_t>(i)].second);
      }
    }
  }
}

// Blocks are joined by the whole name: names that share their first 255 characters used to be
// joined into one sequence of both rows' residues.
TEST(AlignAln, LongNameIsCutAndNeverJoinsAnother) {
  std::string name(400, 'q');
  DiagCapture diag;
  // Joining uses the full names of 400 and 406 characters and gives MKW and WWC, both 3 long. The
  // names are then cut to the same 255 characters, and the second row is dropped as a duplicate.
  // Joining by the cut name would give MKWWWC.
  AlignPtr ma =
      load_text("CLUSTAL\n" + name + " MK\n" + name + "_MOUSE WW\n\n" + name + " W\n" + name + "_MOUSE C\n", 0, 1);
  ASSERT_TRUE(ma);
  ASSERT_EQ(ma->n, 1);
  EXPECT_EQ(std::string(ma->name[0]), name.substr(0, MA_MAX_NAME));
  EXPECT_EQ(row_text(ma.get(), 0), "MKW");
  const std::string cut = "[ma_read_aln_alignment] a sequence name is longer than 255 characters and is cut: " +
                          name.substr(0, 40) + "...\n";
  EXPECT_EQ(diag.text(), cut + cut + "[cpp_check_align_name] duplicated name: " + name.substr(0, MA_MAX_NAME) + "\n");
}

// Format -1 takes text starting with C as CLUSTAL W and the other texts here as FASTA. In the last
// case the first byte is a newline, so the C on the second line does not count and f2 is found.
TEST(AlignLoad, AutoFormatLooksAtTheFirstByte) {
  struct Case {
    const char *text;
    int format;
    const char *name0;  // null: no alignment
  } cases[] = {
      {"CLUSTAL W\n\ns1 MKV\n", -1, "s1"}, {">f1\nMKV\n", -1, "f1"},  {"CLUSTAL W\n\ns1 MKV\n", 0, nullptr},
      {"", -1, nullptr},          {"\nC\n>f2\nMK\n", -1, "f2"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    AlignPtr ma = load_text(c.text, 0, c.format);
    if (!c.name0) {
      EXPECT_TRUE(!ma || ma->n == 0);
      continue;
    }
    ASSERT_TRUE(ma);
    ASSERT_GE(ma->n, 1);
    EXPECT_STREQ(ma->name[0], c.name0);
  }
}

// 61 residues are one more than a full line of 60, so one letter wraps. Input letters are
// normalised on the way: mk*w-x.b comes back as MKW-X-X, with * dropped, . turned into a gap and b
// into X. A record without residues yields its header line alone.
TEST(AlignWrite, FastaLines) {
  std::string s61(61, 'A');
  struct Case {
    std::string in;
    int is_nucl;
    std::string out;
  } cases[] = {
      {">a gene words\n" + s61 + "\n>b\n" + std::string(61, 'C') + "\n", 1,
       ">a gene words\n" + std::string(60, 'A') + "\nA\n>b\n" + std::string(60, 'C') + "\nC\n"},
      {">p\nmk*w-x.b\n", 0, ">p\nMKW-X-X\n"},
      {">z\n>y\n", 1, ">z\n>y\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.in);
    AlignPtr ma = load_text(c.in, c.is_nucl, 0);
    EXPECT_EQ(ma_fasta_text(ma.get()), c.out);
    FilePtr f(std::tmpfile());
    EXPECT_EQ(ma_write_fasta(f.get(), ma.get()), ma->n);
  }
}

// The newline closing the last line starts no extra entry, while blank lines are kept, so line
// counts are exact: "a\n\n" gives "a" and "".
std::vector<std::string> lines_of(const std::string &s) {
  std::vector<std::string> out;
  size_t p = 0, q;
  while ((q = s.find('\n', p)) != std::string::npos) out.push_back(s.substr(p, q - p)), p = q + 1;
  if (p < s.size()) out.push_back(s.substr(p));
  return out;
}

const char kHeader[] = "CLUSTAL W (1.83) multiple sequence alignment";

TEST(AlignWrite, AlnPaddingBlocksAndConservation) {
  std::string r1(100, 'W'), r2 = std::string(99, 'W') + "-";
  AlignPtr ma = load_text(">a\n" + r1 + "\n>abc\n" + r2 + "\n", 0, 0);
  std::vector<std::string> got = lines_of(ma_aln_text(ma.get()));
  // L = 3: names padded to 4 characters, 76 residues per block, full lines 80 wide.
  std::vector<std::string> want = {kHeader, "", "",
                                   "a   " + r1.substr(0, 76), "abc " + r2.substr(0, 76), "", "",
                                   "a   " + r1.substr(76), "abc " + r2.substr(76), ""};
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    if (want[i].empty() && i != 1 && i != 2) continue;  // conservation lines, checked below
    EXPECT_EQ(got[i], want[i]) << "line " << i;
  }
  EXPECT_EQ(got[3].size(), 80u);
  const std::string &cons1 = got[5], &cons2 = got[9];
  EXPECT_EQ(cons1.size(), 80u);
  EXPECT_EQ(cons1.substr(0, 4), "    ");
  EXPECT_EQ(cons1.substr(4), std::string(76, '*')) << "identical gap-free columns";
  ASSERT_EQ(cons2.size(), 4u + 24u);
  // Scores are smoothed over two columns each side, so the gap in column 23 of this block can
  // reach back to column 21; columns 0 to 20 must be untouched.
  EXPECT_EQ(cons2.substr(4, 21), std::string(21, '*'));
  EXPECT_NE(cons2.back(), '*') << "the half-gap last column";
}

TEST(AlignWrite, AlnNucleotideBlocksAndEmpty) {
  AlignPtr nt = load_text(">n\n" + std::string(80, 'G') + "\n", 1, 0);
  EXPECT_EQ(ma_aln_text(nt.get()), std::string(kHeader) + "\n\n\nn " + std::string(78, 'G') + "\n\n\nn GG\n\n");
  AlignPtr empty = load_text(">a\n>b\n", 0, 0);
  EXPECT_EQ(ma_aln_text(empty.get()), std::string(kHeader) + "\n\n");
  AlignPtr none = load_text("", 0, 0);
  EXPECT_EQ(ma_aln_text(none.get()), std::string(kHeader) + "\n\n");
}

// Residues per block: 79 - L while that is at least 50, else 50 with the name column widened.
TEST(AlignWrite, AlnBlocksKeepFiftyResiduesWhateverTheNameLength) {
  // 29 is the longest name for which 79 - L still gives 50; 30 would give 49, so the fixed 50
  // takes over. 255 is the longest name that loads uncut.
  const struct {
    int name_len, per_block;
  } cases[] = {{1, 78}, {29, 50}, {30, 50}, {60, 50}, {78, 50}, {79, 50}, {100, 50}, {255, 50}};
  const std::string r1 = std::string(60, 'W') + std::string(60, 'K'), r2 = std::string(119, 'M') + "-";
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name_len);
    std::string long_name(static_cast<size_t>(c.name_len), 'L');
    AlignPtr ma = load_text(">" + long_name + "\n" + r1 + "\n>s\n" + r2 + "\n", 0, 0);
    std::string text = ma_aln_text(ma.get());
    std::vector<std::string> got = lines_of(text);
    // Rounds up: 120 residues take (120 + 77) / 78 = 2 blocks, or (120 + 49) / 50 = 3.
    int blocks = (120 + c.per_block - 1) / c.per_block;
    ASSERT_EQ(got.size(), 2u + 4u * static_cast<size_t>(blocks));
    for (int b = 0; b < blocks; ++b) {
      size_t at = static_cast<size_t>(b) * static_cast<size_t>(c.per_block);
      const std::string &first = got[3 + 4 * static_cast<size_t>(b)], &second = got[4 + 4 * static_cast<size_t>(b)];
      EXPECT_EQ(first, long_name + " " + r1.substr(at, static_cast<size_t>(c.per_block)));
      // s plus name_len blanks is name_len + 1 wide, like the long name and its blank, so both
      // rows start their residues in one column.
      EXPECT_EQ(second, "s" + std::string(static_cast<size_t>(c.name_len), ' ') + r2.substr(at, static_cast<size_t>(c.per_block)));
    }
    AlignPtr back = load_text(text, 0, 1);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->n, 2);
    EXPECT_STREQ(back->name[0], long_name.c_str());
    EXPECT_EQ(row_text(back.get(), 0), r1);
    EXPECT_EQ(row_text(back.get(), 1), r2);
  }
}

TEST(AlignQuality, ColumnScores) {
  struct Case {
    const char *what;
    const char *fasta;
    std::vector<int> score;
  } cases[] = {
      {"identical column 100, all-gap column 0, no smoothing up to 4 columns", ">a\nW-WK\n>b\nW-WK\n>c\nW-WK\n",
       {100, 0, 100, 100}},
      // Smoothing: the centre column mostly gaps is capped at 9 though its neighbours score 100.
      {"gappy column capped after smoothing", ">a\nWWWWW\n>b\nWW-WW\n>c\nWW-WW\n>d\nWW-WW\n",
       {100, 100, 9, 100, 100}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    AlignPtr ma = load_text(c.fasta, 0, 0);
    // The caller owns the result and releases it with ma_free_quality.
    ColumnQuality *q = ma_column_quality(ma.get());
    ASSERT_EQ(q->len, static_cast<int>(c.score.size()));
    EXPECT_EQ(q->n, ma->n);
    for (int j = 0; j < q->len; ++j) EXPECT_EQ(q->score[j], c.score[static_cast<size_t>(j)]) << "column " << j;
    ma_free_quality(q);
  }
}

TEST(AlignQuality, SmoothingAndSequenceScores) {
  // A gap-free 5-column alignment: the middle column is smoothed from its neighbours.
  AlignPtr ma = load_text(">a\nWWWWW\n>b\nWWCWW\n", 0, 0);
  ColumnQuality *q = ma_column_quality(ma.get());
  // A one-column alignment is too short for smoothing, so s is the raw score of a C and W column,
  // the value column 2 has before its neighbours are mixed in.
  AlignPtr mid = load_text(">a\nC\n>b\nW\n", 0, 0);
  ColumnQuality *qm = ma_column_quality(mid.get());
  int s = qm->score[0];
  ma_free_quality(qm);
  EXPECT_LT(s, 100);
  // The weights 1/3, 2/3, 1, 2/3, 1/3 add up to 3, hence the division by 3, and 0.5 rounds to the
  // nearest integer. If s were 30 the sum would be 230, 230 / 3 = 76.67, and the score 77.
  EXPECT_EQ(q->score[2], static_cast<int>((100 / 3.0 + 200 / 3.0 + s + 200 / 3.0 + 100 / 3.0) / 3 + 0.5));
  // Column 2 is within two places of both ends, yet they stay at 100: without a full window they
  // keep their raw score.
  EXPECT_EQ(q->score[0], 100);
  EXPECT_EQ(q->score[4], 100);
  // Good columns add BLOSUM62 against every sequence (own residue included), divided by n.
  double w = 4 * 11.0;  // four W-W columns
  // A column counts only above 9, the value gappy columns are capped at.
  double extra = q->score[2] > 9 ? 1 : 0;
  // Row a has W in column 2: 11 with itself and -2 with C, so (11 - 2) / 2 = 4.5 is added to 44.
  // Row b has C, 9 with itself, and gains 3.5.
  EXPECT_DOUBLE_EQ(q->seq_score[0], w + extra * (11 + (-2)) / 2.0);
  EXPECT_DOUBLE_EQ(q->seq_score[1], w + extra * (9 + (-2)) / 2.0);
  ma_free_quality(q);
}

TEST(AlignTranslate, TransSeq) {
  struct Case {
    const char *nt;
    int translate;
    // 0 for success, 1 when the length is not a multiple of 3, 2 when a codon mixes bases and
    // gaps, as in A-- or AA-.
    int rc;
    const char *out;  // codes, or letters when translated
  } cases[] = {
      {"AAA---", 0, 0, "0 65"}, {"A--", 0, 2, ""},    {"NAA", 0, 0, "64"},  {"ATGTAA", 1, 0, "M*"},
      {"TTTNNN---", 1, 0, "FX-"}, {"ACGT", 0, 1, ""}, {"-AA", 0, 2, ""},    {"AA-", 1, 2, ""},
      {"TGGTAGTGA", 1, 0, "W**"}, {"", 0, 0, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.nt);
    // The extra byte keeps the vector non-empty for empty input. The fill 0xee is 238, above the
    // largest code expected, 65, so a codon number left unwritten shows up.
    std::vector<uint8_t> in, out(strlen(c.nt) / 3 + 1, 0xee);
    for (const char *p = c.nt; *p; ++p) in.push_back(ma_nt_table[static_cast<unsigned char>(*p)]);
    int len = static_cast<int>(in.size());
    ASSERT_EQ(ma_trans_seq(in.data(), len, out.data(), c.translate), c.rc);
    if (c.rc) continue;
    std::string got;
    for (int i = 0; i < len / 3; ++i)
      got += c.translate ? std::string(1, ma_aa_letters[out[static_cast<size_t>(i)]])
                         : (i ? " " : "") + std::to_string(out[static_cast<size_t>(i)]);
    EXPECT_EQ(got, c.out);
  }
}

TEST(AlignTranslate, GeneticCodeIsTheStandardOne) {
  // The position in this string is the base's digit, in the same order as the nucleotide codes: A
  // 0, G 1, C 2, T 3.
  const char *bases = "AGCT";
  struct Codon {
    const char *codon;
    char aa;
  } known[] = {{"AAA", 'K'}, {"AGA", 'R'}, {"ATG", 'M'}, {"TAA", '*'}, {"TAG", '*'}, {"TGA", '*'},
               {"TGG", 'W'}, {"TTT", 'F'}, {"CTG", 'L'}, {"GGC", 'G'}, {"CAT", 'H'}, {"AGT", 'S'}};
  for (const Codon &k : known) {
    int code = 0;
    // Reads the codon as a three-digit number in base 4: ATG is 0, 3, 1, so 0 * 16 + 3 * 4 + 1 =
    // 13.
    for (int p = 0; p < 3; ++p) code = code * 4 + static_cast<int>(std::strchr(bases, k.codon[p]) - bases);
    EXPECT_EQ(ma_genetic_code[code], k.aa) << k.codon;
    EXPECT_EQ(ma_aa_letters[ma_codon_to_aa[code]], k.aa) << k.codon;
  }
  EXPECT_EQ(ma_aa_letters[ma_codon_to_aa[MA_CODON_N]], 'X');
  EXPECT_EQ(ma_codon_to_aa[MA_CODON_GAP], MA_AA_GAP);
}

TEST(AlignTranslate, Blosum62IsSymmetricWithStopAndXRows) {
  for (int a = 0; a < 22; ++a)
    for (int b = 0; b < 22; ++b) EXPECT_EQ(ma_blosum62[a][b], ma_blosum62[b][a]) << a << "," << b;
  EXPECT_EQ(ma_blosum62[17][17], 11);  // W W
  EXPECT_EQ(ma_blosum62[MA_AA_STOP][MA_AA_STOP], 1);
  EXPECT_EQ(ma_blosum62[MA_AA_STOP][0], -4);
  EXPECT_EQ(ma_blosum62[MA_AA_X][MA_AA_X], -1);
  EXPECT_EQ(ma_blosum62[MA_AA_X][14], -2);  // X P
  EXPECT_EQ(ma_blosum62[MA_AA_X][MA_AA_STOP], -4);
}

// Failures give null and one message. A length of 3 is not enough when the alignment was loaded as
// protein, as MKV shows. ATG NAA AAA gives MXK, and without translation TTT stays the codon number
// 3 * 16 + 3 * 4 + 3 = 63.
TEST(AlignTranslate, TransAlign) {
  struct Case {
    const char *fasta;
    int is_nucl;
    int translate;
    const char *diag;
    std::vector<std::string> rows;  // empty: null result
  } cases[] = {
      {">a\nACGTACGTAC\n", 1, 1, "[ma_trans_align] not seem to be a nucleotide alignment (10).\n", {}},
      {">a\nMKV\n", 0, 1, "[ma_trans_align] not seem to be a nucleotide alignment (3).\n", {}},
      {">a g1 c1\nATG---\n>b\nAT-AAA\n", 1, 1, "[ma_trans_align] phase error in translating b\n", {}},
      {">a g1 c1\nATG---TAA\n>b\nATGNAAAAA\n", 1, 1, "", {"M-*", "MXK"}},
      {">a\nAAATTT\n", 1, 0, "", {"0 63"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.fasta);
    AlignPtr ma = load_text(c.fasta, c.is_nucl, 0);
    // Created after loading, so it holds just what ma_trans_align reports.
    DiagCapture diag;
    AlignPtr tr(ma_trans_align(ma.get(), c.translate));
    EXPECT_EQ(diag.text(), c.diag);
    if (c.rows.empty()) {
      EXPECT_FALSE(tr);
      continue;
    }
    ASSERT_TRUE(tr);
    // source is the input's address, not a copy. tr is declared after ma and so is destroyed
    // first, which keeps the pointer valid while tr lives.
    EXPECT_EQ(tr->source, ma.get());
    EXPECT_EQ(tr->is_nucl, 0);
    EXPECT_EQ(tr->len, ma->len / 3);
    ASSERT_EQ(tr->n, static_cast<int>(c.rows.size()));
    for (int i = 0; i < tr->n; ++i) {
      EXPECT_STREQ(tr->name[i], ma->name[i]);
      EXPECT_STREQ(tr->comment[i], ma->comment[i]);
      EXPECT_STREQ(tr->gene[i], ma->gene[i]);
      EXPECT_EQ(c.translate ? row_text(tr.get(), i) : codes(tr.get(), i), c.rows[static_cast<size_t>(i)]);
    }
  }
}

// Real alignments: names, order and residues survive FASTA -> ALN -> FASTA, the CLUSTAL W copy
// of a file reads like its FASTA copy, and Windows line ends change nothing.
TEST(AlignRealFiles, RoundTrips) {
  for (const char *base : {"align/pkinase_PF00069_seed", "align/rem2_17mammals_protein"}) {
    SCOPED_TRACE(base);
    std::string fasta = read_data(std::string(base) + ".fasta");
    ASSERT_FALSE(fasta.empty());
    AlignPtr a = load_text(fasta, 0, -1);
    ASSERT_TRUE(a);
    ASSERT_GT(a->n, 10);
    AlignPtr from_aln_file = load_text(read_data(std::string(base) + ".aln"), 0, -1);
    AlignPtr via_aln = load_text(ma_aln_text(a.get()), 0, -1);
    AlignPtr windows = load_text(crlf(fasta), 0, -1);
    for (const SeqAlign *b : {from_aln_file.get(), via_aln.get(), windows.get()}) {
      ASSERT_TRUE(b);
      ASSERT_EQ(b->n, a->n);
      ASSERT_EQ(b->len, a->len);
      for (int i = 0; i < a->n; ++i) {
        EXPECT_STREQ(b->name[i], a->name[i]);
        EXPECT_EQ(row_text(b, i), row_text(a.get(), i)) << a->name[i];
      }
    }
    // The FASTA text includes descriptions, so they are covered too. via_aln lost them on its way
    // through CLUSTAL W, so its trip back to FASTA is compared as CLUSTAL W text.
    EXPECT_EQ(ma_fasta_text(windows.get()), ma_fasta_text(a.get()));
    AlignPtr back = load_text(ma_fasta_text(via_aln.get()), 0, 0);
    EXPECT_EQ(ma_aln_text(back.get()), ma_aln_text(a.get()));
  }
}

// The REM2 codon alignment under names of over 110 characters, as database names can be: each
// name "REM2_SPECIES" becomes "REM2_<long middle>_SPECIES" in both inputs.
AlignPtr rem2_codons_with_long_names() {
  auto lengthen = [](std::string text) {
    const std::string middle = "isoform_ENSEMBL_transcript_ENST00000000001_predicted_from_genome_assembly_release_110_chromosome_segment_";
    // The middle goes in after the 6 characters of >REM2_, and the search resumes one character on
    // so that the same header is not found again.
    for (size_t at = text.find(">REM2_"); at != std::string::npos; at = text.find(">REM2_", at + 1))
      text.insert(at + 6, middle);
    return text;
  };
  AlignPtr aa = load_text(lengthen(read_data("align/rem2_17mammals_protein.fasta")), 0, 0);
  FilePtr nt = text_stream(lengthen(read_data("align/rem2_17mammals_cds.fasta")));
  DiagCapture diag;  // flaw codes of a few sequences
  return AlignPtr(ma_back_trans(aa.get(), nt.get(), 0.9f));
}

TEST(AlignRealFiles, LongNamesInClustalWReadBack) {
  AlignPtr nt = rem2_codons_with_long_names();
  ASSERT_EQ(nt->n, 17);
  ASSERT_GT(std::strlen(nt->name[0]), 79u);  // past the width where blocks used to shrink to one residue
  std::string text = ma_aln_text(nt.get());
  size_t widest = 0;
  for (int i = 0; i < nt->n; ++i) widest = std::max(widest, std::strlen(nt->name[i]));
  size_t blocks = (static_cast<size_t>(nt->len) + 49) / 50;
  for (const std::string &line : lines_of(text)) {
    // Names start with REM2_, so a leading C marks the header alone.
    if (line.empty() || line[0] == 'C') continue;
    EXPECT_LE(line.size(), widest + 1 + 50) << line;
  }
  // 2 header lines, then for each block a blank line, the 17 rows and an empty line, 19 in total.
  EXPECT_EQ(lines_of(text).size(), 2 + blocks * (static_cast<size_t>(nt->n) + 2));  // nucleotides: no conservation line
  AlignPtr back = load_text(text, 1, 1);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->n, nt->n);
  ASSERT_EQ(back->len, nt->len);
  for (int i = 0; i < nt->n; ++i) {
    EXPECT_STREQ(back->name[i], nt->name[i]);
    EXPECT_EQ(row_text(back.get(), i), row_text(nt.get(), i)) << nt->name[i];
  }
}

// Biopython's CLUSTAL reader (Debian python3-biopython, for the system Python) places the
// residues by the columns of a block's first line, so it checks the layout independently of ours.
TEST(AlignRealFiles, BiopythonReadsOurClustalW) {
  if (std::system("/usr/bin/python3 -c 'import Bio.AlignIO' >/dev/null 2>&1") != 0) GTEST_SKIP() << "no Biopython";
  AlignPtr nt = rem2_codons_with_long_names();
  AlignPtr short_names = load_text(read_data("align/rem2_17mammals_protein.fasta"), 0, 0);
  for (const SeqAlign *ma : {nt.get(), short_names.get()}) {
    // mkstemps replaces the X characters in place, so path has to be a writable array; 4 is the
    // length of the .aln suffix.
    char path[] = "/tmp/qn_clustal_XXXXXX.aln";
    int fd = mkstemps(path, 4);
    ASSERT_GE(fd, 0);
    std::string text = ma_aln_text(ma);
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
    // The path is passed as an argument, and 2>&1 joins error output to the result, so a Python
    // error appears in the failed comparison.
    std::string cmd = std::string("/usr/bin/python3 -c 'import sys; from Bio import AlignIO; ") +
                      "[print(r.id, r.seq) for r in AlignIO.read(sys.argv[1], \"clustal\")]' " + path + " 2>&1";
    std::string out;
    if (std::FILE *p = popen(cmd.c_str(), "r")) {
      char buf[4096];
      size_t k;
      while ((k = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, k);
      pclose(p);
    }
    // pclose has waited for Python to end, so the file is no longer being read.
    unlink(path);
    std::string want;
    for (int i = 0; i < ma->n; ++i) want += std::string(ma->name[i]) + " " + row_text(ma, i) + "\n";
    EXPECT_EQ(out, want);
  }
}

}  // namespace
