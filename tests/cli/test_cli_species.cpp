// tests/cli/test_cli_species.cpp: the species subcommands of quillon run as a program, on trees
// like the ones users bring.
#include "cli/cli_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <set>
#include <string>
#include <vector>

namespace {


// Each comparison adds 0 or 1 to n, so an empty string gives 0.
size_t count_char(const std::string &s, char c) {
  size_t n = 0;
  for (char x : s) n += x == c;
  return n;
}

// Joins the output into one line so that expected strings need not follow the line layout the
// program chooses. Trees then run together with only their semicolons between them, and positions
// found in the result are positions in this joined text, not in the raw output.
std::string flat(const std::string &s) {
  std::string o;
  for (char c : s)
    if (c != '\n') o += c;
  return o;
}

// The fields of every NHX comment in text order, each comment as a set.
std::vector<std::set<std::string>> comment_fields(const std::string &text) {
  // The vector keeps the comments in text order while each set forgets the order of its fields.
  // Two texts therefore compare equal when only fields inside a comment have changed places, but
  // not when a comment moved or is missing.
  std::vector<std::set<std::string>> out;
  for (size_t at = text.find("[&&NHX"); at != std::string::npos; at = text.find("[&&NHX", at + 1)) {
    size_t end = text.find(']', at);
    std::set<std::string> fields;
    // The offset 6 is the length of "[&&NHX", and the piece stops just before the bracket. For
    // "[&&NHX:D=N:S=RAT]" the body is the ten characters ":D=N:S=RAT". Its leading colon makes the
    // first piece from getline empty, which is why empty pieces are dropped; "D=N" and "S=RAT"
    // remain.
    std::stringstream body(text.substr(at + 6, end - at - 6));
    std::string f;
    while (std::getline(body, f, ':'))
      if (!f.empty()) fields.insert(f);
    out.push_back(fields);
  }
  return out;
}

using CliSpecies = CliTest;

// One input tree and the text expected for it after flat(), so the output must be given without
// newlines.
struct SdiCase {
  const char *input;
  const char *output;  // lines joined
};

// Gene names as databases give them, unknown species, multifurcations, one and two leaves.
const SdiCase kSdi[] = {
    {"(HBB_HUMAN:0.1,HBB_MOUSE:0.2);",
     "(HBB_HUMAN:0.1[&&NHX:E=$-PANTR-MACMU:S=HUMAN],HBB_MOUSE:0.2[&&NHX:E=$-RAT:S=MOUSE])"
     "[&&NHX:D=N:S=Euarchontoglires];"},
    {"((ENSG00000123_MOUSE,ENSG00000456_MOUSE),HBB_RAT);",
     "((ENSG00000123_MOUSE[&&NHX:S=MOUSE],ENSG00000456_MOUSE[&&NHX:S=MOUSE])[&&NHX:D=Y:SIS=100:S=MOUSE],"
     "HBB_RAT[&&NHX:S=RAT])[&&NHX:D=N:S=Murinae];"},
    {"(HBB_human,(P1_FOO,P2)X:0.5)90;", "(HBB_human,(P1_FOO,P2)X:0.5)90;"},
    {"(A_HUMAN,B_MOUSE,C_YEAST);",
     "(A_HUMAN[&&NHX:E=$-PANTR-MACMU-Murinae-Laurasiatheria-MONDO-CHICK-XENTR-Clupeocephala-Ciona-Diptera-SCHMA-"
     "Caenorhabditis:S=HUMAN],B_MOUSE[&&NHX:E=$-RAT-Catarrhini-Laurasiatheria-MONDO-CHICK-XENTR-Clupeocephala-"
     "Ciona-Diptera-SCHMA-Caenorhabditis:S=MOUSE],C_YEAST[&&NHX:E=$-SCHPO:S=YEAST]);"},
    {"HBB_HUMAN;", "HBB_HUMAN[&&NHX:S=HUMAN];"},
};

TEST_F(CliSpecies, SdiAnnotatesEveryTree) {
  // All cases go through a single run: the inputs are put one per line in one file, and the
  // expected texts are joined with nothing between them because flat() removes the newlines. The
  // order of kSdi is thus also the order checked in the output.
  std::string in, expect;
  for (const SdiCase &c : kSdi) {
    in += std::string(c.input) + "\n";
    expect += c.output;
  }
  write("genes.nh", in);
  CliRun r = run("sdi genes.nh");
  ASSERT_EQ(r.status, 0) << r.err;
  // The count runs over all trees of the file: 2 + 3 + 3 + 3 + 1 = 12 leaves. The three unknown
  // ones show a species in lower case, a code the species tree lacks and a name without an
  // underscore. A new row in kSdi changes these numbers.
  EXPECT_EQ(r.err, "[quillon] 3 of 12 leaves have no species in the species tree: HBB_human, P1_FOO, P2\n");
  EXPECT_EQ(flat(r.out), expect);
  CliRun piped = run("sdi", in);
  EXPECT_EQ(piped.out, r.out);
  // The annotation goes through "quillon nhx" whole (the fields of a comment may change places).
  CliRun through = run("nhx", r.out);
  EXPECT_EQ(through.status, 0) << through.err;
  EXPECT_EQ(comment_fields(through.out), comment_fields(r.out));
}

TEST_F(CliSpecies, RootThenAnnotate) {
  write("g.nh", "(a_HUMAN:1,(b_MOUSE:1,(c_HUMAN:1,d_MOUSE:1):1):1);\n(HBB_HUMAN,HBB_MOUSE);\nx_FOO;\n(p_Q,(q_R,r_S));\n");
  CliRun r = run("root g.nh");
  ASSERT_EQ(r.status, 0) << r.err;
  // In the first tree the root moves to the branch above (c_HUMAN,d_MOUSE). The old root
  // disappears, so the two branches it joined add up to a_HUMAN:2 (1 + 1). Both sides of the new
  // root hold human and mouse, hence the duplication with SIS=100. The two-leaf tree keeps its
  // shape, and the trees without a known species come back bare.
  EXPECT_EQ(flat(r.out),
            "((c_HUMAN:1[&&NHX:E=$-PANTR-MACMU:S=HUMAN],d_MOUSE:1[&&NHX:E=$-RAT:S=MOUSE]):1"
            "[&&NHX:D=N:S=Euarchontoglires],(b_MOUSE:1[&&NHX:E=$-RAT:S=MOUSE],a_HUMAN:2"
            "[&&NHX:E=$-PANTR-MACMU:S=HUMAN]):0[&&NHX:D=N:S=Euarchontoglires])[&&NHX:D=Y:SIS=100:S=Euarchontoglires];"
            "(HBB_HUMAN[&&NHX:E=$-PANTR-MACMU:S=HUMAN],HBB_MOUSE[&&NHX:E=$-RAT:S=MOUSE])[&&NHX:D=N:S=Euarchontoglires];"
            "x_FOO;(p_Q,(q_R,r_S));");
}

TEST_F(CliSpecies, OrderFollowsTheSpeciesTree) {
  CliRun r = run("order", "((g1_YEAST,g2_DROME),(g3_MOUSE,g4_HUMAN),g5_ARATH);");
  ASSERT_EQ(r.status, 0) << r.err;
  // Position 0 means that the text starts with this leaf, so g5_ARATH has moved from last place to
  // first.
  EXPECT_EQ(flat(r.out).find("(g5_ARATH"), 0u) << r.out;
  EXPECT_NE(flat(r.out).find("(g4_HUMAN[&&NHX:E=$-PANTR-MACMU:S=HUMAN],g3_MOUSE"), std::string::npos) << r.out;
}

TEST_F(CliSpecies, CompareMarksAndOrdersTheTarget) {
  write("ref.nh", "((a_HUMAN,b_MOUSE),(c_RAT,d_CANFA));");
  write("target.nh", "((d_CANFA,b_MOUSE),(c_RAT,a_HUMAN));\n((c_RAT,d_CANFA),(b_MOUSE,a_HUMAN));\n");
  CliRun r = run("compare ref.nh target.nh");
  ASSERT_EQ(r.status, 0) << r.err;
  std::string out = flat(r.out);
  // First target: neither pair is in the reference (the root is); second: both are, reordered like it.
  size_t second = out.find(";");
  ASSERT_NE(second, std::string::npos);
  std::string first = out.substr(0, second);
  EXPECT_EQ(first.find("((a_HUMAN"), 0u) << out;
  // One pattern for each inner pair: human with rat gives Euarchontoglires, mouse with dog gives
  // Eutheria.
  size_t m1 = first.find("S=Euarchontoglires:Com=N]"), m2 = first.find("S=Eutheria:Com=N]");
  EXPECT_NE(m1, std::string::npos) << out;
  EXPECT_NE(m2, std::string::npos) << out;
  // The matched text "S=Eutheria:Com=N]" is 17 characters long, so starting 20 further on skips
  // that node's own mark and looks only at what follows it.
  EXPECT_EQ(first.find("Com=N", m2 + 20), std::string::npos) << out;  // not the root
  EXPECT_EQ(out.find("Com=N", second), std::string::npos) << out;
  EXPECT_NE(out.find("((a_HUMAN", second), std::string::npos) << out;
}

TEST_F(CliSpecies, MergeAndItsRefusals) {
  write("t1.nh", "((HBB_HUMAN,HBB_MOUSE)[&&NHX:B=70],HBA_RAT);");
  write("t2.nh", "((HBB_HUMAN,HBA_RAT)[&&NHX:B=99],HBB_MOUSE);");
  write("star.nh", "(HBB_HUMAN,HBB_MOUSE,HBA_RAT);");
  CliRun r = run("merge t1.nh t2.nh");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(flat(r.out),
            // Both trees need one duplication and five losses: the better supported clade wins.
            "((HBB_HUMAN[&&NHX:E=$-PANTR-MACMU:S=HUMAN],HBA_RAT[&&NHX:E=$-MOUSE:S=RAT])[&&NHX:D=N:S=Euarchontoglires:B=99],"
            "HBB_MOUSE[&&NHX:E=$-RAT-Catarrhini:S=MOUSE])[&&NHX:D=Y:SIS=0:DD=Y:S=Euarchontoglires];");
  write("keep.nh", "precious");
  // The root has three children, which the merge refuses. The same file is given twice, so each
  // copy gets its own message and no tree is left to merge.
  CliRun bad = run("merge star.nh star.nh -o keep.nh");
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err,
            "[initialize_G_space] tree 0 is not a binary rooted tree (1!=0)\n"
            "[initialize_G_space] tree 1 is not a binary rooted tree (1!=0)\n[tr_mmerge] no tree to merge!\n");
  EXPECT_EQ(read("keep.nh"), "precious");
}

TEST_F(CliSpecies, OwnSpeciesTree) {
  // The stored text read back as a species tree behaves as the built-in one.
  CliRun raw = run("spectree --raw -o spec.nh");
  // The runs below read spec.nh, so a failed write has to stop the test here.
  ASSERT_EQ(raw.status, 0) << raw.err;
  const char *gene = "((h_HUMAN,c_CANFA),(h2_HUMAN,m_MOUSE));";
  EXPECT_EQ(run("sdi --species spec.nh", gene).out, run("sdi", gene).out);
  CliRun prepared = run("spectree --species spec.nh");
  EXPECT_EQ(prepared.out, run("spectree").out);
  EXPECT_NE(prepared.out.find("Eukaryota[&&NHX:B=3]"), std::string::npos);

  // Other organisms; a tree without stars counts every species as starred.
  write("plain.nh", "((LION,TIGER)Felis,WOLF)Carnivores;");
  CliRun r = run("sdi --species plain.nh", "((a_LION,b_WOLF),c_TIGER);");
  ASSERT_EQ(r.status, 0) << r.err;
  // The two sides of the root, {LION,WOLF} and {TIGER}, share no species, yet the root is a
  // duplication: SIS is 0 and DD=Y is set. Each side lists what it lacks, such as LION and WOLF
  // beside c_TIGER.
  EXPECT_EQ(flat(r.out),
            "((a_LION[&&NHX:E=$-TIGER:S=LION],b_WOLF[&&NHX:S=WOLF])[&&NHX:D=N:S=Carnivores],"
            "c_TIGER[&&NHX:E=$-LION-WOLF:S=TIGER])[&&NHX:D=Y:SIS=0:DD=Y:S=Carnivores];");
  CliRun help = run("sdi --help");
  EXPECT_NE(flat(help.out).find("stars no species"), std::string::npos) << help.out;
}

// A real family's names (a made-up topology with multifurcations): every known species is named,
// unknown ones are not, rooting never costs duplications, and all three outputs read back.
TEST_F(CliSpecies, KinaseFamily) {
  const std::string file = std::string(QN_TEST_DATA) + "/species/pkinase_subset.nh";
  CliRun sdi = run("sdi '" + file + "'"), root = run("root '" + file + "'"), order = run("order '" + file + "'");
  for (const CliRun *r : {&sdi, &root, &order}) {
    ASSERT_EQ(r->status, 0) << r->err;
    // rfind with position 0 tests only for a prefix, so the names listed after the colon are left
    // open.
    EXPECT_EQ(r->err.rfind("[quillon] 4 of 22 leaves have no species in the species tree: ", 0), 0u) << r->err;
    std::string out = flat(r->out);
    for (const char *known : {"CDC15_YEAST:0.4[&&NHX:S=YEAST]", "BYR2_SCHPO:0.5[&&NHX:S=SCHPO]",
                              "M3K9_HUMAN:0.2[&&NHX:S=HUMAN]", "CSK21_CHICK:0.3[&&NHX:S=CHICK]",
                              "KGP1_DROME:0.4[&&NHX:S=DROME]"})
      EXPECT_NE(out.find(known), std::string::npos) << known;
    for (const char *unknown : {"F7CJC0_CALJA:0.05", "KPRO_MAIZE:0.7", "PKD1_DICDI:0.8"}) {
      size_t at = out.find(unknown);
      ASSERT_NE(at, std::string::npos) << unknown;
      // Looks at the character right after the branch length: an annotation would begin there with
      // a bracket.
      EXPECT_NE(out[at + std::strlen(unknown)], '[') << unknown;
    }
    write("back.nh", r->out);
    CliRun again = run("nhx --flags 0 back.nh");
    EXPECT_EQ(again.status, 0) << again.err;
    // A node with k children is written with k - 1 commas, which adds up to leaves minus one for a
    // single tree, whatever its multifurcations: 22 - 1 = 21. Flags 0 leaves out the NHX comments.
    EXPECT_EQ(count_char(again.out, ','), 21u);  // all 22 leaves read back
  }
  auto count = [](const std::string &s, const std::string &what) {
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
  };
  // Rooting rearranges the tree but must keep every yeast label, so the counts agree.
  EXPECT_EQ(count(root.out, "S=YEAST]"), count(sdi.out, "S=YEAST]"));
  EXPECT_GT(count(root.out, "D=Y"), 0u);
}

TEST_F(CliSpecies, BadInputsWriteNothing) {
  write("good.nh", "(a_HUMAN,b_MOUSE);");
  write("bad.nh", "((a_HUMAN,b_MOUSE);");
  write("out.nh", "old");
  // Status 2 stands for a wrong command line (one file for compare, an unknown option), status 1
  // for input that cannot be used.
  struct Case {
    const char *args;
    int status;
  } cases[] = {
      {"sdi good.nh missing.nh -o out.nh", 1},  {"root bad.nh -o out.nh", 1},
      {"order good.nh --species missing.nh -o out.nh", 1}, {"compare good.nh -o out.nh", 2},
      {"merge good.nh empty.nh -o out.nh", 1},  {"sdi --bogus good.nh -o out.nh", 2},
      {"sdi good.nh stray.nh -o out.nh", 1},   {"root stray.nh -o out.nh", 1},
      {"order stray.nh -o out.nh", 1},         {"compare good.nh stray.nh -o out.nh", 1},
  };
  // The table above holds only argument strings, so these files need to exist only before the loop
  // runs. The second line of stray.nh starts no tree although valid trees stand around it.
  write("stray.nh", "(a_HUMAN,b_MOUSE);\n:0.5\n(c_RAT,d_MOUSE);");
  write("empty.nh", "");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args);
    CliRun r = run(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err, "");
    EXPECT_EQ(r.out, "");
    // out.nh is written once, before the loop, so each case must leave it as it was.
    EXPECT_EQ(read("out.nh"), "old");
  }
}

}  // namespace

namespace {

// A support value belongs to its clade, wherever the root goes: the 60 of the chimp-human clade
// must not land on the clade of mouse, rat, chimp and human. Fractional values stay as written.
TEST_F(CliSpecies, RootingKeepsSupportsOnTheirClades) {
  // In the first tree the root moves onto the chicken branch, splitting 0.5 into 0.45 and 0.05.
  // The branch with support 60 parted {mouse, rat, chicken} from {human, chimp}; seen from the new
  // root it lies above the human-chimp clade, so the 60 goes there. The 0.05 branch is new and
  // gets no support. Human's length becomes 0.1 + 0.1 = 0.2. The other trees carry fractional
  // supports, as node labels and as B fields.
  struct Case {
    const char *tree;
    std::vector<const char *> want;  // parts of the flattened output
  } cases[] = {
      {"(h_HUMAN:0.1,(p_PANTR:0.1,((m_MOUSE:0.1,r_RAT:0.1):0.3[&&NHX:B=70],c_CHICK:0.5):0.2[&&NHX:B=60]):0.1);",
       {"r_RAT:0.1[&&NHX:S=RAT]):0.3[&&NHX:D=N:S=Murinae:B=70]", "h_HUMAN:0.2[&&NHX:S=HUMAN]):0.2[&&NHX:D=N:E=$-MACMU:S=Homo/Pan/Gorilla:B=60]",
        "):0.05[&&NHX:D=N:E=$-Laurasiatheria-MONDO:S=Euarchontoglires]"}},
      {"(h_HUMAN:0.1,(p_PANTR:0.1,((m_MOUSE:0.1,r_RAT:0.1)0.97:0.3,c_CHICK:0.5)0.88:0.2):0.1);",
       {"r_RAT:0.1[&&NHX:S=RAT])0.97:0.3", "h_HUMAN:0.2[&&NHX:S=HUMAN])0.88:0.2", "c_CHICK:0.45[&&NHX:S=CHICK],(("}},
      {"(h_HUMAN,(p_PANTR,((m_MOUSE,r_RAT)[&&NHX:B=0.97],c_CHICK)[&&NHX:B=0.88]));",
       {"r_RAT[&&NHX:S=RAT])[&&NHX:D=N:S=Murinae:B=0.97]", "h_HUMAN[&&NHX:S=HUMAN])[&&NHX:D=N:E=$-MACMU:S=Homo/Pan/Gorilla:B=0.88]"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.tree);
    CliRun r = run("root", c.tree);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string out = flat(r.out);
    for (const char *part : c.want) EXPECT_NE(out.find(part), std::string::npos) << part << "\n" << out;
  }
}

TEST_F(CliSpecies, UnknownSpeciesAreNamed) {
  CliRun r = run("order", "((a_HUMAM,b_MOUS),(c_HUMAN,d),e_X,f_Y,g_Z,h_W);");
  EXPECT_EQ(r.status, 0);
  // Only c_HUMAN is known. The message names the first five unknown leaves in input order and
  // shortens the rest to dots, and the status stays 0.
  EXPECT_EQ(r.err, "[quillon] 7 of 8 leaves have no species in the species tree: a_HUMAM, b_MOUS, d, e_X, f_Y, ...\n");
  EXPECT_EQ(run("root", "(a_HUMAN,b_MOUSE);").err, "");
}

// What the species tree commands write reads back, even a species whose label is cut to nothing.
TEST_F(CliSpecies, OwnSpeciesTreeOutputReadsBack) {
  write("cut.nh", "((*,b*)X,-9606*)R;");
  CliRun prepared = run("spectree --species cut.nh");
  ASSERT_EQ(prepared.status, 0) << prepared.err;
  // The labels "*" and "-9606*" are both cut to nothing and written as a quoted empty name, which
  // keeps their places as leaves when the text is read again.
  EXPECT_EQ(flat(prepared.out), "((''[&&NHX:B=1],b[&&NHX:B=1])X[&&NHX:B=2],''[&&NHX:B=0])R[&&NHX:B=1];");
  CliRun back = run("nhx --flags 0", prepared.out);
  EXPECT_EQ(back.status, 0) << back.err;
  CliRun gene = run("sdi --species cut.nh", "((g_,h_b),i_);");
  ASSERT_EQ(gene.status, 0) << gene.err;
  // g_ and i_ have nothing after the underscore, and the species tree holds empty labels too.
  // Neither may lead to an S field without a value.
  EXPECT_EQ(flat(gene.out).find("S=]"), std::string::npos) << gene.out;
  EXPECT_EQ(run("nhx", gene.out).status, 0);
  // --raw with --species shows the file's tree as it was read.
  CliRun raw = run("spectree --raw --species cut.nh");
  EXPECT_EQ(flat(raw.out), "((*,b*)X,-9606*)R;");
}

}  // namespace
