#include "src/vad/ruvo_lpc.h"

#include "src/common/ruvo_cpu.h"
#include "src/vad/ruvo_lag_sums.h"

namespace {

// RuvoLpc_AutoCorr, inlined into each of its two forms.
inline __attribute__((always_inline)) void LpcAutoCorr(double* r, const double* x, size_t n,
                                                       size_t order) {
  constexpr size_t kLags = 16;
  size_t lag = 0;
  // Sixteen lags at a time: each sum still runs over i in order, but their
  // chains of additions overlap. Lags past the order are computed and
  // dropped.
  for (; lag <= order && lag + (kLags - 1) < n; lag += kLags) {
    double s[kLags];
    const size_t common = n - (lag + kLags - 1);
    RuvoLagSums<kLags / 4>(x, x + lag, common, s);
    for (size_t l = 0; l < kLags && lag + l <= order; ++l) {
      // The shorter lags' last products.
      for (size_t i = common; i + lag + l < n; ++i)
        s[l] += x[i] * x[i + lag + l];
      r[lag + l] = s[l];
    }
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
