// tests/ml/ml_fixture.h: building engine records for tests and benchmarks: sequences from text or
// FASTA files, a model from front-end parameters, a prepared tree ready for evaluation.
#pragma once
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "ml/lk.h"
#include "ml/ml_error.h"
#include "ml/ml_tree.h"
#include "ml/model.h"
#include "ml/phyml.h"

// Message of the MlError a call throws, or "" when it returns.
template <class F>
std::string ml_fatal_text(F f) {
  try {
    f();
  } catch (const MlError &e) {
    return e.what();
  }
  return "";
}

// Rows of sequences named s0, s1, ... unless names are given.
inline std::vector<MlSeq> ml_seqs(const std::vector<std::string> &rows, std::vector<std::string> names = {}) {
  std::vector<MlSeq> v;
  for (size_t i = 0; i < rows.size(); ++i) {
    MlSeq s;
    s.name = i < names.size() ? names[i] : "s" + std::to_string(i);
    s.state = rows[i];
    s.len = static_cast<int>(rows[i].size());
    v.push_back(s);
  }
  return v;
}

// The sequences of a FASTA file as written (upper-cased), with no decoding, so IUPAC codes reach
// the engine as they are.
inline std::vector<MlSeq> ml_read_fasta(const std::string &path) {
  std::ifstream in(path);
  std::vector<MlSeq> v;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (line[0] == '>') {
      v.emplace_back();
      v.back().name = line.substr(1);
      continue;
    }
    for (char c : line) v.back().state += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  }
  for (MlSeq &s : v) s.len = static_cast<int>(s.state.size());
  return v;
}

inline std::string ml_read_text(const std::string &path) {
  std::ifstream in(path);
  std::string s, line;
  while (std::getline(in, line)) s += line;
  return s;
}

// Everything one evaluation needs, released together.
struct MlRun {
  MlOptionsPtr opt;
  MlTreePtr tree;
  MlModel *model() const { return opt->model; }
  MlData *data() const { return opt->data; }
  double lk() { return ml_lk(tree.get(), data()); }
};

// Options and model from the parameters as the front end makes them, the data compressed and set
// up, the tree read and prepared.
inline MlRun ml_make_run(const std::vector<MlSeq> &seqs, const std::string &tree_text, const PhymlParams &p) {
  MlRun r;
  r.opt.reset(ml_options_from_params(&p));
  MlModel *m = r.opt->model;
  m->opt.print = 0;  // as the front end does
  ml_model_alloc(m);
  r.opt->data = ml_compress(seqs, m->is_aa, m->site_width);
  m->n_tips = r.opt->data->n_tips;
  ml_model_setup(r.opt->data, m);
  ml_set_ambiguous(r.opt->data, m->is_aa, m->site_width);
  r.tree.reset(ml_read_tree(tree_text));
  r.tree->all_directions = 1;
  r.tree->model = m;
  r.tree->options = r.opt.get();
  r.tree->n_pattern = r.opt->data->n_pattern;
  ml_order_tips(r.tree.get(), r.opt->data);
  ml_prepare_for_lk(r.tree.get(), r.opt->data);
  return r;
}

inline PhymlParams ml_params(bool nucl, const char *model, float kappa, float alpha, int cats, float pinv = 0) {
  PhymlParams p;
  p.is_nucl = nucl ? 1 : 0;
  p.model_name = model;
  p.kappa = kappa;
  p.alpha = alpha;
  p.n_cat = cats;
  p.pinv = pinv;
  return p;
}

// Deterministic pseudo-random numbers for generated data (tests must repeat exactly).
struct MlLcg {
  uint64_t s;
  explicit MlLcg(uint64_t seed) : s(seed) {}
  uint32_t next() {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<uint32_t>(s >> 33);
  }
  double unit() { return next() / 2147483648.0; }
};

// A random binary unrooted tree text on tips t0 ... t{n-1}: tips joined in random order, lengths
// in [0.01, 0.11). Built iteratively.
inline std::string ml_random_tree(int n, uint64_t seed) {
  MlLcg g(seed);
  std::vector<std::string> parts;
  for (int i = 0; i < n; ++i) parts.push_back("t" + std::to_string(i));
  auto len = [&]() { return ":" + std::to_string(0.01 + 0.1 * g.unit()); };
  while (parts.size() > 3) {
    size_t a = g.next() % parts.size();
    std::string x = parts[a];
    parts.erase(parts.begin() + static_cast<long>(a));
    size_t b = g.next() % parts.size();
    std::string y = parts[b];
    parts[b] = "(" + x + len() + "," + y + len() + ")";
  }
  return "(" + parts[0] + len() + "," + parts[1] + len() + "," + parts[2] + len() + ");";
}

// (t0,t1,(t2,(t3,...(t{n-2},t{n-1})...))): a tree whose depth follows the number of tips.
inline std::string ml_caterpillar(int n, const char *tip_len, const char *inner_len) {
  std::string t = "(t0:" + std::string(tip_len) + ",t1:" + tip_len + ",";
  for (int i = 2; i < n - 1; ++i) t += "(t" + std::to_string(i) + ":" + tip_len + ",";
  t += "t" + std::to_string(n - 1) + ":" + tip_len;
  for (int i = 2; i < n - 1; ++i) t += std::string("):") + inner_len;
  return t + ");";
}

// Sequences that evolved along nothing in particular: random states, some sites shared to give
// the patterns structure.
inline std::vector<MlSeq> ml_random_seqs(int n, int len, bool aa, uint64_t seed) {
  MlLcg g(seed);
  const char *alpha = aa ? "ARNDCQEGHILKMFPSTWYV" : "ACGT";
  int ns = aa ? 20 : 4;
  std::string base(static_cast<size_t>(len), 'A');
  for (char &c : base) c = alpha[g.next() % static_cast<unsigned>(ns)];
  std::vector<std::string> rows;
  for (int i = 0; i < n; ++i) {
    std::string s = base;
    for (char &c : s)
      if (g.unit() < 0.3) c = alpha[g.next() % static_cast<unsigned>(ns)];
    rows.push_back(s);
  }
  std::vector<std::string> names;
  for (int i = 0; i < n; ++i) names.push_back("t" + std::to_string(i));
  return ml_seqs(rows, names);
}
