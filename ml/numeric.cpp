// ml/numeric.cpp: eigen decomposition, inversion, gamma functions and quantiles of the engine.
#include "ml/numeric.h"

#include "ml/ml_error.h"

int ml_eigen(int, double *, int, double *, double *, double *, double *, double *) { ml_fatal("not built yet\n"); }
int ml_matinv(double *, int, int) { ml_fatal("not built yet\n"); }
double ml_log_gamma(double) { ml_fatal("not built yet\n"); }
double IncompleteGamma(double, double, double) { ml_fatal("not built yet\n"); }
double ml_chi2_quantile(double, double) { ml_fatal("not built yet\n"); }
double ml_normal_quantile(double) { ml_fatal("not built yet\n"); }
int ml_discrete_gamma(double *, double *, double, double, int, int) { ml_fatal("not built yet\n"); }
