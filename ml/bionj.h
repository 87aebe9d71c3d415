// ml/bionj.h: the starting tree of an ML run: pairwise maximum-likelihood distances under the
// run's model, joined by BIONJ (Gascuel, Mol Biol Evol 14:685-695, 1997), which weights each
// agglomeration by the variances of the distances.
#pragma once
#include <string>
#include <vector>

struct MlData;
struct MlModel;
struct MlTree;
struct MlNode;

// Working record of one BIONJ run. dist holds, for rows a > b, the distance at [a*n+b] and its
// variance at [b*n+a]; the diagonal holds row sums while joining.
struct MlDistMatrix {
  std::vector<double> p_diff;  // n*n proportions of differing comparable columns (transitions)
  std::vector<double> q_tv;    // n*n transversion proportions (nucleotide models)
  std::vector<double> dist;    // n*n distances and variances
  MlTree *tree = nullptr;      // borrowed: the tree being built (ml_new_tree_from_data)
  std::vector<int> active;     // 1 while the row is still to be joined
  int n = 0;
  std::vector<std::string> names;
  int r = 0;                   // active rows
  std::vector<MlNode *> row_node;
  int next_internal = 0;
  int use_variance = 1;        // 0: plain neighbour joining (every weight 0.5)
};

// The columns two sequences can be compared at, as (state, state, weight) patterns in the order
// of the full data's patterns; columns where either sequence is ambiguous are left out.
struct MlPairData {
  std::vector<int> s1, s2;
  std::vector<char> c1, c2;    // the characters, for messages
  std::vector<double> weight;
  std::vector<double> pmat;    // scratch: one matrix per rate category
};
MlPairData ml_pair_data(const MlData *data, const MlModel *model, int i, int j);

// Pairwise ML distances of every pair (rate categories: n_cat, 1 from the front end), capped at
// ML_DIST_CAP with "Large distance encountered between J and I sequences" on the diagnostic
// stream. The model's categories are refreshed by the next ml_lk.
MlDistMatrix *ml_dist_matrix(const MlData *data, MlModel *model, int n_cat);
// Log-likelihood of the two sequences t apart under the model's gamma categories. Fatal
// "\n. Err: site lk <= 0\n" when a pattern has no probability.
double ml_pair_lk(MlPairData *pair, MlModel *model, double t);
// Distance maximising ml_pair_lk from the start d0 (bracketing, then Brent); -1 after
// ML_LINE_ITER_MAX iterations, with a message.
double ml_opt_pair_dist(MlModel *model, double d0, MlPairData *pair);
// Joins the rows into m->tree: nodes linked, lengths set, edges created and numbered.
void ml_bionj(MlDistMatrix *m);
void ml_free_dist_matrix(MlDistMatrix *m);  // not the tree; null allowed
// The starting tree of a run or a bootstrap replicate: pairwise distances with one rate category,
// joined by BIONJ into a new tree of the data's sequences (owned by the caller).
MlTree *ml_bionj_tree(MlData *data, MlModel *model);
