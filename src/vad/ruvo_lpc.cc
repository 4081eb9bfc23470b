#include "src/vad/ruvo_lpc.h"

#include "src/common/ruvo_cpu.h"

namespace {

// RuvoLpc_AutoCorr, inlined into each of its two forms.
inline __attribute__((always_inline)) void LpcAutoCorr(double* r, const double* x, size_t n,
                                                       size_t order) {
  size_t lag = 0;
  // Four lags at a time: each sum still runs over i in order, but their
  // chains of additions overlap.
  for (; lag + 3 <= order && lag + 3 < n; lag += 4) {
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    const size_t common = n - (lag + 3);
    for (size_t i = 0; i < common; ++i) {
      s0 += x[i] * x[i + lag];
      s1 += x[i] * x[i + lag + 1];
      s2 += x[i] * x[i + lag + 2];
      s3 += x[i] * x[i + lag + 3];
    }
    // The shorter lags' last products.
    for (size_t i = common; i + lag < n; ++i)
      s0 += x[i] * x[i + lag];
    for (size_t i = common; i + lag + 1 < n; ++i)
      s1 += x[i] * x[i + lag + 1];
    for (size_t i = common; i + lag + 2 < n; ++i)
      s2 += x[i] * x[i + lag + 2];
    r[lag] = s0;
    r[lag + 1] = s1;
    r[lag + 2] = s2;
    r[lag + 3] = s3;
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
