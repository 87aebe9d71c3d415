// species/sdi.cpp: speciation/duplication inference, species overlap, lost lineages, and the
// re-rooting primitives.
#include "species/sdi.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "common/diag.h"
#include "species/spec_tree.h"
#include "species/walk.h"
#include "tree/nh_text.h"

// Places each gene node on the species tree, calls two-child nodes speciations or duplications,
// records lost lineages, and moves roots. Annotation runs bottom-up: tr_sdi gives a node the
// common ancestor of its children's species plus flags for the lineages reached below it,
// tr_species_overlap then adds the overlap scores, and tr_lost_infer reads the finished flags to
// list losses. The species tree's tag fields are shared scratch that successive steps overwrite.
// Re-rooting relinks existing nodes, and the plain search scores one re-rooted copy per branch
// before touching the real tree. dup_cap, shared process-wide, lets that search abandon a
// candidate early.
int dup_cap = INT_MAX;

namespace {

// Zeroed memory matters here: null arrays and zero counts are what free_info, record_lost and the
// flag tests take as "nothing recorded yet".
SpeciesInfo *new_info() {
  SpeciesInfo *s = static_cast<SpeciesInfo *>(std::calloc(1, sizeof(SpeciesInfo)));
  if (!s) std::abort();
  s->type = 'N';
  return s;
}

void free_info(SpeciesInfo *s) {
  if (!s) return;
  std::free(s->lost);
  std::free(s->flags);
  std::free(s);
}

const SpeciesInfo *info(const TreeNode *p) { return static_cast<const SpeciesInfo *>(p->sdi); }

// A missing flag array counts as no lineage at all, so it shares nothing. Both arrays must
// describe the children of the same species node and hold n entries.
bool share_flag(const char *a, const char *b, int n) {
  if (!a || !b) return false;
  for (int j = 0; j < n; ++j)
    if (a[j] && b[j]) return true;
  return false;
}

// Records a lost species node, following single starred lineages down so that the loss is named
// by the lowest clade that still stands for everything starred below it.
void record_lost(SpeciesInfo *v, const TreeNode *c, int *total) {
  // The species node's bootstrap holds its starred-lineage count here, not a support value; a
  // clade with none starred is not a loss worth recording.
  if (c->bootstrap <= 0) return;
  // With count 1 the single starred lineage is followed down: child counts 0 and 1 lead to the
  // second child. A count of 2 or more stops at once, since the loss then covers several lineages.
  // An inner node with count 1 must have a child with a positive count.
  while (c->n_child > 0 && c->bootstrap == 1) {
    const TreeNode *next = nullptr;
    for (int j = 0; j < c->n_child && !next; ++j)
      if (c->child[j]->bootstrap > 0) next = c->child[j];
    c = next;
  }
  v->lost = static_cast<TreeNode **>(std::realloc(v->lost, sizeof(TreeNode *) * (v->n_lost + 1)));
  v->lost[v->n_lost++] = const_cast<TreeNode *>(c);
  ++*total;
}

}  // namespace

void tr_sdi_free(TreeNode *root) {
  for (TreeNode *p : tr_node_list(root)) {
    free_info(static_cast<SpeciesInfo *>(p->sdi));
    p->sdi = nullptr;
  }
}

// Gene nodes are visited in post-order, so every child has its species and flags before its parent
// reads them. Only 'D' nodes are counted; nodes without exactly two children, or with a child that
// has no species, stay 'N'.
int tr_sdi(TreeNode *gene, const TreeNode *spec, TreeNode **map) {
  if (!gene || !spec) return 0;
  tr_sdi_free(gene);
  TreeNode **own = nullptr;
  if (!map) map = own = tr_map_gene_to_spec(gene, spec);
  std::vector<TreeNode *> nodes = tr_node_list(gene);
  for (TreeNode *g : nodes) {
    if (g->n_child > 0) continue;
    SpeciesInfo *s = new_info();
    // The map is indexed by leaf_index, not by position in this tree, which lets one map serve
    // re-rooted copies of the same gene tree.
    if (g->leaf_index >= 0 && static_cast<size_t>(g->leaf_index) < nodes.size()) s->species = map[g->leaf_index];
    g->sdi = s;
  }
  std::vector<TreeNode *> snodes;
  // A cached post-order on the species root spares a walk when the search calls this once per
  // candidate.
  if (spec->node_cache)
    snodes.assign(spec->node_cache, spec->node_cache + spec->n_cache);
  else
    snodes = tr_node_list(spec);
  // Each species node's tag becomes its position among its siblings, so a lineage below an
  // ancestor can be turned directly into an index of that ancestor's flags.
  for (TreeNode *s : snodes)
    for (int j = 0; j < s->n_child; ++j) s->child[j]->tag = j;

  int d = 0;
  std::vector<const TreeNode *> lineage;
  for (TreeNode *g : nodes) {
    if (g->n_child == 0) continue;
    // Stops only after the cap is exceeded, so a count equal to the cap still gets full
    // annotation. After a stop the remaining internal nodes have a null sdi, and the returned
    // count is above the cap, which tells the caller to discard the candidate.
    if (d > dup_cap) break;
    SpeciesInfo *si = new_info();
    g->sdi = si;
    int b = -1;
    for (int k = 0; k < g->n_child && b < 0; ++k) {
      const SpeciesInfo *c = info(g->child[k]);
      if (c && c->species) b = k;
    }
    // No child has a species: the node keeps type 'N', a null species and null flags.
    if (b < 0) continue;
    const TreeNode *a = info(g->child[b])->species;
    for (int k = b + 1; k < g->n_child; ++k) {
      const SpeciesInfo *c = info(g->child[k]);
      if (c && c->species) a = sp_lca(a, c->species);
    }
    si->species = const_cast<TreeNode *>(a);
    si->n_flag = a->n_child;
    si->flags = a->n_child > 0 ? static_cast<char *>(std::calloc(a->n_child, 1)) : nullptr;
    // At this point the flags mark only children placed strictly below a. Children placed on a
    // itself are merged in after the type is chosen, because the choice needs the two groups
    // apart.
    for (int k = 0; k < g->n_child; ++k) {
      const SpeciesInfo *c = info(g->child[k]);
      if (c && c->species && c->species != a) si->flags[sp_lineage_under(c->species, a)->tag] = 1;
    }
    if (g->n_child == 2) {
      const SpeciesInfo *c0 = info(g->child[0]), *c1 = info(g->child[1]);
      const TreeNode *s0 = c0 ? c0->species : nullptr, *s1 = c1 ? c1->species : nullptr;
      if (s0 && s1) {
        // Both children lie strictly below their common ancestor, hence in different lineages of
        // it: a speciation.
        if (a != s0 && a != s1) {
          si->type = 'S';
        } else if (a->n_child <= 2) {
          si->type = 'D';
        } else if (s0 == a && s1 == a) {
          si->type = share_flag(c0->flags, c1->flags, a->n_child) ? 'D' : 'S';
        } else {
          // One child is on a, the other below it. si->flags still holds just the other child's
          // lineage, so the test asks whether the first child has it too; had the merge below come
          // first, the child's own flags would match themselves.
          const SpeciesInfo *ci = s0 == a ? c0 : c1;
          si->type = share_flag(ci->flags, si->flags, a->n_child) ? 'D' : 'S';
        }
      }
    }
    // Completes the flags with the lineages of children on a, so that the parent's type test and
    // tr_lost_infer see everything present below this node.
    for (int k = 0; k < g->n_child; ++k) {
      const SpeciesInfo *c = info(g->child[k]);
      if (c && c->species == a && c->flags)
        for (int j = 0; j < a->n_child; ++j) si->flags[j] |= c->flags[j];
    }
    if (si->type == 'D') ++d;
  }
  std::free(own);
  // Has to come last: it renumbers the tags of the species leaves, destroying the child positions
  // used above.
  tr_species_overlap(gene, spec);
  return d;
}

// Builds for each annotated node a vector of the species present below it, from the children's
// vectors. Nodes without a species keep an empty vector and add nothing to their parent.
void tr_species_overlap(TreeNode *gene, const TreeNode *spec) {
  if (!gene || !spec) return;
  int m = 0;
  for (TreeNode *s : tr_node_list(spec))
    if (s->n_child == 0) s->tag = m++;
  // Gene leaves read the species leaf numbers just written to tag, so the species tree must be the
  // one the annotation points into.
  std::vector<TreeNode *> nodes = tr_node_list(gene);
  ChildPositions cp;
  sp_child_positions(nodes, &cp);
  // A node's presence vector is needed only until its parent has read it.
  std::vector<std::vector<char>> present(nodes.size());
  for (size_t i = 0; i < nodes.size(); ++i) {
    TreeNode *g = nodes[i];
    SpeciesInfo *si = static_cast<SpeciesInfo *>(g->sdi);
    if (si && si->species) {
      std::vector<char> &v = present[i];
      v.assign(m + 1, 0);
      if (g->n_child == 0) {
        int t = si->species->tag;
        if (t >= 0 && t <= m) v[t] = 1;
      } else {
        si->overlap = 0;
        for (int k = 0; k < g->n_child; ++k) {
          const std::vector<char> &c = present[cp.of(i, k)];
          for (size_t t = 0; t < c.size(); ++t) {
            if (!c[t]) continue;
            // A species already set by an earlier child means two children share it. This covers
            // all children, while sis below compares just the first two.
            if (v[t])
              si->overlap = 1;
            else
              v[t] = 1;
          }
        }
        static const std::vector<char> none;
        const std::vector<char> &c0 = present[cp.of(i, 0)];
        const std::vector<char> &c1 = g->n_child > 1 ? present[cp.of(i, 1)] : none;
        // Shared species as a rounded percentage of the union: {A,B,C} and {B,C} share 2 of 3,
        // giving 67. A node with one child compares with an empty set and gets 0.
        int u = 0, both = 0;
        for (int t = 0; t <= m; ++t) {
          bool x = t < static_cast<int>(c0.size()) && c0[t], y = t < static_cast<int>(c1.size()) && c1[t];
          u += x || y;
          both += x && y;
        }
        // No species under the first two children (all under later ones): no score to give.
        si->sis = u > 0 ? static_cast<int>(both * 100.0 / u + 0.5) : 0;
      }
    }
    // Swapping with an empty vector returns the memory, which clear() would keep; large trees
    // would otherwise hold one species vector per node.
    for (int k = 0; k < g->n_child; ++k) std::vector<char>().swap(present[cp.of(i, k)]);
  }
}

// Compares each node with its parent and lists, on the lower node, the species lineages that
// vanished on the branch between them. Clearing first and recording second are separate passes
// over the whole tree.
int tr_lost_infer(TreeNode *gene, const TreeNode *spec) {
  if (!gene || !spec) return 0;
  std::vector<TreeNode *> nodes = tr_node_list(gene);
  for (TreeNode *v : nodes) {
    SpeciesInfo *vi = static_cast<SpeciesInfo *>(v->sdi);
    if (!vi) continue;
    // A second run must not add the same losses again.
    std::free(vi->lost);
    vi->lost = nullptr;
    vi->n_lost = 0;
  }
  int total = 0;
  for (TreeNode *v : nodes) {
    if (v == gene) continue;
    SpeciesInfo *vi = static_cast<SpeciesInfo *>(v->sdi);
    if (!vi || !vi->species || !v->parent) continue;
    const SpeciesInfo *pi = info(v->parent);
    if (!pi || !pi->species) continue;
    const TreeNode *s = vi->species, *P = pi->species;
    char t = pi->type;
    // Node and parent sit on the same species node. After a duplication each copy should have
    // every lineage the parent reaches, so those flagged on the parent but not here are lost;
    // otherwise the absent ones belong to a sibling.
    if (s == P) {
      if (t == 'D')
        for (int j = 0; j < s->n_child; ++j)
          if (pi->flags && pi->flags[j] && !(vi->flags && vi->flags[j])) record_lost(vi, s->child[j], &total);
      continue;
    }
    // The node lies below the parent's species, so lineages of its own species node that it never
    // reaches are lost. A leaf species has no children and adds nothing here.
    for (int j = 0; j < s->n_child; ++j)
      if (!(vi->flags && vi->flags[j])) record_lost(vi, s->child[j], &total);
    // Climbs from s towards P; at each species node passed, the siblings of the path are lost. In
    // ((A,B)X,C)P, a gene in A under a duplication at P first loses B at X.
    const TreeNode *u = s, *w = s->parent;
    while (w && w != P) {
      for (int j = 0; j < w->n_child; ++j)
        if (w->child[j] != u) record_lost(vi, w->child[j], &total);
      u = w;
      w = w->parent;
    }
    // At P itself a duplication demands the other flagged lineages too: in the same example C is
    // lost as well if the parent's flags include it, making 2. After a speciation the sibling gene
    // accounts for C.
    if (w && t == 'D')
      for (int j = 0; j < P->n_child; ++j)
        if (P->child[j] != u && pi->flags && pi->flags[j]) record_lost(vi, P->child[j], &total);
  }
  return total;
}

// Post-order walk on an explicit stack, so a deep tree cannot exhaust the call stack. A finished
// node's height includes its own branch, which is why the start node's branch is subtracted at the
// end: leaves at 2 and 3 under a branch of 1 give 4 - 1 = 3.
float tr_subtree_height(const TreeNode *node) {
  if (!node) return 0;
  struct Frame {
    const TreeNode *node;
    int next;
    float top;  // largest child height so far
  };
  std::vector<Frame> stack;
  stack.push_back({node, 0, -1.0f});
  float h = 0;
  while (!stack.empty()) {
    Frame &f = stack.back();
    if (f.next < f.node->n_child) {
      const TreeNode *c = f.node->child[f.next++];
      // The push may move the vector and leave f dangling, so the loop restarts instead of using f
      // again.
      stack.push_back({c, 0, -1.0f});
      continue;
    }
    const TreeNode *p = f.node;
    float bl = p->branch_len;
    if (p->n_child == 0)
      h = bl >= 0 ? bl : 0;
    else
      h = bl >= 0 ? f.top + bl : 0;
    stack.pop_back();
    if (!stack.empty() && h > stack.back().top) stack.back().top = h;
  }
  return node->branch_len >= 0 ? h - node->branch_len : 0;
}

// h0 and h1 are the heights of the two sides without the root edge, L is the length to share. If
// one side is deeper even after the other gets all of L, the other takes it all: 5, 1 and L = 2
// give 0 and 2, height 5.
float sp_balance_value(float h0, float h1, float L, float *l0, float *l1) {
  if (h0 > h1 && h1 + L <= h0) {
    *l0 = 0;
    *l1 = L;
    return h0;
  }
  if (h0 <= h1 && h0 + L <= h1) {
    *l0 = L;
    *l1 = 0;
    return h1;
  }
  // Otherwise both sides can meet at one height: 3, 1 and L = 4 give H = 4 with parts 1 and 3,
  // which add up to L.
  float H = (L + h0 + h1) / 2;
  *l0 = H - h0;
  *l1 = H - h1;
  return H;
}

float tr_balance_root(TreeNode *root) {
  if (!root || root->n_child != 2) return -1;
  TreeNode *c0 = root->child[0], *c1 = root->child[1];
  float h0 = tr_subtree_height(c0), h1 = tr_subtree_height(c1);
  float l0, l1;
  // The height is returned even when a length is missing and nothing is written, so callers can
  // still compare candidates by it.
  float h = sp_balance_value(h0, h1, c0->branch_len + c1->branch_len, &l0, &l1);
  // Splitting an edge without a length would invent one.
  if (c0->branch_len > -1e30f && c1->branch_len > -1e30f) {
    c0->branch_len = l0;
    c1->branch_len = l1;
  }
  return h;
}

namespace {

// Frees one node with its annotation, attributes, arrays and name, but not its children; they must
// be relinked or given up by the caller before.
void free_node(TreeNode *p) {
  free_info(static_cast<SpeciesInfo *>(p->sdi));
  tr_free_attrs(p);
  std::free(p->child);
  std::free(p->name);
  std::free(p->node_cache);
  std::free(p);
}

int slot_of(const TreeNode *parent, const TreeNode *c) {
  for (int k = 0; k < parent->n_child; ++k)
    if (parent->child[k] == c) return k;
  return -1;
}

// Closes the gap and keeps the order of the rest; the removed child is neither freed nor given a
// new parent.
void remove_slot(TreeNode *p, int k) {
  for (int j = k + 1; j < p->n_child; ++j) p->child[j - 1] = p->child[j];
  --p->n_child;
}

// The support of a branch, which the node below it holds: the bootstrap with the text it was
// read from (the attribute "B", kept for values such as 0.98), and an internal label that is
// entirely a number, as many programs write a support value. When the root moves, the branches
// on the path to the old root are held by other nodes, and their supports move with them.
struct Support {
  int32_t value = -1;
  char *text = nullptr;   // owned
  char *label = nullptr;  // owned

  Support() = default;
  // Copying is disabled because two objects would free the same strings. Moves empty the source,
  // and an intended duplicate has to go through copy().
  Support(const Support &) = delete;
  Support &operator=(const Support &) = delete;
  Support(Support &&o) noexcept : value(o.value), text(o.text), label(o.label) {
    o.value = -1;
    o.text = o.label = nullptr;
  }
  Support &operator=(Support &&o) noexcept {
    if (this != &o) {
      std::free(text);
      std::free(label);
      value = o.value;
      text = o.text;
      label = o.label;
      o.value = -1;
      o.text = o.label = nullptr;
    }
    return *this;
  }
  ~Support() {
    std::free(text);
    std::free(label);
  }

  // A label alone does not count, since merged_support chooses labels separately.
  bool has_value() const { return value >= 0 || text; }
  Support copy() const {
    Support s;
    s.value = value;
    s.text = tr_strdup(text);
    s.label = tr_strdup(label);
    return s;
  }
};

// Strips the support from the node and hands its strings to the caller. Callers do this before
// give_support, so an old "B" text cannot remain beside a new value.
Support take_support(TreeNode *n) {
  Support s;
  s.value = n->bootstrap;
  n->bootstrap = -1;
  if (n->attrs) {
    uint32_t i = n->attrs->find("B");
    if (n->attrs->live(i)) {
      s.text = n->attrs->buckets[i].value;
      // The string now belongs to s; the slot is cleared before erasing so that it has one owner.
      n->attrs->buckets[i].value = nullptr;
      n->attrs->erase(i);
      if (n->attrs->n_used == 0) tr_free_attrs(n);
    }
  }
  // On a leaf a numeric name is the leaf's identity, so only internal labels are taken.
  if (n->n_child > 0 && n->name && nh_text::is_number(n->name)) {
    s.label = n->name;
    n->name = nullptr;
  }
  return s;
}

// A numeric label goes only where no name stands: a name that is not a number stays put.
void give_support(TreeNode *n, Support s) {
  n->bootstrap = s.value;
  if (s.text) {
    if (!n->attrs) n->attrs = new StrStrMap;
    bool fresh = false;
    uint32_t i = n->attrs->insert("B", &fresh);
    if (!fresh) std::free(n->attrs->buckets[i].value);
    n->attrs->buckets[i].value = s.text;
    s.text = nullptr;
  }
  // A label that finds no place, on a leaf or beside a real name, stays in s and is freed with it.
  if (s.label && n->n_child > 0 && !n->name) {
    n->name = s.label;
    s.label = nullptr;
  }
}

double text_value(const char *t, double otherwise) { return t ? std::strtod(t, nullptr) : otherwise; }

// Two branches joined into one keep the value that one of them has, the larger when both do.
Support merged_support(Support a, Support b) {
  Support r;
  // Equal integer values are decided by their texts, so "0.98" beats "0.95"; a full tie keeps a.
  // With no value on either side the result stays at -1.
  bool take_a = a.has_value() && (!b.has_value() || a.value > b.value ||
                                  (a.value == b.value && text_value(a.text, a.value) >= text_value(b.text, b.value)));
  Support &v = take_a ? a : b;
  r.value = v.value;
  std::swap(r.text, v.text);
  bool label_a = a.label && (!b.label || std::strtod(a.label, nullptr) >= std::strtod(b.label, nullptr));
  // Swapping moves the chosen string into r, and the losing one is freed when a and b go out of
  // scope. The label may come from the other branch than the value.
  std::swap(r.label, label_a ? a.label : b.label);
  return r;
}

}  // namespace

// Puts a new root R between node and its parent, then walks to the old root turning each parent
// into a child. Each path node takes the length and support of the branch it was reached by: with
// lengths 4 on node and 5 on its parent, x = 1 gives node 1, the parent 3, and the next node up 5.
TreeNode *tr_reroot(TreeNode *root, TreeNode *node, float x) {
  if (!root || !node || node == root || !node->parent) return root;
  float bl = node->branch_len;
  if (x < 0 || x > bl) x = bl / 2;
  TreeNode *R = tr_new_node();
  R->n_child = 2;
  R->child = static_cast<TreeNode **>(std::malloc(sizeof(TreeNode *) * 2));
  TreeNode *p = node->parent;
  R->child[0] = node;
  R->child[1] = p;
  node->parent = R;
  node->branch_len = x;
  float carry = bl - x;  // the length the next path node takes over
  // Both halves of the branch that takes the root keep its support; further up, each node takes
  // over the support of the branch below it on the path, as it does the length.
  Support carry_support = take_support(node);
  give_support(node, carry_support.copy());
  TreeNode *below = R, *from = node, *cur = p;
  while (cur) {
    TreeNode *up = cur->parent;
    // Looked up before any relinking; this slot, which led down to the new root, is reused for the
    // former parent, so inner path nodes keep their child count.
    int k = slot_of(cur, from);
    float old = cur->branch_len;
    cur->branch_len = carry;
    carry = old;
    Support old_support = take_support(cur);
    give_support(cur, std::move(carry_support));
    carry_support = std::move(old_support);
    cur->parent = below;
    if (up) {
      cur->child[k] = up;
    } else {
      // The old root loses the slot of the path; one left child takes its place, none at all
      // (a unary root) removes it, so no nameless leaf appears.
      remove_slot(cur, k);
      int bs = slot_of(below, cur);
      if (cur->n_child == 1) {
        TreeNode *o = cur->child[0];
        // Dropping the old root fuses two branches into one: their lengths are added and their
        // supports merged, cur already holding the support carried up to it.
        o->branch_len = sp_add_len(o->branch_len, cur->branch_len);
        give_support(o, merged_support(take_support(o), take_support(cur)));
        o->parent = below;
        below->child[bs] = o;
        free_node(cur);
      } else if (cur->n_child == 0) {
        remove_slot(below, bs);
        free_node(cur);
      } else {
        std::free(cur->node_cache);  // the cached order no longer describes anything
        cur->node_cache = nullptr;
        cur->n_cache = 0;
      }
    }
    // cur may have been freed above, but only when it was the old root; up is then null and the
    // loop ends before below or from is read.
    below = cur;
    from = cur;
    cur = up;
  }
  return R;
}

// Finds the longest leaf-to-leaf path and roots at its middle. depth[i] is the greatest distance
// from a leaf below node i to the top of that node's branch. With two leaves or fewer the tree
// comes back as it was, not renumbered.
TreeNode *tr_root_by_midpoint(TreeNode *root) {
  if (!root) return root;
  std::vector<TreeNode *> nodes = tr_node_list(root);
  int leaves = 0;
  for (TreeNode *p : nodes) leaves += p->n_child == 0;
  if (leaves <= 2) return root;
  tr_update_index(root);
  std::vector<float> depth(nodes.size());
  std::vector<TreeNode *> deepest(nodes.size());
  float best_len = -1e30f;
  bool have = false;
  TreeNode *best_leaf = nullptr;
  for (size_t i = 0; i < nodes.size(); ++i) {
    TreeNode *p = nodes[i];
    if (p->n_child == 0) {
      depth[i] = p->branch_len;
      deepest[i] = p;
      continue;
    }
    float d1 = -1e30f, d2 = -1e30f;
    TreeNode *leaf = nullptr;
    for (int k = 0; k < p->n_child; ++k) {
      // ftime serves as the post-order index into depth and deepest, hence the tr_update_index
      // call before this loop.
      int c = p->child[k]->ftime;
      if (!leaf || depth[c] > d1) {
        d2 = leaf ? d1 : d2;
        d1 = depth[c];
        leaf = deepest[c];
      } else if (depth[c] > d2) {
        d2 = depth[c];
      }
    }
    depth[i] = d1 + p->branch_len;
    deepest[i] = leaf;
    // The longest path bending at this node joins its two deepest children. The deeper end is
    // kept, because the middle must lie on that side; equal paths keep the first one found.
    float path = d1 + d2;
    if (!have || path > best_len) {
      have = true;
      best_len = path;
      best_leaf = leaf;
    }
  }
  // Climbs from the deeper leaf to the branch holding the middle. For a path of 10 with branches 2
  // and then 5, the climb passes the first and stops on the second with sum 2, so the root goes 3
  // above that node.
  float target = best_len / 2;
  TreeNode *cur = best_leaf;
  float sum = 0;
  while (cur->parent && sum + cur->branch_len < target) {
    sum += cur->branch_len;
    cur = cur->parent;
  }
  TreeNode *r = tr_reroot(root, cur, target - sum);
  r->parent = nullptr;
  tr_update_index(r);
  return r;
}

// An internal child becomes the new root and adopts its sibling, the first child being preferred.
// Two leaves offer no node to hold the root, so that tree is returned unchanged.
TreeNode *tr_unroot(TreeNode *root) {
  if (!root || root->n_child != 2) return root;
  TreeNode *c0 = root->child[0], *c1 = root->child[1], *keep, *moved;
  if (c0->n_child > 0) {
    keep = c0;
    moved = c1;
  } else if (c1->n_child > 0) {
    keep = c1;
    moved = c0;
  } else {
    return root;
  }
  // Has to precede the reset of keep's length, which is one of the two terms.
  moved->branch_len = sp_add_len(c0->branch_len, c1->branch_len);
  // The two branches of the root become one, and keep one support; the new root holds none.
  give_support(moved, merged_support(take_support(c0), take_support(c1)));
  keep->child = static_cast<TreeNode **>(std::realloc(keep->child, sizeof(TreeNode *) * (keep->n_child + 1)));
  keep->child[keep->n_child++] = moved;
  moved->parent = keep;
  keep->branch_len = 0;
  keep->parent = nullptr;
  root->n_child = 0;
  free_node(root);
  tr_update_index(keep);
  return keep;
}

TreeNode *sp_collapse_unary_root(TreeNode *root) {
  while (root && root->n_child == 1) {
    TreeNode *c = root->child[0];
    c->parent = nullptr;
    root->n_child = 0;
    free_node(root);
    root = c;
  }
  return root;
}

// i is a post-order position in gene and must select the same node in the copy, so the copy has to
// keep the order. The caller owns the result and must release its annotation before deleting it.
TreeNode *sp_rerooted_copy(const TreeNode *gene, int i) {
  TreeNode *copy = tr_copy_tree(gene);
  std::vector<TreeNode *> cn = tr_node_list(copy);
  TreeNode *cand = tr_reroot(copy, cn[static_cast<size_t>(i)], -1);
  cand->parent = nullptr;
  tr_update_index(cand);
  return cand;
}

// A null node keeps the present root and only balances it. This is also where the cap lowered by
// the search is lifted again, so a search must not return without it.
TreeNode *sp_finish_rooting(TreeNode *gene, TreeNode *node) {
  if (node) {
    gene = tr_reroot(gene, node, -1);
    gene->parent = nullptr;
    tr_update_index(gene);
  }
  tr_balance_root(gene);
  dup_cap = INT_MAX;
  return gene;
}

TreeNode *tr_root_by_sdi_plain(TreeNode *gene, TreeNode *spec) {
  if (!gene) return gene;
  if (!spec) return tr_root_by_midpoint(gene);
  gene = sp_collapse_unary_root(gene);
  // One map serves every candidate, since it is indexed by leaf_index. It is built after the unary
  // root is dropped.
  TreeNode **map = tr_map_gene_to_spec(gene, spec);
  std::vector<TreeNode *> nodes = tr_node_list(gene);
  gene->n_cache = static_cast<int32_t>(nodes.size());
  gene->node_cache = static_cast<TreeNode **>(std::malloc(sizeof(TreeNode *) * nodes.size()));
  std::memcpy(gene->node_cache, nodes.data(), sizeof(TreeNode *) * nodes.size());
  std::vector<TreeNode *> snodes = tr_node_list(spec);
  bool own_cache = !spec->node_cache;
  if (own_cache) {
    spec->n_cache = static_cast<int32_t>(snodes.size());
    spec->node_cache = static_cast<TreeNode **>(std::malloc(sizeof(TreeNode *) * snodes.size()));
    std::memcpy(spec->node_cache, snodes.data(), sizeof(TreeNode *) * snodes.size());
  }
  int m = 0;
  for (TreeNode *s : snodes) m += s->n_child == 0;
  int best_dup = INT_MAX;
  long long best_score = LLONG_MAX;
  float best_height = 1e30f;
  int best = -1;
  int n = static_cast<int>(nodes.size());
  // The last node in post-order is the root, which has no branch above it, so it is left out.
  for (int i = 0; i + 1 < n; ++i) {
    TreeNode *cand = sp_rerooted_copy(gene, i);
    // The cap follows the best count so far. A candidate that exceeds it fails the next test, so
    // tr_lost_infer sees only complete annotations.
    dup_cap = best_dup;
    int f = tr_sdi(cand, spec, map);
    if (f <= best_dup) {
      best_dup = f;
      int l = tr_lost_infer(cand, spec);
      // Duplications are weighted far above losses: with n = 7 and m = 4 each costs 24, so 1
      // duplication with 20 losses (44) beats 2 with 5 (53). The cast comes first to keep the
      // product out of int range limits.
      long long score = l + static_cast<long long>(f) * (n - 1) * m;
      if (score <= best_score) {
        float h = tr_balance_root(cand);
        // On equal scores only a strictly lower root wins, so the earliest candidate survives a
        // full tie.
        if (score < best_score || h < best_height) {
          best = i;
          best_score = score;
          best_height = h;
        }
      }
    }
    tr_sdi_free(cand);
    tr_delete_tree(cand);
  }
  std::free(gene->node_cache);
  gene->node_cache = nullptr;
  gene->n_cache = 0;
  // A cache that the species tree already had belongs to the caller and stays.
  if (own_cache) {
    std::free(spec->node_cache);
    spec->node_cache = nullptr;
    spec->n_cache = 0;
  }
  std::free(map);
  // nodes still points into gene, because the search changed copies only.
  return sp_finish_rooting(gene, best >= 0 ? nodes[best] : nullptr);
}

// Entry i of out describes the root placed above the node at post-order position i. No cap is set
// here, so dup_cap must be at its open value for the counts to be complete.
void sp_root_candidates_plain(const TreeNode *gene, const TreeNode *spec, std::vector<RootCandidate> *out) {
  out->clear();
  if (!gene || !spec) return;
  TreeNode **map = tr_map_gene_to_spec(gene, spec);
  int n = static_cast<int>(tr_node_list(gene).size());
  for (int i = 0; i + 1 < n; ++i) {
    TreeNode *cand = sp_rerooted_copy(gene, i);
    RootCandidate c;
    c.dup = tr_sdi(cand, spec, map);
    c.lost = tr_lost_infer(cand, spec);
    c.height = tr_balance_root(cand);
    out->push_back(c);
    tr_sdi_free(cand);
    tr_delete_tree(cand);
  }
  std::free(map);
}
