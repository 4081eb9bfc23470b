// Sums of products at consecutive lags, shared by the LPC autocorrelation
// and the pitch analysis's correlations. Header-only so that each kernel's
// AVX2 form compiles it for AVX2 and its baseline form for SSE2.
#ifndef SRC_VAD_RUVO_LAG_SUMS_H_
#define SRC_VAD_RUVO_LAG_SUMS_H_

#include <stddef.h>
#include <string.h>

typedef double RuvoLagVector __attribute__((vector_size(4 * sizeof(double))));

// s[l] = Σ_{i=0}^{n−1} a[i]·b[i + l] for l = 0 … 4·kVectors − 1, each sum
// taken over i in order like a scalar loop (so with its bits); the lags' sums
// run side by side, four to a vector. Reads b[0 … n + 4·kVectors − 2].
template <int kVectors>
inline __attribute__((always_inline)) void RuvoLagSums(const double* a, const double* b, size_t n,
                                                       double* s) {
  RuvoLagVector sums[kVectors] = {};
  for (size_t i = 0; i < n; ++i) {
    for (int v = 0; v < kVectors; ++v) {
      RuvoLagVector bv;
      memcpy(&bv, b + i + 4 * v, sizeof(bv));
      sums[v] += a[i] * bv;
    }
  }
  memcpy(s, sums, sizeof(sums));
}

#endif  // SRC_VAD_RUVO_LAG_SUMS_H_
