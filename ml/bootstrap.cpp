// ml/bootstrap.cpp: bootstrap replicates, their bipartitions and the two bootstrap files.
#include "ml/bootstrap.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/diag.h"
#include "common/fileio.h"
#include "common/qrand.h"
#include "ml/bionj.h"
#include "ml/lk.h"
#include "ml/ml_error.h"
#include "ml/ml_print.h"
#include "ml/ml_text.h"
#include "ml/ml_tree.h"
#include "ml/model.h"
#include "ml/optimize.h"
#include "ml/search.h"

namespace {

int slot_of(const MlNode *n, const MlNode *m) {
  for (int k = 0; k < 3; ++k)
    if (n->nbr[k] == m) return k;
  ml_fatal("\n. Err: inconsistent tree links\n");
}

// A tree's tips in increasing byte order of their names, and each tip's place in that order.
struct NameOrder {
  std::vector<MlNode *> tips;
  std::vector<int> rank;  // by node index
  explicit NameOrder(const MlTree *t) : tips(t->nodes.begin(), t->nodes.begin() + t->n_tips), rank(t->nodes.size(), 0) {
    std::sort(tips.begin(), tips.end(), [](const MlNode *a, const MlNode *b) { return a->name < b->name; });
    for (size_t k = 0; k < tips.size(); ++k) rank[static_cast<size_t>(tips[k]->index)] = static_cast<int>(k);
  }
};

// The two sides of an internal edge as lists, the smaller one first; of equal sizes, the one
// whose first name is smaller.
struct Sides {
  const std::vector<MlNode *> *canon;
  int size;
};
Sides canonical(const MlEdge *e) {
  const std::vector<MlNode *> &l = e->left->tips_dir[e->pos_in_left];
  const std::vector<MlNode *> &r = e->right->tips_dir[e->pos_in_right];
  if (l.size() != r.size()) return l.size() < r.size() ? Sides{&l, static_cast<int>(l.size())} : Sides{&r, static_cast<int>(r.size())};
  return r.front()->name < l.front()->name ? Sides{&r, static_cast<int>(r.size())} : Sides{&l, static_cast<int>(l.size())};
}

bool internal(const MlEdge *e) { return !e->left->is_tip && !e->right->is_tip; }

// Pairs (edge of t1, edge of t2) of internal edges with the same bipartition. Only reads the trees.
std::vector<std::pair<MlEdge *, MlEdge *>> matching_edges(const MlTree *t1, const MlTree *t2) {
  std::vector<std::pair<MlEdge *, MlEdge *>> found;
  std::vector<std::pair<MlEdge *, Sides>> second;
  for (MlEdge *b2 : t2->edges)
    if (internal(b2)) second.emplace_back(b2, canonical(b2));
  for (MlEdge *b1 : t1->edges) {
    if (!internal(b1)) continue;
    const Sides s1 = canonical(b1);
    for (const auto &c : second) {
      if (c.second.size != s1.size) continue;
      if (s1.size == 1) ml_fatal("\n. Problem in Compare_Bip\n");
      const std::vector<MlNode *> &a = *s1.canon, &b = *c.second.canon;
      bool same = true;
      for (size_t i = 0; i < a.size() && same; ++i) same = a[i]->name == b[i]->name;
      if (same) {
        found.emplace_back(b1, c.first);
        break;
      }
    }
  }
  return found;
}

// ---- the replicates ----

// What the run shares with its replicates, read-only while they run.
struct Run {
  MlTree *main;
  const MlData *data;
  const MlModel *model;
  const MlOptions *options;
  MlOptions replicate_options;  // the run's options without progress callback, model or data
  std::vector<std::vector<uint32_t>> counts;  // per replicate: columns drawn of every pattern
  std::string start_text;                     // the starting tree when use_start_tree
};

// Everything a replicate hands back, written out in replicate order.
struct Outcome {
  std::string tree_line, stats;
  std::vector<int> matched;  // main-tree edges whose bipartition the replicate has
  MlMessages messages;
  std::exception_ptr error;
};

// Replicate j (from 1) with the likelihood arrays of source, or arrays of its own when source is
// null (the tree is then handed back through *own so that later replicates share them).
void run_replicate(const Run &run, int j, MlTree *source, MlTreePtr *own, Outcome *out) {
  MlDataPtr data(ml_copy_data(run.data));
  const std::vector<uint32_t> &c = run.counts[static_cast<size_t>(j - 1)];
  double total = 0;
  for (int p = 0; p < data->n_pattern; ++p) {
    data->weight[static_cast<size_t>(p)] = c[static_cast<size_t>(p)];
    total += c[static_cast<size_t>(p)];
  }
  if (total != data->n_columns) ml_fatal("\n. Pb in copying sequences\n");
  ml_data_freqs(data.get(), run.model->is_aa);
  MlModelPtr model(ml_copy_model(run.model));
  ml_model_setup(data.get(), model.get());

  MlTreePtr tree(run.options->use_start_tree ? ml_read_tree(run.start_text) : ml_bionj_tree(data.get(), model.get()));
  MlTree *t = tree.get();
  t->data = data.get();
  t->options = const_cast<MlOptions *>(&run.replicate_options);
  t->model = model.get();
  t->all_directions = 1;
  t->n_pattern = data->n_pattern / (model->site_width > 0 ? model->site_width : 1);
  model->opt.print = 0;
  ml_order_tips(t, data.get());
  if (source) {
    ml_share_buffers(source, t);
    ml_init_tip_vectors(t);
  } else {
    ml_prepare_for_lk(t, data.get());  // arrays of its own, tip vectors filled
  }
  if (model->opt.opt_topology)
    ml_search(t, 1000);
  else if (model->opt.opt_params)
    ml_round_optimize(t, data.get());
  else
    ml_lk(t, data.get());

  ml_alloc_bip(t);
  ml_get_bip(t);
  for (const auto &m : matching_edges(run.main, t)) {
    out->matched.push_back(m.first->index);
    ++m.second->boot_count;
  }
  if (run.options->write_boot) {
    out->tree_line = ml_write_tree(t) + "\n";
    ml_write_boot_stats(&out->stats, t, run.options, j);
  }
  t->data = nullptr;
  t->model = nullptr;
  t->options = nullptr;
  if (!source) *own = std::move(tree);
}

// The same, with every message and error of the replicate kept in the outcome.
void run_captured(const Run &run, int j, MlTree *source, MlTreePtr *own, Outcome *out) {
  MlCapture capture(&out->messages);
  try {
    run_replicate(run, j, source, own, out);
  } catch (...) {
    out->error = std::current_exception();
  }
}

// Bytes of one set of likelihood arrays of the tree.
double buffer_bytes(const MlTree *t) {
  const double np = t->n_pattern, nc = t->model->n_rate_cat, ns = t->model->n_states;
  const double edges = static_cast<double>(t->edges.size());
  return 8 * (edges * (2 * np * nc * ns + 2 * np + nc * ns * ns) + 2 * np) + t->n_tips * np;
}

int worker_count(const MlTree *t, int asked, int n_boot) {
  int n = asked > 0 ? asked : static_cast<int>(std::thread::hardware_concurrency());
  if (n < 1) n = 1;
  if (n > n_boot) n = n_boot;
  // every worker but the first needs likelihood arrays of its own: keep them within a quarter of
  // the physical memory
  const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
  if (pages > 0 && page > 0) {
    const double budget = static_cast<double>(pages) * static_cast<double>(page) / 4;
    const double each = buffer_bytes(t);
    const int fit = 1 + static_cast<int>(budget / std::max(each, 1.0));
    if (n > fit) n = fit;
  }
  return n < 1 ? 1 : n;
}

// Writes the replicates' outcomes in order as they become ready; the workers take replicates in
// order and run them.
class Pool {
 public:
  Pool(const Run &run, int n_boot, int n_workers) : run_(run), outcomes_(static_cast<size_t>(n_boot)), ready_(static_cast<size_t>(n_boot), 0) {
    for (int w = 0; w < n_workers; ++w) workers_.emplace_back([this, w] { work(w); });
  }
  ~Pool() { stop(); }

  // Waits for replicate j (from 1) and hands its outcome over.
  Outcome take(int j) {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return ready_[static_cast<size_t>(j - 1)] != 0; });
    return std::move(outcomes_[static_cast<size_t>(j - 1)]);
  }

  // Lets the running replicates finish, starts no other and joins the workers.
  void stop() {
    stopping_ = true;
    for (std::thread &t : workers_)
      if (t.joinable()) t.join();
  }

 private:
  void work(int w) {
    MlTreePtr own;  // the first replicate of a worker other than the first keeps its arrays here
    for (;;) {
      const int j = next_.fetch_add(1) + 1;
      if (j > static_cast<int>(outcomes_.size()) || stopping_) return;
      Outcome out;
      MlTree *source = w == 0 ? run_.main : own.get();
      run_captured(run_, j, source, &own, &out);
      std::lock_guard<std::mutex> lock(mutex_);
      outcomes_[static_cast<size_t>(j - 1)] = std::move(out);
      ready_[static_cast<size_t>(j - 1)] = 1;
      done_.notify_all();
    }
  }

  const Run &run_;
  std::vector<Outcome> outcomes_;
  std::vector<char> ready_;
  std::vector<std::thread> workers_;
  std::atomic<int> next_{0};
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable done_;
};

void write_file(const std::string &path, const std::string &text) {
  std::string why;
  if (qn_write_file_atomic(path, text, &why) != 0) qn_report("ml_bootstrap", "cannot write %s: %s\n", path.c_str(), why.c_str());
}

}  // namespace

std::vector<std::vector<uint32_t>> ml_boot_draws(const MlData *data, int n_boot) {
  // every column of the alignment as its pattern
  std::vector<int> columns;
  columns.reserve(static_cast<size_t>(data->n_columns));
  for (int p = 0; p < data->n_pattern; ++p)
    for (double w = data->weight[static_cast<size_t>(p)]; w > 0.5; w -= 1) columns.push_back(p);
  const int n_col = data->n_columns;
  if (static_cast<int>(columns.size()) != n_col) ml_fatal("\n. Pb in copying sequences\n");
  std::vector<std::vector<uint32_t>> counts(static_cast<size_t>(std::max(n_boot, 0)),
                                            std::vector<uint32_t>(static_cast<size_t>(data->n_pattern), 0));
  for (auto &c : counts)
    for (int k = 0; k < n_col; ++k) {
      const double u = qn_rand() / (QN_RAND_MAX + 1.0);
      ++c[static_cast<size_t>(columns[static_cast<size_t>(n_col * u)])];
    }
  return counts;
}

void ml_alloc_bip(MlTree *tree) {
  for (MlNode *n : tree->nodes)
    for (int k = 0; k < 3; ++k) {
      n->tips_dir[k].clear();
      n->tips_dir[k].reserve(static_cast<size_t>(n->is_tip ? 1 : tree->n_tips));
      n->n_tips_dir[k] = 0;
    }
  tree->bip_ready = 1;
}

void ml_get_bip(MlTree *tree) {
  if (!tree->bip_ready) ml_alloc_bip(tree);
  const NameOrder order(tree);
  auto by_name = [&](const MlNode *a, const MlNode *b) {
    return order.rank[static_cast<size_t>(a->index)] < order.rank[static_cast<size_t>(b->index)];
  };
  std::vector<char> on_side(tree->nodes.size(), 0);
  struct Frame {
    MlNode *a, *d;
    int next;
  };
  std::vector<Frame> stack;
  MlNode *start = tree->nodes[0];
  stack.push_back({start, start->nbr[0], 0});
  while (!stack.empty()) {
    Frame &f = stack.back();
    MlNode *a = f.a, *d = f.d;
    if (!d->is_tip && f.next < 3) {
      MlNode *v = d->nbr[f.next++];
      if (v != a) stack.push_back({d, v, 0});
      continue;
    }
    stack.pop_back();
    const int slot_a = d->is_tip ? 0 : slot_of(d, a);
    std::vector<MlNode *> &mine = d->tips_dir[slot_a];
    mine.clear();
    if (d->is_tip) {
      mine.push_back(d);
    } else {
      for (int k = 0; k < 3; ++k) {
        if (k == slot_a) continue;
        const MlNode *v = d->nbr[k];
        const std::vector<MlNode *> &theirs = v->tips_dir[v->is_tip ? 0 : slot_of(v, d)];
        const size_t mid = mine.size();
        mine.insert(mine.end(), theirs.begin(), theirs.end());
        std::inplace_merge(mine.begin(), mine.begin() + static_cast<long>(mid), mine.end(), by_name);
      }
    }
    d->n_tips_dir[slot_a] = static_cast<int>(mine.size());
    // the other side: every tip not on d's, already in name order
    for (MlNode *x : mine) on_side[static_cast<size_t>(x->index)] = 1;
    const int slot_d = a->is_tip ? 0 : slot_of(a, d);
    std::vector<MlNode *> &other = a->tips_dir[slot_d];
    other.clear();
    for (MlNode *x : order.tips)
      if (!on_side[static_cast<size_t>(x->index)]) other.push_back(x);
    for (MlNode *x : mine) on_side[static_cast<size_t>(x->index)] = 0;
    a->n_tips_dir[slot_d] = static_cast<int>(other.size());
    if (other.size() + mine.size() != static_cast<size_t>(tree->n_tips))
      ml_fatal(ml_sprintf("%d %d \n\n. Problem in counting bipartitions \n", static_cast<int>(other.size()),
                          tree->n_tips - static_cast<int>(mine.size())));
  }
}

void ml_compare_bip(MlTree *t1, MlTree *t2) {
  for (const auto &m : matching_edges(t1, t2)) {
    ++m.first->boot_count;
    ++m.second->boot_count;
  }
}

void ml_write_boot_stats(std::string *out, const MlTree *tree, const MlOptions *o, int j) {
  const MlModel *m = tree->model;
  const int code = m->model_code, nc = m->n_rate_cat;
  const bool tn93 = code == ML_TN93;
  std::string &s = *out;
  if (j == 1) {
    s += ml_sprintf(". Sequence file : [%s]\n\n", o->out_base.c_str());
    s += ml_sprintf(m->is_aa ? ". Model of amino acids substitution : %s\n\n" : ". Model of nucleotides substitution : %s\n\n",
                    o->model_name.c_str());
    s += ml_sprintf(". Initial tree : [%s]\n\n",
                    o->use_start_tree ? ("user tree (" + o->start_tree_path + ")").c_str() : "BIONJ");
    s += "\n";
    s += ". Data\t";
    s += "Nb of \t";
    s += "Likelihood\t";
    s += "Discrete   \t";
    if (nc > 1) s += "Number of \tGamma shape\t";
    s += "Proportion of\t";
    if (code < ML_GTR) s += "Transition/ \t";
    s += "Nucleotides frequencies               \t";
    if (code == ML_GTR) s += "Instantaneous rate matrix              \t";
    s += "\n";
    s += "  set\t";
    s += "taxa\t";
    s += "loglk     \t";
    s += "gamma model\t";
    if (nc > 1) s += "categories\tparameter  \t";
    s += "invariant    \t";
    if (code < ML_GTR) s += "transversion\t";
    s += "f(A)      f(C)      f(G)      f(T)    \t";
    if (code == ML_GTR) s += "[A---------C---------G---------T------]\t";
    s += "\n";
    if (tn93) {
      s += "    \t      \t          \t           \t";
      if (nc > 1) s += "         \t         \t";
      s += "             \t";
      s += "purines pyrimid.\t";
      s += "\n";
    }
    s += "\n";
  }
  s += ml_sprintf("  #%d\t", j);
  s += ml_sprintf("%d   \t", tree->n_tips);
  s += ml_sprintf("%.5f\t", tree->cur_lnl);
  s += ml_sprintf("%s        \t", nc < 2 ? "No " : "Yes");
  if (nc > 1) {
    s += ml_sprintf("%d        \t", nc);
    s += ml_sprintf("%.3f    \t", m->alpha);
  }
  s += ml_sprintf("%.3f    \t", m->p_invar);
  if (code < ML_TN93) s += ml_sprintf("%.3f     \t", m->kappa);
  if (tn93) {
    s += ml_sprintf("%.3f   ", 2 * m->kappa * m->lambda / (m->lambda + 1));
    s += ml_sprintf("%.3f\t", 2 * m->kappa / (m->lambda + 1));
  }
  if (!m->is_aa) {
    s += ml_sprintf("%8.5f  ", m->pi[0]);
    s += ml_sprintf("%8.5f  ", m->pi[1]);
    s += ml_sprintf("%8.5f  ", m->pi[2]);
    s += ml_sprintf("%8.5f\t", m->pi[3]);
  }
  if (code == ML_GTR || code == ML_CUSTOM) {
    for (int r = 0; r < 4; ++r) {
      if (r > 0) {
        s += "\n";
        s += "      \t     \t          \t           \t";
        if (nc > 1) s += "          \t           \t";
        s += "             \t                                      \t";
      }
      for (int c = 0; c < 4; ++c) s += ml_sprintf("%8.5f  ", m->rate_matrix[static_cast<size_t>(r * 4 + c)]);
    }
  }
  s += "\n\n";
}

void ml_bootstrap(MlTree *tree, int n_threads) {
  MlModel *model = tree->model;
  const MlData *data = tree->data;
  const MlOptions *options = tree->options;
  const int n_boot = model->n_boot;
  if (n_boot <= 0) return;
  model->opt.final_opt = 0;
  tree->print_boot = 1;
  ml_alloc_bip(tree);
  ml_get_bip(tree);

  Run run{tree, data, model, options, *options, {}, {}};
  run.replicate_options.model = nullptr;
  run.replicate_options.data = nullptr;
  run.replicate_options.start_tree_in = nullptr;
  run.replicate_options.progress = nullptr;
  run.replicate_options.progress_ctx = nullptr;
  // All draws before any replicate runs, in replicate order: the one generator is not shared
  // with the workers, and the replicates are the same whatever the number of threads.
  run.counts = ml_boot_draws(data, n_boot);
  if (options->use_start_tree) {
    // the first tree of the starting-tree file: from its first "(" to ";", blanks skipped
    std::FILE *f = options->start_tree_in;
    if (!f) ml_fatal(ml_sprintf("\n. Err: cannot read the starting tree %s\n", options->start_tree_path.c_str()));
    std::rewind(f);
    int ch;
    bool in = false;
    while ((ch = std::fgetc(f)) != EOF) {
      if (!in && ch != '(') continue;
      in = true;
      if (ch == ' ' || ch == '\n' || ch == '\r' || ch == '\t') continue;
      run.start_text += static_cast<char>(ch);
      if (ch == ';') break;
    }
  }

  ml_print("\n\n. Non parametric bootstrap analysis \n\n");
  ml_print("  [");
  std::string trees, stats;
  auto write_out = [&](int j, Outcome &out) {
    out.messages.emit();
    if (out.error) std::rethrow_exception(out.error);
    trees += out.tree_line;
    stats += out.stats;
    for (int e : out.matched) ++tree->edges[static_cast<size_t>(e)]->boot_count;
    ml_print(".");
    if (j % 10 == 0) {
      ml_print("] %d/%d\n  ", j, n_boot);
      if (j != n_boot) ml_print("[");
    }
  };
  const int workers = worker_count(tree, n_threads, n_boot);
  if (workers <= 1) {
    MlTreePtr unused;
    for (int j = 1; j <= n_boot; ++j) {
      Outcome out;
      run_captured(run, j, tree, &unused, &out);
      write_out(j, out);
    }
  } else {
    Pool pool(run, n_boot, workers);
    for (int j = 1; j <= n_boot; ++j) {
      Outcome out = pool.take(j);
      if (out.error) pool.stop();  // the replicates after a failed one are not written
      write_out(j, out);
    }
  }
  if (n_boot % 10 != 0) ml_print("] %d/%d\n ", n_boot, n_boot);
  if (options->write_boot) {
    write_file(options->out_base + "_phyml_boot_trees.txt", trees);
    write_file(options->out_base + "_phyml_boot_stats.txt", stats);
  }
}
