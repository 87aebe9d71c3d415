// ml/model.cpp: substitution models: record, names, set-up, P(t) and its derivatives.
#include "ml/model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ml/aa_models.h"
#include "ml/ml_const.h"
#include "ml/ml_data.h"
#include "ml/ml_error.h"
#include "ml/ml_print.h"
#include "ml/numeric.h"

MlModel::MlModel() {
  for (int i = 0; i < 6; i++) {
    gtr_rates[i] = 0;
    rr[i] = &gtr_rates[i];
    rr_class_size[i] = 0;
    for (int j = 0; j < 6; j++) rr_class[i][j] = 0;
  }
  for (double &u : user_pi) u = 0;
}

MlModel *ml_new_model() { return new MlModel(); }

void ml_free_model(MlModel *m) { delete m; }

void ml_model_defaults(MlModel *m) {
  m->model_code = ML_HKY;
  m->n_states = 4;
  m->is_aa = 0;
  m->kappa = 4.0;
  m->lambda = 1.0;
  m->alpha = 2.0;
  m->n_rate_cat = 1;
  m->p_invar = 0;
  m->invar = 0;
  for (int i = 0; i < 6; i++) {
    m->gtr_rates[i] = 1.0;
    m->rr[i] = &m->gtr_rates[i];
  }
  m->n_rr_class = 0;
  m->update_eigen = 0;
  m->site_width = 1;
  m->opt = MlOptFlags{};
  m->n_boot = 0;
  m->custom = "000000";
  for (double &u : m->user_pi) u = -1;
}

void ml_model_alloc(MlModel *m) {
  const size_t ns = static_cast<size_t>(m->n_states), nc = static_cast<size_t>(m->n_rate_cat);
  m->pi.assign(ns, 0.0);
  m->gamma_prob.assign(nc, 0.0);
  m->gamma_rate.assign(nc, 0.0);
  m->p_cat.assign(nc * ns * ns, 0.0);
  m->dp_cat.assign(nc * ns * ns, 0.0);
  m->d2p_cat.assign(nc * ns * ns, 0.0);
  m->rate_matrix.assign(ns * ns, 0.0);
  m->evec.assign(ns * ns, 0.0);
  m->evec_inv.assign(ns * ns, 0.0);
  m->exp_eval.assign(ns, 0.0);
  m->eval.assign(ns, 0.0);
}

MlModel *ml_copy_model(const MlModel *m) {
  MlModel *c = new MlModel();
  c->model_code = m->model_code;
  c->n_states = m->n_states;
  c->pi = m->pi;
  c->is_aa = m->is_aa;
  c->kappa = m->kappa;
  c->lambda = m->lambda;
  c->alpha = m->alpha;
  c->gamma_prob = m->gamma_prob;
  c->gamma_rate = m->gamma_rate;
  c->n_rate_cat = m->n_rate_cat;
  c->p_invar = m->p_invar;
  c->invar = m->invar;
  c->alpha_saved = m->alpha_saved;
  c->kappa_saved = m->kappa_saved;
  c->lambda_saved = m->lambda_saved;
  c->p_invar_saved = m->p_invar_saved;
  for (int i = 0; i < 6; i++) {
    c->gtr_rates[i] = m->gtr_rates[i];
    c->rr[i] = &c->gtr_rates[i];
    c->rr_class_size[i] = m->rr_class_size[i];
    for (int j = 0; j < 6; j++) c->rr_class[i][j] = m->rr_class[i][j];
  }
  c->n_rr_class = m->n_rr_class;
  c->update_eigen = m->update_eigen;
  c->p_cat = m->p_cat;
  c->dp_cat = m->dp_cat;
  c->d2p_cat = m->d2p_cat;
  c->seq_len = m->seq_len;
  // The decomposition comes along so that the copy can give P(t) before its own set-up.
  c->rate_matrix = m->rate_matrix;
  c->evec = m->evec;
  c->evec_inv = m->evec_inv;
  c->eval = m->eval;
  c->mean_rate = m->mean_rate;
  c->exp_eval = m->exp_eval;
  c->site_width = m->site_width;
  c->n_tips = m->n_tips;
  c->opt = m->opt;
  c->n_boot = m->n_boot;
  c->custom = m->custom;
  for (int i = 0; i < 4; i++) c->user_pi[i] = m->user_pi[i];
  return c;
}

void ml_parse_nt_model(MlModel *m, std::string *model_name, const char *name, const char *tstv) {
  static const char *const kNames[] = {"JC69", "K2P", "F81", "HKY", "F84", "TN93", "GTR"};
  int code = 0;
  for (int i = 0; i < 7; i++)
    if (std::strcmp(name, kNames[i]) == 0) code = i + 1;
  if (!code) ml_fatal("\nUnknown model \n");
  m->model_code = code;
  m->n_states = 4;
  m->is_aa = 0;
  *model_name = name;
  if (std::strcmp(tstv, "e") == 0) {
    m->kappa = 4.0;
    m->opt.opt_kappa = 1;
    if (code == ML_TN93) m->opt.opt_lambda = 1;
  } else {
    double k = std::strtod(tstv, nullptr);
    // !(k > 0) also rejects a NaN text.
    if (!(k > 0)) ml_fatal("\nThe ts/tv ratio should be a positive number\n");
    m->kappa = k;
    m->opt.opt_kappa = m->opt.opt_lambda = 0;
  }
  if (code == ML_JC69 || code == ML_F81 || code == ML_GTR || code == ML_CUSTOM)
    m->opt.opt_kappa = m->opt.opt_lambda = 0;
  if (code != ML_TN93) m->opt.opt_lambda = 0;
}

void ml_parse_aa_model(MlModel *m, std::string *model_name, const char *name) {
  static const char *const kNames[] = {"Dayhoff", "JTT", "MtREV", "WAG", "DCMut",
                                       "RtREV", "CpREV", "VT", "Blosum62", "MtMam"};
  int code = 0;
  for (int i = 0; i < 10; i++)
    if (std::strcmp(name, kNames[i]) == 0) code = ML_DAYHOFF + i;
  if (!code) ml_fatal("\nUnknown model name\n");
  m->model_code = code;
  m->n_states = 20;
  m->is_aa = 1;
  m->opt.opt_lambda = 0;
  *model_name = name;
}

void ml_rate_classes(MlModel *m) {
  char seen[6];
  m->n_rr_class = 0;
  for (int i = 0; i < 6; i++) m->rr_class_size[i] = 0;
  for (int i = 0; i < 6 && i < static_cast<int>(m->custom.size()); i++) {
    char c = m->custom[static_cast<size_t>(i)];
    int k = 0;
    while (k < m->n_rr_class && seen[k] != c) k++;
    if (k == m->n_rr_class) seen[m->n_rr_class++] = c;
    m->rr_class[k][m->rr_class_size[k]++] = i;
  }
}

// ---------------------------------------------------------------------------------------------
// Rate matrices and their decomposition.

namespace {

constexpr int kMaxStates = 20;

// lambda of F84 for a ts/tv ratio kappa: the purine over pyrimidine transition rate that gives
// kappa with the model's frequencies. Negative when kappa is too small for them.
double f84_lambda(const MlModel *m, double kappa) {
  const double *pi = m->pi.data();
  double pr = pi[0] + pi[2], py = pi[1] + pi[3];
  return (py + (pr - py) / (2 * kappa)) / (pr - (pr - py) / (2 * kappa));
}

// Decomposes rate_matrix into eval, evec, evec_inv, exp_eval. All four change together, and only
// when the decomposition is real and its vectors invertible: a failure keeps the last usable one.
void decompose(MlModel *m) {
  const int ns = m->n_states;
  if (ns > kMaxStates) ml_fatalf("\n. Err: %d states are more than the engine handles\n", ns);
  double a[kMaxStates * kMaxStates], wr[kMaxStates], wi[kMaxStates];
  double vr[kMaxStates * kMaxStates], vi[kMaxStates * kMaxStates], work[2 * kMaxStates];
  double inv[kMaxStates * kMaxStates];
  std::copy(m->rate_matrix.begin(), m->rate_matrix.begin() + ns * ns, a);
  if (ml_eigen(1, a, ns, wr, wi, vr, vi, work) != 0) return;
  std::copy(vr, vr + ns * ns, inv);
  if (ml_matinv(inv, ns, ns) != 0) return;
  for (int k = 0; k < ns; k++) {
    m->eval[static_cast<size_t>(k)] = wr[k];
    m->exp_eval[static_cast<size_t>(k)] = std::exp(wr[k]);
  }
  std::copy(vr, vr + ns * ns, m->evec.begin());
  std::copy(inv, inv + ns * ns, m->evec_inv.begin());
}

// Diagonal = minus the row sums; returns sum_i pi_i * (rate out of state i).
double close_rows(double *q, const double *pi, int ns) {
  double mean = 0;
  for (int i = 0; i < ns; i++) {
    double out = 0;
    for (int j = 0; j < ns; j++)
      if (j != i) out += q[i * ns + j];
    q[i * ns + i] = -out;
    mean += pi[i] * out;
  }
  return mean;
}

void scale_matrix(double *q, int n2, double by) {
  for (int i = 0; i < n2; i++) q[i] /= by;
}

void aa_rate_matrix(MlModel *m) {
  double R[400];
  if (!ml_aa_model_tables(m->model_code, R, m->pi.data())) ml_fatal("\nUnknown model name\n");
  // Published frequencies are rounded (Dayhoff's sum to 1.000001, WAG's to 0.9999999); the
  // stationary distribution of the chain is the normalised vector, and the root of the tree
  // must use that same distribution for the likelihood to be a probability.
  double sum = 0;
  for (double f : m->pi) sum += f;
  for (double &f : m->pi) f /= sum;
  double *q = m->rate_matrix.data();
  const double *pi = m->pi.data();
  for (int i = 0; i < 20; i++)
    for (int j = 0; j < 20; j++) q[i * 20 + j] = i == j ? 0.0 : R[i * 20 + j] * pi[j] / 100;
  m->mean_rate = close_rows(q, pi, 20);
  scale_matrix(q, 400, m->mean_rate);
  decompose(m);
}

}  // namespace

void ml_gtr_update(MlModel *m) {
  const double *r = m->gtr_rates, *pi = m->pi.data();
  double *q = m->rate_matrix.data();
  enum { A, C, G, T };
  // Exchange rates AC AG AT CG CT GT; the G-T rate is the unit.
  const double x[4][4] = {{0, r[0], r[1], r[2]}, {r[0], 0, r[3], r[4]}, {r[1], r[3], 0, 1.0}, {r[2], r[4], 1.0, 0}};
  for (int i = A; i <= T; i++)
    for (int j = A; j <= T; j++) q[i * 4 + j] = i == j ? 0.0 : x[i][j] * pi[j];
  m->mean_rate = close_rows(q, pi, 4);
  scale_matrix(q, 16, m->mean_rate);
  decompose(m);
}

void ml_model_setup(MlData *d, MlModel *m) {
  // The code decides the alphabet; arrays sized for another one would be overrun below.
  m->is_aa = m->model_code >= 10 && m->model_code <= 20;
  m->n_states = m->is_aa ? 20 : 4;
  if (static_cast<int>(m->pi.size()) != m->n_states ||
      static_cast<int>(m->gamma_rate.size()) != m->n_rate_cat)
    ml_model_alloc(m);
  m->seq_len = d->n_columns;
  std::fill(m->gamma_prob.begin(), m->gamma_prob.end(), 1.0);
  std::fill(m->gamma_rate.begin(), m->gamma_rate.end(), 1.0);
  if (!m->invar) std::fill(d->invariant.begin(), d->invariant.end(), 0);
  for (int i = 0; i < m->n_states; i++) m->pi[static_cast<size_t>(i)] = d->freqs[static_cast<size_t>(i)];

  if (m->is_aa) {
    aa_rate_matrix(m);  // the model's own frequencies replace the empirical ones
  } else {
    const int code = m->model_code;
    m->lambda = 1.0;
    if (code == ML_JC69 || code == ML_K2P) std::fill(m->pi.begin(), m->pi.end(), 0.25);
    if (code == ML_JC69 || code == ML_F81 || code == ML_GTR || code == ML_CUSTOM) m->kappa = 1.0;
    if (code == ML_F84) m->lambda = f84_lambda(m, m->kappa);
    if (code == ML_GTR) {
      m->custom = "012345";
      ml_rate_classes(m);
      ml_gtr_update(m);
    }
    if (code == ML_CUSTOM) {
      if (m->user_pi[0] > -1)
        for (int i = 0; i < 4; i++) m->pi[static_cast<size_t>(i)] = m->user_pi[i];
      ml_gtr_update(m);
    }
  }
  m->alpha_saved = m->alpha;
  m->kappa_saved = m->kappa;
  m->lambda_saved = m->lambda;
  m->p_invar_saved = m->p_invar;
}

void ml_model_refresh(MlModel *m) {
  // ml_discrete_gamma fails only for a shape that is not a positive number.
  if (ml_discrete_gamma(m->gamma_prob.data(), m->gamma_rate.data(), m->alpha, m->alpha, m->n_rate_cat, 0) != 0)
    ml_fatal("\nAlpha must be a positive number\n");
  if (m->model_code > 6)
    for (int i = 0; i < 6; i++) m->gtr_rates[i] /= m->gtr_rates[5];
  if (m->update_eigen && !m->is_aa && m->model_code < 20) ml_gtr_update(m);
}

// ---------------------------------------------------------------------------------------------
// Transition probabilities. One routine gives P(l r) (order 0) and its first and second
// derivatives with respect to l (order 1, 2). Every form is P = I + sum_m C_m g_m, where each term
// decays as exp(-b_m l r): at order 0 g_m = exp(-b_m l r) - 1, computed with expm1 so that short
// branches keep every digit of their small off-diagonal entries (1 - exp(-x) would lose them
// all at x ~ 1e-10), and at order k it is the k-th derivative (-b_m r)^k exp(-b_m l r), while
// the identity drops out.

namespace {

inline double term(double b, double l, double r, int order) {
  if (order == 0) return std::expm1(-b * l * r);
  double e = std::exp(-b * l * r);
  return order == 1 ? -b * r * e : b * r * b * r * e;
}

// K80: transitions A<->G and C<->T at kappa times the transversion rate, mean rate 1.
void k80(double l, double r, int order, double kappa, double *P) {
  double g1 = term(4 / (kappa + 2), l, r, order), g2 = term(2 * (kappa + 1) / (kappa + 2), l, r, order);
  double pv = -g1 / 4;         // each transversion: (1 - e1) / 4
  double ps = g1 / 4 - g2 / 2;  // the transition: (1 + e1 - 2 e2) / 4
  double pd = (order == 0 ? 1.0 : 0.0) - ps - 2 * pv;
  // States A C G T: the transition partner of i is i ^ 2.
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) P[i * 4 + j] = i == j ? pd : (i ^ 2) == j ? ps : pv;
}

// TN93 form: purine transitions at k1, pyrimidine transitions at k2, transversions at 1.
void tn93(double l, double r, int order, const double *pi, double kappa, double lambda, double *P) {
  double k2 = 2 * kappa / (lambda + 1), k1 = lambda * k2;
  double pr = pi[0] + pi[2], py = pi[1] + pi[3];
  double unit = 1 / (2 * (k1 * pi[0] * pi[2] + k2 * pi[1] * pi[3] + pr * py));  // v = t * unit
  double g0 = term(unit, l, r, order);
  double gR = term(unit * (pr * k1 + py), l, r, order), gY = term(unit * (py * k2 + pr), l, r, order);
  double id = order == 0 ? 1.0 : 0.0;
  enum { A, C, G, T };
  for (int j = A; j <= T; j++) {
    bool purine = j == A || j == G;
    int partner = j ^ 2;
    double own = purine ? pr : py, other = purine ? py : pr, g_own = purine ? gR : gY;
    for (int i = A; i <= T; i++) {
      bool same_kind = ((i == A || i == G) == purine);
      double p;
      if (!same_kind)
        p = -pi[j] * g0;  // pi_j (1 - e0)
      else if (i == j)
        p = id + pi[j] * other / own * g0 + pi[partner] / own * g_own;
      else
        p = pi[j] * other / own * g0 - pi[j] / own * g_own;
      P[i * 4 + j] = p;
    }
  }
}

// Eigen route: P = V diag(exp(eval l r)) V^-1 = I + V diag(expm1(eval l r)) V^-1, n_states
// exponentials and n_states^3 multiply-adds. NS > 0 fixes the size at compile time, so that the
// inner loop is unrolled and vectorised for the two sizes the engine uses.
template <int NS>
void eigen_p_n(double l, double r, int order, const MlModel *m, double *P) {
  const int ns = NS > 0 ? NS : m->n_states;
  const double *__restrict V = m->evec.data(), *__restrict Vi = m->evec_inv.data(), *ev = m->eval.data();
  double g[kMaxStates];
  for (int k = 0; k < ns; k++) g[k] = term(-ev[k], l, r, order);
  for (int i = 0; i < ns; i++) {
    double *__restrict row = P + i * ns;  // P never overlaps the model's own matrices
    double acc[kMaxStates] = {};
    for (int k = 0; k < ns; k++) {
      const double c = V[i * ns + k] * g[k], *__restrict vk = Vi + k * ns;
      for (int j = 0; j < ns; j++) acc[j] += c * vk[j];  // contiguous: vectorises
    }
    if (order == 0) acc[i] += 1.0;
    for (int j = 0; j < ns; j++) row[j] = acc[j];
  }
}

void eigen_p(double l, double r, int order, const MlModel *m, double *P) {
  switch (m->n_states) {
    case 4: eigen_p_n<4>(l, r, order, m, P); break;
    case 20: eigen_p_n<20>(l, r, order, m, P); break;
    default: eigen_p_n<0>(l, r, order, m, P);
  }
}

bool closed_k80(int code) { return code == ML_JC69 || code == ML_K2P; }
bool closed_tn93(int code) { return code >= ML_F81 && code <= ML_TN93; }

// lambda of the TN93 form for codes F81 ... TN93, F84 without its kappa correction.
double tn93_lambda(const MlModel *m, double kappa) {
  if (m->model_code == ML_F84) return f84_lambda(m, kappa);
  if (m->model_code == ML_TN93) return m->lambda;
  return 1.0;
}

double tn93_kappa(const MlModel *m) {
  if (m->model_code == ML_F81) return 1.0;
  return m->kappa < 0 ? 1e-5 : m->kappa;
}

void trans_deriv(double l, double r, int order, const MlModel *m, double *P) {
  const int code = m->model_code;
  if (closed_k80(code)) {
    k80(l, r, order, code == ML_JC69 ? 1.0 : m->kappa, P);
  } else if (closed_tn93(code)) {
    double kappa = tn93_kappa(m);
    tn93(l, r, order, m->pi.data(), kappa, tn93_lambda(m, kappa), P);
  } else {
    eigen_p(l, r, order, m, P);
  }
}

void floor_probabilities(double *P, int n2) {
  for (int i = 0; i < n2; i++)
    if (P[i] < MDBL_MIN) P[i] = MDBL_MIN;
}

}  // namespace

void ml_trans_prob(double t, MlModel *m, double *P) {
  const int code = m->model_code;
  if (closed_k80(code)) {
    k80(t, 1.0, 0, code == ML_JC69 ? 1.0 : m->kappa, P);
    return;
  }
  if (closed_tn93(code)) {
    if (m->kappa < 0) m->kappa = 1e-5;
    double kappa = tn93_kappa(m), lambda = tn93_lambda(m, kappa);
    if (code == ML_F84 && lambda < 0) {
      // No F84 model has this ratio with these frequencies: raise it until one has.
      while (lambda < 0) {
        m->kappa += m->kappa / 10;
        lambda = f84_lambda(m, m->kappa);
      }
      kappa = m->kappa;
      if (!m->opt.opt_kappa) {
        ml_print_out("\n. WARNING: This transition/transversion ratio");
        ml_print_out("  is impossible with these base frequencies!");
        ml_print_out("  The ratio is now set to %.3f\n", m->kappa);
      }
    }
    tn93(t, 1.0, 0, m->pi.data(), kappa, lambda, P);
  } else {
    eigen_p(t, 1.0, 0, m, P);
  }
  floor_probabilities(P, m->n_states * m->n_states);
}

void ml_trans_prob_d1(double l, double r, const MlModel *m, double *dP) { trans_deriv(l, r, 1, m, dP); }

void ml_trans_prob_d2(double l, double r, const MlModel *m, double *d2P) { trans_deriv(l, r, 2, m, d2P); }
