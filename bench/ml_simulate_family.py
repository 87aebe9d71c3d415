#!/usr/bin/env python3
"""A simulated gene family with one duplication, for the tests of the species-tree guidance.

The true gene tree: two copies (a, b) of a gene in nine vertebrates of the program's built-in species
tree, arranged as the species tree arranges them, the copies joined by one duplication in their common
ancestor, with one gene each of CIOIN and DROME outside; tips named aN_SPECIES / bN_SPECIES. Short
internal branches (0.004 plus an exponential of mean 0.012) and long tips (0.05 plus an exponential of
mean 0.08), so that an unguided search on 400 columns misplaces some genes. PAML's evolver (Debian
package paml, run as paml-evolver), option 5: HKY85, kappa 4, base frequencies T .22 C .28 A .32 G .18,
discrete gamma alpha 0.5 with 4 categories. Writes fam20.fasta and fam20.true.nwk into the folder:
  bench/ml_simulate_family.py tests/data/ml/family
The committed files were made by exactly that command; the seed is fixed below.
"""
import os
import random
import shutil
import subprocess
import sys
import tempfile

from ml_simulate import read_paml  # the same folder

SEED, SITES = 2007, 400
SPECIES = "(((((HUMAN,(MOUSE,RAT)),(BOVIN,CANFA)),CHICK),XENTR),(BRARE,FUGRU))"
EVOLVER = shutil.which("paml-evolver") or shutil.which("evolver")


def copy(prefix, rng, counter):
    """The species topology with gene names and lengths, as text."""
    out, i = "", 0
    while i < len(SPECIES):
        c = SPECIES[i]
        if c.isalpha():
            j = i
            while j < len(SPECIES) and SPECIES[j].isalpha():
                j += 1
            counter[0] += 1
            out += "%s%d_%s:%.6f" % (prefix, counter[0], SPECIES[i:j], 0.05 + rng.expovariate(1 / 0.08))
            i = j
            continue
        out += c
        if c == ")":
            out += ":%.6f" % (0.004 + rng.expovariate(1 / 0.012))
        i += 1
    return out[:out.rindex(":")]  # the copy's own top length is set by the caller


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "."
    if not EVOLVER:
        sys.exit("paml-evolver not found (Debian package paml)")
    os.makedirs(out, exist_ok=True)
    rng = random.Random(SEED)
    counter = [0]
    a = copy("a", rng, counter)
    b = copy("b", rng, counter)
    tree = "((%s:0.030000,%s:0.030000):0.060000,c%d_CIOIN:0.300000,d%d_DROME:0.400000);" % (
        a, b, counter[0] + 1, counter[0] + 2)
    tips = counter[0] + 2
    with tempfile.TemporaryDirectory() as tmp:
        ctl = os.path.join(tmp, "MCbase.dat")
        with open(ctl, "w") as f:
            f.write("0\n%d\n\n%d %d 1\n-1\n\n%s\n\n4\n4\n0.5 4\n\n0.22 0.28 0.32 0.18\n  T C A G\n" %
                    (SEED, tips, SITES, tree))
        subprocess.run([EVOLVER, "5", ctl], cwd=tmp, check=True, stdout=subprocess.DEVNULL)
        seqs = read_paml(os.path.join(tmp, "mc.paml"))
    with open(os.path.join(out, "fam20.fasta"), "w") as f:
        for s_name, s in seqs:
            f.write(">%s\n" % s_name)
            for i in range(0, len(s), 60):
                f.write(s[i:i + 60] + "\n")
    with open(os.path.join(out, "fam20.true.nwk"), "w") as f:
        f.write(tree + "\n")
    print("fam20", len(seqs), "sequences x", len(seqs[0][1]))


if __name__ == "__main__":
    main()
