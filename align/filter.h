// align/filter.h: cleaning an alignment in place before a tree is built: all-gap and poorly
// aligned columns, the user's mask row, alternative splice forms of one gene, and low-scoring
// segments of each sequence. Codon (nucleotide) alignments are judged on their translation and
// cleaned codon by codon, so the reading frame survives. Prefix ma_.
#pragma once
#include <vector>

#include "align/seq_align.h"

// Every function here works in place: removed columns and sequences close up, the others keep
// their order, len and n shrink and removed strings are released. A filter may leave len 0.

// Removes every column in which all sequences hold the gap code (nucleotide or amino-acid gap by
// is_nucl). Returns the number of columns removed.
int ma_filter_gap_columns(SeqAlign *ma);

// Takes every sequence named exactly "MASKSEQ" out of the alignment; the last one is the mask
// row, and only the columns where it holds a residue (not the gap code) are kept. Returns 1 when
// a mask row was applied, 0 when there was none (nothing changes then).
int ma_apply_maskseq(SeqAlign *ma);

// Keeps the columns whose score in q is at least cutoff; q's score array (and len) is compacted
// along, so it still describes ma. q must have been computed for ma.
void ma_filter_by_quality(SeqAlign *ma, ColumnQuality *q, int cutoff);
// Keeps the codons whose amino-acid column (q computed for ma_aa, the translation of ma_nt) scores
// at least cutoff, in both alignments; q is compacted along.
void ma_filter_codons_by_quality(SeqAlign *ma_nt, SeqAlign *ma_aa, ColumnQuality *q, int cutoff);

// The cleaning driver. collapse: of sequences sharing a gene, keep only the first with the highest
// per-sequence quality. cutoff < 1 removes only all-gap columns, otherwise the columns scoring
// below it. mask: mask low-scoring segments afterwards. A nucleotide alignment takes the path of
// ma_nucl_filter.
void ma_filter(SeqAlign *ma, int collapse, int cutoff, int mask);
// The same for a nucleotide alignment, judged on its translation. One that cannot be translated
// (length not a multiple of 3, a codon split by a gap) is reported and left unchanged.
void ma_nucl_filter(SeqAlign *ma, int collapse, int cutoff, int mask);

// Replaces the residues of each sequence's low-scoring segments by X and, when ma_nt (the
// nucleotide alignment ma_aa was translated from) is given, their codons by NNN. Sequences are
// masked in order, each scored against the already masked ones. Alignments of two sequences or
// fewer are left alone.
void ma_mask_lss(SeqAlign *ma_aa, SeqAlign *ma_nt);

// One weight per sequence, summing to 1, from a mid-point rooted neighbour-joining tree of the
// mismatch distances: each branch's length is shared among the leaves below it. When the tree
// gives no usable weights (all lengths zero, or one sequence carrying all the weight) every
// sequence weighs 1/n. Empty for an empty alignment.
std::vector<float> ma_tree_weights(const SeqAlign *ma_aa);
// Per-column score of sequence k against the others, weighted by w (one entry per sequence):
// 0 where k has a gap, else the sum over the other sequences without a gap of their scaled
// weight times (1 + BLOSUM62). Negative where k disagrees with the weighted majority.
std::vector<int> ma_mask_scores(const SeqAlign *ma_aa, int k, const std::vector<float> &w);
// Masks the low-scoring segments of sequence k (see ma_mask_lss). A ma_nt whose size does not
// match ma_aa is reported and skipped.
void mask_one_seq(SeqAlign *ma_aa, SeqAlign *ma_nt, int k, const std::vector<float> &w);
