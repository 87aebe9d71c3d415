// ml/ml_tree.cpp: tree texts to MlTree and back, edges, tip order, likelihood arrays.
#include "ml/ml_tree.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "common/qrand.h"
#include "tree/nh_text.h"
#include "tree/tree.h"
#include "ml/ml_const.h"
#include "ml/guidance.h"
#include "ml/lk.h"
#include "ml/ml_error.h"
#include "ml/ml_text.h"
#include "ml/model.h"

struct MlLkBuffers {
  double *partials = nullptr;  // every edge: left block, then right block
  double *scales = nullptr;    // every edge: left, then right
  double *pmats = nullptr;
  double *site = nullptr;      // site_lnl_w, then site_lnl
  int8_t *tip_state = nullptr;
  MlLkWork *work = nullptr;    // the full evaluation's steps and products (ml/lk.h)
  size_t partial_stride = 0, scale_stride = 0, pmat_stride = 0;
  int n_pattern = 0, n_cat = 0, n_states = 0, n_edges = 0, n_tips = 0;
  ~MlLkBuffers() {
    std::free(partials);
    std::free(scales);
    std::free(pmats);
    std::free(site);
    std::free(tip_state);
    ml_free_lk_work(work);
  }
};

namespace {

// Blocks start on cache lines and every edge's array starts on one too, so the state loops work
// on aligned data.
size_t round_up8(size_t n) { return (n + 7) / 8 * 8; }

// Large blocks are asked to sit on huge pages: the full evaluation writes every edge's arrays a
// piece at a time, and with small pages nearly every piece would miss the address cache.
constexpr size_t kHugePage = 2u << 20;

template <class T>
T *aligned_zeroed(size_t count) {
  if (count > (SIZE_MAX - kHugePage) / sizeof(T)) ml_fatal("\n. Err: low memory\n");
  size_t bytes = (count * sizeof(T) + 63) / 64 * 64;
  if (bytes == 0) bytes = 64;
  const bool huge = bytes >= 2 * kHugePage;
  if (huge) bytes = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  void *p = std::aligned_alloc(huge ? kHugePage : 64, bytes);
  if (!p) ml_fatal("\n. Err: low memory\n");
#ifdef MADV_HUGEPAGE
  if (huge) madvise(p, bytes, MADV_HUGEPAGE);  // a request: without huge pages all still works
#endif
  std::memset(p, 0, bytes);
  return static_cast<T *>(p);
}

// One node of a parsed text before it becomes part of an MlTree.
struct TextNode {
  std::vector<int> child;
  size_t begin = 0, end = 0;  // the node's text (without its length)
  double len = -1;
  bool has_len = false;
  bool starred = false;
  bool quoted = false;  // the name was written in quotes: taken as it stands, star and all
  std::string name;
};

[[noreturn]] void malformed(size_t pos) {
  ml_fatal(ml_sprintf("\n. Err: the tree text is not well formed (at character %zu)\n", pos + 1));
}

bool ends_label(char c) { return c != '\0' && std::strchr("(),:;", c); }

// A name that holds a delimiter of tree text, a blank or a quote is written the way the NH/NHX
// writer writes it, in single quotes with each quote doubled, so that the result text reads
// back through either reader; every other name is written bare.
bool needs_quotes(const std::string &w) {
  for (char c : w)
    if (nh_text::kNameBytes.ends_bare[static_cast<unsigned char>(c)]) return true;
  return w.empty() || nh_text::starts_nhx_tag(w.c_str());
}

void put_name(std::string &s, const std::string &w) {
  if (!needs_quotes(w)) {
    s += w;
    return;
  }
  s += '\'';
  for (char c : w) {
    if (c == '\'') s += '\'';
    s += c == '\n' || c == '\r' ? ' ' : c;
  }
  s += '\'';
}

// The end (one past the closing quote) of a quoted label that starts at t[i] == '\'', or npos:
// "''" inside stands for a quote, and the closing quote must end the label. A quote that opens
// no such label is an ordinary byte of a bare name, as it always was.
size_t quoted_end(const std::string &t, size_t i, size_t n) {
  for (size_t k = i + 1; k < n; ++k) {
    if (t[k] != '\'') continue;
    if (k + 1 < n && t[k + 1] == '\'') {
      ++k;
      continue;
    }
    return k + 1 == n || ends_label(t[k + 1]) ? k + 1 : std::string::npos;
  }
  return std::string::npos;
}

// A label starts right after "(", "," or ")"; blanks are refused everywhere but inside quotes.
void refuse_blanks(const std::string &t) {
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '\'' && i > 0 && (t[i - 1] == '(' || t[i - 1] == ',' || t[i - 1] == ')')) {
      size_t e = quoted_end(t, i, t.size());
      if (e != std::string::npos) {
        i = e - 1;
        continue;
      }
    }
    if (t[i] == ' ') ml_fatal("\n Err : tree must not contain a ' ' character\n");
  }
}

// Reads the text into TextNodes (node 0 is the outermost group), with an explicit stack.
std::vector<TextNode> parse_text(const std::string &t) {
  refuse_blanks(t);
  size_t n = t.size();
  while (n > 0 && (t[n - 1] == '\n' || t[n - 1] == '\r')) --n;
  if (n > 0 && t[n - 1] == ';') --n;
  if (n == 0 || t[0] != '(') ml_fatal("\n. Err: unrooted tree is needed\n");
  std::vector<TextNode> nodes;
  std::vector<int> open;  // groups whose ")" is still to come
  size_t i = 0;
  auto label = [&](TextNode &nd) {  // a name or label up to the next delimiter
    if (i < n && t[i] == '\'') {
      size_t e = quoted_end(t, i, n);
      if (e != std::string::npos) {
        nd.name.clear();
        for (size_t k = i + 1; k + 1 < e; ++k) {
          nd.name += t[k];
          if (t[k] == '\'') ++k;  // the second quote of a pair
        }
        nd.quoted = true;
        i = e;
        return;
      }
    }
    size_t b = i;
    while (i < n && !ends_label(t[i])) ++i;
    nd.name.assign(t, b, i - b);
  };
  auto length = [&](TextNode &nd) {  // optional ":number", then anything up to "," or ")"
    nd.end = i;
    if (i < n && t[i] == ':') {
      const char *s = t.c_str() + i + 1;
      char *stop = nullptr;
      double v = std::strtod(s, &stop);
      if (stop != s) {
        nd.len = v;
        nd.has_len = true;
      }
      i = static_cast<size_t>(stop - t.c_str());
    }
    while (i < n && t[i] != ',' && t[i] != ')') {
      if (t[i] == '(' || t[i] == ';') malformed(i);
      ++i;
    }
  };
  nodes.emplace_back();
  nodes[0].begin = 0;
  open.push_back(0);
  i = 1;
  for (;;) {
    if (open.empty()) malformed(i);
    // one subtree of the innermost open group starts at i
    int id = static_cast<int>(nodes.size());
    nodes.emplace_back();
    nodes[static_cast<size_t>(open.back())].child.push_back(id);
    nodes[static_cast<size_t>(id)].begin = i;
    if (i < n && t[i] == '(') {
      open.push_back(id);
      ++i;
      continue;
    }
    label(nodes[static_cast<size_t>(id)]);
    length(nodes[static_cast<size_t>(id)]);
    // close every group that ends here
    for (;;) {
      if (i >= n) malformed(i);
      if (t[i] == ',') {
        ++i;
        break;
      }
      // t[i] == ')'
      int g = open.back();
      open.pop_back();
      ++i;
      TextNode &gn = nodes[static_cast<size_t>(g)];
      label(gn);  // an internal label (support value) is kept only for the star
      if (g == 0) {
        gn.end = i;
        if (i != n) malformed(i);
        return nodes;
      }
      length(gn);
    }
  }
}

void check_degree(const std::string &t, const std::vector<TextNode> &nodes) {
  for (const TextNode &nd : nodes) {
    if (static_cast<int>(nd.child.size()) <= ML_MAX_DEGREE) continue;
    std::string msg;
    for (int k = 0; k < ML_MAX_DEGREE; ++k) {
      const TextNode &c = nodes[static_cast<size_t>(nd.child[static_cast<size_t>(k)])];
      msg += ml_sprintf("\n. Subtree %d : %s\n", k + 1, t.substr(c.begin, c.end - c.begin).c_str());
    }
    msg += ml_sprintf("\n. The degree of a node cannot be greater than %d\n", ML_MAX_DEGREE);
    ml_fatal(msg);
  }
}

// A group of one subtree, "(x):l", stands for x with the two lengths added; an outer group
// around the whole tree, "((a,b,c));", for its contents.
void collapse_single_groups(std::vector<TextNode> &nodes) {
  while (nodes[0].child.size() == 1 && !nodes[static_cast<size_t>(nodes[0].child[0])].child.empty())
    nodes[0].child = std::vector<int>(nodes[static_cast<size_t>(nodes[0].child[0])].child);
  for (size_t k = 0; k < nodes.size(); ++k)
    for (int &c : nodes[k].child)
      while (nodes[static_cast<size_t>(c)].child.size() == 1) {
        const TextNode &g = nodes[static_cast<size_t>(c)];
        TextNode &inner = nodes[static_cast<size_t>(g.child[0])];
        if (g.has_len) {
          inner.len = inner.has_len ? inner.len + g.len : g.len;
          inner.has_len = true;
        }
        c = g.child[0];
      }
}

// Groups the first two subtrees of every node until it has at most limit (3 at the top, 2
// elsewhere); the new groups carry no length.
void resolve_multifurcations(std::vector<TextNode> &nodes) {
  collapse_single_groups(nodes);
  size_t count = nodes.size();
  for (size_t k = 0; k < count; ++k) {
    size_t limit = k == 0 ? 3 : 2;
    while (nodes[k].child.size() > limit) {
      TextNode g;
      g.child = {nodes[k].child[0], nodes[k].child[1]};
      nodes.push_back(g);
      std::vector<int> &ch = nodes[k].child;
      ch.erase(ch.begin());
      ch[0] = static_cast<int>(nodes.size() - 1);
    }
  }
}

void strip_star(TextNode &nd) {
  if (!nd.quoted && !nd.name.empty() && nd.name.back() == '*') {
    nd.starred = true;
    nd.name.pop_back();
  }
}

}  // namespace

void ml_init_constants() { qn_srand(static_cast<unsigned>(std::time(nullptr))); }

void ml_free_options(MlOptions *o) {
  if (!o) return;
  ml_free_model(o->model);
  ml_free_data(o->data);
  if (o->start_tree_in) std::fclose(o->start_tree_in);
  delete o;
}

MlTree *ml_read_tree(const std::string &text) {
  std::vector<TextNode> tn = parse_text(text);
  check_degree(text, tn);
  resolve_multifurcations(tn);
  if (tn[0].child.size() < 3) ml_fatal("\n. Err: unrooted tree is needed\n");
  // tips reachable from the top (a collapsed group leaves its own record behind)
  int n_tips = 0;
  std::vector<int> todo(tn[0].child);
  while (!todo.empty()) {
    const TextNode &nd = tn[static_cast<size_t>(todo.back())];
    todo.pop_back();
    if (nd.child.empty()) ++n_tips;
    todo.insert(todo.end(), nd.child.begin(), nd.child.end());
  }
  if (n_tips < 3) ml_fatal("\n. Err: unrooted tree is needed\n");

  MlTreePtr tree(new MlTree);
  tree->n_tips = n_tips;
  tree->nodes.assign(static_cast<size_t>(2 * n_tips - 2), nullptr);
  for (MlNode *&p : tree->nodes) p = new MlNode;
  tree->n_swap = 0;
  tree->cur_lnl = ML_NO_LNL;
  tree->n_pattern = -1;
  tree->print_boot = 0;
  tree->has_lengths = 1;

  MlNode *centre = tree->nodes[static_cast<size_t>(n_tips)];
  centre->index = n_tips;
  for (int j = 0; j < 3; ++j) {
    const TextNode &c = tn[static_cast<size_t>(tn[0].child[static_cast<size_t>(j)])];
    if (c.has_len)
      centre->len[j] = c.len;
    else
      tree->has_lengths = 0;
  }
  strip_star(tn[0]);
  centre->starred = tn[0].starred;

  // Pre-order over the text nodes: tips numbered from 0, internal nodes from n_tips + 1, in the
  // order a left-to-right reading meets them.
  int tips = 0, internal = 0;
  struct Item {
    int text;
    MlNode *parent;
  };
  std::vector<Item> stack;
  for (int j = 2; j >= 0; --j) stack.push_back({tn[0].child[static_cast<size_t>(j)], centre});
  while (!stack.empty()) {
    Item it = stack.back();
    stack.pop_back();
    TextNode &nd = tn[static_cast<size_t>(it.text)];
    strip_star(nd);
    MlNode *node;
    if (nd.child.empty()) {
      node = tree->nodes[static_cast<size_t>(tips)];
      node->index = tips++;
      node->is_tip = 1;
      node->name = nd.name;
    } else {
      int idx = n_tips + 1 + internal++;
      node = tree->nodes[static_cast<size_t>(idx)];
      node->index = idx;
      for (int j = 0; j < 2; ++j) {
        const TextNode &c = tn[static_cast<size_t>(nd.child[static_cast<size_t>(j)])];
        if (c.has_len) node->len[j + 1] = c.len;
      }
    }
    node->starred = nd.starred ? 1 : 0;
    int slot = 0;
    while (it.parent->nbr[slot]) ++slot;
    it.parent->nbr[slot] = node;
    node->nbr[0] = it.parent;
    node->len[0] = it.parent->len[slot];
    if (!nd.child.empty())
      for (int j = 1; j >= 0; --j) stack.push_back({nd.child[static_cast<size_t>(j)], node});
  }
  ml_connect_edges(tree.get());
  return tree.release();
}

void ml_connect_edges(MlTree *tree) {
  for (MlEdge *e : tree->edges) delete e;
  tree->edges.clear();
  tree->edges.reserve(static_cast<size_t>(2 * tree->n_tips - 3));
  MlNode *root = tree->nodes[0];
  tree->start = root;
  auto slot_of = [](const MlNode *n, const MlNode *m) {
    for (int k = 0; k < 3; ++k)
      if (n->nbr[k] == m) return k;
    return -1;
  };
  auto others = [](int pos, int *out) {
    int j = 0;
    for (int k = 0; k < 3; ++k)
      if (k != pos) out[j++] = k;
  };
  auto link = [&](MlNode *near, MlNode *far) {
    // a tip is always the right end; otherwise the end nearer to nodes[0] is left
    MlNode *l = near, *r = far;
    if (near->is_tip) std::swap(l, r);
    MlEdge *e = new MlEdge;
    e->index = static_cast<int>(tree->edges.size());
    tree->edges.push_back(e);
    e->left = l;
    e->right = r;
    e->pos_in_left = slot_of(l, r);
    e->pos_in_right = slot_of(r, l);
    if (e->pos_in_left < 0 || e->pos_in_right < 0) ml_fatal("\n. Err: inconsistent tree links\n");
    if (!l->is_tip) others(e->pos_in_left, e->left_other);
    if (!r->is_tip) others(e->pos_in_right, e->right_other);
    l->edge[e->pos_in_left] = e;
    r->edge[e->pos_in_right] = e;
    double len = l->len[e->pos_in_left];
    e->len = len < ML_LEN_MIN ? ML_LEN_MIN : len;
    e->len_old = e->len;
  };
  if (!root->nbr[0]) ml_fatal("\n. Err: the first tip has no neighbour\n");
  struct Frame {
    MlNode *node, *from;
    int next;
  };
  std::vector<Frame> stack;
  link(root->nbr[0], root);
  stack.push_back({root->nbr[0], root, 0});
  while (!stack.empty()) {
    Frame &f = stack.back();
    if (f.node->is_tip || f.next == 3) {
      stack.pop_back();
      continue;
    }
    int k = f.next++;
    MlNode *m = f.node->nbr[k];
    if (!m || m == f.from) continue;
    MlNode *node = f.node;
    link(node, m);
    stack.push_back({m, node, 0});
  }
  if (static_cast<int>(tree->edges.size()) != 2 * tree->n_tips - 3)
    ml_fatal("\n. Err: the tree is not binary and connected\n");
}

std::string ml_write_tree(const MlTree *tree) {
  const MlNode *top = nullptr;
  for (size_t k = static_cast<size_t>(tree->n_tips); k < tree->nodes.size() && !top; ++k) {
    const MlNode *n = tree->nodes[k];
    if (n && n->nbr[0] && n->nbr[1] && n->nbr[2]) top = n;
  }
  if (!top) ml_fatal("\n. Err: no internal node to write the tree from\n");
  std::string s;
  char num[512];  // "%f" of any double fits in 320 characters
  auto put_len = [&](double len) {
    if (len == -1) return;
    std::snprintf(num, sizeof num, ":%f", len);
    s += num;
  };
  // Frames: write node n reached from f; state 0 = opening, 1 and 2 = after a child.
  struct Frame {
    const MlNode *n, *from;
    const MlEdge *e;
    int state;
  };
  std::vector<Frame> stack;
  s += '(';
  for (int k = 2; k >= 0; --k) stack.push_back({top->nbr[k], top, top->edge[k], 0});
  while (!stack.empty()) {
    Frame &fr = stack.back();
    if (fr.n->is_tip) {
      put_name(s, fr.n->name);
      put_len(fr.e->len);
      s += ',';
      stack.pop_back();
      continue;
    }
    if (fr.state == 0) {
      s += '(';
      fr.state = 1;
      const MlNode *n = fr.n, *from = fr.from;
      for (int k = 2; k >= 0; --k)
        if (n->nbr[k] != from) stack.push_back({n->nbr[k], n, n->edge[k], 0});
      continue;
    }
    // both children written
    s.back() = ')';
    if (fr.e->len != -1) {
      if (tree->print_boot) s += std::to_string(fr.e->boot_count);
      put_len(fr.e->len);
    }
    s += ',';
    stack.pop_back();
  }
  s.back() = ')';
  s += ';';
  return s;
}

MlTree *ml_new_tree_from_data(const MlData *data) {
  MlTreePtr tree(new MlTree);
  int n = data->n_tips;
  tree->n_tips = n;
  tree->nodes.assign(static_cast<size_t>(2 * n - 2), nullptr);
  for (size_t k = 0; k < tree->nodes.size(); ++k) {
    MlNode *p = new MlNode;
    p->index = static_cast<int>(k);
    if (static_cast<int>(k) < n) {
      p->is_tip = 1;
      p->name = data->seqs[k].name;
    }
    tree->nodes[k] = p;
  }
  tree->start = tree->nodes[0];
  tree->cur_lnl = ML_NO_LNL;
  tree->n_pattern = -1;
  tree->has_lengths = 1;
  return tree.release();
}

void ml_order_tips(MlTree *tree, MlData *data) {
  if (tree->n_tips != data->n_tips)
    ml_fatal("\n. The number of tips in the tree is not the same as the number of sequences\n");
  for (int i = 0; i < tree->n_tips; ++i) {
    const std::string &name = tree->nodes[static_cast<size_t>(i)]->name;
    int j = i;
    while (j < data->n_tips && data->seqs[static_cast<size_t>(j)].name != name) ++j;
    if (j == data->n_tips) ml_fatal(ml_sprintf("\n. Err: %s is not found in sequences data set\n", name.c_str()));
    std::swap(data->seqs[static_cast<size_t>(i)], data->seqs[static_cast<size_t>(j)]);
  }
}

namespace {

void point_edges_at(MlTree *tree, MlLkBuffers *b) {
  tree->site_lnl_w = b->site;
  tree->site_lnl = b->site + b->n_pattern;
  tree->tip_state = b->tip_state;
  for (size_t k = 0; k < tree->edges.size(); ++k) {
    MlEdge *e = tree->edges[k];
    e->partial_left = b->partials + 2 * k * b->partial_stride;
    e->partial_right = e->partial_left + b->partial_stride;
    e->scale_left = b->scales + 2 * k * b->scale_stride;
    e->scale_right = e->scale_left + b->scale_stride;
    e->pmat = b->pmats + k * b->pmat_stride;
  }
}

void reserve_scratch(MlTree *tree) {
  size_t nodes = tree->nodes.size();
  tree->walk.reserve(nodes);
  tree->walk_stack.reserve(nodes);
  tree->sum_scratch.resize(static_cast<size_t>(tree->n_pattern > 0 ? tree->n_pattern : 1));
}

}  // namespace

void ml_prepare_for_lk(MlTree *tree, MlData *data) {
  const MlModel *m = tree->model;
  if (!m) ml_fatal("\n. Err: no model attached to the tree\n");
  if (tree->n_pattern < 0) tree->n_pattern = data->n_pattern;
  tree->data = data;
  tree->start = tree->nodes[0];
  int np = tree->n_pattern, nc = m->n_rate_cat, ns = m->n_states;
  MlLkBuffers *b = tree->buffers;
  if (b && (b->n_pattern != np || b->n_cat != nc || b->n_states != ns ||
            b->n_edges != static_cast<int>(tree->edges.size()))) {
    ml_free_lk_buffers(tree);
    b = nullptr;
  }
  if (!b) {
    std::unique_ptr<MlLkBuffers> owner(new MlLkBuffers);  // released if an allocation fails
    b = owner.get();
    b->n_pattern = np;
    b->n_cat = nc;
    b->n_states = ns;
    b->n_edges = static_cast<int>(tree->edges.size());
    b->n_tips = tree->n_tips;
    size_t ne = tree->edges.size();
    b->partial_stride = round_up8(static_cast<size_t>(np) * static_cast<size_t>(nc) * static_cast<size_t>(ns));
    b->scale_stride = round_up8(static_cast<size_t>(np));
    b->pmat_stride = round_up8(ml_pmat_doubles(ns, nc));  // the matrices and their transposes
    b->partials = aligned_zeroed<double>(2 * ne * b->partial_stride);
    b->scales = aligned_zeroed<double>(2 * ne * b->scale_stride);
    b->pmats = aligned_zeroed<double>(ne * b->pmat_stride);
    b->site = aligned_zeroed<double>(2 * static_cast<size_t>(np));
    b->tip_state = aligned_zeroed<int8_t>(static_cast<size_t>(tree->n_tips) * static_cast<size_t>(np));
    b->work = ml_new_lk_work(static_cast<int>(ne), np, nc, ns);
    tree->buffers = owner.release();
    tree->owns_buffers = 1;
  }
  point_edges_at(tree, b);
  reserve_scratch(tree);
  for (MlEdge *e : tree->edges) {
    e->len_old = e->len;
    e->diff_lnl = 0;
  }
  ml_init_tip_vectors(tree);
}

MlLkWork *ml_lk_work(const MlTree *tree) { return tree->buffers ? tree->buffers->work : nullptr; }

void ml_share_buffers(MlTree *source, MlTree *target) {
  if (source->n_tips != target->n_tips || source->edges.size() != target->edges.size())
    ml_fatal("\n. Err: trees of different sizes cannot share their buffers\n");
  if (target->buffers != source->buffers) ml_free_lk_buffers(target);
  target->buffers = source->buffers;
  target->owns_buffers = 0;
  if (!target->n_pattern || target->n_pattern < 0) target->n_pattern = source->n_pattern;
  point_edges_at(target, source->buffers);
  reserve_scratch(target);
}

void ml_init_tip_vectors(MlTree *tree) {
  const MlModel *m = tree->model;
  const MlData *d = tree->data;
  int np = tree->n_pattern, nc = m->n_rate_cat, ns = m->n_states;
  double v[32];
  for (int i = 0; i < tree->n_tips; ++i) {
    const MlNode *tip = tree->nodes[static_cast<size_t>(i)];
    const MlEdge *e = tip->edge[0];
    const std::string &st = d->seqs[static_cast<size_t>(i)].state;
    int8_t *ts = tree->tip_state + static_cast<size_t>(i) * static_cast<size_t>(np);
    for (int s = 0; s < np; ++s) {
      char c = st[static_cast<size_t>(s)];
      if (!ml_tip_vector(c, m->is_aa, v))
        ml_fatal(ml_sprintf("\n. Unknown character state : %c\n\n. Init failed (check the data type)\n", c));
      double *p = e->partial_right + static_cast<size_t>(s) * static_cast<size_t>(nc * ns);
      int ones = 0, which = -1;
      for (int j = 0; j < ns; ++j)
        if (v[j] > 0) ++ones, which = j;
      ts[s] = static_cast<int8_t>(ones == 1 ? which : -1);
      for (int c2 = 0; c2 < nc; ++c2)
        for (int j = 0; j < ns; ++j) p[c2 * ns + j] = v[j];
      e->scale_right[s] = 0;
    }
  }
}

void ml_free_lk_buffers(MlTree *tree) {
  if (!tree) return;
  if (tree->owns_buffers) delete tree->buffers;
  tree->buffers = nullptr;
  tree->owns_buffers = 0;
  tree->site_lnl_w = tree->site_lnl = nullptr;
  tree->tip_state = nullptr;
  for (MlEdge *e : tree->edges) {
    e->partial_left = e->partial_right = e->scale_left = e->scale_right = e->pmat = nullptr;
  }
}

void ml_free_tree(MlTree *tree) {
  if (!tree) return;
  ml_free_lk_buffers(tree);
  ml_release_guidance(tree);
  for (MlNode *n : tree->nodes) delete n;
  for (MlEdge *e : tree->edges) delete e;
  delete tree;
}
