// align/back_trans.h: back-translation of a protein alignment onto unaligned coding sequences,
// through a local protein-to-DNA alignment that allows frameshifts. Prefixes ma_ and aln_.
// Messages read "<function> text".
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "align/seq_align.h"
#include "tree/strhash.h"

// Scoring of the protein-to-nucleotide alignment; matrix is row_size x row_size over
// amino-acid codes.
struct AlnParams {
  int gap_open;
  int gap_ext;
  int frame_shift;
  const int *matrix;  // borrowed
  int row_size;
};
extern const AlnParams aln_param_nt2aa;  // 12, 2, 20, BLOSUM62, 22

enum AlnStepKind : uint8_t {
  ALN_MATCH,       // residue i against the codon ending at nucleotide j
  ALN_RESIDUE,     // residue i against no codon
  ALN_CODON,       // the codon ending at j against no residue
  ALN_SHIFT1,      // nucleotide j skipped
  ALN_SHIFT2,      // nucleotides j-1 and j skipped
  ALN_START,       // no alignment at all
};
struct AlnStep {
  int j;  // 1-based nucleotide position
  int i;  // 1-based protein position
  AlnStepKind kind;
};

// Report word of one sequence: identity 0..100 in the low byte, then these flags.
enum : uint32_t {
  BT_NO_CODON = 0x100,     // a residue had no codon
  BT_NO_RESIDUE = 0x200,   // a codon had no residue and was dropped
  BT_FRAMESHIFT = 0x400,   // nucleotides were skipped
  BT_LATE_START = 0x800,   // the alignment does not begin at the first residue
  BT_EARLY_END = 0x1000,   // it does not end at the last residue
};

// Local alignment of protein codes aa[0..m) against every frame of nucleotide codes nt[0..L)
// (0..3, anything else unknown). Fills *path in alignment order (first step first) and returns
// its number of steps; a single ALN_START step when nothing scores above 0, or when the table
// of (m + 1) x (L + 1) bytes cannot be allocated (reported).
int aln_nt2aa(const uint8_t *nt, int L, const uint8_t *aa, int m, const AlnParams *ap,
              std::vector<AlnStep> *path);

// Lays the codons of nucleotide text nt onto aligned protein row (letters, '-', '*'): three
// characters per column of row into *codons. Returns the report word.
// The same alignment computed the plain way, all five scores stored; for tests.
int aln_nt2aa_plain(const uint8_t *nt, int L, const uint8_t *aa, int m, const AlnParams *ap,
                    std::vector<AlnStep> *path);

// n alignments at once, like aln_nt2aa for each s: nt[s] of L[s] codes against aa[s] of m[s]
// codes into paths[s]. Faster for many pairs of similar size. A batch keeps its tables within
// 64 MiB, recomputing origins block by block when the whole table would not fit; only pairs so
// large that even that takes more than one pair alone go one at a time.
void aln_nt2aa_many(int n, const uint8_t *const *nt, const int *L, const uint8_t *const *aa, const int *m,
                    const AlnParams *ap, std::vector<AlnStep> *paths);

uint32_t ma_codon_row(const char *row, const char *nt, std::string *codons);

// Name -> malloc'd sequence text (letters, '-' and '.'); a later record replaces an earlier one.
StrStrMap *ma_read_nt_seqs(std::FILE *fp);  // never null; release with ma_free_nt_seqs
void ma_free_nt_seqs(StrStrMap *h);         // null allowed

// New nucleotide alignment of the sequences of aa that are found in nt and align with an
// identity above threshold; aa and nt are borrowed and unchanged. Never null.
SeqAlign *ma_back_trans_core(const SeqAlign *aa, const StrStrMap *nt, float threshold);
SeqAlign *ma_back_trans(const SeqAlign *aa, std::FILE *nt, float threshold);
