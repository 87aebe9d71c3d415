// tests/ml/test_ml_kernels.cpp: the vector kernels of 4 and 20 states, in every instruction set
// the processor runs, against the plain loops.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "ml/lk_kernels.h"
#include "ml_fixture.h"

namespace {

// Selects an instruction set for the life of the object.
struct IsaScope {
  int saved;
  explicit IsaScope(int isa) : saved(ml_kernel_isa()) { EXPECT_EQ(ml_kernel_set_isa(isa), isa); }
  ~IsaScope() { ml_kernel_set_isa(saved); }
};

// 64-byte aligned doubles (streamed stores need whole aligned groups).
struct Aligned {
  std::unique_ptr<double, void (*)(void *)> p{nullptr, std::free};
  size_t n = 0;
  explicit Aligned(size_t count, double fill = 0) : n(count) {
    p.reset(static_cast<double *>(std::aligned_alloc(64, (count * sizeof(double) + 63) / 64 * 64)));
    for (size_t k = 0; k < n; ++k) p.get()[k] = fill;
  }
  double *data() { return p.get(); }
  std::vector<double> vec() const { return std::vector<double>(p.get(), p.get() + n); }
};

// Random far sides of a node: partials spanning many orders of magnitude (so that some patterns
// are rescaled), matrices, scales and tip states (some ambiguous).
struct Side {
  std::vector<double> f, pmat, pt, scale;
  std::vector<int8_t> tip;
};
Side random_side(MlLcg &g, int ns, int nc, int np, int tiny_every) {
  const size_t block = static_cast<size_t>(nc * ns), mat = static_cast<size_t>(ns * ns);
  Side d;
  auto fill = [&](std::vector<double> &v, size_t n, double lo, double hi) {
    v.resize(n);
    for (double &x : v) x = lo + (hi - lo) * g.unit();
  };
  fill(d.f, np * block, 0, 1);
  for (int s = 0; s < np; s += tiny_every)
    for (size_t k = 0; k < block; ++k) d.f[s * block + k] *= 1e-60;
  fill(d.pmat, nc * mat, 0, 0.2);
  d.pt.resize(ml_kernel_pt_size(ns, nc));
  ml_kernel_transpose(ns, nc, d.pmat.data(), d.pt.data());
  fill(d.scale, np, -3, 0);
  d.tip.resize(np);
  for (int s = 0; s < np; ++s)
    d.tip[s] = static_cast<int8_t>(s % 3 == 0 ? -1 : static_cast<int>(g.next() % static_cast<unsigned>(ns)));
  return d;
}
MlSideIn side_in(const Side &d, bool tip) { return {d.pt.data(), d.pmat.data(), d.f.data(), d.scale.data(), tip ? d.tip.data() : nullptr}; }

// (P f) for every category of one pattern, plainly; a known tip state picks a column.
std::vector<double> plain_product(const Side &d, int ns, int nc, int s, bool tip) {
  std::vector<double> v(static_cast<size_t>(nc * ns));
  const int t = tip ? d.tip[s] : -1;
  for (int c = 0; c < nc; ++c)
    for (int i = 0; i < ns; ++i) {
      double x = 0;
      for (int j = 0; j < ns; ++j) {
        double fj = t >= 0 ? (j == t) : d.f[(static_cast<size_t>(s) * nc + c) * ns + j];
        x += d.pmat[(static_cast<size_t>(c) * ns + i) * ns + j] * fj;
      }
      v[c * ns + i] = x;
    }
  return v;
}

void expect_close(const std::vector<double> &a, const std::vector<double> &b, double rel) {
  ASSERT_EQ(a.size(), b.size());
  for (size_t k = 0; k < a.size(); ++k) EXPECT_NEAR(a[k], b[k], rel * std::fabs(b[k]) + 1e-300) << k;
}

struct KernelCase {
  int ns, nc;
  bool tip_a, tip_b, weights, invar;
};
const KernelCase kKernels[] = {
    {4, 4, false, false, false, false}, {4, 1, true, false, true, true},  {4, 3, true, true, false, false},
    {20, 4, false, false, true, false}, {20, 2, false, true, false, true}, {20, 1, true, true, true, false},
    {20, 3, true, false, false, false}, {5, 2, true, false, false, true},  {4, 2, false, true, true, false},
    {4, 8, true, false, false, true},   {20, 8, false, false, false, false},
};

// Partial refreshes and the values at an edge; AVX2 and AVX-512 give the same bits.
TEST(MlKernels, VectorLoopsAgreeWithThePlainOnes) {
  for (const KernelCase &c : kKernels) {
    const int np = 37;
    MlLcg g(c.ns * 100 + c.nc);
    const Side A = random_side(g, c.ns, c.nc, np, 5), B = random_side(g, c.ns, c.nc, np, 7);
    std::vector<double> w(np), pi(c.ns), catp(c.nc);
    for (int s = 0; s < np; ++s) w[s] = c.weights && s % 4 == 1 ? 0 : 3 * g.unit();
    for (double &x : pi) x = 0.5 + g.unit();
    for (double &x : catp) x = 0.1 + 0.3 * g.unit();
    std::vector<int> inv(np);
    for (int s = 0; s < np; ++s) inv[s] = s % 2 ? -1 : s % c.ns;
    const size_t block = static_cast<size_t>(c.nc * c.ns);

    MlPartialJob job{c.ns, c.nc, 0, np, side_in(A, c.tip_a), side_in(B, c.tip_b), nullptr, nullptr,
                     c.weights ? w.data() : nullptr};
    std::vector<double> ref(np * block, -7), ref_sc(np, -7);
    int bad = -1;
    job.out = ref.data();
    job.out_scale = ref_sc.data();
    ASSERT_EQ(ml_kernel_partial_plain(job, &bad), 0);
    bool rescaled = false;
    for (int s = 0; s < np; ++s) rescaled = rescaled || ref_sc[s] < A.scale[s] + B.scale[s] - 1;
    EXPECT_TRUE(rescaled);

    // the value at an edge whose sides are the two inputs
    MlEdgeJob ej;
    ej.n_states = c.ns;
    ej.n_cat = c.nc;
    ej.first = 0;
    ej.last = np;
    ej.pl = A.f.data();
    ej.pr = B.f.data();
    ej.scl = A.scale.data();
    ej.scr = B.scale.data();
    ej.pmat = B.pmat.data();
    ej.pt = B.pt.data();
    ej.tip_right = c.tip_b ? B.tip.data() : nullptr;
    ej.pi = pi.data();
    ej.cat_prob = catp.data();
    ej.weight = w.data();
    ej.invariant = inv.data();
    ej.invar = c.invar;
    ej.p_invar = 0.25;
    std::vector<double> l_ref(np), lw_ref(np);
    ej.site_lnl = l_ref.data();
    ej.site_lnl_w = lw_ref.data();
    ASSERT_EQ(ml_kernel_edge_plain(ej), -1);

    std::vector<double> fused_out, fused_l;
    for (int isa = 0; isa <= ml_kernel_isa_max(); ++isa) {
      SCOPED_TRACE(testing::Message() << c.ns << " states, " << c.nc << " categories, instruction set " << isa);
      IsaScope scope(isa);
      std::vector<double> out(np * block, -7), sc(np, -7), l(np), lw(np);
      job.out = out.data();
      job.out_scale = sc.data();
      ASSERT_EQ(ml_kernel_partial(job, &bad), 0);
      for (int s = 0; s < np; ++s) {
        if (c.weights && w[s] == 0) continue;  // skipped: left as they were
        EXPECT_NEAR(sc[s], ref_sc[s], 1e-12) << s;
      }
      expect_close(out, ref, 1e-12);
      ej.site_lnl = l.data();
      ej.site_lnl_w = lw.data();
      ASSERT_EQ(ml_kernel_edge(ej), -1);
      expect_close(l, l_ref, 1e-11);
      expect_close(lw, lw_ref, 1e-11);
      if (isa >= 1) {
        if (fused_out.empty()) {
          fused_out = out, fused_l = lw;
        } else {
          EXPECT_EQ(out, fused_out);
          EXPECT_EQ(lw, fused_l);
        }
      }
    }
  }
}

struct SweepCase {
  int ns, nc;
  bool tip_up, tip1, tip2;
};
const SweepCase kSweeps[] = {
    {4, 4, false, false, false}, {4, 4, true, false, true}, {4, 3, false, true, true}, {4, 1, true, true, false},
    {20, 4, false, true, false}, {20, 3, true, false, true}, {20, 1, false, false, false}, {5, 2, false, true, false},
    {4, 2, true, false, false},  {4, 8, false, true, true},   {20, 2, true, true, true},
};

// The steps of a full evaluation: a node's side from two others (with the product through its
// edge kept for the next step) and a node's two sides towards its children at once, over a block
// of patterns that does not start at 0, with plain and with streamed stores.
TEST(MlKernels, SweepStepsAgreeWithPlainRefreshes) {
  const int np = 29, first = 5, last = 26, nb = last - first;
  for (const SweepCase &c : kSweeps) {
    MlLcg g(c.ns * 1000 + c.nc * 10 + c.tip_up);
    const Side U = random_side(g, c.ns, c.nc, np, 4), B1 = random_side(g, c.ns, c.nc, np, 6),
               B2 = random_side(g, c.ns, c.nc, np, 9), D = random_side(g, c.ns, c.nc, np, 100);
    const size_t block = static_cast<size_t>(c.nc * c.ns);
    // the products a step reads: kept ones for inner sides, looked up or computed for tips
    auto input = [&](const Side &d, bool tip, std::vector<double> *q) {
      MlSweepIn in{nullptr, d.pt.data(), d.tip.data(), d.f.data(), d.scale.data()};
      if (tip) return in;
      q->assign(nb * block, 0);
      for (int s = first; s < last; ++s) {
        std::vector<double> v = plain_product(d, c.ns, c.nc, s, false);
        std::copy(v.begin(), v.end(), q->begin() + static_cast<long>((s - first) * block));
      }
      in.q = q->data();
      return in;
    };
    std::vector<double> qu, q1, q2;
    // the expected partials: plain refreshes from the far sides
    auto refresh = [&](const Side &a, bool ta, const Side &b, bool tb, std::vector<double> *out, std::vector<double> *sc) {
      out->assign(np * block, 0);
      sc->assign(np, 0);
      MlPartialJob job{c.ns, c.nc, first, last, side_in(a, ta), side_in(b, tb), out->data(), sc->data(), nullptr};
      int bad = -1;
      ASSERT_EQ(ml_kernel_partial_plain(job, &bad), 0);
    };
    std::vector<double> r0, rs0, r1, rs1, r2, rs2;
    refresh(U, c.tip_up, B1, c.tip1, &r0, &rs0);
    refresh(U, c.tip_up, B2, c.tip2, &r1, &rs1);
    refresh(U, c.tip_up, B1, c.tip1, &r2, &rs2);
    // the product of a partial through D's matrices
    auto through_d = [&](const std::vector<double> &part, int s) {
      Side x = D;
      x.f = part;
      return plain_product(x, c.ns, c.nc, s, false);
    };

    std::vector<double> fused;  // every output of the first set with fused multiply-adds
    for (int isa = 0; isa <= ml_kernel_isa_max(); ++isa) {
      for (int stream = 0; stream < 2; ++stream) {
        SCOPED_TRACE(testing::Message() << c.ns << " states, " << c.nc << " categories, tips " << c.tip_up << c.tip1
                                        << c.tip2 << ", instruction set " << isa << (stream ? ", streamed" : ""));
        IsaScope scope(isa);
        Aligned p0(np * block, -7), p1(np * block, -7), p2(np * block, -7), s0(np, -7), s1(np, -7), s2(np, -7),
            qd0(nb * block), qd1(nb * block), tmp(kMlSweepTmp * block);
        MlSweepStep steps[2] = {};
        steps[0].n_out = 1;
        steps[0].in[0] = input(U, c.tip_up, &qu);
        steps[0].in[1] = input(B1, c.tip1, &q1);
        steps[0].out[0] = {p0.data(), s0.data(), D.pt.data(), qd0.data()};
        steps[1].n_out = 2;
        steps[1].in[0] = steps[0].in[0];
        steps[1].in[1] = steps[0].in[1];
        steps[1].in[2] = input(B2, c.tip2, &q2);
        steps[1].out[0] = {p1.data(), s1.data(), D.pt.data(), qd1.data()};
        steps[1].out[1] = {p2.data(), s2.data(), nullptr, nullptr};
        MlSweep sw{c.ns, c.nc, steps, 2, stream, tmp.data()};
        int bad = -1;
        ASSERT_EQ(ml_kernel_sweep(sw, first, last, &bad), 0);
        // step 1: U x B1; step 2: U x B2 towards the first child, U x B1 towards the second
        const std::vector<double> *want[3] = {&r0, &r1, &r2}, *want_sc[3] = {&rs0, &rs1, &rs2};
        Aligned *got[3] = {&p0, &p1, &p2}, *got_sc[3] = {&s0, &s1, &s2};
        for (int k = 0; k < 3; ++k) {
          std::vector<double> v = got[k]->vec(), sv = got_sc[k]->vec();
          for (int s = 0; s < np; ++s) {
            bool inside = s >= first && s < last;
            for (size_t x = 0; x < block; ++x) {
              double a = v[s * block + x], b = (*want[k])[s * block + x];
              if (inside) {
                EXPECT_NEAR(a, b, 1e-12 * std::fabs(b) + 1e-300) << "output " << k << " pattern " << s;
              } else {
                EXPECT_EQ(a, -7) << "output " << k << " pattern " << s;  // outside the block
              }
            }
            if (inside) {
              EXPECT_NEAR(sv[s], (*want_sc[k])[s], 1e-12) << "output " << k << " pattern " << s;
            }
          }
        }
        for (int s = first; s < last; ++s) {
          std::vector<double> e0 = through_d(p0.vec(), s), e1 = through_d(p1.vec(), s);
          std::vector<double> g0(qd0.data() + (s - first) * block, qd0.data() + (s - first + 1) * block),
              g1(qd1.data() + (s - first) * block, qd1.data() + (s - first + 1) * block);
          expect_close(g0, e0, 1e-12);
          expect_close(g1, e1, 1e-12);
        }
        if (isa >= 1) {
          std::vector<double> all;
          for (Aligned *a : {&p0, &p1, &p2, &s0, &s1, &s2, &qd0, &qd1}) {
            std::vector<double> v = a->vec();
            all.insert(all.end(), v.begin(), v.end());
          }
          if (fused.empty()) {
            fused = all;
          } else {
            EXPECT_EQ(all, fused);  // AVX2 and AVX-512, plain or streamed: the same bits
          }
        }
      }
    }
  }
}

// A pattern whose values overflow cannot be rescaled: the step says which one.
TEST(MlKernels, SweepReportsAnOverflowingPattern) {
  for (int ns : {4, 20, 5}) {
    for (int isa = 0; isa <= ml_kernel_isa_max(); ++isa) {
      SCOPED_TRACE(testing::Message() << ns << " states, instruction set " << isa);
      IsaScope scope(isa);
      const int nc = 2, np = 6;
      const size_t block = static_cast<size_t>(nc * ns);
      std::vector<double> qa(np * block, 0.5), qb(np * block, 0.25), out(np * block), sc(np), tmp(kMlSweepTmp * block);
      for (size_t x = 0; x < block; ++x) qa[4 * block + x] = qb[4 * block + x] = 1e300;
      MlSweepStep st{};
      st.n_out = 1;
      st.in[0].q = qa.data();
      st.in[1].q = qb.data();
      st.out[0] = {out.data(), sc.data(), nullptr, nullptr};
      MlSweep sw{ns, nc, &st, 1, 0, tmp.data()};
      int bad = -1;
      EXPECT_EQ(ml_kernel_sweep(sw, 0, np, &bad), 2);
      EXPECT_EQ(bad, 4);
    }
  }
}

}  // namespace
