// ml/bionj.cpp: pairwise ML distances and the BIONJ starting tree.
#include "ml/bionj.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#include "ml/brent.h"
#include "ml/ml_const.h"
#include "ml/ml_data.h"
#include "ml/ml_error.h"
#include "ml/ml_print.h"
#include "ml/ml_text.h"
#include "ml/ml_tree.h"
#include "ml/model.h"
#include "ml/numeric.h"

namespace {

// Every sequence's patterns classified once, so that the loops over all pairs only compare small
// integers: the state of the model (-1 when ambiguous or outside the alphabet), and for the
// initial distances the base (A C G T/U as 0 1 2 3, -1 otherwise) or, for amino acids, the
// character itself with -1 for an ambiguous one (they compare letters, so B and N differ there).
struct PatternCodes {
  // Both are indexed [sequence][pattern], in the order of the data's sequences and patterns.
  std::vector<std::vector<int8_t>> state, initial;
};

// Reads one character per pattern for every sequence. The codes depend on the data and the
// alphabet only, not on branch lengths, so one result serves every pair.
PatternCodes pattern_codes(const MlData *d, const MlModel *m) {
  PatternCodes pc;
  const bool aa = m->is_aa || m->model_code > 9;
  const int is_aa = m->is_aa, ns = m->n_states;
  for (const MlSeq &seq : d->seqs) {
    std::vector<int8_t> st(static_cast<size_t>(d->n_pattern)), in(static_cast<size_t>(d->n_pattern));
    for (int p = 0; p < d->n_pattern; ++p) {
      const char *c = &seq.state[static_cast<size_t>(p)];
      int s = ml_is_ambiguous(c, is_aa, 1) ? -1 : ml_assign_state(c, is_aa, 1);
      // Folding out-of-range states into -1 keeps s1 * ns + s2 inside the ns * ns slot table of
      // pair_patterns.
      st[static_cast<size_t>(p)] = static_cast<int8_t>(s >= 0 && s < ns ? s : -1);
      if (aa) {
        // The mask keeps letters within 0 to 127, so no character can turn negative in int8_t and
        // be taken for the -1 marker.
        in[static_cast<size_t>(p)] = static_cast<int8_t>(ml_is_ambiguous(c, 1, 1) ? -1 : *c & 0x7f);
      } else {
        const char *bases = "ACGT";
        // strchr also finds the terminating zero, which would give code 4, so a zero character is
        // excluded first. U shares code 3 with T.
        const char *b = *c == 'U' ? bases + 3 : *c ? std::strchr(bases, *c) : nullptr;
        in[static_cast<size_t>(p)] = static_cast<int8_t>(b ? b - bases : -1);
      }
    }
    pc.state.push_back(std::move(st));
    pc.initial.push_back(std::move(in));
  }
  return pc;
}

// Kimura's two-parameter distance with a gamma correction of shape 2000 (practically the plain
// K2P) for nucleotides; the Poisson-corrected proportion for amino acids.
void initial_distances(const MlData *d, const MlModel *m, const PatternCodes &pc, MlDistMatrix *dm) {
  const int n = d->n_tips;
  const bool aa = m->is_aa || m->model_code > 9;
  const double *weight = d->weight.data();
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j) {
      const int8_t *a = pc.initial[static_cast<size_t>(i)].data(), *b = pc.initial[static_cast<size_t>(j)].data();
      double dist;
      if (aa) {
        double total = 0, diff = 0;
        for (int p = 0; p < d->n_pattern; ++p) {
          if (a[p] < 0 || b[p] < 0) continue;
          total += weight[p];
          if (a[p] != b[p]) diff += weight[p];
        }
        // With no comparable column pd is 1, which makes arg negative and sends the pair to the
        // cap: for 20 states, 1 - 20/19 is about -0.05.
        double pd = total > 0 ? diff / total : 1;
        double ns = m->n_states;
        double arg = 1 - ns / (ns - 1) * pd;
        // For 20 states and pd = 0.1, arg is 0.8947 and the distance about 0.106. An arg of
        // exactly 0 gives infinity, which the cap below catches.
        dist = arg < 0 ? ML_DIST_CAP : -(ns - 1) / ns * std::log(arg);
        dm->p_diff[static_cast<size_t>(i * n + j)] = dm->p_diff[static_cast<size_t>(j * n + i)] = pd;
      } else {
        double ts = 0, tv = 0, total = 0;
        for (int p = 0; p < d->n_pattern; ++p) {
          const int x = a[p], y = b[p];
          if (x < 0 || y < 0) continue;
          const double w = weight[p];
          // A C G T as 0 1 2 3: purines are the even codes
          if ((x & 1) != (y & 1))
            tv += w;
          else if (x != y)
            ts += w;
          total += w;
        }
        // 1.75 stands in when nothing is comparable: a1 becomes 1 - 3.5 - 1.75 = -4.25, so the
        // pair is marked undefined with -1 just below.
        double P = total > 0 ? ts / total : 1.75, Q = total > 0 ? tv / total : 1.75;
        const double x = 2000;
        double a1 = 1 - 2 * P - Q, a2 = 1 - 2 * Q;
        // -1 means no finite distance exists; ml_dist_matrix then picks its own starting point.
        // Subtracting 1.5 makes identical sequences (a1 = a2 = 1) give 0. For P = 0.1 and Q =
        // 0.05, a1 is 0.75, a2 is 0.9 and the distance about 0.170.
        dist = a1 <= 0 || a2 <= 0 ? -1 : x / 2 * (std::pow(a1, -1 / x) + 0.5 * std::pow(a2, -1 / x) - 1.5);
        dm->p_diff[static_cast<size_t>(i * n + j)] = dm->p_diff[static_cast<size_t>(j * n + i)] = P;
        dm->q_tv[static_cast<size_t>(i * n + j)] = dm->q_tv[static_cast<size_t>(j * n + i)] = Q;
      }
      if (dist > ML_DIST_CAP) dist = ML_DIST_CAP;
      dm->dist[static_cast<size_t>(i * n + j)] = dm->dist[static_cast<size_t>(j * n + i)] = dist;
    }
}

// Downhill bracketing of a minimum (Press et al., Numerical Recipes, "mnbrak"): from a and b,
// steps outward by the golden ratio with parabolic extrapolation until f(b) <= f(a), f(c).
template <class F>
void bracket_minimum(double *a, double *b, double *c, F f) {
  // f is evaluated at a and b to find the downhill direction; c is output only. The points may end
  // in decreasing order, and nothing keeps them positive, so f must accept any sign.
  double fa = f(*a), fb = f(*b);
  // After the swap, going from a to b is downhill, and c is placed further along the same way.
  if (fb > fa) {
    std::swap(*a, *b);
    std::swap(fa, fb);
  }
  *c = *b + ML_BRACKET_GROWTH * (*b - *a);
  double fc = f(*c);
  // The guard bounds the search when f keeps falling or is flat without end; the last three points
  // are then returned as they are.
  for (int guard = 0; fb > fc && guard < 1000; ++guard) {
    double r = (*b - *a) * (fb - fc), q = (*b - *c) * (fb - fa);
    // u is the turning point of the parabola through the three points. The lower bound on the
    // magnitude avoids dividing by zero when they lie on a line.
    double denom = 2 * MlBrent::sign_of(std::fmax(std::fabs(q - r), ML_BRACKET_GUARD), q - r);
    double u = *b - ((*b - *c) * q - (*b - *a) * r) / denom;
    // Limits one parabolic jump to 100 times the current distance from b to c.
    double ulim = *b + 100 * (*c - *b), fu;
    if ((*b - u) * (u - *c) > 0) {
      // u lies between b and c. Lower than c, it is the middle of the bracket (b, u, c); higher
      // than b, it closes the bracket (a, b, u). Otherwise the parabola was no help and a golden
      // step past c follows.
      fu = f(u);
      if (fu < fc) {
        *a = *b;
        *b = u;
        return;
      }
      if (fu > fb) {
        *c = u;
        return;
      }
      u = *c + ML_BRACKET_GROWTH * (*c - *b);
      fu = f(u);
    } else if ((*c - u) * (u - ulim) > 0) {
      fu = f(u);
      // Still falling at u, so the window moves on by one here and once more at the end of the
      // loop, leaving the last three points tried.
      if (fu < fc) {
        *b = *c;
        *c = u;
        u = *c + ML_BRACKET_GROWTH * (*c - *b);
        fb = fc;
        fc = fu;
        fu = f(u);
      }
    } else if ((u - ulim) * (ulim - *c) >= 0) {
      u = ulim;
      fu = f(u);
    } else {
      // The parabola pointed back behind b, so its turning point is dropped for a plain golden
      // step.
      u = *c + ML_BRACKET_GROWTH * (*c - *b);
      fu = f(u);
    }
    *a = *b;
    *b = *c;
    *c = u;
    fa = fb;
    fb = fc;
    fc = fu;
  }
  (void)fa;
}

// Identical (state, state) columns join one pattern, in order of first occurrence. slot is
// scratch of ns * ns entries, all -1, and is left so.
void pair_patterns(const MlData *data, int i, int j, const int8_t *a, const int8_t *b, int ns, std::vector<int> &slot,
                   MlPairData *pd) {
  const double *weight = data->weight.data();
  const std::string &ca = data->seqs[static_cast<size_t>(i)].state, &cb = data->seqs[static_cast<size_t>(j)].state;
  for (int p = 0; p < data->n_pattern; ++p) {
    const int s1 = a[p], s2 = b[p];
    if (s1 < 0 || s2 < 0) continue;
    // The key is ordered: with 4 states, (1, 3) is entry 7 and (3, 1) is entry 13. The entry holds
    // the pattern's place in pd, or -1 if not seen yet.
    int &k = slot[static_cast<size_t>(s1 * ns + s2)];
    if (k < 0) {
      k = static_cast<int>(pd->weight.size());
      pd->s1.push_back(s1);
      pd->s2.push_back(s2);
      pd->c1.push_back(ca[static_cast<size_t>(p)]);
      pd->c2.push_back(cb[static_cast<size_t>(p)]);
      pd->weight.push_back(0);
    }
    pd->weight[static_cast<size_t>(k)] += weight[p];
  }
  // Only the entries used are reset, which costs less than refilling the table and leaves it ready
  // for the next pair.
  for (size_t k = 0; k < pd->s1.size(); ++k) slot[static_cast<size_t>(pd->s1[k] * ns + pd->s2[k])] = -1;
}

}  // namespace

// Stand-alone form for one pair, with i and j counted from 0. It classifies every sequence on each
// call, so loops over pairs should share the codes and slot as ml_dist_matrix does.
MlPairData ml_pair_data(const MlData *data, const MlModel *model, int i, int j) {
  MlPairData pd;
  const PatternCodes pc = pattern_codes(data, model);
  std::vector<int> slot(static_cast<size_t>(model->n_states * model->n_states), -1);
  pair_patterns(data, i, j, pc.state[static_cast<size_t>(i)].data(), pc.state[static_cast<size_t>(j)].data(),
                model->n_states, slot, &pd);
  return pd;
}

// Sums weight * log(lk) over the patterns, where lk averages pi[a] * P(a, b) over the rate
// categories. Both arguments are written to: the pair's scratch matrices and the model's gamma
// arrays.
double ml_pair_lk(MlPairData *pair, MlModel *m, double t) {
  const int nc = m->n_rate_cat, ns = m->n_states;
  // Recomputed on each call from the current n_rate_cat, which is how the temporary category count
  // set by ml_dist_matrix takes effect.
  ml_discrete_gamma(&m->gamma_prob[0], &m->gamma_rate[0], m->alpha, m->alpha, nc, 0);
  // Too short a length is replaced by the starting length, not by the minimum; the minimum applies
  // per category below, after scaling by the rate.
  if (t < ML_LEN_MIN) t = ML_LEN_START;
  const size_t mat = static_cast<size_t>(ns) * static_cast<size_t>(ns);
  pair->pmat.resize(mat * static_cast<size_t>(nc));
  for (int c = 0; c < nc; ++c) {
    double tc = t * m->gamma_rate[static_cast<size_t>(c)];
    ml_trans_prob(tc < ML_LEN_MIN ? ML_LEN_MIN : tc, m, &pair->pmat[c * mat]);
  }
  double lnl = 0;
  for (size_t p = 0; p < pair->weight.size(); ++p) {
    double w = pair->weight[p];
    if (w == 0) continue;
    int a = pair->s1[p], b = pair->s2[p];
    double lk = 0;
    for (int c = 0; c < nc; ++c)
      lk += m->gamma_prob[static_cast<size_t>(c)] * m->pi[static_cast<size_t>(a)] * pair->pmat[c * mat + static_cast<size_t>(a * ns + b)];
    // Written as a negated test so that NaN is caught as well as zero and negative values.
    if (!(lk > 0)) ml_fatal(ml_sprintf("'%c' '%c'\n\n. Err: site lk <= 0\n", pair->c1[p], pair->c2[p]));
    lnl += w * std::log(lk);
  }
  return lnl;
}

// Minimises the negated log-likelihood over x, using the absolute value as the distance.
double ml_opt_pair_dist(MlModel *model, double d0, MlPairData *pair) {
  double ax = 100 * ML_LEN_MIN, bx = d0, cx = 3 * d0;
  // A start at or near zero, as for identical sequences, is searched from both sides of 0 instead.
  if (d0 <= ML_LEN_MIN) ax = -ML_LEN_START, bx = 0, cx = ML_LEN_START;
  // Bracketing may step below zero; fabs mirrors such points onto valid distances, and the result
  // is mirrored back the same way.
  auto f = [&](double x) { return -ml_pair_lk(pair, model, std::fabs(x)); };
  bracket_minimum(&ax, &bx, &cx, f);
  double x;
  if (!qn_brent_minimum(ax, bx, cx, 1e-5, ML_LINE_ITER_MAX, f, &x)) {
    ml_print("\n . BRENT method failed, trying Newton-Raphson");
    return -1;
  }
  return std::fabs(x);
}

// Works in two passes: closed-form distances first, then each is replaced by its
// maximum-likelihood value, with the first serving as the starting point. The caller owns the
// result; tree is left null and must be set before ml_bionj.
MlDistMatrix *ml_dist_matrix(const MlData *data, MlModel *model, int n_cat) {
  const int n = data->n_tips;
  auto *dm = new MlDistMatrix;
  dm->n = n;
  const size_t nn = static_cast<size_t>(n) * static_cast<size_t>(n);
  dm->p_diff.assign(nn, 0);
  dm->q_tv.assign(nn, 0);
  dm->dist.assign(nn, 0);
  dm->active.assign(static_cast<size_t>(n), 1);
  dm->row_node.assign(static_cast<size_t>(n), nullptr);
  for (const MlSeq &s : data->seqs) dm->names.push_back(s.name);
  try {
    const PatternCodes pc = pattern_codes(data, model);
    std::vector<int> slot(static_cast<size_t>(model->n_states * model->n_states), -1);
    initial_distances(data, model, pc, dm);
    const int saved_cat = model->n_rate_cat;
    if (n_cat > saved_cat) ml_fatal("\n. Err: more rate categories asked than the model holds\n");
    model->n_rate_cat = n_cat;
    // Puts the category count back on return and on an exception alike.
    struct Restore {
      MlModel *m;
      int k;
      ~Restore() { m->n_rate_cat = k; }
    } restore{model, saved_cat};
    for (int i = 0; i < n; ++i)
      for (int j = i + 1; j < n; ++j) {
        MlPairData pair;
        pair_patterns(data, i, j, pc.state[static_cast<size_t>(i)].data(), pc.state[static_cast<size_t>(j)].data(),
                      model->n_states, slot, &pair);
        double d0 = dm->dist[static_cast<size_t>(i * n + j)];
        // Capped and undefined (-1) estimates are no useful start, so the search begins at 0.1.
        if (d0 == ML_DIST_CAP || d0 < 0) d0 = 0.1;
        double d = ml_opt_pair_dist(model, d0, &pair);
        if (d >= ML_DIST_CAP) {
          ml_print("Large distance encountered between %s and %s sequences\n", dm->names[static_cast<size_t>(j)].c_str(),
                   dm->names[static_cast<size_t>(i)].c_str());
          d = ML_DIST_CAP;
        }
        // Storing d in both triangles matters: ml_bionj reads the upper one as variances, so each
        // variance starts out equal to its distance.
        dm->dist[static_cast<size_t>(i * n + j)] = dm->dist[static_cast<size_t>(j * n + i)] = d;
      }
  } catch (...) {
    delete dm;
    throw;
  }
  return dm;
}

// Repeatedly joins the best pair until three rows remain, then links those to a last node. dist is
// overwritten on the way, so a matrix serves one run. For n tips, nodes n to 2n-3 are used: with 5
// tips, two joins take nodes 5 and 6 and the centre is 7.
void ml_bionj(MlDistMatrix *m) {
  const int n = m->n;
  MlTree *tree = m->tree;
  std::vector<double> &D = m->dist;
  auto dist = [&](int a, int b) -> double & { return a > b ? D[static_cast<size_t>(a * n + b)] : D[static_cast<size_t>(b * n + a)]; };
  auto var = [&](int a, int b) -> double & { return a > b ? D[static_cast<size_t>(b * n + a)] : D[static_cast<size_t>(a * n + b)]; };
  auto sum = [&](int a) -> double & { return D[static_cast<size_t>(a * n + a)]; };
  // Row i stands for node i at first, so the tree's tips must be in the order of the matrix rows.
  for (int i = 0; i < n; ++i) m->row_node[static_cast<size_t>(i)] = tree->nodes[static_cast<size_t>(i)];
  m->r = n;
  m->next_internal = n;
  // A child always points to its parent through slot 0. Joined nodes therefore keep their children
  // in slots 1 and 2; only the last node, which has no parent, uses slot 0 for a child.
  auto attach = [](MlNode *u, int slot, MlNode *child, double len) {
    u->nbr[slot] = child;
    u->len[slot] = len;
    child->nbr[0] = u;
    child->len[0] = len;
  };
  // Stopping at three keeps r - 2 at 2 or more in the divisions below.
  while (m->r > 3) {
    const int r = m->r;
    for (int i = 0; i < n; ++i) {
      if (!m->active[static_cast<size_t>(i)]) continue;
      double s = 0;
      for (int j = 0; j < n; ++j)
        if (j != i && m->active[static_cast<size_t>(j)]) s += dist(i, j);
      sum(i) = s;
    }
    int x = -1, y = -1;
    double best = 0;
    for (int i = 1; i < n; ++i) {
      if (!m->active[static_cast<size_t>(i)]) continue;
      for (int j = 0; j < i; ++j) {
        if (!m->active[static_cast<size_t>(j)]) continue;
        // Neighbour-joining criterion, smallest wins and ties keep the first pair. Take d01=3,
        // d02=5, d03=6, d12=6, d13=7, d23=7: the row sums are 14, 16, 18, 20, pairs (1,0) and
        // (3,2) both score -24, and (1,0) is joined.
        double q = (r - 2) * dist(i, j) - sum(i) - sum(j);
        if (x < 0 || q < best) best = q, x = i, y = j;
      }
    }
    double dxy = dist(x, y), vxy = var(x, y);
    // In that example lx = 0.5 * (3 + (16 - 14) / 2) = 2 and ly = 1, which add up to the distance
    // 3.
    double lx = 0.5 * (dxy + (sum(x) - sum(y)) / (r - 2));
    double ly = 0.5 * (dxy + (sum(y) - sum(x)) / (r - 2));
    double lambda = 0.5;
    if (m->use_variance && vxy != 0) {
      double acc = 0;
      for (int k = 0; k < n; ++k)
        if (k != x && k != y && m->active[static_cast<size_t>(k)]) acc += var(y, k) - var(x, k);
      // Gives more weight to the row with smaller variances. In the example, variances equal to
      // distances give acc = -1 - 1 = -2 and lambda = 0.5 - 2/12 = 1/3. A value outside 0 to 1
      // falls back to equal weights rather than to the nearer bound.
      lambda = 0.5 + acc / (2 * (r - 2) * vxy);
      if (lambda < 0 || lambda > 1) lambda = 0.5;
    }
    for (int k = 0; k < n; ++k) {
      if (k == x || k == y || !m->active[static_cast<size_t>(k)]) continue;
      // Each row's distance to k is shortened by its own branch before averaging: for k = 2 in the
      // example, 6 - 2 and 5 - 1 both give 4.
      double dk = lambda * (dist(x, k) - lx) + (1 - lambda) * (dist(y, k) - ly);
      double vk = lambda * var(x, k) + (1 - lambda) * var(y, k) - lambda * (1 - lambda) * vxy;
      dist(x, k) = dk;
      var(x, k) = vk;
    }
    MlNode *u = tree->nodes[static_cast<size_t>(m->next_internal)];
    u->index = m->next_internal;
    attach(u, 1, m->row_node[static_cast<size_t>(x)], lx);
    attach(u, 2, m->row_node[static_cast<size_t>(y)], ly);
    // Row x now stands for the new node and y is retired. This must follow the attach calls, which
    // still need the old node of x.
    m->row_node[static_cast<size_t>(x)] = u;
    m->active[static_cast<size_t>(y)] = 0;
    m->next_internal += 1;
    m->r -= 1;
  }
  int last[3], k = 0;
  for (int i = 0; i < n && k < 3; ++i)
    if (m->active[static_cast<size_t>(i)]) last[k++] = i;
  if (k != 3) ml_fatal("\n. Err: BIONJ needs at least three sequences\n");
  int a = last[0], b = last[1], c = last[2];
  MlNode *u = tree->nodes[static_cast<size_t>(m->next_internal)];
  u->index = m->next_internal;
  // Three distances fix three branches exactly. The example is left with 4, 5 and 7, giving
  // lengths 1, 3 and 4.
  attach(u, 0, m->row_node[static_cast<size_t>(a)], (dist(a, b) + dist(a, c) - dist(b, c)) / 2);
  attach(u, 1, m->row_node[static_cast<size_t>(b)], (dist(a, b) + dist(b, c) - dist(a, c)) / 2);
  attach(u, 2, m->row_node[static_cast<size_t>(c)], (dist(a, c) + dist(b, c) - dist(a, b)) / 2);
  // Edges are made last, once every node has its neighbours and lengths.
  ml_connect_edges(tree);
}

void ml_free_dist_matrix(MlDistMatrix *m) { delete m; }

MlTree *ml_bionj_tree(MlData *data, MlModel *model) {
  // Both objects are held by smart pointers, so an exception while joining frees them; the matrix
  // only borrows the tree, which outlives it through release.
  std::unique_ptr<MlDistMatrix, void (*)(MlDistMatrix *)> dm(ml_dist_matrix(data, model, 1), ml_free_dist_matrix);
  MlTreePtr tree(ml_new_tree_from_data(data));
  dm->tree = tree.get();
  ml_bionj(dm.get());
  return tree.release();
}
