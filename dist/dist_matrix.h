// dist/dist_matrix.h: pairwise distance matrices of an alignment: amino-acid mismatch with and
// without Kimura's correction, the maximum-likelihood JTT distance, the nucleotide mismatch of a
// codon alignment's source and the Nei-Gojobori (1986) synonymous and non-synonymous
// proportions, each optionally on column-resampled data for the bootstrap. Prefix ma_.
//
// Kimura M (1983) The neutral theory of molecular evolution, p. 75 (the protein correction and
//   its table for large mismatch proportions).
// Jones DT, Taylor WR, Thornton JM (1992) CABIOS 8:275-282 (the JTT model).
// Nei M, Gojobori T (1986) Mol Biol Evol 3:418-426.
#pragma once
#include <memory>

struct SeqAlign;

// n names and an n x n single-precision matrix, row-major: entry (i, j) at i * n + j.
struct DistMatrix {
  int n;                    // rows = sequences
  const char *const *name;  // borrowed: n names, normally the alignment's own array
  float *dist;              // n * n entries, owned (malloc); symmetric, diagonal 0 once complete
};

// Distance types, the dist_type of a build.
enum {
  MA_DIST_MM = 1,      // amino acids: mismatch proportion
  MA_DIST_KIMURA = 2,  // amino acids: mismatch with Kimura's correction
  MA_DIST_JTT = 3,     // amino acids: maximum-likelihood distance under JTT
  MA_DIST_DN = 4,      // codon alignment: non-synonymous proportion pN
  MA_DIST_DS = 5,      // codon alignment: synonymous proportion pS
  MA_DIST_DM = 6,      // codon alignment: pS and pN together, for the three-tree merge
  MA_DIST_NTMM = 7     // codon alignment: nucleotide mismatch of its source
};
// "mm", "kimura", "jtt", "dn", "ds", "dm", "ntmm" <-> 1 ... 7; 0 for an unknown name, null for an
// unknown code.
int ma_dist_type_from_name(const char *name);
const char *ma_dist_type_name(int type);

// Matrix for the alignment's sequences: n = ma->n, name = ma->name (borrowed), dist allocated
// and left uninitialised. Never null. Release with ma_free_dist (the names stay the alignment's).
DistMatrix *ma_new_dist(const SeqAlign *ma);
// The same for any n names (borrowed; they must outlive the matrix).
DistMatrix *ma_alloc_dist(int n, const char *const *names);
void ma_free_dist(DistMatrix *m);  // dist and the record; null allowed

struct DistMatrixRelease {
  void operator()(DistMatrix *m) const { ma_free_dist(m); }
};
using DistMatrixPtr = std::unique_ptr<DistMatrix, DistMatrixRelease>;

// The settings of one computation.
struct DistContext {
  int type;            // MA_DIST_*
  int kimura;          // 1 for type 2
  double *jtt_terms;   // type 3 only, else null: 20 x 20 x 20, v_k(a) * v_k(b) at (b * 20 + a) * 20 + k; owned
  double jtt_eigen[20];  // type 3: eigenvalues per PAM (0 elsewhere)
  double time_scale;   // 0.01 for type 3 (one PAM), else 0
};
DistContext *ma_new_dist_context(int type);  // never null
void ma_free_dist_context(DistContext *c);   // null allowed

// The columns a computation reads: 0 ... len-1, or with resample len draws of the process-wide
// generator (common/qrand.h), truncate(r / 32767 * len) kept within 0 ... len-1, so columns may
// repeat. out holds len entries.
void ma_column_index(int len, int resample, int *out);

// Fills m (sized for the alignment) with the distance of the context's type: 1, 2, 7 by
// ma_mismatch_dist, 4, 5, 6 by ma_ng86_dist (type 6 fills m with pS only), 3 by ma_jtt_dist.
void ma_cal_dist(DistMatrix *m, const SeqAlign *ma, int resample, const DistContext *c);

// Mismatch proportion over the columns where both residues are comparable (nucleotides 0-3,
// amino acids 0-19); with kimura (amino acids only) Kimura's correction, capped at 10. An
// alignment with a source (a codon alignment) is compared on its nucleotides. With an index list
// (len entries, len of the alignment compared) the matrix is left with -1 on the diagonal and for
// pairs without a comparable column; without one such pairs get twice the largest distance (-2
// when none is comparable) and the diagonal 0.
void ma_mismatch_dist(DistMatrix *m, const SeqAlign *ma, int resample, int kimura, const int *index);

// Maximum-likelihood distance under JTT (substitutions per site), found by Brent's method from
// the Kimura distance; pairs without a comparable column get twice the largest (-0.2 when none).
// c must come from ma_new_dist_context(MA_DIST_JTT).
void ma_jtt_dist(DistMatrix *m, const SeqAlign *ma, int resample, const DistContext *c);

// Nei-Gojobori tables over codon codes 0..63 (process-wide, static storage). ma_ng86_init builds
// them unless they exist; ma_ng86_free drops them; ma_ng86_dist builds them when they are absent.
struct NG86Tables {
  float syn_sites[64];   // S(x); 0 for stop codons
  float sd[64 * 64];     // synonymous differences averaged over shortest stop-free paths, x * 64 + y
  float nd[64 * 64];     // non-synonymous differences, likewise
};
void ma_ng86_init();
void ma_ng86_free();
const NG86Tables *ma_ng86_tables();  // borrowed; null when not built

// pN (type 4), pS (type 5) or, for type 6, pS in m and pN in m2 (when m2 is given), over the
// columns where both codons are sense codons; no Jukes-Cantor correction, so very short
// alignments can give proportions above 1. Pairs without such a column get twice the largest
// value of their kind (-2 when none). ma is a codon alignment (codes 0..65).
void ma_ng86_dist(DistMatrix *m, const SeqAlign *ma, int resample, int type, DistMatrix *m2);
