// dist/jtt.cpp: the maximum-likelihood distance of two protein sequences under the JTT model
// (Jones, Taylor & Thornton 1992), from the model's symmetric eigen form, minimised by Brent's
// method (common/brent.h); and the distance contexts that carry the precomputed terms.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "align/seq_align.h"
#include "common/brent.h"
#include "common/xalloc.h"
#include "dist/dist_internal.h"
#include "dist/dist_matrix.h"

namespace {

// JTT in symmetric eigen form per PAM unit (the decomposition due to E. Tillier distributed with
// PHYLIP 3.6 protdist), residues in the order ARNDCQEGHILKMFPSTWYV: with lambda_k the eigenvalues
// and v_k the eigenvectors, sum_k exp(lambda_k x) v_k(a) v_k(b) is the joint probability of the
// pair (a, b) at x PAM; v_0 holds the equilibrium frequencies.
const double kJttEigenvalues[20] = {
    0.0, -0.007031123, -0.006484345, -0.006086499, -0.005514432,
    -0.00772664, -0.008643413, -0.010620756, -0.009965552, -0.011671808,
    -0.012222418, -0.004589201, -0.013103714, -0.014048038, -0.003170582,
    -0.00347935, -0.015311677, -0.016021194, -0.017991454, -0.018911888,
};
const double kJttEigenvectors[20][20] = {
    {0.076999996, 0.051000003, 0.043000004, 0.051999998, 0.019999996, 0.041, 0.061999994, 0.073999997, 0.022999999, 0.052000004,
     0.090999997, 0.058999988, 0.024000007, 0.04, 0.050999992, 0.069, 0.059000006, 0.014000008, 0.032000004, 0.066000005},
    {0.015604455, -0.068062363, 0.020106264, 0.070723273, 0.011702977, 0.009674053, 0.074000798, -0.169750458, 0.005560808, -0.008208636,
     -0.012305869, -0.063730179, -0.005674643, -0.02116828, 0.104586169, 0.016480839, 0.016765139, 0.005936994, 0.006046367, -0.0082877},
    {-0.049778281, -0.007118197, 0.003801272, 0.070749616, 0.047506147, 0.006447017, 0.090522425, -0.053620432, -0.008508175, 0.037170603,
     0.051805545, 0.015413608, 0.019939916, -0.008431976, -0.143511376, -0.052486072, -0.032116542, -0.000860626, -0.02535993, 0.03843545},
    {-0.028906423, 0.092952047, -0.009615343, -0.067870117, 0.031970392, 0.048338335, -0.054396304, -0.135916654, 0.017780083, 0.000129242,
     0.031267424, 0.116333586, 0.007499746, -0.032153596, 0.033517051, -0.013719269, -0.00347293, -0.003291821, -0.02158326, -0.008862168},
    {0.037181176, -0.023106564, -0.004482225, -0.029899635, 0.118139633, -0.032298569, -0.04683198, 0.05566988, -0.012622847, 0.002023096,
     -0.043921088, -0.04792557, -0.003452711, -0.037744513, 0.020822974, 0.036580187, 0.02331425, -0.004807711, -0.017504496, 0.01086673},
    {0.044754061, -0.002503471, 0.019452517, -0.015611487, -0.02152807, -0.013131425, -0.03465365, -0.047928912, 0.020608851, 0.067843095,
     -0.122130014, 0.002521499, 0.013021646, -0.082891087, -0.061590119, 0.016270856, 0.051468938, 0.002079063, 0.081019713, 0.082927944},
    {0.058917882, 0.007320741, 0.025278141, 0.000357541, -0.002831285, -0.032453034, -0.010177288, -0.069447924, -0.034467324, 0.011422358,
     -0.128478324, 0.04309667, -0.015319944, 0.113302422, -0.035052393, 0.046885372, 0.06185183, 0.00175743, -0.06224497, 0.020282093},
    {-0.014562092, 0.022522921, -0.007094389, 0.03480089, -0.000326144, -0.124039037, 0.020577906, -0.005056454, -0.081841576, -0.004381786,
     0.030826152, 0.091261631, 0.008878828, -0.02829487, 0.042718836, -0.011180886, -0.012719227, -0.000753926, 0.048062375, -0.009399129},
    {0.033789571, -0.013512235, 0.088010984, 0.017580292, -0.006608005, -0.037836971, -0.061344686, -0.034268357, 0.018190209, -0.068484614,
     0.120024744, -0.00319321, -0.001349477, -0.03000546, -0.073063759, 0.081912399, 0.0635245, 0.000197, -0.002481798, -0.09108114},
    {-0.113947615, 0.019230545, 0.088819683, 0.064832765, 0.001801467, -0.063829682, -0.072001633, 0.018429333, 0.057465965, 0.043901014,
     -0.048050874, -0.001705918, 0.022637173, 0.017404665, 0.043877902, -0.017089594, -0.058489485, 0.000127498, -0.029357194, 0.025943972},
    {0.01512923, 0.023603725, 0.006681954, 0.012360216, -0.000181447, -0.023011838, -0.008960024, -0.008533239, 0.012569835, 0.03216118,
     0.061986403, -0.001919083, -0.1400832, -0.010669741, -0.003919454, -0.003707024, -0.026806029, -0.000611603, -0.001402648, 0.065312824},
    {-0.036405351, 0.020816769, 0.011408213, 0.019787053, 0.038897829, 0.017641789, 0.020858533, -0.006067252, 0.028617353, -0.064259496,
     -0.081676567, 0.024421823, -0.028751676, 0.07095096, -0.024199434, -0.007513119, -0.028108766, -0.01198095, 0.111761119, -0.076198809},
    {0.060831772, 0.144097327, -0.069151377, 0.023754576, -0.003322955, -0.071618574, 0.03353154, -0.02795295, 0.039519769, -0.023453968,
     -0.000630308, -0.098024591, 0.017672997, 0.003813378, -0.009266499, -0.011192111, 0.016013873, -0.002072968, -0.010022044, -0.012526904},
    {-0.050776604, 0.092833081, 0.044069596, 0.050523021, -0.002628417, 0.076542572, -0.06388631, -0.00854892, -0.084725311, 0.017401063,
     -0.006262541, -0.094457679, -0.002818678, -0.0044122, -0.002883973, 0.028729685, -0.004961596, -0.001498627, 0.017994575, -0.000232779},
    {-0.01894566, -0.007760205, -0.015160993, -0.027254587, 0.009800903, -0.013443561, -0.032896517, -0.022734138, -0.001983861, 0.00256111,
     0.024823166, -0.021256768, 0.001980052, 0.028136263, -0.012364384, -0.013782446, -0.013061091, 0.111173981, 0.021702122, 0.00046654},
    {-0.009444193, -0.042106824, -0.02535015, -0.055125574, 0.006369612, -0.02945416, -0.069922064, -0.067221068, -0.003004999, 0.053624311,
     0.128862984, -0.057245803, 0.025550508, 0.087741073, -0.001119043, -0.012036202, -0.000913488, -0.034864475, 0.050124813, 0.055534723},
    {0.145782464, -0.024348311, -0.031216873, 0.106174443, 0.00202862, 0.02653866, -0.113657267, -0.00755018, 0.000307232, -0.051241158,
     0.001310685, 0.035275877, 0.013308898, 0.002957626, -0.002925034, -0.065362319, -0.071844582, 0.000475894, -0.000112419, 0.034097762},
    {0.079840455, 0.018769331, 0.078685899, -0.084329807, -0.00277264, -0.010099754, 0.059700608, -0.019209715, -0.010442992, -0.042100476,
     -0.006020556, -0.023061786, 0.017246106, -0.001572858, -0.006703785, 0.056301316, -0.156787357, -0.000303638, 0.001498195, 0.051363455},
    {0.049628261, 0.016475144, 0.094141653, -0.04444633, 0.005206131, -0.001827555, 0.02195624, 0.013066683, -0.010415582, -0.022338403,
     0.007837197, -0.023397671, -0.002507095, 0.005177694, 0.017109561, -0.202340113, 0.069681441, 0.000120736, 0.002201146, 0.004670849},
    {0.089153689, 0.000233354, 0.010826822, -0.004273519, 0.001440618, 0.000436077, 0.001182351, -0.002255508, -0.000700465, 0.150589876,
     -0.003911914, -0.00050154, -0.004564983, 0.00012701, -0.001486973, -0.018902754, -0.054748555, 0.000217377, -0.000319302, -0.162541651},
};

constexpr double kPam = 0.01;  // substitutions per site in one PAM

// The search of one pair, in PAM: Brent's bracket from 1e-5 to 9 substitutions per site around
// the Kimura start, relative tolerance 1e-6 per site, at most 99 trials.
constexpr double kLow = 1e-5, kHigh = 9, kTol = 1e-6;
constexpr int kMaxTrials = 99;

// One column of the likelihood product. The running product is rescaled by 1e-100 whenever it
// falls below that, so long alignments do not underflow; -log10 of the likelihood is then
// -(log10(product) - 100 under).
inline void multiply_column(double *product, int *under, double p) {
  *product *= p;
  if (*product < 1e-100) *product /= 1e-100, ++*under;
}
inline double minus_log10(double product, int under) { return -(std::log10(product) - 100.0 * under); }

// -log10 of the likelihood of one sequence pair at x PAM, the straightforward way: the columns
// are indices into the pair's distinct ordered residue combinations, whose probabilities are
// summed once per evaluation.
class PairLikelihood {
 public:
  PairLikelihood(const DistContext *c, int len) : c_(c), slot_of_(400, -1) {
    combo_.reserve(400), cols_.reserve(static_cast<size_t>(len)), prob_.reserve(400);
  }

  void load(const uint8_t *ri, const uint8_t *rj, int len) {
    combo_.clear(), cols_.clear();
    for (int k = 0; k < len; ++k) {
      if (ri[k] == MA_NOT_COMPARED || rj[k] == MA_NOT_COMPARED) continue;
      int key = rj[k] * 20 + ri[k];  // a from sequence i, b from sequence j
      if (slot_of_[key] < 0) slot_of_[key] = static_cast<int>(combo_.size()), combo_.push_back(key);
      cols_.push_back(static_cast<uint16_t>(slot_of_[key]));
    }
    for (int key : combo_) slot_of_[key] = -1;
    prob_.resize(combo_.size());
  }

  double operator()(double x) {
    double e[20];
    for (int k = 0; k < 20; ++k) e[k] = std::exp(c_->jtt_eigen[k] * x);
    for (size_t s = 0; s < combo_.size(); ++s) {
      const double *t = c_->jtt_terms + static_cast<size_t>(combo_[s]) * 20;
      double p = 0;
      for (int k = 0; k < 20; ++k) p += e[k] * t[k];
      prob_[s] = p;
    }
    double product = 1;
    int under = 0;
    for (uint16_t s : cols_) multiply_column(&product, &under, prob_[s]);
    return minus_log10(product, under);
  }

 private:
  const DistContext *c_;
  std::vector<int> slot_of_;  // scratch of load, all -1 between calls
  std::vector<int> combo_;    // (b * 20 + a) of each distinct combination
  std::vector<uint16_t> cols_;  // per compared column, its slot in combo_
  std::vector<double> prob_;    // one per combination
};

// What both forms start from: the Kimura start values in m, the residue rows of the listed
// columns.
struct JttInput {
  ResidueRows rows;
  int n, len;
};
JttInput jtt_prepare(DistMatrix *m, const SeqAlign *ma, int resample) {
  // Residues are compared as they are, never through a linked nucleotide source, so the column
  // list below fits the alignment the Kimura start values are computed on.
  SeqAlign own = *ma;
  own.source = nullptr;
  JttInput in;
  in.len = own.len > 0 ? own.len : 0;
  std::vector<int> index(static_cast<size_t>(in.len));
  ma_column_index(in.len, resample, index.data());
  ma_mismatch_dist(m, &own, resample, 1, index.data());  // Kimura distances start each search
  in.rows = ma_residue_rows(&own, index.data(), in.len, 19);
  in.n = m->n < own.n ? m->n : own.n;
  return in;
}

// ---- The batched search ----
//
// It gives the plain form's matrix bit for bit: for every pair the same trial points, and at each
// the same roundings in the same order (each probability summed from k = 0 to 19, the columns
// multiplied in column order). Only the work around them is arranged for the processor:
// - v_k(a) v_k(b) is symmetric, so the ordered pairs (a, b) and (b, a) have bit-identical
//   probabilities: 210 cells of unordered pairs instead of up to 400 combinations;
// - the cells' terms form one table, four cells to a vector, so the sums of many cells run side by
//   side in vector registers; a pair sums only the groups of four that hold one of its cells, and
//   the cells are placed most probable first, so that close sequences need few groups;
// - kLanes pairs are searched at once, each with its own Brent state, and their column products
//   are interleaved: one product is a chain of dependent multiplications, whose latency rather
//   than the arithmetic would set the pace.

constexpr int kCells = 210;  // unordered residue pairs
constexpr int kVec = 4;      // cells in a group: four doubles, one AVX2 vector
constexpr int kGroups = (kCells + kVec - 1) / kVec;
constexpr int kBlock = 4;  // group lists are padded to whole blocks of this many
constexpr int kGroupList = (kGroups + kBlock - 1) / kBlock * kBlock;
constexpr int kLanes = 4;
constexpr uint8_t kNoCell = 255;

typedef double f64x2 __attribute__((vector_size(16)));
typedef double f64x4 __attribute__((vector_size(32)));

// prob[4 g + r] = the sum over k = 0 ... 19, in that order, of e[k] * terms[80 g + 4 k + r], for
// the m groups g listed from group, in vectors F of doubles. The m sums run side by side, enough in
// flight to hide the latency of each addition.
template <class F, int m>
__attribute__((always_inline)) inline void sum_groups(const double *terms, const uint8_t *group, const double *e,
                                                      double *prob) {
  constexpr int kPer = kVec * sizeof(double) / sizeof(F);  // vectors per group
  constexpr int kAcc = m * kPer;
  const double *t[m];
#pragma GCC unroll 16
  for (int r = 0; r < m; ++r) t[r] = terms + group[r] * 20 * kVec;
  F acc[kAcc];
#pragma GCC unroll 16
  for (int a = 0; a < kAcc; ++a) acc[a] = F{};
  for (int k = 0; k < 20; ++k) {
    const double ek = e[k];
#pragma GCC unroll 16
    for (int a = 0; a < kAcc; ++a) {
      F v;
      std::memcpy(&v, t[a / kPer] + k * kVec + a % kPer * (kVec / kPer), sizeof v);
      acc[a] += ek * v;
    }
  }
#pragma GCC unroll 16
  for (int a = 0; a < kAcc; ++a)
    std::memcpy(prob + group[a / kPer] * kVec + a % kPer * (kVec / kPer), &acc[a], sizeof acc[a]);
}

// The probabilities of the n groups listed in group (n a multiple of kBlock; a group may repeat).
using CellSums = void (*)(const double *terms, const uint8_t *group, int n, const double *e, double *prob);

void cell_probabilities_narrow(const double *terms, const uint8_t *group, int n, const double *e, double *prob) {
  for (int q = 0; q < n; q += kBlock) sum_groups<f64x2, kBlock>(terms, group + q, e, prob);
}

// The binary runs on any x86-64; where the compiler can, the sums are also built for AVX2 and
// chosen at run time. AVX2 brings no fused multiply-add (a feature of its own), so both builds
// round every product and every sum as the plain form does.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(QN_NO_CLONES)
__attribute__((target("avx2"))) void cell_probabilities_avx2(const double *terms, const uint8_t *group, int n,
                                                             const double *e, double *prob) {
  int q = 0;
  for (; q + 2 * kBlock <= n; q += 2 * kBlock) sum_groups<f64x4, 2 * kBlock>(terms, group + q, e, prob);
  if (q < n) sum_groups<f64x4, kBlock>(terms, group + q, e, prob);
}
CellSums cell_sums(int wide) {
  return wide && __builtin_cpu_supports("avx2") ? cell_probabilities_avx2 : cell_probabilities_narrow;
}
#else
CellSums cell_sums(int) { return cell_probabilities_narrow; }
#endif

// kLanes pairs searched side by side.
class Batch {
 public:
  struct Lane {
    int i = -1, j = 0;     // the pair, or i < 0 when the lane is idle
    bool started = false;  // f at the Kimura start is known and brent holds it
    int trials = 0;        // Brent updates so far
    double at = 0;         // where f is wanted next
    double f = 0;          // f(at) once evaluated
    QnBrent brent{0, 0, 0, 0};
    int n_col = 0, n_group = 0;
    uint8_t group[kGroupList];  // the groups holding a cell of the pair
  };
  Lane lane[kLanes];

  Batch(const DistContext *c, int len, CellSums sums)
      : eigen_(c->jtt_eigen), sums_(sums), col_(static_cast<size_t>(len) * kLanes) {
    int key[kCells], n = 0;  // b * 20 + a of each cell, a <= b
    for (int a = 0; a < 20; ++a)
      for (int b = a; b < 20; ++b) key[n++] = b * 20 + a;
    // Places by the joint probability at 100 PAM: the order matters for speed only.
    double e[20], p[kCells];
    for (int k = 0; k < 20; ++k) e[k] = std::exp(eigen_[k] * 100);
    int order[kCells];
    for (int cell = 0; cell < kCells; ++cell) {
      p[cell] = 0;
      for (int k = 0; k < 20; ++k) p[cell] += e[k] * c->jtt_terms[key[cell] * 20 + k];
      order[cell] = cell;
    }
    std::stable_sort(order, order + kCells, [&p](int x, int y) { return p[x] > p[y]; });
    for (uint8_t &at : place_) at = kNoCell;
    for (double &t : terms_) t = 0;
    for (int at = 0; at < kCells; ++at) {
      int ab = key[order[at]], a = ab % 20, b = ab / 20;
      place_[a * 21 + b] = place_[b * 21 + a] = static_cast<uint8_t>(at);
      for (int k = 0; k < 20; ++k) terms_[(at / kVec * 20 + k) * kVec + at % kVec] = c->jtt_terms[ab * 20 + k];
    }
  }

  // Lane l takes the pair of residue rows ri, rj (len columns): the columns where both residues
  // are compared, as the places of their cells, and the groups those places fall in.
  void load(int l, const uint8_t *ri, const uint8_t *rj, int len) {
    Lane &p = lane[l];
    uint16_t *c = col_.data() + l;
    const int base = l * kProbStride;
    uint64_t used = 0;
    int m = 0;
    for (int k = 0; k < len; ++k) {  // without branches: gaps and residues alternate unpredictably
      int a = ri[k] < 20 ? ri[k] : 20, b = rj[k] < 20 ? rj[k] : 20;
      int at = place_[a * 21 + b];
      c[m * kLanes] = static_cast<uint16_t>(base + at);
      m += at != kNoCell;
      used |= uint64_t{1} << (at / kVec);  // kNoCell sets bit 63, which no group has
    }
    p.n_col = m;
    p.n_group = 0;
    for (int g = 0; g < kGroups; ++g)
      if (used >> g & 1) p.group[p.n_group++] = static_cast<uint8_t>(g);
    // Whole blocks: the last group again, which writes the same sums again. A loaded pair has a
    // compared column (its Kimura start is not negative), so the list is not empty.
    while (p.n_group % kBlock) p.group[p.n_group] = p.group[p.n_group - 1], ++p.n_group;
  }

  // f at the point of each lane listed in active (n of them).
  void evaluate(const int *active, int n) {
    for (int q = 0; q < n; ++q) {
      Lane &p = lane[active[q]];
      double e[20];
      for (int k = 0; k < 20; ++k) e[k] = std::exp(eigen_[k] * p.at);
      sums_(terms_, p.group, p.n_group, e, prob_ + active[q] * kProbStride);
    }
    double product[kLanes] = {1, 1, 1, 1};
    int under[kLanes] = {}, common = 0;
    if (n == kLanes) {  // the columns all four lanes have, a column of each in turn
      static_assert(kLanes == 4, "the loop below is written for four lanes");
      common = lane[0].n_col;
      for (int l = 1; l < kLanes; ++l)
        if (lane[l].n_col < common) common = lane[l].n_col;
      double x0 = 1, x1 = 1, x2 = 1, x3 = 1;
      int u0 = 0, u1 = 0, u2 = 0, u3 = 0;
      const uint16_t *c = col_.data();
      for (int k = 0; k < common; ++k, c += kLanes) {
        multiply_column(&x0, &u0, prob_[c[0]]);
        multiply_column(&x1, &u1, prob_[c[1]]);
        multiply_column(&x2, &u2, prob_[c[2]]);
        multiply_column(&x3, &u3, prob_[c[3]]);
      }
      product[0] = x0, product[1] = x1, product[2] = x2, product[3] = x3;
      under[0] = u0, under[1] = u1, under[2] = u2, under[3] = u3;
    }
    for (int q = 0; q < n; ++q) {
      const int l = active[q];
      const uint16_t *c = col_.data() + l;
      for (int k = common; k < lane[l].n_col; ++k) multiply_column(&product[l], &under[l], prob_[c[k * kLanes]]);
      lane[l].f = minus_log10(product[l], under[l]);
    }
  }

 private:
  static constexpr int kProbStride = 256;  // each lane's stretch of prob_; places stay below 212

  const double *eigen_;
  CellSums sums_;
  std::vector<uint16_t> col_;  // lane l's k-th compared column at k * kLanes + l, as its index in prob_
  double prob_[kLanes * kProbStride];
  double terms_[kGroups * 20 * kVec];  // v_k(a) v_k(b) of the cell at place 4 g + r at 80 g + 4 k + r
  uint8_t place_[21 * 21];             // residues a, b (20: not compared) -> place of their cell, or kNoCell
};

}  // namespace

DistContext *ma_new_dist_context(int type) {
  DistContext *c = static_cast<DistContext *>(qn_xcalloc(1, sizeof(DistContext)));
  c->type = type;
  c->kimura = type == MA_DIST_KIMURA ? 1 : 0;
  if (type == MA_DIST_JTT) {
    c->time_scale = kPam;
    c->jtt_terms = static_cast<double *>(qn_xmalloc(sizeof(double) * 20 * 20 * 20));
    for (int k = 0; k < 20; ++k) c->jtt_eigen[k] = kJttEigenvalues[k];
    for (int b = 0; b < 20; ++b)
      for (int a = 0; a < 20; ++a)
        for (int k = 0; k < 20; ++k)
          c->jtt_terms[(b * 20 + a) * 20 + k] = kJttEigenvectors[k][a] * kJttEigenvectors[k][b];
  }
  return c;
}

void ma_free_dist_context(DistContext *c) {
  if (!c) return;
  std::free(c->jtt_terms);
  std::free(c);
}

void ma_jtt_dist(DistMatrix *m, const SeqAlign *ma, int resample, const DistContext *c) {
  ma_jtt_dist_batched(m, ma, resample, c, 1);
}

void ma_jtt_dist_batched(DistMatrix *m, const SeqAlign *ma, int resample, const DistContext *c, int wide) {
  JttInput in = jtt_prepare(m, ma, resample);
  const double s = c->time_scale;
  double largest = -10;
  std::unique_ptr<Batch> batch(new Batch(c, in.len, cell_sums(wide)));  // large: kept off the stack
  int next_i = 1, next_j = 0;  // the next pair, in the order of the plain form
  for (;;) {
    int active[kLanes], n_active = 0;
    for (int l = 0; l < kLanes; ++l) {
      Batch::Lane &p = batch->lane[l];
      while (p.i < 0 && next_i < in.n) {
        int i = next_i, j = next_j;
        if (++next_j == next_i) ++next_i, next_j = 0;
        float start = m->dist[static_cast<size_t>(i) * m->n + j];
        if (start < 0) continue;
        batch->load(l, in.rows.row(i), in.rows.row(j), in.len);
        p.i = i, p.j = j, p.started = false, p.trials = 0, p.at = start / s;
      }
      if (p.i >= 0) active[n_active++] = l;
    }
    if (n_active == 0) break;
    batch->evaluate(active, n_active);
    // qn_brent_minimum, a trial at a time: the first value sets up the search, every later one
    // updates it; after kMaxTrials updates the best point so far is the answer.
    for (int q = 0; q < n_active; ++q) {
      Batch::Lane &p = batch->lane[active[q]];
      if (!p.started)
        p.brent = QnBrent(kLow / s, p.at, kHigh / s, p.f), p.started = true;
      else
        p.brent.update(p.at, p.f), ++p.trials;
      double u;
      if (p.trials < kMaxTrials && !p.brent.converged(kTol / s, &u)) {
        p.at = u;
        continue;
      }
      double x = p.brent.x;
      float v = static_cast<float>(s * x);
      m->dist[static_cast<size_t>(p.i) * m->n + p.j] = m->dist[static_cast<size_t>(p.j) * m->n + p.i] = v;
      // Pairs finish out of order; the largest is the same, as no x is NaN or -0 (every trial
      // point is the Kimura start, >= +0, or a finite step from a trial point).
      if (x > largest) largest = x;
      p.i = -1;
    }
  }
  ma_complete_matrix(m, static_cast<float>(2 * s * largest));
}

void ma_jtt_dist_plain(DistMatrix *m, const SeqAlign *ma, int resample, const DistContext *c) {
  JttInput in = jtt_prepare(m, ma, resample);
  const double s = c->time_scale;
  double largest = -10;
  PairLikelihood f(c, in.len);
  for (int i = 1; i < in.n; ++i)
    for (int j = 0; j < i; ++j) {
      float start = m->dist[static_cast<size_t>(i) * m->n + j];
      if (start < 0) continue;
      f.load(in.rows.row(i), in.rows.row(j), in.len);
      double x;  // after kMaxTrials trials the best point so far
      qn_brent_minimum(kLow / s, start / s, kHigh / s, kTol / s, kMaxTrials, std::ref(f), &x);
      float v = static_cast<float>(s * x);
      m->dist[static_cast<size_t>(i) * m->n + j] = m->dist[static_cast<size_t>(j) * m->n + i] = v;
      if (x > largest) largest = x;
    }
  ma_complete_matrix(m, static_cast<float>(2 * s * largest));
}

void ma_jtt_minus_log10_lk(const DistContext *c, const ResidueRows &rows, int len, const int *pair, const double *x,
                           int n, int form, double *out) {
  if (form < 0) {
    PairLikelihood f(c, len);
    for (int q = 0; q < n; ++q) {
      f.load(rows.row(pair[2 * q]), rows.row(pair[2 * q + 1]), len);
      out[q] = f(x[q]);
    }
    return;
  }
  std::unique_ptr<Batch> batch(new Batch(c, len, cell_sums(form)));
  for (int q = 0; q < n; q += kLanes) {
    int active[kLanes], n_active = 0;
    for (int l = 0; l < kLanes && q + l < n; ++l) {
      batch->load(l, rows.row(pair[2 * (q + l)]), rows.row(pair[2 * (q + l) + 1]), len);
      batch->lane[l].at = x[q + l];
      active[n_active++] = l;
    }
    batch->evaluate(active, n_active);
    for (int l = 0; l < n_active; ++l) out[q + l] = batch->lane[l].f;
  }
}
