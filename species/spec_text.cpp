// species/spec_text.cpp: the built-in species tree.
#include "species/spec_tree.h"

#include <cstdlib>

#include "tree/nh_read.h"

// Plants, fungi and bilaterian animals; '*' before the first '-' stars a species (only starred
// lineages are ever reported as lost); the taxonomy numbers and common names after '-' are
// dropped when the tree is prepared.
static const char kSpecTree[] =
    "("
    "(ORYSA*-4530.rice,ARATH*-3702)Magnoliophyta-3398,"
    "(SCHPO*-4896.S_pombe,YEAST*-4932)Ascomycota-4890,"
    "("
    "  ("
    "    ("
    "      ("
    "        ("
    "          ("
    "            ("
    "              ("
    "                ("
    "                  (((HUMAN*-9606,PANTR*-9598.chimpanzee)Homo/Pan/Gorilla-207598,"
    "                     MACMU*-9544.monkey)Catarrhini-9526,"
    "                    OTOGA-*30611.galago)Primates-9443,"
    "                  ((MOUSE*-10090,RAT*-10116)Murinae-39107,RABIT-9986)Glires-314147"
    "                )Euarchontoglires-314146,"
    "                ((BOVIN*-9913.cow,PIG-*9823)Cetartiodactyla-91561,"
    "                 (CANFA*-9615.dog,FELCA-*9685.cat)Carnivora-33554,"
    "                 SORAR-*42254.shrew,MYOLU-*59463.bat)Laurasiatheria-314145,"
    "                (ECHTE-9371.tenrec,LOXAF-9785.elephant)Afrotheria-311790,"
    "                DASNO-9361.armadillo"
    "              )Eutheria-9347,"
    "              MONDO*-13616.opossum"
    "            )Theria-32525,"
    "            ORNAN-*9258.platypus"
    "          )Mammalia-40674,"
    "          CHICK*-9031"
    "        )Amniota-32524,"
    "        XENTR*-8364.frog"
    "      )Tetrapoda-32523,"
    "      (BRARE*-7955.zebrafish,"
    "       ((TETNG*-99883.pufferfish,FUGRU*-31033.pufferfish)Tetraodontidae-31031,"
    "        (GASAC*-69293.stickleback,ORYLA*-8090.ricefish)Smegmamorpha-129949)Percomorpha-32485"
    "      )Clupeocephala-186625"
    "    )Euteleostomi-117571,"
    "    (CIOIN*-7719,CIOSA*-51511)Ciona-7718"
    "  )Chordata-7711,"
    "  (((DROME*-7227.fly,DROPS*-7237.fly)Sophophora-32341,"
    "    (AEDAE*-7159.mosquito,ANOGA*-7165.mosquito)Culicidae-7157)Diptera-7147,"
    "   APIME-*7460.honeybee)Endopterygota-33392,"
    "  SCHMA*-6183.fluke,"
    "  (CAEEL*-6239.worm,CAEBR*-6238.worm,CAERE*-31234.worm)Caenorhabditis-6237"
    ")Bilateria-33213"
    ")Eukaryota-2759;\n";

// The text is handed out raw: its labels still carry stars, numbers and common names, so a caller
// that parses it itself has to run tr_prepare_spec_tree before matching gene names against it.
const char *tr_default_spec_text() { return kSpecTree; }

TreeNode *tr_default_spec_tree() {
  int n = 0;
  TreeNode **all = tr_parse_string_all(kSpecTree, &n);
  // The parser can return several trees in one allocated array, and a null array ends the call
  // before anything is prepared.
  if (!all) return nullptr;
  TreeNode *spec = all[0];
  // Only the first tree is kept. The loop starts at 1, so spec stays alive while any further trees
  // are deleted.
  for (int i = 1; i < n; ++i) tr_delete_tree(all[i]);
  // This releases just the array of pointers; spec was read out of it beforehand.
  std::free(all);
  // Preparation edits the tree in place and returns the same pointer. "HUMAN*-9606" becomes HUMAN
  // with bootstrap 1, while "PIG-*9823" becomes PIG with 0, because its star stands after the
  // dash. The clade joining HUMAN and PANTR gets 2.
  return tr_prepare_spec_tree(spec);
}
