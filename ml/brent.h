// ml/brent.h: the engine's line searches take their steps from the tool kit's Brent minimiser,
// whose constants are the engine's own.
#pragma once
#include "common/brent.h"
#include "ml/ml_const.h"

static_assert(QnBrent::kGoldenSection == ML_GOLDEN_SECTION && QnBrent::kAbsEps == ML_LINE_ABS_EPS,
              "the engine's Brent constants");
using MlBrent = QnBrent;
