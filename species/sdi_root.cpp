// species/sdi_root.cpp: rooting a gene tree where it needs the fewest duplications and losses.
//
// Every candidate root lies on a branch; re-rooting there reverses only the nodes on the path
// to the old root. So the annotation of each node is needed in two kinds of orientation: "down"
// (its own subtree) and "up" (the rest of the tree seen from one of its children). Both are
// computed once, in a post-order and a pre-order pass, and the duplication and loss counts of
// every candidate follow from sums along the path, with no copy of the tree. The candidate order,
// scores, balanced heights and tie rules are those of the straightforward search
// (tr_root_by_sdi_plain), which the tests compare against.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "species/sdi.h"
#include "species/spec_tree.h"
#include "species/walk.h"

namespace {

// Annotation of one oriented node: its species, type and the flags of the child lineages of its
// species that its subtree reaches (stored in a shared pool).
struct Ann {
  const TreeNode *sp;
  int off;  // into the flag pool, -1 for leaves and nodes without species
  char type;
};

struct Search {
  std::vector<uint8_t> pool;
  std::vector<int> sib_pos;  // by species ftime: siblings with a positive starred count

  const uint8_t *flags(const Ann &a) const {
    return a.off >= 0 && a.sp->n_child > 0 ? &pool[a.off] : nullptr;
  }


  // The annotation inference gives a node with these children (in any order).
  Ann make(const Ann *const *kids, int k) {
    Ann r{nullptr, -1, 'N'};
    const TreeNode *a = nullptr;
    for (int j = 0; j < k; ++j)
      if (kids[j]->sp) a = a ? sp_lca(a, kids[j]->sp) : kids[j]->sp;
    if (!a) return r;
    r.sp = a;
    r.off = static_cast<int>(pool.size());
    int nf = a->n_child;
    pool.resize(pool.size() + nf, 0);
    for (int j = 0; j < k; ++j)
      if (kids[j]->sp && kids[j]->sp != a) pool[r.off + sp_lineage_under(kids[j]->sp, a)->tag] = 1;
    if (k == 2 && kids[0]->sp && kids[1]->sp) {
      const Ann &c0 = *kids[0], &c1 = *kids[1];
      if (a != c0.sp && a != c1.sp) {
        r.type = 'S';
      } else if (nf <= 2) {
        r.type = 'D';
      } else if (c0.sp == a && c1.sp == a) {
        r.type = share(flags(c0), flags(c1), nf) ? 'D' : 'S';
      } else {
        const Ann &ci = c0.sp == a ? c0 : c1;
        r.type = share(flags(ci), &pool[r.off], nf) ? 'D' : 'S';
      }
    }
    for (int j = 0; j < k; ++j) {
      const uint8_t *f = kids[j]->sp == a ? flags(*kids[j]) : nullptr;
      if (f)
        for (int t = 0; t < nf; ++t) pool[r.off + t] |= f[t];
    }
    return r;
  }

  static bool share(const uint8_t *a, const uint8_t *b, int n) {
    if (!a || !b) return false;
    for (int j = 0; j < n; ++j)
      if (a[j] && b[j]) return true;
    return false;
  }

  // Number of lost lineages recorded for node v below node p.
  int lost(const Ann &v, const Ann &p) const {
    if (!v.sp || !p.sp) return 0;
    const TreeNode *s = v.sp, *P = p.sp;
    const uint8_t *vf = flags(v), *pf = flags(p);
    int cnt = 0;
    if (s == P) {
      if (p.type == 'D' && pf)
        for (int j = 0; j < s->n_child; ++j)
          cnt += pf[j] && !(vf && vf[j]) && s->child[j]->bootstrap > 0;
      return cnt;
    }
    for (int j = 0; j < s->n_child; ++j) cnt += !(vf && vf[j]) && s->child[j]->bootstrap > 0;
    const TreeNode *u = s, *w = s->parent;
    while (w && w != P) {
      cnt += sib_pos[u->ftime];
      u = w;
      w = w->parent;
    }
    if (w && p.type == 'D' && pf)
      for (int j = 0; j < P->n_child; ++j) cnt += P->child[j] != u && pf[j] && P->child[j]->bootstrap > 0;
    return cnt;
  }
};

float root_child_height(bool leaf, float below, float len) {
  if (leaf || !(len >= 0)) return 0;
  float h = (below > -1.0f ? below : -1.0f) + len;
  return h - len;
}

float natural_height(bool leaf, float below, float len) {
  if (!(len >= 0)) return 0;
  if (leaf) return len;
  return (below > -1.0f ? below : -1.0f) + len;
}


// The rest of the tree below each child c of a node v with many members (v's children and, when
// v is not the root, the rest above v). Every such rest has at least three members, so it is never
// a duplication and its losses do not depend on its flags: counts over all members, less c's
// share, give each c's annotation in time linear in the members, where building each one from
// scratch would be quadratic on wide multifurcations. The result equals Search::make and the sums
// of the general loop.
void wide_up(Search &S, int v, bool is_root, const std::vector<TreeNode *> &nodes, const std::vector<int> &kids,
             const std::vector<int> &first_kid, const std::vector<Ann> &down, const std::vector<long long> &DD,
             const std::vector<long long> &LD, const std::vector<float> &hd, std::vector<Ann> &up,
             std::vector<long long> &DU, std::vector<long long> &LU, std::vector<float> &hu,
             std::vector<float> &mcu) {
  const TreeNode *g = nodes[v];
  const int k = g->n_child;
  const int m = k + (is_root ? 0 : 1);  // member m-1 is the rest above v when v is not the root
  std::vector<const Ann *> mem(m);
  std::vector<float> mh(m);
  for (int j = 0; j < k; ++j) {
    int w = kids[first_kid[v] + j];
    mem[j] = &down[w];
    mh[j] = hd[w];
  }
  if (!is_root) {
    mem[k] = &up[v];
    mh[k] = hu[v];
  }
  const TreeNode *A = nullptr;
  for (const Ann *a : mem)
    if (a->sp) A = A ? sp_lca(A, a->sp) : a->sp;
  const int nf = A ? A->n_child : 0;
  std::vector<int> lin(m, -1), cnt(nf, 0);
  int at_A = 0;
  long long total_lost = 0;
  for (int i = 0; i < m; ++i) {
    const Ann &a = *mem[i];
    if (!a.sp) continue;
    if (a.sp == A) {
      ++at_A;
      if (const uint8_t *f = S.flags(a))
        for (int j = 0; j < nf; ++j) cnt[j] += f[j] != 0;
    } else {
      lin[i] = sp_lineage_under(a.sp, A)->tag;
      ++cnt[lin[i]];
    }
    total_lost += S.lost(a, Ann{A, -1, 'N'});
  }
  int hit = 0;
  for (int j = 0; j < nf; ++j) hit += cnt[j] > 0;
  long long sum_dd = 0, sum_ld = 0;
  for (int j = 0; j < k; ++j) {
    sum_dd += DD[kids[first_kid[v] + j]];
    sum_ld += LD[kids[first_kid[v] + j]];
  }
  int top = -1;
  float h1 = -1.0f, h2 = -1.0f;
  for (int i = 0; i < m; ++i) {
    if (top < 0 || mh[i] > h1) {
      h2 = h1;
      h1 = mh[i];
      top = i;
    } else if (mh[i] > h2) {
      h2 = mh[i];
    }
  }
  std::vector<const Ann *> others;
  std::vector<uint8_t> rest;
  for (int i = 0; i < k; ++i) {
    const int c = kids[first_kid[v] + i];
    const Ann &a = *mem[i];
    const uint8_t *cf = a.sp == A ? S.flags(a) : nullptr;
    // Lineages of A that only c reaches.
    int only_c = 0;
    if (a.sp && a.sp != A) {
      only_c = cnt[lin[i]] == 1;
    } else if (cf) {
      for (int j = 0; j < nf; ++j) only_c += cf[j] && cnt[j] == 1;
    }
    Ann x;
    long long lost;
    if (A && (at_A - (a.sp == A) > 0 || hit - only_c >= 2)) {
      rest.assign(nf, 0);
      for (int j = 0; j < nf; ++j) {
        int mine = a.sp == A ? (cf && cf[j]) : (lin[i] == j);
        rest[j] = cnt[j] - mine > 0;
      }
      // Only now grow the pool: cf points into it.
      x = Ann{A, static_cast<int>(S.pool.size()), 'N'};
      S.pool.insert(S.pool.end(), rest.begin(), rest.end());
      lost = total_lost - S.lost(a, Ann{A, -1, 'N'});
    } else {
      // Without c the common species moves down (or vanishes): build it from the others.
      others.clear();
      for (int t = 0; t < m; ++t)
        if (t != i) others.push_back(mem[t]);
      x = S.make(others.data(), static_cast<int>(others.size()));
      lost = 0;
      for (const Ann *o : others) lost += S.lost(*o, x);
    }
    up[c] = x;
    DU[c] = sum_dd - DD[c] + (is_root ? 0 : DU[v]);
    LU[c] = sum_ld - LD[c] + (is_root ? 0 : LU[v]) + lost;
    float mc = i == top ? h2 : h1;
    mcu[c] = mc;
    hu[c] = natural_height(false, mc, nodes[c]->branch_len);
  }
}
}  // namespace

void sp_root_candidates(const TreeNode *gene, const TreeNode *spec, std::vector<RootCandidate> *out) {
  out->clear();
  if (!gene || !spec) return;
  std::vector<TreeNode *> nodes = tr_node_list(gene);
  const int n = static_cast<int>(nodes.size());
  const int root = n - 1;
  TreeNode **map = tr_map_gene_to_spec(gene, spec);

  Search S;
  std::vector<TreeNode *> snodes = tr_node_list(spec);
  S.sib_pos.assign(snodes.size(), 0);
  for (TreeNode *s : snodes) {
    int pos = 0;
    for (int j = 0; j < s->n_child; ++j) {
      s->child[j]->tag = j;
      pos += s->child[j]->bootstrap > 0;
    }
    for (int j = 0; j < s->n_child; ++j) {
      int t = s->child[j]->ftime;
      if (t >= 0 && t < static_cast<int>(snodes.size())) S.sib_pos[t] = pos - (s->child[j]->bootstrap > 0);
    }
  }

  // Positions of children and parents in the post-order list.
  ChildPositions cp;
  sp_child_positions(nodes, &cp);
  const std::vector<int> &first_kid = cp.first, &kids = cp.kids;
  std::vector<int> par(n, -1);
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < nodes[i]->n_child; ++k) par[cp.of(i, k)] = i;
  auto kid = [&cp](int i, int k) { return cp.of(i, k); };

  // Down pass.
  std::vector<Ann> down(n);
  std::vector<long long> DD(n, 0), LD(n, 0);
  std::vector<float> hd(n), mcd(n, -1.0f);
  std::vector<const Ann *> ptrs;
  for (int i = 0; i < n; ++i) {
    TreeNode *g = nodes[i];
    float bl = g->branch_len;
    if (g->n_child == 0) {
      const TreeNode *sp = g->leaf_index >= 0 && g->leaf_index < n ? map[g->leaf_index] : nullptr;
      down[i] = Ann{sp, -1, 'N'};
      hd[i] = natural_height(true, 0, bl);
      continue;
    }
    ptrs.clear();
    float mc = -1.0f;
    for (int k = 0; k < g->n_child; ++k) {
      int c = kid(i, k);
      ptrs.push_back(&down[c]);
      if (hd[c] > mc) mc = hd[c];
    }
    down[i] = S.make(ptrs.data(), static_cast<int>(ptrs.size()));
    mcd[i] = mc;
    hd[i] = natural_height(false, mc, bl);
    long long dd = down[i].type == 'D', ld = 0;
    for (int k = 0; k < g->n_child; ++k) {
      int c = kid(i, k);
      dd += DD[c];
      ld += LD[c] + S.lost(down[c], down[i]);
    }
    DD[i] = dd;
    LD[i] = ld;
  }

  // Up pass: for every non-root c, the rest of the tree as a subtree hanging below c.
  std::vector<Ann> up(n);
  std::vector<long long> DU(n, 0), LU(n, 0);
  std::vector<float> hu(n, 0), mcu(n, -1.0f);
  std::vector<char> up_leaf(n, 0);
  std::vector<int> other(n, -1);  // the root's other child, standing in for a bifurcating root
  const TreeNode *r = nodes[root];
  for (int v = n - 1; v >= 0; --v) {  // parents before children
    TreeNode *g = nodes[v];
    if (g->n_child + (v != root) >= 4) {
      wide_up(S, v, v == root, nodes, kids, first_kid, down, DD, LD, hd, up, DU, LU, hu, mcu);
      continue;
    }
    for (int k = 0; k < g->n_child; ++k) {
      int c = kid(v, k);
      float natlen = nodes[c]->branch_len;
      if (v == root && r->n_child == 2) {
        int o = kid(v, 1 - k);
        other[c] = o;
        up[c] = down[o];
        DU[c] = DD[o];
        LU[c] = LD[o];
        up_leaf[c] = nodes[o]->n_child == 0;
        mcu[c] = mcd[o];
        hu[c] = natural_height(up_leaf[c], mcd[o], sp_add_len(nodes[o]->branch_len, natlen));
        continue;
      }
      ptrs.clear();
      float mc = -1.0f;
      long long du = 0, lu = 0;
      for (int j = 0; j < g->n_child; ++j) {
        int w = kid(v, j);
        if (w == c) continue;
        ptrs.push_back(&down[w]);
        if (hd[w] > mc) mc = hd[w];
        du += DD[w];
        lu += LD[w];
      }
      if (v != root) {
        ptrs.push_back(&up[v]);
        if (hu[v] > mc) mc = hu[v];
        du += DU[v];
        lu += LU[v];
      }
      Ann x = S.make(ptrs.data(), static_cast<int>(ptrs.size()));
      du += x.type == 'D';
      for (const Ann *p : ptrs) lu += S.lost(*p, x);
      up[c] = x;
      DU[c] = du;
      LU[c] = lu;
      mcu[c] = mc;
      hu[c] = natural_height(false, mc, natlen);
    }
  }

  // Every candidate's counts and balanced height, as the straightforward search finds them.
  out->resize(n > 0 ? n - 1 : 0);
  for (int i = 0; i + 1 < n; ++i) {
    const Ann *pair[2] = {&down[i], &up[i]};
    size_t mark = S.pool.size();
    Ann R = S.make(pair, 2);
    RootCandidate &cand = (*out)[i];
    cand.dup = DD[i] + DU[i] + (R.type == 'D');
    cand.lost = LD[i] + LU[i] + S.lost(down[i], R) + S.lost(up[i], R);
    S.pool.resize(mark);  // the candidate root's flags are not needed again
    float bl = nodes[i]->branch_len;
    float x = bl / 2;
    float len1 = bl - x;
    if (other[i] >= 0) len1 = sp_add_len(nodes[other[i]]->branch_len, len1);
    float h0 = root_child_height(nodes[i]->n_child == 0, mcd[i], x);
    float h1 = root_child_height(up_leaf[i], mcu[i], len1);
    float l0, l1;
    cand.height = sp_balance_value(h0, h1, x + len1, &l0, &l1);
  }
  std::free(map);
}

TreeNode *tr_root_by_sdi(TreeNode *gene, TreeNode *spec) {
  if (!gene) return gene;
  if (!spec) return tr_root_by_midpoint(gene);
  gene = sp_collapse_unary_root(gene);
  std::vector<RootCandidate> cands;
  sp_root_candidates(gene, spec, &cands);
  std::vector<TreeNode *> nodes = tr_node_list(gene);
  const long long n = static_cast<long long>(nodes.size());
  long long m = 0;
  for (TreeNode *s : tr_node_list(spec)) m += s->n_child == 0;
  // Chosen exactly as the straightforward search does, which prunes by duplications first.
  long long best_dup = INT_MAX, best_score = LLONG_MAX;
  float best_height = 1e30f;
  int best = -1;
  for (size_t i = 0; i < cands.size(); ++i) {
    const RootCandidate &c = cands[i];
    if (c.dup > best_dup) continue;
    best_dup = c.dup;
    long long score = c.lost + c.dup * (n - 1) * m;
    if (score > best_score) continue;
    if (score < best_score || c.height < best_height) {
      best = static_cast<int>(i);
      best_score = score;
      best_height = c.height;
    }
  }
  return sp_finish_rooting(gene, best >= 0 ? nodes[best] : nullptr);
}
