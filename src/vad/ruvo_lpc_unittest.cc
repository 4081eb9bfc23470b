/*
 * Checks RuvoLpc_AutoCorr and RuvoLpc_LevinsonDurbin against plain reference computations. The
 * autocorrelation must equal a direct lag sum exactly, over several window lengths and orders.
 * Levinson-Durbin's coefficients and error are compared with a Gaussian-elimination solve of the
 * same Toeplitz system, on AR signals of orders 2 to 16. A near-zero r[0] must give a unit
 * polynomial, zero reflections and zero error.
 */
#include "src/vad/ruvo_lpc.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "testing/dsp/test_signals.h"

namespace {

using tamrel::test::SignalRandom;

// Solves R·a = −r[1 … p] (R the Toeplitz matrix of r) by Gaussian
// elimination with partial pivoting.
std::vector<double> LpcDirectSolve(const std::vector<double>& r, int order) {
  // Augmented matrix of order rows and order + 1 columns, the last column holding the right-hand
  // side; r needs order + 1 values.
  std::vector<std::vector<double>> m(order, std::vector<double>(order + 1));
  for (int i = 0; i < order; ++i) {
    for (int j = 0; j < order; ++j)
      m[i][j] = r[std::abs(i - j)];
    m[i][order] = -r[i + 1];
  }
  // Partial pivoting swaps in the row with the largest magnitude in column p, which limits the
  // growth of rounding error.
  for (int p = 0; p < order; ++p) {
    int pivot = p;
    for (int i = p + 1; i < order; ++i) {
      if (std::fabs(m[i][p]) > std::fabs(m[pivot][p]))
        pivot = i;
    }
    std::swap(m[p], m[pivot]);
    for (int i = p + 1; i < order; ++i) {
      const double f = m[i][p] / m[p][p];
      for (int j = p; j <= order; ++j)
        m[i][j] -= f * m[p][j];
    }
  }
  std::vector<double> a(order);
  // Back substitution, from the last unknown up.
  for (int i = order - 1; i >= 0; --i) {
    double v = m[i][order];
    for (int j = i + 1; j < order; ++j)
      v -= m[i][j] * a[j];
    a[i] = v / m[i][i];
  }
  return a;
}

// Every lag's sum to the bit, whichever passes the orders and lengths take
// (the detector's orders 6 and 16 among them, and windows shorter than the
// lags).
TEST(RuvoLpcTest, AutoCorrIsTheDirectSum) {
  SignalRandom random(61);
  std::vector<double> x(240);
  for (double& v : x)
    v = random.Gaussian();
  // Lengths 23 and 9 are shorter than the highest lags, so those lags' sums stay zero; for
  // example, n 9 and lag 11 add nothing.
  for (size_t n : {240, 23, 9}) {
    for (size_t order : {0, 1, 3, 4, 6, 7, 8, 11, 12, 15, 16, 17, 20, 24}) {
      std::vector<double> r(order + 1);
      RuvoLpc_AutoCorr(r.data(), x.data(), n, order);
      for (size_t lag = 0; lag <= order; ++lag) {
        double sum = 0;
        for (size_t i = 0; i + lag < n; ++i)
          sum += x[i] * x[i + lag];
        // Exact equality against a sum taken with i rising.
        EXPECT_EQ(r[lag], sum) << "n " << n << " order " << order << " lag " << lag;
      }
    }
  }
}

TEST(RuvoLpcTest, LevinsonDurbinSolvesTheNormalEquations) {
  SignalRandom random(62);
  for (int order = 2; order <= 16; ++order) {
    // An AR(order) process with stable random poles, 4000 samples.
    std::vector<double> poles_a(order + 1, 0.0);
    poles_a[0] = 1.0;
    for (int k = 1; k <= order; ++k)
      poles_a[k] = 0.5 * (random.Uniform() - 0.5) / k;
    std::vector<double> x(4000, 0.0);
    for (size_t n = 0; n < x.size(); ++n) {
      double v = random.Gaussian();
      // The k ≤ n bound keeps the first samples from reading before x.
      for (int k = 1; k <= order && k <= static_cast<int>(n); ++k)
        v -= poles_a[k] * x[n - k];
      x[n] = v;
    }
    std::vector<double> r(order + 1), a(order + 1), k(order);
    RuvoLpc_AutoCorr(r.data(), x.data(), x.size(), order);
    const double error = RuvoLpc_LevinsonDurbin(a.data(), k.data(), r.data(), order);
    const std::vector<double> direct = LpcDirectSolve(r, order);
    EXPECT_EQ(a[0], 1.0);
    // The prediction error of the direct solution, r[0] + Σ aᵢ·r[i].
    double expected_error = r[0];
    for (int i = 0; i < order; ++i) {
      EXPECT_NEAR(a[i + 1], direct[i], 1e-9) << "order " << order << " a" << i + 1;
      expected_error += direct[i] * r[i + 1];
    }
    EXPECT_NEAR(error / expected_error, 1.0, 1e-9) << order;
    // The last reflection coefficient must equal the last predictor coefficient exactly.
    EXPECT_EQ(k[order - 1], a[order]);
  }
}

TEST(RuvoLpcTest, NearZeroEnergyGivesZeros) {
  const double r[4] = {5e-11, 1.0, 2.0, 3.0};
  // Filled with 9 so that any entry left unwritten fails the checks.
  double a[4] = {9, 9, 9, 9}, k[3] = {9, 9, 9};
  EXPECT_EQ(RuvoLpc_LevinsonDurbin(a, k, r, 3), 0.0);
  EXPECT_EQ(a[0], 1.0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(a[i + 1], 0.0);
    EXPECT_EQ(k[i], 0.0);
  }
}

}  // namespace
