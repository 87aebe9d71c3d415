// ml/optimize.cpp: line searches, BFGS and the fixed-topology optimisation of an MlTree.
#include "ml/optimize.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "ml/brent.h"
#include "ml/lk.h"
#include "ml/ml_const.h"
#include "ml/ml_error.h"
#include "ml/ml_print.h"
#include "ml/ml_tree.h"
#include "ml/model.h"

// Raises the log-likelihood of a fixed tree by Brent searches over single branch lengths and model
// parameters and by a quasi-Newton search over the GTR rates. ml_round_optimize drives the work:
// ml_optimize_lengths_serie walks the branches, ml_optimize_free_params then handles the
// parameters, and the loop stops once cur_lnl settles. Trials act on shared state: an objective
// writes its trial value into the edge or the model before evaluating, so a search has to end with
// an evaluation at the value it keeps. The branch walk needs current partials on both sides, which
// is why a full ml_lk with all_directions set precedes it.
void ml_say(const MlTree *tree, const char *fmt, ...) {
  if (!tree->model->opt.print) return;
  char buf[512];  // the progress lines are short; a longer one is cut, never overrun
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  // The finished text goes through "%s" so that a percent sign in it is not read as a format
  // again.
  ml_print_out("%s", buf);
}

void ml_report_round(const MlTree *tree, double lk_old, const char *stage, int round) {
  if (lk_old < ML_NO_LNL + 1)
    ml_say(tree, "\n. Log(lk) :               * -> %15.6f ", tree->cur_lnl);
  else
    ml_say(tree, "\n. Log(lk) : %15.6f -> %15.6f ", lk_old, tree->cur_lnl);
  // The callback does not depend on opt.print: a silent run still reports its rounds here,
  // provided the tree has options and they carry a callback.
  const MlOptions *o = tree->options;
  if (o && o->progress) o->progress(o->progress_ctx, stage, round, tree->cur_lnl);
}

namespace {

// Negated because MlBrent minimises. The absolute value lets the search step below zero: a trial
// at -0.02 is evaluated as length 0.02.
double length_objective(MlEdge *e, MlTree *tree, double x) {
  e->len = std::fabs(x);
  return -ml_lk_at_edge_trial(tree, e);
}

double param_objective(double *param, MlTree *tree, double x) {
  *param = x;
  return -ml_lk(tree, nullptr);
}

}  // namespace

double ml_brent_length(double ax, double bx, double cx, double tol, MlEdge *e, MlTree *tree) {
  return ml_brent_length_from(ax, bx, cx, tol, e, tree, nullptr);
}

double ml_brent_length_from(double ax, double bx, double cx, double tol, MlEdge *e, MlTree *tree,
                            const double *lk_at_bx) {
  // The destructor ends the trials when an evaluation throws. On the normal paths
  // ml_edge_trials_end has already been called by then, so it must tolerate a second call.
  struct Trials {  // e's partials stay fixed from here to the closing evaluation
    MlTree *t;
    ~Trials() { ml_edge_trials_end(t); }
  } trials{tree};
  ml_edge_trials_begin(tree, e);
  double f_bx;
  if (lk_at_bx) {
    e->len = std::fabs(bx);
    f_bx = -*lk_at_bx;
  } else {
    f_bx = length_objective(e, tree, bx);
  }
  MlBrent s(ax, bx, cx, f_bx);
  for (int iter = 1; iter <= ML_LINE_ITER_MAX; ++iter) {
    double u;
    if (s.converged(tol, &u)) {
      e->len = s.x;
      // Ended by hand because the return expression is evaluated before the destructor of trials
      // runs, and ml_lk_at_edge must not run in trial mode.
      ml_edge_trials_end(tree);
      return ml_lk_at_edge(tree, e);  // the trials' value with the site terms in sorted order
    }
    // a branch is never shorter than the engine's floor
    if (u < ML_LEN_MIN) u = ML_LEN_MIN;
    // u is raised to the floor before this call, so the search records the same point that was
    // evaluated.
    s.update(u, length_objective(e, tree, u));
  }
  ml_print("Too many iterations in BRENT");
  // the last trial length stays; its matrices and value as every other evaluation leaves them
  ml_edge_trials_end(tree);
  ml_lk_at_edge(tree, e);
  return -1;
}

double ml_brent_param(double *param, double ax, double bx, double cx, double tol, MlTree *tree, int cap) {
  MlBrent s(ax, bx, cx, param_objective(param, tree, bx));
  const double lk_start = -s.fx;
  // Tracked apart from s.x because s.update never sees the trial that ends the search, and the
  // fallback below needs the lowest value evaluated so far.
  double best_x = bx, best_f = s.fx;
  for (int iter = 1; iter <= ML_LINE_ITER_MAX; ++iter) {
    double u;
    if (s.converged(tol, &u)) {
      // The last trial need not have been s.x, so the parameter, the partials and cur_lnl are
      // brought back to it before returning.
      double lk = -param_objective(param, tree, s.x);
      if (lk < lk_start - ML_LNL_EPS) {
        // the converged point lost what the start had: settle on the best point seen instead
        ml_say(tree, "\n. WARNING : Brent failed");
        param_objective(param, tree, best_x);
      }
      return lk;
    }
    double fu = param_objective(param, tree, u);
    if (fu < best_f) {
      best_f = fu;
      best_x = u;
    }
    // With cap 100 this can first fire in iteration 101. No closing evaluation is needed, since u
    // was the last value tried and the tree already reflects it.
    if (fu <= s.fx && iter > cap) {
      // past the cap the first improvement is taken as it is; the parameter holds u
      if (-fu < lk_start - ML_LNL_EPS) ml_say(tree, "\n. WARNING : Brent failed");
      return -fu;
    }
    s.update(u, fu);
  }
  ml_fatal("\n. Too many iterations in BRENT !");
}

void ml_optimize_param(MlTree *tree, double *param, double start, double low, double high, int cap) {
  double lk0 = tree->cur_lnl;
  tree->all_directions = 0;
  if (*param < low || *param > high) start = (high - low) / 2;
  ml_brent_param(param, low, start, high, 1e-10, tree, cap);
  // Judged by cur_lnl and not by the value ml_brent_param returns: after its fallback to the best
  // point, only cur_lnl describes the state the tree was left in.
  if (tree->cur_lnl < lk0 - ML_LNL_EPS) {
    ml_say(tree, "\n %.10f < %.10f --> diff=%.10f\n", tree->cur_lnl, lk0, tree->cur_lnl - lk0);
    ml_fatal("\n. Optimisation failed !\n");
  }
}

namespace {

// The objective of the GTR optimisation at the rates x (copied into the model first).
double gtr_objective(MlTree *tree, const std::vector<double> &x) {
  for (size_t i = 0; i < x.size(); ++i) tree->model->gtr_rates[i] = x[i];
  return ml_abs_lk(tree);
}

// Forward differences, one full evaluation per rate, with fx the value at x. x is restored from
// the saved copy, not by subtracting h, so no rounding builds up. The model itself is left holding
// the last shifted rate until the next gtr_objective call.
void forward_gradient(MlTree *tree, std::vector<double> &x, double fx, double h, std::vector<double> &g) {
  for (size_t i = 0; i < x.size(); ++i) {
    double keep = x[i];
    x[i] = keep + h;
    g[i] = (gtr_objective(tree, x) - fx) / h;
    x[i] = keep;
  }
}

// Backtracking line search from x_old along xi: the full step first, then quadratic and cubic
// interpolation, until the decrease is at least 1e-4 of what the slope promises. Rates must stay
// positive, so a step that makes one negative counts as a failed trial without evaluation.
// Returns false (x = x_old) when the step became too small to matter.
bool line_search(MlTree *tree, const std::vector<double> &x_old, double f_old, const std::vector<double> &g,
                 std::vector<double> &xi, double stpmax, std::vector<double> &x, double *f) {
  const size_t n = x_old.size();
  const double alf = 1e-4;
  double norm = 0;
  for (double v : xi) norm += v * v;
  norm = std::sqrt(norm);
  // Shortens the direction to length stpmax but keeps its heading; xi is changed in place, and the
  // slope below is taken from the shortened step.
  if (norm > stpmax)
    for (double &v : xi) v *= stpmax / norm;
  double slope = 0;
  for (size_t i = 0; i < n; ++i) slope += g[i] * xi[i];
  double test = 0;
  for (size_t i = 0; i < n; ++i) test = std::max(test, std::fabs(xi[i]) / std::max(std::fabs(x_old[i]), 1.0));
  // The smallest useful fraction of the step, where the largest relative change of a rate is 1e-7.
  // A largest change of 0.01 gives 1e-5. A zero step gives 2, which ends the search at its first
  // trial.
  const double lam_min = test > 0 ? 1e-7 / test : 2;
  double lam = 1, lam2 = 0, f2 = 0;
  for (;;) {
    // A negative rate gets a value exactly 1 above the acceptance threshold, so the decrease test
    // must fail and the step is shortened without the model seeing that rate.
    bool negative = false;
    for (size_t i = 0; i < n; ++i) {
      x[i] = x_old[i] + lam * xi[i];
      if (x[i] < 0) negative = true;
    }
    *f = negative ? f_old + 1 + alf * lam * slope : gtr_objective(tree, x);
    // *f still belongs to the rejected trial here, while x goes back to x_old.
    if (lam < lam_min) {
      x = x_old;
      return false;
    }
    if (*f <= f_old + alf * lam * slope) return true;
    double next;
    if (lam == 1) {
      // Minimum of the parabola through f_old, its slope and the full step. With f_old 100, slope
      // -4 and *f 102 it is 4 / (2 * 6) = 0.33. A rejected full step on a descending slope keeps
      // this near or below 0.5, so the cap of the other branch is not needed.
      next = -slope / (2 * (*f - f_old - slope));
    } else {
      // From the second shortening on, the last two trials fix a cubic with coefficients a and b,
      // whose minimum is the next step; r1 and r2 are their deviations from the straight line.
      double r1 = *f - f_old - lam * slope, r2 = f2 - f_old - lam2 * slope;
      double a = (r1 / (lam * lam) - r2 / (lam2 * lam2)) / (lam - lam2);
      double b = (-lam2 * r1 / (lam * lam) + lam * r2 / (lam2 * lam2)) / (lam - lam2);
      if (a == 0) {
        next = -slope / (2 * b);
      } else {
        double disc = b * b - 3 * a * slope;
        if (disc < 0)
          next = 0.5 * lam;
        else if (b <= 0)
          next = (-b + std::sqrt(disc)) / (3 * a);
        else
          next = -slope / (b + std::sqrt(disc));
      }
      if (next > 0.5 * lam) next = 0.5 * lam;
    }
    lam2 = lam;
    f2 = *f;
    // Never below a tenth of the last step, so one poor interpolation cannot collapse the search.
    lam = std::max(next, 0.1 * lam);
  }
}

}  // namespace

void ml_bfgs(MlTree *tree, double *p, int n, double gtol, double h, int *failed) {
  const size_t un = static_cast<size_t>(n);
  std::vector<double> x(p, p + n), g(un), dg(un), hdg(un), xi(un), xn(un);
  std::vector<double> H(un * un, 0.0);
  *failed = 0;
  double fx = gtr_objective(tree, x);
  forward_gradient(tree, x, fx, h, g);
  for (size_t i = 0; i < un; ++i) {
    // H approximates the inverse Hessian; starting from the identity makes the first direction
    // plain steepest descent.
    H[i * un + i] = 1;
    xi[i] = -g[i];
  }
  double sum = 0;
  for (double v : x) sum += v * v;
  // For six rates of 1 the norm is about 2.45, so n decides and the limit is 600.
  const double stpmax = 100 * std::max(std::sqrt(sum), static_cast<double>(n));
  // Gradient evaluations leave a shifted rate in the model, so the accepted point is evaluated
  // again after being copied to the caller.
  auto finish = [&]() {
    std::copy(x.begin(), x.end(), p);
    gtr_objective(tree, x);
  };
  for (int iter = 1; iter <= 200; ++iter) {
    double fn = 0;
    // The returned flag is not needed: a failed search gives xn equal to x, so the movement test
    // below is 0 and ends the loop.
    line_search(tree, x, fx, g, xi, stpmax, xn, &fn);
    fx = fn;
    double test = 0;
    for (size_t i = 0; i < un; ++i) {
      // xi changes meaning here, from the search direction to the step actually taken; the update
      // of H relies on that.
      xi[i] = xn[i] - x[i];
      x[i] = xn[i];
      test = std::max(test, std::fabs(xi[i]) / std::max(std::fabs(x[i]), 1.0));
    }
    if (test < 1.2e-7) {
      finish();
      if (iter == 1) {
        ml_say(tree, "\n. WARNING : BFGS failed ! ");
        *failed = 1;
      }
      return;
    }
    // The old gradient must be saved before forward_gradient overwrites g; dg becomes the
    // difference once convergence has been ruled out.
    dg = g;
    forward_gradient(tree, x, fx, h, g);
    test = 0;
    for (size_t i = 0; i < un; ++i)
      test = std::max(test, std::fabs(g[i]) * std::max(std::fabs(x[i]), 1.0) / std::max(fx, 1.0));
    if (test < gtol) {
      finish();
      return;
    }
    for (size_t i = 0; i < un; ++i) dg[i] = g[i] - dg[i];
    for (size_t i = 0; i < un; ++i) {
      hdg[i] = 0;
      for (size_t j = 0; j < un; ++j) hdg[i] += H[i * un + j] * dg[j];
    }
    double fac = 0, fae = 0, sum_dg = 0, sum_xi = 0;
    for (size_t i = 0; i < un; ++i) {
      fac += dg[i] * xi[i];
      fae += dg[i] * hdg[i];
      sum_dg += dg[i] * dg[i];
      sum_xi += xi[i] * xi[i];
    }
    // The update keeps H positive definite only when the step showed positive curvature.
    if (fac > std::sqrt(3e-8 * sum_dg * sum_xi)) {
      fac = 1 / fac;
      double fad = 1 / fae;
      // dg is reused for the extra vector that distinguishes BFGS from the DFP update, so fac, fae
      // and hdg must be computed before this.
      for (size_t i = 0; i < un; ++i) dg[i] = fac * xi[i] - fad * hdg[i];
      for (size_t i = 0; i < un; ++i)
        for (size_t j = i; j < un; ++j) {
          H[i * un + j] += fac * xi[i] * xi[j] - fad * hdg[i] * hdg[j] + fae * dg[i] * dg[j];
          H[j * un + i] = H[i * un + j];
        }
    }
    // The next direction is -H * g. It overwrites the step in xi, so it has to come after the
    // update.
    for (size_t i = 0; i < un; ++i) {
      xi[i] = 0;
      for (size_t j = 0; j < un; ++j) xi[i] -= H[i * un + j] * g[j];
    }
  }
  ml_fatal("\n. Too many iterations in BFGS...\n");
}

void ml_optimize_free_params(MlTree *tree, int verbose) {
  MlModel *m = tree->model;
  // ml_optimize_param clears the flag too and does not restore it, so the caller's value is kept
  // here for the whole pass.
  const int dirs = tree->all_directions;
  tree->all_directions = 0;
  auto note = [&](const char *text) {
    if (verbose) ml_say(tree, "%s\n", text);
  };
  if (m->model_code == ML_GTR) {
    note("\n. Optimisation of the GTR parameters...");
    m->update_eigen = 1;
    double rates[6];
    // BFGS works on a copy because gtr_objective overwrites the model's rates at each trial;
    // finish leaves the model at the accepted ones.
    std::copy(m->gtr_rates, m->gtr_rates + 6, rates);
    int failed = 0;
    ml_bfgs(tree, rates, 6, 1e-5, 1e-7, &failed);
    if (failed) {
      ml_say(tree, "\n. Optimising one-by-one...\n");
      // the G-T rate is the reference the others are relative to
      for (int i = 0; i < 5; ++i) ml_optimize_param(tree, &m->gtr_rates[i], m->gtr_rates[i], 1e-20, 1e10, 1000);
    }
    m->update_eigen = 0;
  }
  if (m->opt.opt_kappa) {
    note("\n. Optimisation of the ts/tv ratio...");
    ml_optimize_param(tree, &m->kappa, m->kappa, 0.1, 100, 100);
  }
  if (m->opt.opt_lambda) ml_optimize_param(tree, &m->lambda, m->lambda, 0.001, 100, 50);
  if (m->opt.opt_pinvar) {
    note("\n. Optimisation of the proportion of invariable sites...");
    // Each pass restarts from 0.5, whatever the previous round found.
    m->p_invar = 0.5;
    ml_optimize_param(tree, &m->p_invar, 0.5, 0.0001, 0.9999, 100);
  }
  if (m->opt.opt_alpha) {
    note("\n. Optimisation of the gamma shape parameter...");
    ml_optimize_param(tree, &m->alpha, m->alpha, 0.01, 100, 100);
  }
  tree->all_directions = dirs;
}

void ml_optimize_lengths_serie(MlNode *a, MlNode *d, MlEdge *b, MlTree *tree) {
  struct Frame {
    MlNode *a, *d;
    MlEdge *b;
    int next;  // next neighbour slot of d to descend into
  };
  auto optimise_edge = [tree](MlEdge *e) {
    double lk0 = tree->cur_lnl, l0 = e->len;
    // The bracket is given upper end first: a length of 0.1 is searched from 1.0 down to
    // ML_LEN_MIN.
    ml_brent_length(10 * l0, l0, ML_LEN_MIN, 1e-5, e, tree);
    if (tree->cur_lnl < lk0 - ML_LNL_EPS) {
      ml_print("%f %f %f %f\n%f -- %f \n", 10 * l0, l0, ML_LEN_MIN, e->len, lk0, tree->cur_lnl);
      ml_fatal("\n. Err. in Optimize_Br_Len_Serie\n");
    }
  };
  std::vector<Frame> stack;
  optimise_edge(b);
  if (d->is_tip) return;
  stack.push_back({a, d, b, 0});
  while (!stack.empty()) {
    Frame &f = stack.back();
    // An inner node has three neighbour slots, so 3 means that both branches beyond d are done.
    if (f.next == 3) {
      // b's partial on d's side now carries the new lengths below d
      if (!f.a->is_tip) ml_update_partial_local(tree, f.b, f.a, f.d);
      stack.pop_back();
      continue;
    }
    // Advanced before descending, so the frame resumes at the following slot when its child has
    // been popped.
    int k = f.next++;
    MlNode *nb = f.d->nbr[k];
    if (nb == f.a) continue;
    MlNode *dn = f.d;
    MlEdge *e = dn->edge[k];
    // Refreshes e's partial on dn's side, since the branch above and an earlier sibling may have
    // changed length since it was computed.
    ml_update_partial_local(tree, e, nb, dn);
    optimise_edge(e);
    // Growing the stack may move its frames, so f must not be used after this; dn and e are copies
    // for that reason.
    if (!nb->is_tip) stack.push_back({dn, nb, e, 0});
  }
}

void ml_round_optimize(MlTree *tree, MlData *data) {
  const int print = tree->model->opt.print;
  double lk_old = ML_NO_LNL;
  tree->all_directions = 1;
  ml_lk(tree, data);
  for (int r = 0; r < ML_ROUND_LIMIT; ++r) {
    MlNode *tip = tree->nodes[static_cast<size_t>(r % 2 == 0 ? 0 : tree->n_tips - 1)];
    ml_optimize_lengths_serie(tip, tip->nbr[0], tip->edge[0], tree);
    tree->all_directions = 1;
    ml_lk(tree, data);
    // The first round moves only branch lengths, so parameters are first fitted on lengths already
    // adapted to the data.
    if (r >= 1) {
      if (print) ml_say(tree, "\n");
      ml_optimize_free_params(tree, print);
      // The parameter pass evaluated with the flag cleared, so the partials in the other
      // directions must be rebuilt before the next walk.
      tree->all_directions = 1;
      ml_lk(tree, data);
    }
    ml_report_round(tree, lk_old, "optimise", r + 1);
    if (tree->cur_lnl < lk_old - ML_LNL_EPS) ml_fatal("\n. Optimisation failed ! (Round_Optimize)\n");
    if (std::fabs(tree->cur_lnl - lk_old) < ML_LNL_EPS) break;
    lk_old = tree->cur_lnl;
  }
  if (print) ml_say(tree, "\n");
  ml_optimize_free_params(tree, print);
}
