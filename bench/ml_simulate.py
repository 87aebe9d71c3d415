#!/usr/bin/env python3
"""Simulated alignments for the ML search tests and benchmarks, with their true trees.

Each data set is a random unrooted binary tree (tips joined in random order, branch lengths
0.002 plus an exponential of mean 0.04) along which PAML's evolver (Debian package paml, run as
paml-evolver) simulates the alignment:
  nucleotides: evolver option 5, HKY85 kappa 4, base frequencies T .22 C .28 A .32 G .18,
               discrete gamma alpha 0.5 with 4 categories;
  amino acids: evolver option 7, WAG (PAML's wag.dat, its own frequencies), discrete gamma
               alpha 1.0 with 4 categories.
Writes NAME.fasta and NAME.true.nwk into the output folder. Run from anywhere:
  bench/ml_simulate.py tests/data/ml/sim
The committed files were made by exactly that command; the seeds are fixed below.
"""
import os
import random
import shutil
import subprocess
import sys
import tempfile

SETS = [  # name, tips, sites, amino acids, seed
    ("hky32", 32, 1000, False, 3201),
    ("hky128", 128, 1000, False, 12801),
    ("hky512", 512, 1000, False, 51201),
    ("wag16", 16, 300, True, 1601),
    ("wag128", 128, 300, True, 12803),
]

EVOLVER = shutil.which("paml-evolver") or shutil.which("evolver")
WAG = "/usr/lib/paml/data/dat/wag.dat"


def random_tree(n, rng):
    parts = ["t%d" % i for i in range(n)]

    def length():
        return "%.6f" % (0.002 + rng.expovariate(1 / 0.04))

    while len(parts) > 3:
        a = parts.pop(rng.randrange(len(parts)))
        b = rng.randrange(len(parts))
        parts[b] = "(%s:%s,%s:%s)" % (a, length(), parts[b], length())
    return "(%s);" % ",".join("%s:%s" % (p, length()) for p in parts)


def control(tips, sites, aa, seed, tree):
    head = "0\n%d\n\n%d %d 1\n-1\n\n%s\n\n" % (seed, tips, sites, tree)
    if aa:
        return head + ("1.0 4\n2 wag.dat\n\n" + "0.05 " * 10 + "\n" + "0.05 " * 10 + "\n\n"
                       " A R N D C Q E G H I\n L K M F P S T W Y V\n")
    return head + "4\n4\n0.5 4\n\n0.22 0.28 0.32 0.18\n  T C A G\n"


def read_paml(path):
    """Sequences of evolver's mc.paml (names and sequences, possibly over several lines)."""
    with open(path) as f:
        words = f.read().split()
    n, length = int(words[0]), int(words[1])
    seqs, k = [], 2
    for _ in range(n):
        name, seq = words[k], ""
        k += 1
        while len(seq) < length:
            seq += words[k]
            k += 1
        seqs.append((name, seq))
    return seqs


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "."
    if not EVOLVER:
        sys.exit("paml-evolver not found (Debian package paml)")
    os.makedirs(out, exist_ok=True)
    for name, tips, sites, aa, seed in SETS:
        rng = random.Random(seed)
        tree = random_tree(tips, rng)
        with tempfile.TemporaryDirectory() as tmp:
            ctl = os.path.join(tmp, "MCaa.dat" if aa else "MCbase.dat")
            with open(ctl, "w") as f:
                f.write(control(tips, sites, aa, seed, tree))
            if aa:
                shutil.copy(WAG, os.path.join(tmp, "wag.dat"))
            subprocess.run([EVOLVER, "7" if aa else "5", ctl], cwd=tmp, check=True,
                           stdout=subprocess.DEVNULL)
            seqs = read_paml(os.path.join(tmp, "mc.paml"))
        with open(os.path.join(out, name + ".fasta"), "w") as f:
            for s_name, s in seqs:
                f.write(">%s\n" % s_name)
                for i in range(0, len(s), 60):
                    f.write(s[i:i + 60] + "\n")
        with open(os.path.join(out, name + ".true.nwk"), "w") as f:
            f.write(tree + "\n")
        print(name, len(seqs), "sequences x", len(seqs[0][1]))


if __name__ == "__main__":
    main()
