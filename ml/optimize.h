// ml/optimize.h: optimisation of branch lengths and model parameters of an MlTree on a fixed
// topology: Brent line searches on one branch length or one model parameter, BFGS over the GTR
// exchange rates, and the round-by-round optimisation of the whole tree to convergence.
//
// Brent RP (1973) Algorithms for Minimization without Derivatives, ch. 5 (golden section with
//   parabolic interpolation).
// Broyden, Fletcher, Goldfarb, Shanno quasi-Newton update with a backtracking line search
//   (Dennis JE, Schnabel RB (1983) Numerical Methods for Unconstrained Optimization, 6.3.2).
//
// Every function works on the tree it is given with the tree's own data and model; nothing here
// keeps state between calls, so bootstrap replicates can run them on their own trees in parallel.
// Fatal checks throw through ml_fatal; progress messages go to standard output only while the
// model's opt.print is set, non-fatal diagnostics to the diagnostic stream (common/diag.h).
#pragma once

struct MlTree;
struct MlEdge;
struct MlNode;
struct MlData;

// A progress message on standard output, flushed, only while the tree's model has opt.print set.
void ml_say(const MlTree *tree, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// The end of one round: the "Log(lk)" line from lk_old (ML_NO_LNL in the first round) to the
// tree's cur_lnl while opt.print, and the run's progress callback (MlOptions::progress) when
// there is one. stage names the loop ("search", "optimise"), round counts from 1.
void ml_report_round(const MlTree *tree, double lk_old, const char *stage, int round);

// Maximises ml_lk_at_edge over e's length, searching |x| in the bracket (ax, bx, cx) with bx the
// start. Both partials of e must be current. Leaves the best length in e->len and cur_lnl
// evaluated there (by ml_lk_at_edge; the trials use ml_lk_at_edge_trial) and returns that
// log-likelihood; -1 after ML_LINE_ITER_MAX iterations (with "Too many iterations in BRENT" on
// the diagnostic stream; e keeps the last trial length).
double ml_brent_length(double ax, double bx, double cx, double tol, MlEdge *e, MlTree *tree);
// The same when the caller has just evaluated ml_lk_at_edge at e with length |bx| (the value in
// *lk_at_bx): the search then starts from that value instead of computing it again, and takes
// exactly the same steps. Null: evaluated here.
double ml_brent_length_from(double ax, double bx, double cx, double tol, MlEdge *e, MlTree *tree,
                            const double *lk_at_bx);

// Maximises the full ml_lk over the model parameter *param in [ax, cx] from bx. The best trial
// point is remembered: when the converged point is worse than the start by more than
// ML_LNL_EPS, "\n. WARNING : Brent failed" is printed (while opt.print) and the parameter is put
// back at the best point seen and evaluated there. After more than cap iterations the first
// improving trial ends the search. Returns the log-likelihood at the converged (or last
// improving) point. Fatal "\n. Too many iterations in BRENT !" after ML_LINE_ITER_MAX.
double ml_brent_param(double *param, double ax, double bx, double cx, double tol, MlTree *tree, int cap);

// ml_brent_param with tolerance 1e-10 from start within [low, high] (from (high - low) / 2 when
// the parameter's current value is outside the bounds), with all_directions cleared. Fatal
// "\n. Optimisation failed !\n" when the tree ends worse than it started by more than
// ML_LNL_EPS.
void ml_optimize_param(MlTree *tree, double *param, double start, double low, double high, int cap);

// Minimises |cur_lnl| (full ml_lk) over the n values p, which the evaluation reads from the
// model's GTR exchange rates (p is copied into model->gtr_rates before every evaluation).
// gtol: convergence on the scaled gradient; h: forward-difference step. *failed is set when the
// first step was already too small to move ("\n. WARNING : BFGS failed ! " while opt.print).
// Fatal "\n. Too many iterations in BFGS...\n" after 200 iterations.
void ml_bfgs(MlTree *tree, double *p, int n, double gtol, double h, int *failed);

// One pass over every switched-on model parameter: GTR rates (BFGS, one by one if it fails),
// kappa, lambda, p_inv, alpha, each within its bounds; verbose prints a line per parameter.
// all_directions is cleared meanwhile and restored.
void ml_optimize_free_params(MlTree *tree, int verbose);

// Brent on edge b (between a and d) and then on every branch beyond d, depth first, keeping the
// partials the next trial needs current; on return b's partial on d's side reflects the new
// lengths. Needs the partials of the whole tree current when it starts (ml_lk with
// all_directions). Iterative: any depth of tree. Fatal "\n. Err. in Optimize_Br_Len_Serie\n"
// when a branch makes the tree worse.
void ml_optimize_lengths_serie(MlNode *a, MlNode *d, MlEdge *b, MlTree *tree);

// Fixed-topology optimisation to convergence: alternate passes over every branch (from tip 0,
// then from the last tip) with, from the second round on, a pass over the model parameters,
// until the log-likelihood changes by less than ML_LNL_EPS (at most ML_ROUND_LIMIT rounds), then
// the parameters once more. Fatal "\n. Optimisation failed ! (Round_Optimize)\n" when a round
// makes the tree worse.
void ml_round_optimize(MlTree *tree, MlData *data);
