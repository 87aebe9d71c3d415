// align/seq_align.h: the multiple alignment record, residue codes, FASTA and CLUSTAL W input and
// output, codon translation and column quality. Prefix ma_ (and cpp_ for the name check).
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

// Residue codes. Sequences hold one small code per column, never letters.
constexpr uint8_t MA_NT_A = 0, MA_NT_G = 1, MA_NT_C = 2, MA_NT_T = 3, MA_NT_N = 4, MA_NT_GAP = 5;
constexpr uint8_t MA_AA_STOP = 20, MA_AA_X = 21, MA_AA_GAP = 22;
constexpr uint8_t MA_CODON_N = 64, MA_CODON_GAP = 65;  // codon codes 0..63 are 16*c1 + 4*c2 + c3

extern const char ma_nt_letters[];      // "AGCTN-": code -> letter
extern const char ma_aa_letters[];      // "ARNDCQEGHILKMFPSTWYV*X-"
extern const char ma_genetic_code[];    // 65 letters: codon code -> amino-acid letter (64 = X)
extern const uint8_t ma_nt_table[256];  // byte -> nucleotide code ('-' = gap, others N)
extern const uint8_t ma_aa_table[256];  // byte -> amino-acid code ('-' = gap, '*' = 20, others X)
extern const uint8_t ma_codon_to_aa[66];  // codon code -> amino-acid code (65 -> gap)

// BLOSUM62 (Henikoff & Henikoff 1992) over amino-acid codes 0..21 (the 20 residues, '*', X).
extern const int ma_blosum62[22][22];

// Limits on text read from files; longer names and descriptions keep their first characters.
constexpr int MA_MAX_NAME = 255, MA_MAX_DESC = 8191;

struct SeqAlign {
  int max;          // capacity of the per-sequence arrays
  int n;            // number of sequences
  int len;          // columns; -1 while a FASTA read has accepted no record
  int is_nucl;      // 1: nucleotide codes; 0: amino-acid codes (or codon codes 0..65)
  char **name;      // n owned strings
  uint8_t **seq;    // n owned arrays of len codes plus one spare byte
  char **gene;      // null or n entries (each owned, may be null): first word of the description
  char **comment;   // null or n entries (each owned, may be null): the whole description line
  SeqAlign *source; // borrowed: the nucleotide alignment this one was translated from, or null
};

// Growable text buffer of ma_read_fasta_record; the caller keeps it across calls and frees s.
struct SeqBuffer {
  int l = 0;          // bytes kept
  int m = 0;          // capacity
  char *s = nullptr;  // malloc'd, NUL-terminated once a record was read
};

SeqAlign *ma_new();         // never null; every field 0 or null
void ma_free(SeqAlign *ma);  // null allowed; leaves source alone

// For callers: released on every return path.
struct AlignRelease {
  void operator()(SeqAlign *ma) const { ma_free(ma); }
};
using AlignPtr = std::unique_ptr<SeqAlign, AlignRelease>;

// Appends one FASTA record (len bytes of text) unless its length differs from the alignment's,
// which is reported and skipped. desc may be null or empty (no gene, no comment).
void ma_add_to_ma(SeqAlign *ma, const char *text, int len, const char *name, const char *desc);

// Reads the next record: name (MA_MAX_NAME + 1 bytes), description (MA_MAX_DESC + 1 bytes, or
// null to skip it) and the sequence text. Returns the sequence length, or -1 when no record starts.
int ma_read_fasta_record(std::FILE *fp, SeqBuffer *seq, char *name, char *desc);

SeqAlign *ma_read_alignment(std::FILE *fp, int is_nucl);      // FASTA; never null (n may be 0)
SeqAlign *ma_read_aln_alignment(std::FILE *fp, int is_nucl);  // CLUSTAL W; null on failure
// format > 0: CLUSTAL W; 0: FASTA; < 0: CLUSTAL W when the first byte is 'C', else FASTA.
SeqAlign *ma_load_alignment(std::FILE *fp, int is_nucl, int format);

// Removes every sequence whose name repeats an earlier one, reporting each; returns the new n.
int cpp_check_align_name(SeqAlign *ma);

int ma_write_fasta(std::FILE *fp, const SeqAlign *ma);  // returns the number of sequences written
// CLUSTAL W: blocks of 79 - L residues (L the longest name), but never fewer than 50.
void ma_write_aln(std::FILE *fp, const SeqAlign *ma);
// The same texts as strings, for callers that write files atomically (common/fileio.h).
std::string ma_fasta_text(const SeqAlign *ma);
std::string ma_aln_text(const SeqAlign *ma);

struct ColumnQuality {
  int n;              // sequences
  int len;            // columns
  int *score;         // len column scores 0..100; owned
  double *seq_score;  // n per-sequence agreements with the good columns; owned
};
ColumnQuality *ma_column_quality(const SeqAlign *ma);  // never null
void ma_free_quality(ColumnQuality *q);                // null allowed
struct QualityRelease {
  void operator()(ColumnQuality *q) const { ma_free_quality(q); }
};
using QualityPtr = std::unique_ptr<ColumnQuality, QualityRelease>;

// Translates len nucleotide codes into len/3 codon codes (translate 0) or amino-acid codes
// (translate 1) in out. Returns 0, 1 when len is not a multiple of 3, 2 on a phase error.
int ma_trans_seq(const uint8_t *nt, int len, uint8_t *out, int translate);
// New codon (translate 0) or amino-acid (1) alignment whose source is ma; null on failure.
SeqAlign *ma_trans_align(SeqAlign *ma, int translate);
