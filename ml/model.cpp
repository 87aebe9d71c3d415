// ml/model.cpp: substitution models: record, names, set-up, P(t) and its derivatives.
#include "ml/model.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ml/aa_models.h"
#include "ml/ml_const.h"
#include "ml/ml_data.h"
#include "ml/ml_error.h"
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

void ml_model_setup(MlData *, MlModel *) { ml_fatal("ml_model_setup: not built yet\n"); }
void ml_model_refresh(MlModel *) { ml_fatal("ml_model_refresh: not built yet\n"); }
void ml_trans_prob(double, MlModel *, double *) { ml_fatal("ml_trans_prob: not built yet\n"); }
void ml_trans_prob_d1(double, double, const MlModel *, double *) { ml_fatal("not built yet\n"); }
void ml_trans_prob_d2(double, double, const MlModel *, double *) { ml_fatal("not built yet\n"); }
void ml_gtr_update(MlModel *) { ml_fatal("ml_gtr_update: not built yet\n"); }
