// tests/tree/test_nh_read.cpp: token rules, grammar, messages and reader state of the NH/NHX
// reader, deep and wide inputs, and stream reading across block boundaries.
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "common/capture.h"
#include "tree/nh_read.h"
#include "tree/nhx_write.h"
#include "tree/tree_text.h"

namespace {

// Every tree of the text, described and joined by "|".
std::string read_all(const std::string &text, int *count = nullptr) {
  int n = 0;
  TreeNode **v = tr_parse_string_all(text.c_str(), &n);
  std::string out;
  for (int i = 0; i < n; ++i) {
    out += (i ? "|" : "") + describe(v[i]);
    tr_delete_tree(v[i]);
  }
  std::free(v);
  if (count) *count = n;
  return out;
}

// Leaves the token buffer holding "x" and the last number 0, so messages are predictable.
void reset_reader_state() { TreePtr t(tr_parse_string("(x:0);")); }

// A stream holding the bytes, positioned at the start.
std::FILE *stream_of(const std::string &bytes) {
  std::FILE *f = std::tmpfile();
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::rewind(f);
  return f;
}

std::string read_all_stream(const std::string &bytes, std::string *msg) {
  std::FILE *f = stream_of(bytes);
  DiagCapture cap;
  int n = 0;
  TreeNode **v = tr_parse_file_all(f, &n);
  std::fclose(f);
  std::string out;
  for (int i = 0; i < n; ++i) {
    out += (i ? "|" : "") + describe(v[i]);
    tr_delete_tree(v[i]);
  }
  std::free(v);
  *msg = cap.text();
  return out;
}

struct ReadCase {
  const char *text;
  const char *trees;    // describe() of every tree read, joined by "|"
  const char *message;  // diagnostics, with the token buffer "x" and last number 0 beforehand
};

const ReadCase kReadCases[] = {
    {"(a,b);", "(a,b)", ""},
    {"((a:0.1,b:2)95:3,c[&&NHX:S=human:D=N])[&&NHX:B=100];", "((a:0.1,b:2)95:3,c{D=N,S=human})#100{B=100}", ""},
    {"(a,b)", "", "ERROR: syntax error in line 0, near (b,0)\n"},
    {"", "", ""},
    {"  \n[a comment\nover lines]\t\r\n[]", "", ""},
    {"(a,b);;(c,d);", "(a,b)", ""},
    {"(a)x;", "(a)x", ""},
    {"a;", "a", ""},
    {"((a));", "((a))", ""},
    {"(a:1e-3,b:.5,c: 7);", "(a:0.001,b:0.5,c:7)", ""},
    {"(a:+2,b:-1E2,c:\n\t 3e+1);", "(a:2,b:-100,c:30)", ""},
    {"(a,b)[&&NHX];", "(a,b)", ""},
    {"(a,b)[&&NHX:B=7:B=9];", "(a,b)#9{B=9}", ""},
    {"(a,b)[&&NHX:B=95.7];", "(a,b)#95{B=95.7}", ""},
    {"(a,b)[&&NHX:B=x];", "(a,b)#0{B=x}", ""},
    {"(a,b)[&&NHX:B=999999999];", "(a,b)#999999999{B=999999999}", ""},
    {"(a,b)[&&NHX:B=99999999999];", "(a,b)#2147483647{B=99999999999}", ""},
    {"(a,b)[&&NHX:B=+7];", "(a,b)#7{B=+7}", ""},
    {"(a[any comment],b[]);", "(a,b)", ""},
    {"(a,b)[ &&NHX:B=5];", "(a,b)", ""},
    {"(a:1,b:2)c:3[&&NHX:S=x];", "(a:1,b:2)c:3{S=x}", ""},
    {"(a,b)[&&NHX: k=v];", "(a,b){k=v}", ""},
    // Pairs written tightly and pairs with anything between their parts read alike, mixed too.
    {"(a,b)[&&NHX:k=v:k=w];", "(a,b){k=w}", ""},
    {"(a,b)[&&NHX:k=v:+x=1:m[c]=2];", "(a,b){k=v,m=2,+x=1}", ""},
    {"(\xc3\x9c_HUMAN,'q\",x.y+z-1);", "(\xc3\x9c_HUMAN,'q\",x.y+z-1)", ""},
    {"(a,b);zz", "(a,b)", "ERROR: syntax error in line 0, near (zz,0)\n"},
    // No tree starts here: quietly nothing.
    {"[&&NHX:B=1];", "", ""},
    {");", "", ""},
    {":0.5;", "", ""},
    {"=;", "", ""},
    // Syntax errors: the token buffer shows the last name read, possibly from an earlier input.
    {"(a,\nb\n,);", "", "ERROR: syntax error in line 2, near (b,0)\n"},
    {"(,b);", "", "ERROR: syntax error in line 0, near (x,0)\n"},
    {"()", "", "ERROR: syntax error in line 0, near (x,0)\n"},
    {"(a,b)[&&NHX:k=1]:0.5;", "", "ERROR: syntax error in line 0, near (1,0.5)\n"},
    {"(a,b):1:2;", "", "ERROR: syntax error in line 0, near (b,2)\n"},
    {"(a b);", "", "ERROR: syntax error in line 0, near (b,0)\n"},
    {"(&&NHX,b);", "", "ERROR: syntax error in line 0, near (x,0)\n"},
    {"(a,b)[&&NHX:k=v]lbl;", "", "ERROR: syntax error in line 0, near (lbl,0)\n"},
    {"(a,b)[&&NHX:k=v:1=2];", "", "ERROR: syntax error in line 0, near (v,1)\n"},
    {"(a,b)[&&NHX:-1=v];", "", "ERROR: syntax error in line 0, near (b,-1)\n"},
    {"(a,b)[&&NHX:.5=v];", "", "ERROR: syntax error in line 0, near (b,0.5)\n"},
    {"(a,b)[&&NHX:k=\nv]x;", "", "ERROR: syntax error in line 1, near (x,0)\n"},
    {"(a,b)[&&NHX:k=v w];", "", "ERROR: syntax error in line 0, near (w,0)\n"},
    {"(a,b)[&&NHX:k=v", "", "ERROR: syntax error in line 0, near (v,0)\n"},
    // After a colon "1." is the length 1 and the name "."; "2.5e" is 2.5 and the name "e".
    {"(a:1.,b);", "", "ERROR: syntax error in line 0, near (.,1)\n"},
    {"(a:2.5e,b);", "", "ERROR: syntax error in line 0, near (e,2.5)\n"},
    // A "[" inside a comment, or one never closed, is a single "[" token.
    {"(a[x[y]z],b);", "", "ERROR: syntax error in line 0, near (x,0)\n"},
    {"(a,b)[ unclosed", "", "ERROR: syntax error in line 0, near (unclosed,0)\n"},
    // Newlines inside comments and lengths are not counted, newlines between tokens are.
    {"(a:\n1,[c\nd]b\n)x y;", "", "ERROR: syntax error in line 1, near (y,1)\n"},
};

// The trees and messages of the text, read as a string and as a stream.
void expect_read(const ReadCase &c) {
  SCOPED_TRACE(c.text);
  reset_reader_state();
  {
    DiagCapture cap;
    EXPECT_EQ(read_all(c.text), c.trees);
    EXPECT_EQ(cap.text(), c.message);
    EXPECT_EQ(tr_parse_error(), *c.message ? 1 : 0);
  }
  std::string msg;
  reset_reader_state();
  EXPECT_EQ(read_all_stream(c.text, &msg), c.trees);
  EXPECT_EQ(msg, c.message);
}

TEST(NhRead, TokensGrammarAndMessages) {
  for (const ReadCase &c : kReadCases) expect_read(c);
}

// What other programs write: a byte-order mark, quoted labels, "&" in names and comments of any
// kind. A quote opens a label only when it closes on the same line before a byte that ends a
// name; otherwise it is a name byte, as it always was.
const ReadCase kOtherProgramCases[] = {
    {"\xEF\xBB\xBF(a,b);", "(a,b)", ""},
    {"\xEF\xBB\xBF\xEF\xBB\xBF(a,b);", "", "ERROR: syntax error in line 0, near (\xEF\xBB\xBF,0)\n"},
    {"('Homo sapiens':0.1,'it''s',' x:[y],(z); ','''');", "(Homo sapiens:0.1,it's, x:[y],(z); ,')", ""},
    {"((a,b)'node one':1,c)'root';", "((a,b)node one:1,c)root", ""},
    {"('a b' :1,'c'\n[k]:2);", "(a b:1,c:2)", ""},
    {"('',b);", "(,b)", ""},
    {"(a,b)[&&NHX:S='Homo sapiens':'k 1'=v];", "(a,b){k 1=v,S=Homo sapiens}", ""},
    // A quote that does not make a label.
    {"('a,'b,c'd,'e'f);", "('a,'b,c'd,'e'f)", ""},
    {"('a b\n',c);", "", "ERROR: syntax error in line 0, near (b,0)\n"},
    {"(a,'b", "", "ERROR: syntax error in line 0, near ('b,0)\n"},
    {"(6.langur_Sen&Sve:0.1,b&&NHX,&c)&;", "(6.langur_Sen&Sve:0.1,b&&NHX,&c)&", ""},
    {"(a[&rate=1]:0.1,b:0.2[&rate=2])[&label=0.95]:0.5[&&NHX:B=9];", "(a:0.1,b:0.2):0.5#9{B=9}", ""},
    {"[&R] (a[&x=1][&&NHX:S=h],b[&]);[&&]", "(a{S=h},b)", ""},
    {"(a,b)[&prob=0.87,prob_stddev=0.01,hpd={0.1,0.2}];", "(a,b)", ""},
    // Still not comments: an NHX comment before a length, a comment holding "[".
    {"(a,b)[&&NHX:k=1][&x]:0.5;", "", "ERROR: syntax error in line 0, near (1,0.5)\n"},
    {"(a[&x[y]],b);", "", "ERROR: syntax error in line 0, near (&x,0)\n"},
};

TEST(NhRead, TextsOtherProgramsWrite) {
  for (const ReadCase &c : kOtherProgramCases) expect_read(c);
}

// Reading ends quietly where no tree starts; whether that was the end of the input or stray
// text, and on which line, is kept for callers that must not take a partial read.
TEST(NhRead, StrayTextAfterTheTreesIsReported) {
  struct StrayCase {
    const char *text;
    int trees;
    int line;  // 1-based, -1 when the input was read to its end
  };
  const StrayCase kCases[] = {
      {"(a,b);\n)\n(c,d);", 1, 2},
      {"(a,b);;", 1, 1},
      {"(a,b);\n(c,d);\n\n:0.5", 2, 4},
      {"(a,b);\n=", 1, 2},
      {"(a,b);\n[one\ntwo]\n;", 1, 4},
      {"(a,b);:\n\n1;", 1, 1},
      {"(a,b)[c\n]:\n1;\n,", 1, 4},
      {"(a,b);\n  \t\n[c]\n", 1, -1},
      {"\xEF\xBB\xBF", 0, -1},
      {"", 0, -1},
      {";(a,b);", 0, 1},
      {"(a,b);(c", 1, -1},  // a syntax error, reported as such
  };
  for (const StrayCase &c : kCases) {
    SCOPED_TRACE(c.text);
    DiagCapture cap;
    int n = 0;
    read_all(c.text, &n);
    EXPECT_EQ(n, c.trees);
    EXPECT_EQ(tr_parse_stray_line(), c.line);
    std::string msg;
    read_all_stream(c.text, &msg);
    EXPECT_EQ(tr_parse_stray_line(), c.line);
  }
}

TEST(NhRead, NumberingAndParents) {
  TreePtr t(tr_parse_string("((a,b)c,d);"));
  ASSERT_TRUE(t);
  EXPECT_EQ(t->ftime, 4);
  EXPECT_EQ(t->n_leaf, 3);
  EXPECT_EQ(t->parent, nullptr);
  TreeNode *c = t->child[0];
  EXPECT_EQ(c->parent, t.get());
  EXPECT_EQ(c->child[1]->parent, c);
  EXPECT_EQ(c->child[0]->leaf_index, 0);
  EXPECT_EQ(c->child[1]->leaf_index, 1);
  EXPECT_EQ(t->child[1]->leaf_index, 2);
  EXPECT_EQ(c->leaf_index, -1);
  EXPECT_EQ(c->ftime, 2);
}

// The reader numbers nodes as it completes them; that must be the numbering the tree helpers give.
TEST(NhRead, NumberingIsThatOfTheTreeHelpers) {
  std::mt19937 rng(5);
  std::vector<std::string> texts = {caterpillar_text(50, true), caterpillar_text(50, false), "((a),((b)),(c,d,e,(f)));"};
  for (int k = 0; k < 20; ++k) {
    // Random shapes: a random bracket structure over numbered leaves.
    std::string s;
    int open = 0, leaf = 0;
    for (int i = 0; i < 60 || open > 0; ++i) {
      bool need_node = s.empty() || s.back() == '(' || s.back() == ',';
      unsigned r = rng() % 3;
      if (need_node) {
        if (r == 0 && i < 60) {
          s += '(';
          ++open;
        } else {
          s += "l" + std::to_string(leaf++);
        }
      } else if (open > 0 && (r == 0 || i >= 60)) {
        s += ')';
        --open;
      } else if (open > 0) {
        s += ',';
      } else {
        break;
      }
    }
    texts.push_back(s + ";");
  }
  for (const std::string &text : texts) {
    SCOPED_TRACE(text);
    TreePtr t(tr_parse_string(text.c_str()));
    ASSERT_TRUE(t);
    std::vector<TreeNode *> v(static_cast<size_t>(t->ftime) + 1);
    int n = tr_post_order(t.get(), v.data());
    std::vector<std::vector<long>> before;
    for (int i = 0; i < n; ++i)
      before.push_back({v[i]->ftime, v[i]->n_leaf, v[i]->leaf_index, v[i]->tag,
                        static_cast<long>(reinterpret_cast<intptr_t>(v[i]->parent))});
    EXPECT_EQ(tr_update_index(t.get()), n);
    tr_index_leaves(t.get());
    for (int i = 0; i < n; ++i) {
      std::vector<long> after = {v[i]->ftime, v[i]->n_leaf, v[i]->leaf_index, v[i]->tag,
                                 static_cast<long>(reinterpret_cast<intptr_t>(v[i]->parent))};
      EXPECT_EQ(before[static_cast<size_t>(i)], after) << i;
    }
  }
}

TEST(NhRead, MessageQuotesStateOfAnEarlierInput) {
  TreePtr t(tr_parse_string("(q:2.5);"));
  ASSERT_TRUE(t);
  DiagCapture cap;
  EXPECT_EQ(read_all("("), "");
  EXPECT_EQ(cap.text(), "ERROR: syntax error in line 0, near (q,2.5)\n");
}

// The number of a length is what the C library's conversion gives, including out-of-range texts.
TEST(NhRead, LengthsMatchStrtod) {
  std::vector<std::string> nums = {"1e400", "-1e400", "1e-400", "4.9e-324", "2.4703282292062328e-324",
                                   "123456789012345678901234567890", "0.000000000000000000000000000000000000000000001",
                                   "3.4028235677973366e38", "3.4028236e38", "0", "-0", "007", ".0000001",
                                   std::string(400, '9') + "." + std::string(400, '1')};
  std::mt19937 rng(7);
  for (int i = 0; i < 20000; ++i) {
    std::string s;
    if (rng() % 4 == 0) s += "-+"[rng() % 2];
    int d = rng() % 12;
    for (int j = 0; j < d; ++j) s += static_cast<char>('0' + rng() % 10);
    if (d == 0 || rng() % 2) {
      s += '.';
      int f = 1 + rng() % 12;
      for (int j = 0; j < f; ++j) s += static_cast<char>('0' + rng() % 10);
    }
    if (rng() % 3 == 0) s += "eE"[rng() % 2] + std::string(rng() % 2 ? "-" : "") + std::to_string(rng() % 60);
    nums.push_back(s);
  }
  for (const std::string &num : nums) {
    std::string text = "a:" + num + ";";
    TreePtr t(tr_parse_string(text.c_str()));
    ASSERT_TRUE(t) << text;
    float want = static_cast<float>(std::strtod(num.c_str(), nullptr));
    ASSERT_EQ(std::memcmp(&t->branch_len, &want, sizeof want), 0) << text << " gave " << t->branch_len;
  }
}

// Chains deeper than any fixed parse stack, nested either way, and a node with many children.
TEST(NhRead, DeepAndWideTreesReadCopyWriteAndFree) {
  struct Shape {
    int leaves;
    bool right;
  };
  const Shape kShapes[] = {{67, true}, {300, true}, {300, false}, {100000, true}, {100000, false}};
  for (const Shape &sh : kShapes) {
    SCOPED_TRACE(std::to_string(sh.leaves) + (sh.right ? " right" : " left"));
    std::string text = caterpillar_text(sh.leaves, sh.right);
    TreePtr t(tr_parse_string(text.c_str()));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->n_leaf, sh.leaves);
    EXPECT_EQ(t->ftime, 2 * sh.leaves - 2);
    std::vector<TreeNode *> leaves(static_cast<size_t>(t->ftime) + 1);
    ASSERT_EQ(tr_leaves_by_index(t.get(), leaves.data()), sh.leaves);
    EXPECT_STREQ(leaves[0]->name, "L0");
    EXPECT_STREQ(leaves[static_cast<size_t>(sh.leaves) - 1]->name, ("L" + std::to_string(sh.leaves - 1)).c_str());
    TreePtr copy(tr_copy_tree(t.get()));
    std::string once = tr_to_nhx(t.get(), 1);
    EXPECT_EQ(tr_to_nhx(copy.get(), 1), once);
    TreePtr again(tr_parse_string(once.c_str()));
    ASSERT_TRUE(again);
    EXPECT_EQ(tr_to_nhx(again.get(), 1), once);
  }
  std::string star = "(";
  for (int i = 0; i < 50000; ++i) star += (i ? ",s" : "s") + std::to_string(i);
  TreePtr t(tr_parse_string((star + ")root;").c_str()));
  ASSERT_TRUE(t);
  EXPECT_EQ(t->n_child, 50000);
  EXPECT_STREQ(t->child[49999]->name, "s49999");
  EXPECT_EQ(t->child[49999]->parent, t.get());
}

TEST(NhRead, LongNamesKeepTheirFirst4095Bytes) {
  for (size_t len : {4095u, 4096u, 5000u, 30000u}) {
    SCOPED_TRACE(len);
    std::string name;
    for (size_t i = 0; i < len; ++i) name += static_cast<char>('a' + i % 26);
    std::string text = "(" + name + ":1," + name + "[&&NHX:" + name + "=" + name + "],'" + name + "');";
    std::string want = name.substr(0, 4095);
    std::string msg;
    std::string from_stream = read_all_stream(text, &msg);
    EXPECT_EQ(msg, "");
    TreePtr t(tr_parse_string(text.c_str()));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->child[0]->name, want);
    EXPECT_EQ(t->child[0]->branch_len, 1.0f);  // the text after the name is read as it should be
    EXPECT_EQ(t->child[1]->name, want);
    char **v = t->child[1]->attrs->get(want.c_str());
    ASSERT_TRUE(v);
    EXPECT_EQ(std::string(*v), want);
    EXPECT_EQ(t->child[2]->name, want);  // a quoted label too
    EXPECT_EQ(from_stream, describe(t.get()));
  }
}

// Quoted labels, "&" names and comments of other programs at every offset of the read blocks.
std::string quoted_many() {
  std::string s = "\xEF\xBB\xBF";
  for (int i = 0; i < 2000; ++i) {
    std::string q(static_cast<size_t>(i % 37), i % 5 ? 'q' : '\'');
    s += "(('G " + std::to_string(i) + "''s " + (i % 5 ? q : q + q) + "':0." + std::to_string(i % 9) + "[&rate=1],";
    s += "x&y_" + std::to_string(i) + ")[&label=0." + std::to_string(i) + "]:1,'z')lbl;\n";
  }
  return s;
}

// Reading a stream in blocks gives the trees and messages reading the same text at once gives,
// with tokens (comments, names, lengths with blanks after the colon) across block boundaries.
TEST(NhRead, StreamsMatchStringsAcrossBlocks) {
  std::string many;
  for (int i = 0; i < 3000; ++i) {
    many += "((A" + std::to_string(i) + "_HUMAN:0.0" + std::to_string(i % 10) + ",B_MOUSE:1e-2)";
    many += std::to_string(i % 100) + ":0.5[&&NHX:B=" + std::to_string(i % 101) + ":S=x],C)lbl;\n";
    if (i % 7 == 0) many += "[a comment\n" + std::string(static_cast<size_t>(i % 13) * 97, '.') + "]\n";
  }
  std::string blanks(20000, ' ');
  std::string lines(9000, '\n');
  const std::string kTexts[] = {
      many,
      many + "(a,b):" + blanks + "x;",                       // a colon with no number after its blanks
      many + "(a,b):" + lines + "7;(c,d)[&&NHX:" + blanks + "k=v];",  // a length after 9000 newlines
      "(a,b)[" + std::string(40000, 'c') + "]\n;\n(",         // a long comment, then an error
      "(a,b)[ " + std::string(40000, 'c') + "\n\n(",          // a long comment never closed
      quoted_many(),
      std::string("(a,\0b);", 7),                              // a NUL byte in a stream is passed over
  };
  for (const std::string &text : kTexts) {
    SCOPED_TRACE(text.substr(0, 60));
    reset_reader_state();
    std::string msg_stream;
    std::string from_stream = read_all_stream(text, &msg_stream);
    reset_reader_state();
    std::string msg_string;
    std::string from_string;
    {
      DiagCapture cap;
      from_string = read_all(text.c_str());  // for the NUL case the string ends at the NUL
      msg_string = cap.text();
    }
    if (text.find('\0') != std::string::npos) {
      EXPECT_EQ(from_stream, "(a,b)");
      continue;
    }
    EXPECT_EQ(from_stream, from_string);
    EXPECT_EQ(msg_stream, msg_string);
  }
  std::string msg;
  EXPECT_EQ(read_all_stream(kTexts[3], &msg), "(a,b)");
  EXPECT_EQ(msg, "ERROR: syntax error in line 2, near (b,0)\n");
  int n = 0;
  read_all(many, &n);
  EXPECT_EQ(n, 3000);
}

// Text read ahead is dropped with the scanner input, so one stream is read in one call.
TEST(NhRead, SingleTreeCallDropsReadAhead) {
  std::FILE *f = stream_of("(a,b);\n(c,d);\n");
  TreePtr first(tr_parse_file(f));
  ASSERT_TRUE(first);
  EXPECT_EQ(describe(first.get()), "(a,b)");
  TreePtr second(tr_parse_file(f));
  EXPECT_FALSE(second);
  std::fclose(f);
}

// Types a tree and the start of another into a terminal and reads from it; the exit status
// tells what came back.
[[noreturn]] void read_from_terminal() {
  int master = -1;
  int slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) std::exit(4);
  const char typed[] = "(a,b)x;\n(c,";
  if (write(master, typed, sizeof typed - 1) != static_cast<ssize_t>(sizeof typed - 1)) std::exit(5);
  alarm(10);  // a reader waiting for more input is killed, and the test fails
  std::FILE *f = fdopen(slave, "r");
  TreeNode *t = tr_parse_file(f);
  std::exit(t && t->n_leaf == 2 && std::strcmp(t->name, "x") == 0 ? 0 : 3);
}

// A terminal is read one character at a time: a tree typed there is returned once its ";" is
// typed, without waiting for a block of text or the end of input.
TEST(NhRead, TerminalTreeReturnsAtItsSemicolon) {
  EXPECT_EXIT(read_from_terminal(), ::testing::ExitedWithCode(0), "");
}

TEST(NhRead, FatalStreamsAndFiles) {
  EXPECT_EXIT(tr_get_fp("/nonexistent/dir/t.nh"), ::testing::ExitedWithCode(1),
              "\\[tr_get_fp\\] fail to open file /nonexistent/dir/t.nh\n");
  // A directory opens as a stream but every read of it fails.
  EXPECT_EXIT(
      {
        std::FILE *f = std::fopen(QN_SOURCE_DIR, "r");
        if (f) tr_parse_file(f);
        std::exit(0);
      },
      ::testing::ExitedWithCode(2), "input in flex scanner failed\n");
  EXPECT_EQ(tr_get_fp("-"), stdin);
}

}  // namespace
