// tests/ml/test_ml_kernels.cpp: the vector kernels of 4 and 20 states against the plain loops.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ml/lk_kernels.h"
#include "ml_fixture.h"

namespace {

struct KernelCase {
  int ns, nc;
  bool tip_a, tip_b, weights, invar;
};
const KernelCase kKernels[] = {
    {4, 4, false, false, false, false}, {4, 1, true, false, true, true},  {4, 3, true, true, false, false},
    {20, 4, false, false, true, false}, {20, 2, false, true, false, true}, {20, 1, true, true, true, false},
};

TEST(MlKernels, VectorLoopsAgreeWithThePlainOnes) {
  for (const KernelCase &c : kKernels) {
    SCOPED_TRACE(testing::Message() << c.ns << " states, " << c.nc << " categories");
    MlLcg g(c.ns * 100 + c.nc);
    const int np = 37;
    const size_t block = static_cast<size_t>(c.nc * c.ns), mat = static_cast<size_t>(c.ns * c.ns);
    auto fill = [&](std::vector<double> &v, size_t n, double lo, double hi) {
      v.resize(n);
      for (double &x : v) x = lo + (hi - lo) * g.unit();
    };
    std::vector<double> fa, fb, pta, ptb, sa, sb, w, pi, catp;
    // partials spanning many orders of magnitude, so that some patterns are rescaled
    fill(fa, np * block, 0, 1);
    fill(fb, np * block, 0, 1);
    for (int s = 0; s < np; s += 5)
      for (size_t k = 0; k < block; ++k) fa[s * block + k] *= 1e-60;
    fill(pta, c.nc * mat, 0, 0.2);
    fill(ptb, c.nc * mat, 0, 0.2);
    fill(sa, np, -3, 0);
    fill(sb, np, -3, 0);
    fill(w, np, 0, 3);
    for (int s = 1; s < np; s += 4) w[s] = c.weights ? 0 : w[s];
    fill(pi, c.ns, 0.5, 1.5);
    fill(catp, c.nc, 0.1, 0.4);
    std::vector<int8_t> ta(np), tb(np);
    for (int s = 0; s < np; ++s) {
      ta[s] = static_cast<int8_t>(s % 3 == 0 ? -1 : static_cast<int>(g.next() % static_cast<unsigned>(c.ns)));
      tb[s] = static_cast<int8_t>(s % 4 == 1 ? -1 : static_cast<int>(g.next() % static_cast<unsigned>(c.ns)));
    }
    MlPartialJob job;
    job.n_states = c.ns;
    job.n_cat = c.nc;
    job.first = 0;
    job.last = np;
    job.a = {pta.data(), fa.data(), sa.data(), c.tip_a ? ta.data() : nullptr};
    job.b = {ptb.data(), fb.data(), sb.data(), c.tip_b ? tb.data() : nullptr};
    job.weight = c.weights ? w.data() : nullptr;
    std::vector<double> out1(np * block, -7), out2(np * block, -7), sc1(np, -7), sc2(np, -7);
    int bad = -1;
    job.out = out1.data();
    job.out_scale = sc1.data();
    ASSERT_EQ(ml_kernel_partial(job, &bad), 0);
    job.out = out2.data();
    job.out_scale = sc2.data();
    ASSERT_EQ(ml_kernel_partial_plain(job, &bad), 0);
    bool rescaled = false;
    for (int s = 0; s < np; ++s) {
      EXPECT_NEAR(sc1[s], sc2[s], 1e-12) << s;
      rescaled = rescaled || sc1[s] < sa[s] + sb[s] - 1;
      for (size_t k = 0; k < block; ++k) EXPECT_NEAR(out1[s * block + k], out2[s * block + k], 1e-12 * std::fabs(out2[s * block + k]) + 1e-300);
    }
    EXPECT_TRUE(rescaled);

    // the value at an edge whose sides are the two inputs
    std::vector<double> pm(c.nc * mat);
    for (int k = 0; k < c.nc; ++k)
      for (int i = 0; i < c.ns; ++i)
        for (int j = 0; j < c.ns; ++j) pm[k * mat + i * c.ns + j] = pta[k * mat + j * c.ns + i];
    std::vector<int> inv(np);
    for (int s = 0; s < np; ++s) inv[s] = s % 2 ? -1 : s % c.ns;
    MlEdgeJob ej;
    ej.n_states = c.ns;
    ej.n_cat = c.nc;
    ej.first = 0;
    ej.last = np;
    ej.pl = fa.data();
    ej.pr = fb.data();
    ej.scl = sa.data();
    ej.scr = sb.data();
    ej.pmat = pm.data();
    ej.pt = pta.data();
    ej.tip_right = c.tip_b ? tb.data() : nullptr;
    ej.pi = pi.data();
    ej.cat_prob = catp.data();
    ej.weight = w.data();
    ej.invariant = inv.data();
    ej.invar = c.invar;
    ej.p_invar = 0.25;
    std::vector<double> l1(np), lw1(np), l2(np), lw2(np);
    ej.site_lnl = l1.data();
    ej.site_lnl_w = lw1.data();
    ASSERT_EQ(ml_kernel_edge(ej), -1);
    ej.site_lnl = l2.data();
    ej.site_lnl_w = lw2.data();
    ASSERT_EQ(ml_kernel_edge_plain(ej), -1);
    for (int s = 0; s < np; ++s) {
      EXPECT_NEAR(l1[s], l2[s], 1e-11 * std::fabs(l2[s])) << s;
      EXPECT_NEAR(lw1[s], lw2[s], 1e-11 * std::fabs(lw2[s])) << s;
    }
  }
}

}  // namespace
