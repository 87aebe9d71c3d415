// ml/ml_data.h: the maximum-likelihood engine's compressed alignment: identical columns stored
// once with a weight, the invariant and ambiguous patterns marked, empirical state frequencies.
#pragma once
#include <string>
#include <vector>

#include "ml/ml_const.h"

// One sequence of the compressed alignment.
struct MlSeq {
  std::string name;   // sequence name, any length
  int len = 0;        // stored columns (= n_pattern of the owning MlData after compression)
  std::string state;  // one upper-case character per stored column; state.c_str() is NUL-terminated
};

// The compressed alignment. Arrays indexed by pattern hold n_pattern used entries.
struct MlData {
  std::vector<MlSeq> seqs;           // n_tips sequences, reordered to the tree's tip numbering
  std::vector<int> invariant;        // per pattern: state index when invariant, else -1
  std::vector<double> weight;        // per pattern: number of columns equal to it (0 allowed)
  int n_tips = 0;                    // number of sequences
  int n_pattern = 0;                 // distinct patterns stored
  std::vector<double> freqs = std::vector<double>(ML_ALPHABET_MAX, 0.0);  // first ns entries used
  int n_columns = 0;                 // alignment columns before compression
  std::vector<int> ambiguous;        // per pattern: 1 when some sequence is ambiguous there
  std::vector<int> site_to_pattern;  // per alignment column: index of its stored pattern
};
