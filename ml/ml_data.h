// ml/ml_data.h: the maximum-likelihood engine's compressed alignment: identical columns stored
// once with a weight, the invariant and ambiguous patterns marked, empirical state frequencies.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "ml/ml_const.h"

struct SeqAlign;

// One sequence of the compressed alignment.
struct MlSeq {
  std::string name;   // sequence name, any length
  int len = 0;        // stored columns (= n_pattern of the owning MlData after compression)
  std::string state;  // one upper-case character per stored column; state.c_str() is NUL-terminated
};

// The compressed alignment. Arrays indexed by pattern hold n_pattern used entries.
struct MlData {
  std::vector<MlSeq> seqs;           // n_tips sequences, reordered to the tree's tip numbering
  std::vector<int> invariant;        // per pattern: state index when invariant, else -1
  std::vector<double> weight;        // per pattern: number of columns equal to it (0 allowed)
  int n_tips = 0;                    // number of sequences
  int n_pattern = 0;                 // distinct patterns stored
  std::vector<double> freqs = std::vector<double>(ML_ALPHABET_MAX, 0.0);  // first ns entries used
  int n_columns = 0;                 // alignment columns before compression
  std::vector<int> ambiguous;        // per pattern: 1 when some sequence is ambiguous there
  std::vector<int> site_to_pattern;  // per alignment column: index of its stored pattern
};

// State coding. Nucleotides A=0 C=1 G=2 T=3 (U as T); amino acids in the order
// ARNDCQEGHILKMFPSTWYV, B read as N and Z as Q. -1 for any other character (ambiguity codes,
// X, gaps). A nucleotide site wider than 1 codes its first three states as 16*s0 + 4*s1 + s2.
int ml_assign_state(const char *c, int is_aa, int site_width);
// 1 when the entry is ambiguous: nucleotides any of "MRWSYKBDHVNXO?-." in the site_width
// characters; amino acids one of "X?-." as the first character.
int ml_is_ambiguous(const char *c, int is_aa, int site_width);
// 1 when the two characters can stand for a common state (IUPAC sets intersect; amino acids
// equal, X, or B/N, Z/Q). An amino-acid character outside the alphabet is fatal (ml_fatal).
int ml_states_compatible(const char *a, const char *b, int is_aa, int site_width);
// The tip vector of one character: 1.0 for every state it stands for, 0 elsewhere (4 or 20
// entries). Returns 0 for a character the data type does not know.
int ml_tip_vector(char c, int is_aa, double *v);

// One sequence per alignment row, names copied and residue codes decoded: nucleotide codes 0-3
// give "AGCT"[code], amino-acid codes 0-19 "ARNDCQEGHILKMFPSTWYV"[code], anything else 'X'.
std::vector<MlSeq> ml_seqs_from_aln(const SeqAlign *aln);
// New compressed data (owned by the caller, ml_free_data): identical columns stored once with a
// weight, invariant patterns, site-to-pattern map, empirical frequencies. Sequences of unequal
// length, no sequence, or a length that is not a multiple of site_width are fatal.
MlData *ml_compress(const std::vector<MlSeq> &seqs, int is_aa, int site_width);
void ml_set_ambiguous(MlData *d, int is_aa, int site_width);
// Re-estimates the empirical state frequencies from the patterns and their current weights (a
// bootstrap replicate's): eight rounds from equal frequencies, ambiguous characters shared out by
// the previous round's estimate.
void ml_data_freqs(MlData *d, int is_aa);
MlData *ml_copy_data(const MlData *d);  // deep copy
void ml_free_data(MlData *d);           // null allowed
struct MlDataRelease {
  void operator()(MlData *d) const { ml_free_data(d); }
};
using MlDataPtr = std::unique_ptr<MlData, MlDataRelease>;
