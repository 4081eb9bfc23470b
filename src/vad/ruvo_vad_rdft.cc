#include "src/vad/ruvo_vad_rdft.h"

#include <math.h>

#include "src/common/ruvo_cpu.h"

namespace {

// table[k] = cos(2 pi k / n) for k < n/2, with pi taken in single precision.
void RdftBuildTable(size_t n, size_t* work, float* table) {
  const double step = static_cast<double>(atanf(1.0f)) * 8.0 / static_cast<double>(n);
  for (size_t k = 0; k < n / 2; ++k)
    table[k] = static_cast<float>(cos(step * static_cast<double>(k)));
  work[0] = n;
  work[1] = n / 2;
}

// cos and sin of 2 pi k / n for k < n/2, from the cosine table.
inline float RdftCos(const float* table, size_t k) {
  return table[k];
}
inline float RdftSin(const float* table, size_t n, size_t k) {
  return k < n / 4 ? table[n / 4 - k] : table[k - n / 4];
}

// In-place radix-2 complex FFT of m = n/2 interleaved points with
// e^(sign 2 pi i j k / m), unscaled. Only the first `leading` points may be
// nonzero. After the bit reversal they stand `block` apart with zeros
// between; a butterfly whose second operand is zero leaves its first
// operand in both outputs (x ± 0 is x), so the stages inside a block come
// down to copying its first point, with the same values as the full stages
// (a zero's sign aside).
void RdftComplexFft(float* z, size_t n, const float* table, int sign, size_t leading) {
  const size_t m = n / 2;
  size_t spread = 1;
  while (spread < leading && spread < m)
    spread *= 2;
  const size_t block = m / spread;
  if (block > 1) {
    // Point p of the reversed order is point reverse(p) of the input; the
    // nonzero ones are p = b·block, whose reverse is reverse_spread(b).
    float first[kRuvoVadRdftMaxSize];
    for (size_t b = 0, r = 0; b < spread; ++b) {
      first[2 * b] = z[2 * r];
      first[2 * b + 1] = z[2 * r + 1];
      size_t bit = spread >> 1;
      for (; r & bit; bit >>= 1)
        r ^= bit;
      r |= bit;
    }
    for (size_t b = 0; b < spread; ++b) {
      for (size_t p = b * block; p < (b + 1) * block; ++p) {
        z[2 * p] = first[2 * b];
        z[2 * p + 1] = first[2 * b + 1];
      }
    }
  } else {
    for (size_t i = 1, j = 0; i < m; ++i) {
      size_t bit = m >> 1;
      for (; j & bit; bit >>= 1)
        j ^= bit;
      j |= bit;
      if (i < j) {
        float t = z[2 * i];
        z[2 * i] = z[2 * j];
        z[2 * j] = t;
        t = z[2 * i + 1];
        z[2 * i + 1] = z[2 * j + 1];
        z[2 * j + 1] = t;
      }
    }
  }
  for (size_t half = block; half < m; half *= 2) {
    // Twiddle j of this stage: angle 2 pi j / (2 half) = 2 pi (j n / (2 half)) / n.
    const size_t stride = n / (2 * half);
    // The butterflies are independent of each other: group by group, with
    // neighbouring twiddles side by side (at most kChunk at a time).
    constexpr size_t kChunk = 256;
    float wr[kChunk], wi[kChunk];
    for (size_t first = 0; first < half; first += kChunk) {
      const size_t count = half - first < kChunk ? half - first : kChunk;
      for (size_t j = 0; j < count; ++j) {
        wr[j] = RdftCos(table, (first + j) * stride);
        wi[j] = static_cast<float>(sign) * RdftSin(table, n, (first + j) * stride);
      }
      for (size_t start = first; start < m; start += 2 * half) {
        float* p = z + 2 * start;
        float* q = z + 2 * (start + half);
        for (size_t j = 0; j < count; ++j) {
          const float tr = q[2 * j] * wr[j] - q[2 * j + 1] * wi[j];
          const float ti = q[2 * j] * wi[j] + q[2 * j + 1] * wr[j];
          q[2 * j] = p[2 * j] - tr;
          q[2 * j + 1] = p[2 * j + 1] - ti;
          p[2 * j] += tr;
          p[2 * j + 1] += ti;
        }
      }
    }
  }
}

void RdftForward(size_t n, float* a, const float* table, size_t leading) {
  const size_t m = n / 2;
  // The even and odd samples as one complex signal.
  RdftComplexFft(a, n, table, -1, (leading + 1) / 2);
  const float z0r = a[0];
  const float z0i = a[1];
  // Bins k and m - k together, k = 1 … m/2.
  for (size_t k = 1; k <= m / 2; ++k) {
    const size_t l = m - k;
    const float zkr = a[2 * k], zki = a[2 * k + 1];
    const float zlr = a[2 * l], zli = a[2 * l + 1];
    // E[k] = (Z[k] + conj Z[m-k]) / 2, O[k] = (Z[k] - conj Z[m-k]) / 2i.
    const float er = 0.5f * (zkr + zlr), ei = 0.5f * (zki - zli);
    const float or_ = 0.5f * (zki + zli), oi = -0.5f * (zkr - zlr);
    const float c = RdftCos(table, k), s = RdftSin(table, n, k);
    // X[k] = E[k] + e^(-2 pi i k / n) O[k] and, as e^(-2 pi i (m-k) / n) is
    // -conj(e^(-2 pi i k / n)), X[m-k] = conj E[k] - conj(e^(-2 pi i k / n) O[k]).
    const float tr = c * or_ + s * oi;
    const float ti = c * oi - s * or_;
    // Ooura's imaginary part carries the sine sign: the negative of X's.
    a[2 * k] = er + tr;
    a[2 * k + 1] = -(ei + ti);
    a[2 * l] = er - tr;
    a[2 * l + 1] = -(-ei + ti);
  }
  a[0] = z0r + z0i;
  a[1] = z0r - z0i;
}

void RdftInverse(size_t n, float* a, const float* table) {
  const size_t m = n / 2;
  const float x0 = a[0];
  const float xm = a[1];
  for (size_t k = 1; k <= m / 2; ++k) {
    const size_t l = m - k;
    // Bins k and m - k in the standard sign.
    const float xkr = a[2 * k], xki = -a[2 * k + 1];
    const float xlr = a[2 * l], xli = -a[2 * l + 1];
    // 2E[k] = X[k] + conj X[m-k], 2O[k] = (X[k] - conj X[m-k]) e^(2 pi i k / n),
    // 2Z[k] = 2E[k] + 2i O[k] and 2Z[m-k] = conj(2E[k]) + i conj(2O[k]).
    const float er = xkr + xlr, ei = xki - xli;
    const float dr = xkr - xlr, di = xki + xli;
    const float c = RdftCos(table, k), s = RdftSin(table, n, k);
    const float or_ = dr * c - di * s, oi = dr * s + di * c;
    a[2 * k] = er - oi;
    a[2 * k + 1] = ei + or_;
    a[2 * l] = er + oi;
    a[2 * l + 1] = -ei + or_;
  }
  a[0] = x0 + xm;
  a[1] = x0 - xm;
  // Halved, so that forward then inverse gives n/2 times the samples.
  for (size_t i = 0; i < n; ++i)
    a[i] *= 0.5f;
  RdftComplexFft(a, n, table, 1, m);
}

#if defined(RUVO_CPU_AVX2_FORMS)
RUVO_CPU_AVX2_FORM void RdftForwardAvx2(size_t n, float* a, const float* table, size_t leading) {
  RdftForward(n, a, table, leading);
}
#endif

}  // namespace

void RuvoVadRdft(size_t n, int direction, float* a, size_t* work, float* table) {
  if (!a || !work || !table || n < 4 || (n & (n - 1)) != 0)
    return;
  if (work[0] != n)
    RdftBuildTable(n, work, table);
  if (direction >= 0)
    RdftForward(n, a, table, n);
  else
    RdftInverse(n, a, table);
}

void RuvoVadRdft_ForwardLeading(size_t n, float* a, size_t leading, size_t* work, float* table) {
  if (!a || !work || !table || n < 4 || n > kRuvoVadRdftMaxSize || (n & (n - 1)) != 0)
    return;
  if (work[0] != n)
    RdftBuildTable(n, work, table);
  RUVO_CPU_CALL_FORM(RdftForward, n, a, table, leading < n ? leading : n);
}
