// ml/model.h: substitution models of the maximum-likelihood engine: the model record, model names,
// set-up per data set, the transition probabilities P(t) and their derivatives. Prefix ml_.
//
// Jukes TH, Cantor CR (1969) in Mammalian Protein Metabolism, pp. 21-132 (JC69).
// Kimura M (1980) J Mol Evol 16:111-120 (K2P).
// Felsenstein J (1981) J Mol Evol 17:368-376 (F81).
// Hasegawa M, Kishino H, Yano T (1985) J Mol Evol 22:160-174 (HKY).
// Tamura K, Nei M (1993) Mol Biol Evol 10:512-526 (TN93, whose closed form also serves F81, HKY, F84).
// Tavare S (1986) Lect Math Life Sci 17:57-86 (GTR).
// The amino-acid models' references are in ml/aa_models.h.
#pragma once
#include <memory>
#include <string>
#include <vector>

struct MlData;

// Optimisation switches; carried by the model and copied with it.
struct MlOptFlags {
  int print = 1;         // progress messages on standard output; the front end sets 0
  int opt_alpha = 0;     // optimise the gamma shape
  int opt_kappa = 0;     // optimise the transition/transversion ratio
  int opt_lambda = 0;    // optimise the second TN93 ratio
  int opt_pinvar = 0;    // optimise the proportion of invariable sites
  int final_opt = 1;     // final fixed-topology optimisation after a search that ran out of swaps
  int opt_params = 1;    // optimise branch lengths and parameters on a fixed tree
  int opt_topology = 1;  // search the topology
};

// Model codes.
enum {
  ML_JC69 = 1, ML_K2P = 2, ML_F81 = 3, ML_HKY = 4, ML_F84 = 5, ML_TN93 = 6, ML_GTR = 7, ML_CUSTOM = 8,
  ML_DAYHOFF = 11, ML_JTT = 12, ML_MTREV = 13, ML_WAG = 14, ML_DCMUT = 15, ML_RTREV = 16,
  ML_CPREV = 17, ML_VT = 18, ML_BLOSUM62 = 19, ML_MTMAM = 20
};

// Nucleotide states are A C G T, amino-acid states A R N D C Q E G H I L K M F P S T W Y V.
// Square matrices are row-major, n_states * n_states doubles; P[i * n_states + j] is the
// probability of going from state i to state j.
// Not copyable by assignment: rr points into the record's own gtr_rates. Use ml_copy_model.
struct MlModel {
  int model_code = 0;
  int n_states = 0;                 // 4 or 20
  std::vector<double> pi;           // n_states equilibrium frequencies
  int is_aa = 0;
  double kappa = 0;                 // transition/transversion ratio
  double lambda = 0;                // TN93: purine over pyrimidine transition rate
  double alpha = 0;                 // gamma shape
  std::vector<double> gamma_prob;   // n_rate_cat category probabilities
  std::vector<double> gamma_rate;   // n_rate_cat relative rates, mean 1
  int n_rate_cat = 0;
  double p_invar = 0;               // proportion of invariable sites
  int invar = 0;                    // invariable-sites component on
  double alpha_saved = 0, kappa_saved = 0, lambda_saved = 0, p_invar_saved = 0;  // at set-up
  double *rr[6];                    // AC AG AT CG CT GT as the optimiser sees them: &gtr_rates[i]
  double gtr_rates[6];
  int rr_class[6][6];               // members (rate indices) of each rate class
  int rr_class_size[6];
  int n_rr_class = 0;
  int update_eigen = 0;             // rebuild the GTR matrix and decomposition at each refresh
  std::vector<double> p_cat, dp_cat, d2p_cat;  // scratch: n_rate_cat matrices each
  int seq_len = 0;                  // alignment columns, copied at set-up
  std::vector<double> rate_matrix;  // Q: rows sum to 0, mean rate 1
  std::vector<double> evec;         // right eigenvectors of Q, eigenvector k in column k
  std::vector<double> evec_inv;     // inverse of evec
  std::vector<double> eval;         // eigenvalues of Q, decreasing
  double mean_rate = 0;             // the factor Q was divided by
  std::vector<double> exp_eval;     // exp of each eigenvalue
  int site_width = 0;               // characters per state, 1 here
  int n_tips = 0;
  MlOptFlags opt;
  int n_boot = 0;
  std::string custom;               // one class character per rate AC AG AT CG CT GT
  double user_pi[4];                // user nucleotide frequencies of the custom model; -1 = unset

  MlModel();
  MlModel(const MlModel &) = delete;
  MlModel &operator=(const MlModel &) = delete;
};

// A record with every number 0 and the fixed-size parts in place (rr at gtr_rates). Never null.
MlModel *ml_new_model();
// Releases the record; null allowed.
void ml_free_model(MlModel *m);
struct MlModelRelease {
  void operator()(MlModel *m) const { ml_free_model(m); }
};
using MlModelPtr = std::unique_ptr<MlModel, MlModelRelease>;

// HKY, 4 states, kappa 4, lambda 1, alpha 2, one rate category, no invariable sites, exchange
// rates 1, custom "000000", user frequencies unset, switches at their defaults.
void ml_model_defaults(MlModel *m);
// Sizes the frequency, gamma, scratch and rate-matrix arrays for n_states and n_rate_cat.
void ml_model_alloc(MlModel *m);
// Deep copy for a bootstrap replicate: switches, parameters, rate classes, exchange rates (rr of
// the copy pointing at its own gtr_rates), frequencies, gamma arrays and the current rate matrix
// with its decomposition. Never null.
MlModel *ml_copy_model(const MlModel *m);

// Sets the model from a nucleotide model name ("JC69", "K2P", "F81", "HKY", "F84", "TN93",
// "GTR", exact case) and the ts/tv text ("e" = estimate from 4.0, else a positive number), and
// copies the name into *model_name. Throws MlError "\nUnknown model \n" or "\nThe ts/tv ratio
// should be a positive number\n".
void ml_parse_nt_model(MlModel *m, std::string *model_name, const char *name, const char *tstv);
// Sets the model from an amino-acid model name ("Dayhoff", "JTT", "MtREV", "WAG", "DCMut",
// "RtREV", "CpREV", "VT", "Blosum62", "MtMam", exact case) and copies the name into *model_name.
// Throws MlError "\nUnknown model name\n".
void ml_parse_aa_model(MlModel *m, std::string *model_name, const char *name);

// Once per data set (and per bootstrap replicate), after ml_model_alloc: frequencies (empirical,
// or the amino-acid model's own, scaled to sum 1 since the published ones are rounded), the rate
// matrix and its decomposition, the saved parameters. n_states and is_aa follow model_code (the
// arrays are resized when they do not fit it). Clears d's invariant flags when the model has no
// invariable-sites component. Throws MlError "\nUnknown model name\n" for an amino-acid code
// without a table.
void ml_model_setup(MlData *d, MlModel *m);
// Before every full likelihood evaluation: gamma categories from alpha, exchange rates relative
// to G-T, and the GTR decomposition while update_eigen is set. Throws MlError "\nAlpha must be a
// positive number\n" when alpha is not, rather than filling the categories with NaN.
void ml_model_refresh(MlModel *m);

// P(t) into P (n_states * n_states). t is in expected substitutions per site; callers pass
// max(ML_LEN_MIN, length * rate). No allocation. Closed forms for JC69 ... TN93 (K80 for JC69 and
// K2P, the TN93 form for the others), V diag(exp(eval t)) V^-1 for the rest; entries are floored at
// MDBL_MIN except on the K80 route. For F84 a ts/tv ratio impossible with the model's frequencies
// is raised in 10 % steps (kept in m) with a warning on standard output unless kappa is being
// optimised; a negative kappa becomes 1e-5. Nothing else in m changes.
void ml_trans_prob(double t, MlModel *m, double *P);
// First and second derivatives of P(l * r) with respect to l, into dP / d2P, of the same form that
// ml_trans_prob uses (so the eigen-route models get the derivatives of their own P, not those of
// a nucleotide closed form). F84 derives lambda from kappa without the correction. No floor.
void ml_trans_prob_d1(double l, double r, const MlModel *m, double *dP);
void ml_trans_prob_d2(double l, double r, const MlModel *m, double *d2P);

// Rebuilds Q from gtr_rates (the G-T rate taken as 1) and pi, scales it to mean rate 1 and
// decomposes it. A decomposition that fails or is not real leaves the previous one in place.
void ml_gtr_update(MlModel *m);
// Rate classes from custom: equal characters share a class, classes numbered in order of first
// appearance ("000000": one class of six, "012345": six of one).
void ml_rate_classes(MlModel *m);
