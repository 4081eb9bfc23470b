#include "src/vad/ruvo_lpc.h"

#include "src/common/ruvo_cpu.h"
#include "src/vad/ruvo_lag_sums.h"

namespace {

// The sums of lags lag … lag + 4·kVectors − 1 (those up to the order kept)
// side by side: each still runs over i in order, but their chains of
// additions overlap.
template <int kVectors>
inline __attribute__((always_inline)) void LpcLagPass(double* r, const double* x, size_t n,
                                                      size_t order, size_t lag) {
  constexpr size_t kLags = 4 * kVectors;
  double s[kLags];
  const size_t common = n - (lag + kLags - 1);
  RuvoLagSums<kVectors>(x, x + lag, common, s);
  for (size_t l = 0; l < kLags && lag + l <= order; ++l) {
    // The shorter lags' last products.
    for (size_t i = common; i + lag + l < n; ++i)
      s[l] += x[i] * x[i + lag + l];
    r[lag + l] = s[l];
  }
}

// RuvoLpc_AutoCorr, inlined into each of its two forms.
inline __attribute__((always_inline)) void LpcAutoCorr(double* r, const double* x, size_t n,
                                                       size_t order) {
  size_t lag = 0;
  // Sixteen lags at a time, the last pass only as many fours as the order
  // still needs.
  while (lag <= order) {
    const size_t left = order + 1 - lag;
    const size_t lags = left >= 16 ? 16 : (left + 3) / 4 * 4;
    if (lag + (lags - 1) >= n)
      break;
    switch (lags) {
      case 16:
        LpcLagPass<4>(r, x, n, order, lag);
        break;
      case 12:
        LpcLagPass<3>(r, x, n, order, lag);
        break;
      case 8:
        LpcLagPass<2>(r, x, n, order, lag);
        break;
      default:
        LpcLagPass<1>(r, x, n, order, lag);
        break;
    }
    lag += lags;
  }
  for (; lag <= order; ++lag) {
    double sum = 0.0;
    for (size_t i = 0; i + lag < n; ++i)
      sum += x[i] * x[i + lag];
    r[lag] = sum;
  }
}

#if defined(RUVO_CPU_AVX2_FORMS)
RUVO_CPU_AVX2_FORM void LpcAutoCorrAvx2(double* r, const double* x, size_t n, size_t order) {
  LpcAutoCorr(r, x, n, order);
}
#endif

}  // namespace

void RuvoLpc_AutoCorr(double* r, const double* x, size_t n, size_t order) {
  RUVO_CPU_CALL_FORM(LpcAutoCorr, r, x, n, order);
}

double RuvoLpc_LevinsonDurbin(double* a, double* k, const double* r, size_t order) {
  a[0] = 1.0;
  if (r[0] < 1e-10) {
    for (size_t i = 0; i < order; ++i) {
      k[i] = 0.0;
      a[i + 1] = 0.0;
    }
    return 0.0;
  }
  a[1] = k[0] = -r[1] / r[0];
  double error = r[0] + r[1] * k[0];
  for (size_t m = 1; m < order; ++m) {
    double sum = r[m + 1];
    for (size_t i = 0; i < m; ++i)
      sum += a[i + 1] * r[m - i];
    k[m] = -sum / error;
    error += k[m] * sum;
    // Symmetric update of a[1 … m], pairing i + 1 with m − i.
    for (size_t i = 0; i < (m + 1) / 2; ++i) {
      const double low = a[i + 1] + k[m] * a[m - i];
      a[m - i] += k[m] * a[i + 1];
      a[i + 1] = low;
    }
    a[m + 1] = k[m];
  }
  return error;
}
