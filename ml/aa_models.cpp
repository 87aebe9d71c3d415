// ml/aa_models.cpp: published amino-acid replacement models.
#include "ml/aa_models.h"

int ml_aa_model_tables(int, double *, double *) { return 0; }
