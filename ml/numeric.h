// ml/numeric.h: the numerical routines of the maximum-likelihood engine: real eigen decomposition,
// matrix inversion, log-gamma, the incomplete gamma ratio, chi-square and normal quantiles and the
// discrete gamma distribution of rates. Prefix ml_. No allocation except where noted; no state.
//
// Wilkinson JH, Reinsch C (1971) Handbook for Automatic Computation II, Linear Algebra
//   (balancing, elimination to Hessenberg form, the shifted QR algorithm hqr2).
// Bhattacharjee GP (1970) Algorithm AS 32, Applied Statistics 19:285-287 (incomplete gamma).
// Best DJ, Roberts DE (1975) Algorithm AS 91, Applied Statistics 24:385-388 (chi-square quantile).
// Odeh RE, Evans JO (1974) Algorithm AS 70, Applied Statistics 23:96-97 (normal quantile).
// Yang Z (1994) J Mol Evol 39:306-314 (discrete gamma rates).
#pragma once

// Eigenvalues and, with job 1, right eigenvectors of the real n x n matrix A (row-major; destroyed).
// Out: wr, wi (n real and imaginary parts), vr, vi (n x n row-major real and imaginary parts,
// eigenvector k in column k), all sorted by decreasing real part; work holds 2 * n doubles.
// Returns -1 when the QR iteration does not converge, 1 when some imaginary part exceeds
// sqrt(2^-39) (the decomposition is then not real), else 0.
int ml_eigen(int job, double *A, int n, double *wr, double *wi, double *vr, double *vi, double *work);

// Gauss-Jordan inversion in place of the n x n matrix x whose rows are m doubles apart, with
// partial pivoting by rows. Returns 0, or -1 after printing "\nDet becomes zero at %3d!\t\n" (the
// 1-based step) on standard output when a pivot is below 1e-20 in magnitude (x is then partly
// transformed). Allocates n ints.
int ml_matinv(double *x, int n, int m);

// ln Gamma(x) for x > 0 by Stirling's series after shifting x to at least 7 (about 1e-10 absolute).
double ml_log_gamma(double x);

// The regularised lower incomplete gamma ratio P(alpha, x) by AS 32; ln_gamma_alpha is
// ln Gamma(alpha). 0 for x = 0, -1 for x < 0 or alpha <= 0 (or a NaN argument); about 1e-8.
double IncompleteGamma(double x, double alpha, double ln_gamma_alpha);

// The p-quantile of chi-square with v degrees of freedom by AS 91, to a relative 5e-7. -1 when
// p < 2e-6, p > 0.999998 or v <= 0, or (after "\nerr IncompleteGamma" on the diagnostic stream) when the
// incomplete gamma ratio fails.
double ml_chi2_quantile(double p, double v);

// The standard normal p-quantile by AS 70 (about 1.5e-8); -9999 when min(p, 1 - p) < 1e-20.
double ml_normal_quantile(double p);

// Rates of K equally probable categories of the gamma distribution with shape alpha and rate beta
// (mean alpha / beta) into rate[0..K-1], and 1/K into prob[0..K-1]. median = 0: each rate is its
// category's mean; otherwise its median, the rates scaled to mean alpha / beta. Returns 0, or -1
// when a quantile could not be computed (the rates are then not usable).
int ml_discrete_gamma(double *prob, double *rate, double alpha, double beta, int K, int median);
