// ml/ml_const.h: the maximum-likelihood engine's fixed constants. Prefix ML_.
#pragma once

// Most subtrees one node of a tree text may have.
constexpr int ML_MAX_DEGREE = 50;
// Historical buffer sizes, kept for reference only: names, tree texts and paths are std::string
// everywhere in the engine, so long names and trees of any size simply work.
constexpr int ML_TEXT_MAX = 100000;
constexpr int ML_NAME_MAX = 100;
constexpr int ML_PATH_MAX = 200;
// Length of the state-frequency array of MlData.
constexpr int ML_ALPHABET_MAX = 100;
// Smallest branch length.
constexpr double ML_LEN_MIN = 1e-10;
// Largest branch length used when transition matrices are built.
constexpr double ML_LEN_CLAMP = 100000.0;
// Fallback start of a pairwise distance.
constexpr double ML_LEN_START = 0.001;
// Largest pairwise distance.
constexpr double ML_DIST_CAP = 2.0;
// Marks a log-likelihood not yet computed.
constexpr double ML_NO_LNL = -1e10;
// Tolerance on log-likelihood comparisons.
constexpr double ML_LNL_EPS = 1e-5;
// Iteration limit of the Brent searches.
constexpr int ML_LINE_ITER_MAX = 100;
// Golden-section ratio of the Brent searches.
constexpr double ML_GOLDEN_SECTION = 0.381966;
// Absolute tolerance term of the Brent searches.
constexpr double ML_LINE_ABS_EPS = 1e-10;
// Bracket expansion ratio and guard of the pairwise-distance search.
constexpr double ML_BRACKET_GROWTH = 1.618034;
constexpr double ML_BRACKET_GUARD = 1e-20;
// Round limit of the fixed-topology optimisation.
constexpr int ML_ROUND_LIMIT = 100;
// Partial likelihoods below this are rescaled.
constexpr double ML_SCALE_MIN = 1e-50;
// Trees with more tips than this use the rescaling update.
constexpr int ML_UNSCALED_TIPS_MAX = 3;
// Smallest positive and largest double the engine tests against; MDBL_MIN is also the floor of
// every transition probability, so logarithms of likelihoods stay finite.
constexpr double MDBL_MIN = 2.225074e-308;
constexpr double MDBL_MAX = 1.797693e+308;
