/*
 * Computes out[i] += weights[j * stride + i] * in[j] with portable vector types, choosing a kernel
 * by rows modulo 16 and 4 and, on x86-64, a run-time AVX check. Each kernel keeps one running sum
 * per output, broadcasts in[j] and adds the products in increasing j with a separate multiply and
 * add, so all give identical bits. Each kernel assumes rows is a multiple of its block width,
 * which MatVecAccumulate ensures.
 */
#include "zorvel/layer/mat_vec.h"

#include <cstddef>
#include <cstring>

namespace tamrel::zorvel {

namespace {

// GCC vector types: SSE on x86-64 and NEON on arm64 without intrinsics. A
// multiply followed by an add (never fused) rounds exactly as the scalar
// loop does.
typedef float Float4 __attribute__((vector_size(16)));

// memcpy into the vector means p need not be 16-byte aligned, which offsets such as weights + i
// with any i and stride need not be.
inline Float4 Load4(const float* p) {
  Float4 v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}

inline void Store4(float* p, Float4 v) {
  std::memcpy(p, &v, sizeof(v));
}

void Accumulate16(float* out, const float* in, const float* weights, int rows, int cols,
                  int stride) {
  // Requires rows % 16 == 0; each pass keeps 16 running sums in four vectors across all cols
  // inputs and writes them back once.
  for (int i = 0; i < rows; i += 16) {
    Float4 a0 = Load4(out + i);
    Float4 a1 = Load4(out + i + 4);
    Float4 a2 = Load4(out + i + 8);
    Float4 a3 = Load4(out + i + 12);
    const float* w = weights + i;
    for (int j = 0; j < cols; ++j, w += stride) {
      const Float4 x = {in[j], in[j], in[j], in[j]};
      a0 += Load4(w) * x;
      a1 += Load4(w + 4) * x;
      a2 += Load4(w + 8) * x;
      a3 += Load4(w + 12) * x;
    }
    Store4(out + i, a0);
    Store4(out + i + 4, a1);
    Store4(out + i + 8, a2);
    Store4(out + i + 12, a3);
  }
}

#if defined(__x86_64__)
typedef float Float8 __attribute__((vector_size(32)));

__attribute__((target("avx"))) inline Float8 Load8(const float* p) {
  Float8 v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}

__attribute__((target("avx"))) inline void Store8(float* p, Float8 v) {
  std::memcpy(p, &v, sizeof(v));
}

// AVX without FMA: eight lanes, the same separate multiply and add. Four
// 16-output blocks run side by side over a band of inputs at a time, so that
// each input's weights are read as one contiguous run of 256 bytes and a
// band stays within a few pages; every output still takes its terms in
// increasing j.
__attribute__((target("avx"))) void Accumulate64Avx(float* out, const float* in,
                                                     const float* weights, int cols,
                                                     int stride) {
  constexpr int kBand = 64;
  // Example: cols = 150 gives bands [0, 64), [64, 128) and [128, 150). Each band reloads the 64
  // sums the previous one stored; a float store and load is exact, so banding does not change the
  // bits.
  for (int j0 = 0; j0 < cols; j0 += kBand) {
    const int j1 = j0 + kBand < cols ? j0 + kBand : cols;
    Float8 a0 = Load8(out);
    Float8 a1 = Load8(out + 8);
    Float8 a2 = Load8(out + 16);
    Float8 a3 = Load8(out + 24);
    Float8 a4 = Load8(out + 32);
    Float8 a5 = Load8(out + 40);
    Float8 a6 = Load8(out + 48);
    Float8 a7 = Load8(out + 56);
    // Cast to ptrdiff_t so j0 * stride is formed without int overflow on large matrices.
    const float* w = weights + static_cast<ptrdiff_t>(j0) * stride;
    for (int j = j0; j < j1; ++j, w += stride) {
      const Float8 x = {in[j], in[j], in[j], in[j], in[j], in[j], in[j], in[j]};
      a0 += Load8(w) * x;
      a1 += Load8(w + 8) * x;
      a2 += Load8(w + 16) * x;
      a3 += Load8(w + 24) * x;
      a4 += Load8(w + 32) * x;
      a5 += Load8(w + 40) * x;
      a6 += Load8(w + 48) * x;
      a7 += Load8(w + 56) * x;
    }
    Store8(out, a0);
    Store8(out + 8, a1);
    Store8(out + 16, a2);
    Store8(out + 24, a3);
    Store8(out + 32, a4);
    Store8(out + 40, a5);
    Store8(out + 48, a6);
    Store8(out + 56, a7);
  }
}

__attribute__((target("avx"))) void Accumulate16Avx(float* out, const float* in,
                                                     const float* weights, int rows, int cols,
                                                     int stride) {
  int i = 0;
  // For rows = 80 this runs one 64-output block, then the loop below handles the last 16 with two
  // eight-lane sums.
  for (; i + 64 <= rows; i += 64)
    Accumulate64Avx(out + i, in, weights + i, cols, stride);
  for (; i < rows; i += 16) {
    Float8 a0 = Load8(out + i);
    Float8 a1 = Load8(out + i + 8);
    const float* w = weights + i;
    for (int j = 0; j < cols; ++j, w += stride) {
      const Float8 x = {in[j], in[j], in[j], in[j], in[j], in[j], in[j], in[j]};
      a0 += Load8(w) * x;
      a1 += Load8(w + 8) * x;
    }
    Store8(out + i, a0);
    Store8(out + i + 8, a1);
  }
}

bool HasAvx() {
  // Queried once; a function-local static is initialised only once even when first calls race.
  static const bool has_avx = __builtin_cpu_supports("avx");
  return has_avx;
}
#endif

void Accumulate4(float* out, const float* in, const float* weights, int rows, int cols,
                 int stride) {
  // Requires rows % 4 == 0, e.g. rows = 20 runs five groups of four.
  for (int i = 0; i < rows; i += 4) {
    Float4 a = Load4(out + i);
    const float* w = weights + i;
    for (int j = 0; j < cols; ++j, w += stride) {
      const Float4 x = {in[j], in[j], in[j], in[j]};
      a += Load4(w) * x;
    }
    Store4(out + i, a);
  }
}

void Accumulate1(float* out, const float* in, const float* weights, int rows, int cols,
                 int stride) {
  // Handles any row count, e.g. 7 or 1.
  for (int i = 0; i < rows; ++i) {
    float sum = out[i];
    const float* w = weights + i;
    for (int j = 0; j < cols; ++j, w += stride)
      sum += *w * in[j];
    out[i] = sum;
  }
}

}  // namespace

void MatVecAccumulate(float* out, const float* in, const float* weights, int rows, int cols,
                      int stride) {
  // An empty product leaves out untouched.
  if (rows <= 0 || cols <= 0)
    return;
  // A multiple of 16 is also a multiple of 4, so 16 is tested first to get the wider blocks.
  if (rows % 16 == 0) {
#if defined(__x86_64__)
    if (HasAvx()) {
      Accumulate16Avx(out, in, weights, rows, cols, stride);
      return;
    }
#endif
    Accumulate16(out, in, weights, rows, cols, stride);
  } else if (rows % 4 == 0) {
    Accumulate4(out, in, weights, rows, cols, stride);
  } else {
    Accumulate1(out, in, weights, rows, cols, stride);
  }
}

// Returns true unconditionally: the kernels need only the baseline instruction set, and AVX is
// used only after HasAvx confirms it.
bool ZorvelCpuSupported() {
  return true;
}

}  // namespace tamrel::zorvel
