#include "src/vad/ruvo_lpc.h"

void RuvoLpc_AutoCorr(double* r, const double* x, size_t n, size_t order) {
  for (size_t lag = 0; lag <= order; ++lag) {
    double sum = 0.0;
    for (size_t i = 0; i + lag < n; ++i)
      sum += x[i] * x[i + lag];
    r[lag] = sum;
  }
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
