// The engine works on four interleaved sub-sequences ("lanes") at once: lane
// j of an N-point real transform holds x[4t + j]. Each lane is transformed
// as a complex sequence of N/8 points (its even samples the real parts, its
// odd samples the imaginary parts), which is exactly how the input lies in
// memory, by self-sorting (Stockham) radix passes; a split step turns each
// lane's result into the spectrum of its real samples, and a radix-4
// combination with the twiddles e^(−2πi·j·k/N) merges the four lanes into the
// spectrum of the whole sequence, written in the packed order (or, for the
// split forward, straight into the caller's scaled re and im). The complex
// kind does the same without the split, on N/4-point lanes. Backward runs
// the exact inverse of each step in reverse order.
//
// Built three times: as the library's engine, with the vector unit of the
// target; (RUVO_FFT_SCALAR_FORM) with the portable four-lane form under other
// names, so that tests compare both on any machine; and on x86-64
// (RUVO_FFT_AVX2_FORM, compiled for AVX2 without FMA) as the engine's AVX2
// form, which the library's engine calls when RuvoCpu_UseAvx2(). The AVX2
// form runs the radix passes, the split and the combination on two
// lane-layout elements (or two blocks of bins) at once, eight lanes: the
// same butterflies, operations and order per element, so the same bits as
// the baseline form. Built a fourth time on x86-64 (RUVO_FFT_AVX512_FORM, for
// AVX-512 without contraction into FMA): the AVX2 form whose radix passes
// with a stride of a multiple of four run on four adjacent elements at once,
// again with the same bits; the engine calls it when RuvoCpu_UseAvx512().
#include <alloca.h>
#include <math.h>
#include <stdint.h>
#include <string.h>

#include "src/common/ruvo_memory.h"

#if defined(RUVO_FFT_SCALAR_FORM)
#include "src/common/ruvo_fft_scalar_form.h"
#define RUVO_FFT_API(name) name##ScalarForm
#define RUVO_FFT_LANES_PORTABLE 1
#elif defined(RUVO_FFT_AVX2_FORM) || defined(RUVO_FFT_AVX512_FORM)
#include <immintrin.h>

#include "src/common/ruvo_fft.h"
#define RUVO_FFT_LANES_SSE 1
#define RUVO_FFT_LANE_PAIRS 1
#if defined(RUVO_FFT_AVX512_FORM)
#define RUVO_FFT_LANE_QUADS 1
#endif
#else
#include "src/common/ruvo_fft.h"
#define RUVO_FFT_API(name) name
#if defined(__SSE2__)
#include <emmintrin.h>
#define RUVO_FFT_LANES_SSE 1
#elif defined(__ARM_NEON)
#include <arm_neon.h>
#define RUVO_FFT_LANES_NEON 1
#else
#define RUVO_FFT_LANES_PORTABLE 1
#endif
#include "src/common/ruvo_cpu.h"
#endif

// Helpers that take or fill arrays of vectors: inlined, so that the vectors
// stay in registers.
#if defined(__GNUC__)
#define RUVO_FFT_INLINE inline __attribute__((always_inline))
#else
#define RUVO_FFT_INLINE inline
#endif

struct RuvoFftSetup {
  int32_t size;
  // Points per lane: N/8 for the real kind, N/4 for the complex kind.
  int32_t vector_count;
  // [0] the lane length, [1] the number of passes, [2 …] their radices.
  int32_t factors[15];
  int32_t kind;
  float* data;
  // Combination twiddles: per block of four bins k, six vectors
  // cos and sin of −2π·(m + 1)·k/N for m = 0, 1, 2.
  float* e;
  // Per pass, per butterfly index, the (cos, sin) pairs of its radix − 1
  // twiddles.
  float* twiddle;
  // Split twiddles (cos, sin) of −2π·k/(N/4), k = 0 … N/8 (real kind).
  float* split;
};

#if !defined(RUVO_FFT_SCALAR_FORM)
// The AVX2 form's transform (this file built for AVX2), on this setup.
void RuvoFftTransformAvx2(const RuvoFftSetup* setup, const float* input, float* output,
                          float* work, int direction);
void RuvoFftForwardSplitAvx2(const RuvoFftSetup* setup, const float* input, float* re, float* im,
                             float scale, float* work);
// The same of the AVX-512 form.
void RuvoFftTransformAvx512(const RuvoFftSetup* setup, const float* input, float* output,
                            float* work, int direction);
void RuvoFftForwardSplitAvx512(const RuvoFftSetup* setup, const float* input, float* re,
                               float* im, float scale, float* work);
#endif

namespace {

#if defined(RUVO_FFT_SCALAR_FORM)
namespace lanes_portable {
#elif defined(RUVO_FFT_AVX2_FORM)
namespace lanes_avx2 {
#elif defined(RUVO_FFT_AVX512_FORM)
namespace lanes_avx512 {
#else
namespace lanes_native {
#endif

// ---- Four single-precision lanes ----

#if defined(RUVO_FFT_LANES_SSE)
typedef __m128 V4;
inline V4 Load(const float* p) { return _mm_loadu_ps(p); }
inline void Store(float* p, V4 v) { _mm_storeu_ps(p, v); }
inline V4 Add(V4 a, V4 b) { return _mm_add_ps(a, b); }
inline V4 Sub(V4 a, V4 b) { return _mm_sub_ps(a, b); }
inline V4 Mul(V4 a, V4 b) { return _mm_mul_ps(a, b); }
inline V4 Set1(float x) { return _mm_set1_ps(x); }
inline void Transpose(V4& a, V4& b, V4& c, V4& d) { _MM_TRANSPOSE4_PS(a, b, c, d); }
inline V4 Reverse(V4 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3)); }
// (r0, i0, r1, i1) and (r2, i2, r3, i3) from re and im.
inline void Interleave(V4 re, V4 im, V4& lo, V4& hi) {
  lo = _mm_unpacklo_ps(re, im);
  hi = _mm_unpackhi_ps(re, im);
}
inline void Deinterleave(V4 lo, V4 hi, V4& re, V4& im) {
  re = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
  im = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
}
#elif defined(RUVO_FFT_LANES_NEON)
typedef float32x4_t V4;
inline V4 Load(const float* p) { return vld1q_f32(p); }
inline void Store(float* p, V4 v) { vst1q_f32(p, v); }
inline V4 Add(V4 a, V4 b) { return vaddq_f32(a, b); }
inline V4 Sub(V4 a, V4 b) { return vsubq_f32(a, b); }
inline V4 Mul(V4 a, V4 b) { return vmulq_f32(a, b); }
inline V4 Set1(float x) { return vdupq_n_f32(x); }
inline void Transpose(V4& a, V4& b, V4& c, V4& d) {
  const float32x4x2_t ab = vtrnq_f32(a, b);
  const float32x4x2_t cd = vtrnq_f32(c, d);
  a = vcombine_f32(vget_low_f32(ab.val[0]), vget_low_f32(cd.val[0]));
  b = vcombine_f32(vget_low_f32(ab.val[1]), vget_low_f32(cd.val[1]));
  c = vcombine_f32(vget_high_f32(ab.val[0]), vget_high_f32(cd.val[0]));
  d = vcombine_f32(vget_high_f32(ab.val[1]), vget_high_f32(cd.val[1]));
}
inline V4 Reverse(V4 v) {
  const float32x4_t r = vrev64q_f32(v);
  return vcombine_f32(vget_high_f32(r), vget_low_f32(r));
}
inline void Interleave(V4 re, V4 im, V4& lo, V4& hi) {
  const float32x4x2_t z = vzipq_f32(re, im);
  lo = z.val[0];
  hi = z.val[1];
}
inline void Deinterleave(V4 lo, V4 hi, V4& re, V4& im) {
  const float32x4x2_t u = vuzpq_f32(lo, hi);
  re = u.val[0];
  im = u.val[1];
}
#else
struct V4 {
  float v[4];
};
inline V4 Load(const float* p) { return {{p[0], p[1], p[2], p[3]}}; }
inline void Store(float* p, V4 a) { memcpy(p, a.v, sizeof(a.v)); }
inline V4 Add(V4 a, V4 b) { return {{a.v[0] + b.v[0], a.v[1] + b.v[1], a.v[2] + b.v[2], a.v[3] + b.v[3]}}; }
inline V4 Sub(V4 a, V4 b) { return {{a.v[0] - b.v[0], a.v[1] - b.v[1], a.v[2] - b.v[2], a.v[3] - b.v[3]}}; }
inline V4 Mul(V4 a, V4 b) { return {{a.v[0] * b.v[0], a.v[1] * b.v[1], a.v[2] * b.v[2], a.v[3] * b.v[3]}}; }
inline V4 Set1(float x) { return {{x, x, x, x}}; }
inline void Transpose(V4& a, V4& b, V4& c, V4& d) {
  const V4 r[4] = {a, b, c, d};
  V4* out[4] = {&a, &b, &c, &d};
  for (int i = 0; i < 4; ++i)
    *out[i] = {{r[0].v[i], r[1].v[i], r[2].v[i], r[3].v[i]}};
}
inline V4 Reverse(V4 a) { return {{a.v[3], a.v[2], a.v[1], a.v[0]}}; }
inline void Interleave(V4 re, V4 im, V4& lo, V4& hi) {
  lo = {{re.v[0], im.v[0], re.v[1], im.v[1]}};
  hi = {{re.v[2], im.v[2], re.v[3], im.v[3]}};
}
inline void Deinterleave(V4 lo, V4 hi, V4& re, V4& im) {
  re = {{lo.v[0], lo.v[2], hi.v[0], hi.v[2]}};
  im = {{lo.v[1], lo.v[3], hi.v[1], hi.v[3]}};
}
#endif

#if defined(RUVO_FFT_LANE_PAIRS)
// Two lane-layout elements side by side: the low half of a vector holds the
// first element's four lanes, the high half the second's.
typedef __m256 V8;
inline V8 Add(V8 a, V8 b) { return _mm256_add_ps(a, b); }
inline V8 Sub(V8 a, V8 b) { return _mm256_sub_ps(a, b); }
inline V8 Mul(V8 a, V8 b) { return _mm256_mul_ps(a, b); }
inline V8 SplatAs(V8, float x) { return _mm256_set1_ps(x); }
#endif
#if defined(RUVO_FFT_LANE_QUADS)
// Four adjacent lane-layout elements, one per 128-bit block.
typedef __m512 V16;
inline V16 Add(V16 a, V16 b) { return _mm512_add_ps(a, b); }
inline V16 Sub(V16 a, V16 b) { return _mm512_sub_ps(a, b); }
inline V16 Mul(V16 a, V16 b) { return _mm512_mul_ps(a, b); }
inline V16 SplatAs(V16, float x) { return _mm512_set1_ps(x); }
#endif
inline V4 SplatAs(V4, float x) { return Set1(x); }

// ---- Complex values on four lanes (eight for a pair of elements) ----

struct C4 {
  V4 re, im;
};

// A lane-layout element is 8 floats: four real parts, four imaginary parts.
inline C4 LoadC(const float* p) { return {Load(p), Load(p + 4)}; }
inline void StoreC(float* p, C4 c) {
  Store(p, c.re);
  Store(p + 4, c.im);
}
template <typename C>
inline C AddC(C a, C b) {
  return {Add(a.re, b.re), Add(a.im, b.im)};
}
template <typename C>
inline C SubC(C a, C b) {
  return {Sub(a.re, b.re), Sub(a.im, b.im)};
}
// a·(wr + i·wi).
template <typename C, typename V>
inline C MulC(C a, V wr, V wi) {
  return {Sub(Mul(a.re, wr), Mul(a.im, wi)), Add(Mul(a.re, wi), Mul(a.im, wr))};
}
// −i·a and +i·a.
template <typename C>
inline C MulMinusI(C a) {
  return {a.im, Sub(SplatAs(a.re, 0.0f), a.re)};
}
template <typename C>
inline C MulPlusI(C a) {
  return {Sub(SplatAs(a.re, 0.0f), a.im), a.re};
}
template <typename C>
inline C Conj(C a) {
  return {a.re, Sub(SplatAs(a.re, 0.0f), a.im)};
}
template <typename C, typename V>
inline C Scale(C a, V s) {
  return {Mul(a.re, s), Mul(a.im, s)};
}

#if defined(RUVO_FFT_LANE_PAIRS)
struct C8 {
  V8 re, im;
};
// Low half x, high half y.
inline V8 Halves(V4 x, V4 y) { return _mm256_insertf128_ps(_mm256_castps128_ps256(x), y, 1); }
// The elements at p and q.
inline C8 LoadPair(const float* p, const float* q) {
  return {Halves(Load(p), Load(q)), Halves(Load(p + 4), Load(q + 4))};
}
// The elements at p and p + 8 (the adjacent pair the tag's type holds),
// and stored back there.
inline C8 LoadAdjacent(const float* p, C8) { return LoadPair(p, p + 8); }
inline void StoreAdjacent(float* p, C8 c) {
  _mm256_storeu_ps(p, _mm256_permute2f128_ps(c.re, c.im, 0x20));
  _mm256_storeu_ps(p + 8, _mm256_permute2f128_ps(c.re, c.im, 0x31));
}
inline void StorePair(float* p, float* q, C8 c) {
  StoreC(p, {_mm256_castps256_ps128(c.re), _mm256_castps256_ps128(c.im)});
  StoreC(q, {_mm256_extractf128_ps(c.re, 1), _mm256_extractf128_ps(c.im, 1)});
}
// The low half of a, the high half of b.
inline C8 LowOfFirst(C8 a, C8 b) {
  return {_mm256_blend_ps(b.re, a.re, 0x0F), _mm256_blend_ps(b.im, a.im, 0x0F)};
}
#endif

#if defined(RUVO_FFT_LANE_QUADS)
struct C16 {
  V16 re, im;
};
// The elements at p, p + 8, p + 16 and p + 24: in memory re0 im0 re1 im1 |
// re2 im2 re3 im3 by blocks.
inline C16 LoadAdjacent(const float* p, C16) {
  const V16 lo = _mm512_loadu_ps(p), hi = _mm512_loadu_ps(p + 16);
  const __m512i re = _mm512_setr_epi32(0, 1, 2, 3, 8, 9, 10, 11, 16, 17, 18, 19, 24, 25, 26, 27);
  const __m512i im = _mm512_setr_epi32(4, 5, 6, 7, 12, 13, 14, 15, 20, 21, 22, 23, 28, 29, 30, 31);
  return {_mm512_permutex2var_ps(lo, re, hi), _mm512_permutex2var_ps(lo, im, hi)};
}
inline void StoreAdjacent(float* p, C16 c) {
  const __m512i lo = _mm512_setr_epi32(0, 1, 2, 3, 16, 17, 18, 19, 4, 5, 6, 7, 20, 21, 22, 23);
  const __m512i hi = _mm512_setr_epi32(8, 9, 10, 11, 24, 25, 26, 27, 12, 13, 14, 15, 28, 29, 30, 31);
  _mm512_storeu_ps(p, _mm512_permutex2var_ps(c.re, lo, c.im));
  _mm512_storeu_ps(p + 16, _mm512_permutex2var_ps(c.re, hi, c.im));
}
#endif

// ---- Radix passes ----

// One p-point DFT of a[0 … p − 1] into b (forward, or backward with the
// conjugate butterfly).
template <int kRadix, bool kForward, typename C>
inline void Butterfly(const C* a, C* b) {
  typedef decltype(a->re) V;
  if constexpr (kRadix == 2) {
    b[0] = AddC(a[0], a[1]);
    b[1] = SubC(a[0], a[1]);
  } else if constexpr (kRadix == 4) {
    const C s02 = AddC(a[0], a[2]), d02 = SubC(a[0], a[2]);
    const C s13 = AddC(a[1], a[3]), d13 = SubC(a[1], a[3]);
    // Forward −i·d13, backward +i·d13.
    const C rot = kForward ? MulMinusI(d13) : MulPlusI(d13);
    b[0] = AddC(s02, s13);
    b[1] = AddC(d02, rot);
    b[2] = SubC(s02, s13);
    b[3] = SubC(d02, rot);
  } else if constexpr (kRadix == 3) {
    const V half = SplatAs(V{}, 0.5f), root = SplatAs(V{}, kForward ? -0.866025404f : 0.866025404f);
    const C t1 = AddC(a[1], a[2]);
    const C t2 = SubC(a[0], Scale(t1, half));
    // ∓i·(√3/2)·(a1 − a2).
    const C t3 = MulPlusI(Scale(SubC(a[1], a[2]), root));
    b[0] = AddC(a[0], t1);
    b[1] = AddC(t2, t3);
    b[2] = SubC(t2, t3);
  } else {
    const V c1 = SplatAs(V{}, 0.309016994f), c2 = SplatAs(V{}, -0.809016994f);
    const V s1 = SplatAs(V{}, kForward ? -0.951056516f : 0.951056516f);
    const V s2 = SplatAs(V{}, kForward ? -0.587785252f : 0.587785252f);
    const C t1 = AddC(a[1], a[4]), t2 = AddC(a[2], a[3]);
    const C t3 = SubC(a[1], a[4]), t4 = SubC(a[2], a[3]);
    const C r1 = AddC(a[0], AddC(Scale(t1, c1), Scale(t2, c2)));
    const C r2 = AddC(a[0], AddC(Scale(t1, c2), Scale(t2, c1)));
    // Forward b1 = r1 − i·i1, backward r1 + i·i1 (the same for i2).
    const C i1 = MulPlusI(AddC(Scale(t3, s1), Scale(t4, s2)));
    const C i2 = MulPlusI(SubC(Scale(t3, s2), Scale(t4, s1)));
    b[0] = AddC(a[0], AddC(t1, t2));
    b[1] = AddC(r1, i1);
    b[4] = SubC(r1, i1);
    b[2] = AddC(r2, i2);
    b[3] = SubC(r2, i2);
  }
}

// The twiddle w^(pp·t) of a pass, as stored (forward) or conjugated.
template <int kRadix, bool kForward>
inline void PassTwiddle(const float* twiddle, int pp, int t, float* c, float* s) {
  const float* w = twiddle + 2 * (pp * (kRadix - 1) + t - 1);
  *c = w[0];
  *s = (kForward ? 1.0f : -1.0f) * w[1];
}

// The butterflies of index pp of a pass (see RadixPass), for every q.
template <int kRadix, bool kForward>
void RadixColumn(const float* __restrict in, float* __restrict out, int n, int stride,
                 const float* twiddle, int pp) {
  const int m = n / kRadix;
  V4 wr[kRadix], wi[kRadix];
  for (int t = 1; t < kRadix; ++t) {
    float c, s;
    PassTwiddle<kRadix, kForward>(twiddle, pp, t, &c, &s);
    wr[t] = Set1(c);
    wi[t] = Set1(s);
  }
  for (int q = 0; q < stride; ++q) {
    C4 a[kRadix], b[kRadix];
    for (int r = 0; r < kRadix; ++r)
      a[r] = LoadC(in + 8 * (q + stride * (pp + r * m)));
    Butterfly<kRadix, kForward>(a, b);
    float* const base = out + 8 * (q + stride * kRadix * pp);
    StoreC(base, b[0]);
    for (int t = 1; t < kRadix; ++t)
      StoreC(base + 8 * stride * t, pp == 0 ? b[t] : MulC(b[t], wr[t], wi[t]));
  }
}

// One self-sorting pass of radix p over `lanes_length` points with
// `stride` (the product of the radices before it): for each butterfly index
// pp < m = n/p and q < stride, the p points spaced m·stride apart go through
// a p-point DFT, output t is multiplied by its twiddle w^(pp·t) and stored at
// q + stride·(p·pp + t). Backward conjugates the twiddles and butterflies.
template <int kRadix, bool kForward>
void RadixPass(const float* __restrict in, float* __restrict out, int n, int stride,
               const float* twiddle) {
  for (int pp = 0; pp < n / kRadix; ++pp)
    RadixColumn<kRadix, kForward>(in, out, n, stride, twiddle, pp);
}

#if defined(RUVO_FFT_LANE_PAIRS)
// RadixPass on kLanes adjacent elements q … q + kLanes − 1 at a time (the
// stride a multiple of kLanes): they share each butterfly's twiddles.
template <int kRadix, bool kForward, typename C, typename V, int kLanes>
void RadixPassAdjacent(const float* __restrict in, float* __restrict out, int n, int stride,
                       const float* twiddle) {
  const int m = n / kRadix;
  for (int pp = 0; pp < m; ++pp) {
    V wr[kRadix], wi[kRadix];
    for (int t = 1; t < kRadix; ++t) {
      float c, s;
      PassTwiddle<kRadix, kForward>(twiddle, pp, t, &c, &s);
      wr[t] = SplatAs(V{}, c);
      wi[t] = SplatAs(V{}, s);
    }
    for (int q = 0; q < stride; q += kLanes) {
      C a[kRadix], b[kRadix];
      for (int r = 0; r < kRadix; ++r)
        a[r] = LoadAdjacent(in + 8 * (q + stride * (pp + r * m)), C{});
      Butterfly<kRadix, kForward>(a, b);
      float* const base = out + 8 * (q + stride * kRadix * pp);
      StoreAdjacent(base, b[0]);
      for (int t = 1; t < kRadix; ++t)
        StoreAdjacent(base + 8 * stride * t, pp == 0 ? b[t] : MulC(b[t], wr[t], wi[t]));
    }
  }
}

// RadixPass on pairs of elements: q and q + 1 when the stride is even (or
// four at a time where the stride allows and the form has AVX-512), else
// (the first pass, stride 1) butterfly indices pp and pp + 1, whose
// outputs lie apart and whose twiddles differ.
template <int kRadix, bool kForward>
void RadixPassPairs(const float* __restrict in, float* __restrict out, int n, int stride,
                    const float* twiddle) {
#if defined(RUVO_FFT_LANE_QUADS)
  if (stride % 4 == 0) {
    RadixPassAdjacent<kRadix, kForward, C16, V16, 4>(in, out, n, stride, twiddle);
    return;
  }
#endif
  if (stride % 2 == 0) {
    RadixPassAdjacent<kRadix, kForward, C8, V8, 2>(in, out, n, stride, twiddle);
    return;
  }
  if (stride != 1) {
    RadixPass<kRadix, kForward>(in, out, n, stride, twiddle);
    return;
  }
  const int m = n / kRadix;
  int pp = 0;
  for (; pp + 1 < m; pp += 2) {
    V8 wr[kRadix], wi[kRadix];
    for (int t = 1; t < kRadix; ++t) {
      float c0, s0, c1, s1;
      PassTwiddle<kRadix, kForward>(twiddle, pp, t, &c0, &s0);
      PassTwiddle<kRadix, kForward>(twiddle, pp + 1, t, &c1, &s1);
      wr[t] = Halves(Set1(c0), Set1(c1));
      wi[t] = Halves(Set1(s0), Set1(s1));
    }
    C8 a[kRadix], b[kRadix];
    for (int r = 0; r < kRadix; ++r) {
      const float* p = in + 8 * (pp + r * m);
      a[r] = LoadPair(p, p + 8);
    }
    Butterfly<kRadix, kForward>(a, b);
    float* const base = out + 8 * kRadix * pp;
    StorePair(base, base + 8 * kRadix, b[0]);
    for (int t = 1; t < kRadix; ++t) {
      C8 y = MulC(b[t], wr[t], wi[t]);
      // Index 0's twiddles are 1: its outputs are not multiplied.
      if (pp == 0)
        y = LowOfFirst(b[t], y);
      StorePair(base + 8 * t, base + 8 * (kRadix + t), y);
    }
  }
  if (pp < m)
    RadixColumn<kRadix, kForward>(in, out, n, stride, twiddle, pp);
}
#endif

// The radix pass of this form: on pairs where it has them.
template <int kRadix, bool kForward>
inline void FormPass(const float* in, float* out, int n, int stride, const float* twiddle) {
#if defined(RUVO_FFT_LANE_PAIRS)
  RadixPassPairs<kRadix, kForward>(in, out, n, stride, twiddle);
#else
  RadixPass<kRadix, kForward>(in, out, n, stride, twiddle);
#endif
}

// Runs every pass, alternating between `first` (the first pass's output) and
// the other buffer; the first pass reads `in`. Returns where the result is.
template <bool kForward>
float* RunPasses(const RuvoFftSetup* setup, const float* in, float* first, float* other) {
  const int passes = setup->factors[1];
  int n = setup->factors[0];
  int stride = 1;
  const float* twiddle = setup->twiddle;
  const float* src = in;
  float* dst = first;
  for (int k = 0; k < passes; ++k) {
    const int radix = setup->factors[2 + k];
    switch (radix) {
      case 2: FormPass<2, kForward>(src, dst, n, stride, twiddle); break;
      case 3: FormPass<3, kForward>(src, dst, n, stride, twiddle); break;
      case 4: FormPass<4, kForward>(src, dst, n, stride, twiddle); break;
      default: FormPass<5, kForward>(src, dst, n, stride, twiddle); break;
    }
    twiddle += 2 * (n / radix) * (radix - 1);
    n /= radix;
    stride *= radix;
    src = dst;
    dst = dst == first ? other : first;
  }
  return const_cast<float*>(src);
}

// Calls step(C8{}, k) for pairs of blocks of `width` bins from `begin` while
// they fit below `end` (where the form has pairs), then step(C4{}, k) for
// the blocks left.
template <typename Step>
RUVO_FFT_INLINE void ForEachBlock(int begin, int end, int width, Step step) {
  int k = begin;
#if defined(RUVO_FFT_LANE_PAIRS)
  for (; k + 2 * width <= end; k += 2 * width)
    step(C8{}, k);
#endif
  for (; k < end; k += width)
    step(C4{}, k);
}

// ---- Real kind: split and combination ----

// Element access for one element (C4) or a pair (C8): for a pair, the
// elements k and k + step.
inline void LoadAt(const float* z, int k, int /*step*/, C4& c) { c = LoadC(z + 8 * k); }
inline void StoreAt(float* z, int k, int /*step*/, C4 c) { StoreC(z + 8 * k, c); }
// A split twiddle pair (cos, sin) = table[2k], table[2k + 1] as
// re = re_scale·sin and im = im_scale·cos on every lane (for a pair, k +
// step's in the high half).
inline void SplitTwiddleAt(const float* table, int k, int /*step*/, float re_scale,
                           float im_scale, V4& re, V4& im) {
  re = Set1(re_scale * table[2 * k + 1]);
  im = Set1(im_scale * table[2 * k]);
}
#if defined(RUVO_FFT_LANE_PAIRS)
inline void LoadAt(const float* z, int k, int step, C8& c) {
  c = LoadPair(z + 8 * k, z + 8 * (k + step));
}
inline void StoreAt(float* z, int k, int step, C8 c) { StorePair(z + 8 * k, z + 8 * (k + step), c); }
// Both entries of k and k + step from one four-float load of the lower's and
// the upper's: the same products, each spread over its half.
inline void SplitTwiddleAt(const float* table, int k, int step, float re_scale, float im_scale,
                           V8& re, V8& im) {
  const int low = step > 0 ? k : k + step;
  const V8 scaled = Mul(_mm256_broadcast_ps(reinterpret_cast<const __m128*>(table + 2 * low)),
                        _mm256_setr_ps(im_scale, re_scale, im_scale, re_scale, im_scale,
                                       re_scale, im_scale, re_scale));
  // Lane 1 (3) holds the lower (upper) entry's sine, lane 0 (2) its cosine.
  const __m256i sines = step > 0 ? _mm256_setr_epi32(1, 1, 1, 1, 3, 3, 3, 3)
                                 : _mm256_setr_epi32(3, 3, 3, 3, 1, 1, 1, 1);
  const __m256i cosines = step > 0 ? _mm256_setr_epi32(0, 0, 0, 0, 2, 2, 2, 2)
                                   : _mm256_setr_epi32(2, 2, 2, 2, 0, 0, 0, 0);
  re = _mm256_permutevar_ps(scaled, sines);
  im = _mm256_permutevar_ps(scaled, cosines);
}
#endif

// Lane spectra of the real samples from the lanes' complex transforms, in
// place, pairing bin k with bin h − k: Y[k] = F_e[k] + w^k·F_o[k] with
// F_e = (Z[k] + conj Z[h − k])/2, F_o = −i·(Z[k] − conj Z[h − k])/2 and
// w = e^(−2πi/(2h)); that is Y[k] = P/2 + c_k·Q with P = Z[k] + conj Z[h − k],
// Q = Z[k] − conj Z[h − k] and c_k = −i·w^k/2, and for the mirror bin
// P' = conj P, Q' = −conj Q. Y[h] goes to `top`.
// c_k = −i·(cos + i·sin)/2 = sin/2 − i·cos/2.
template <typename C>
void RealSplitBins(const float* split, int h, float* z, int k) {
  typedef decltype(C{}.re) V;
  const V half = SplatAs(V{}, 0.5f);
  C a, b;
  LoadAt(z, k, 1, a);
  LoadAt(z, h - k, -1, b);
  V ck_re, ck_im, cm_re, cm_im;
  SplitTwiddleAt(split, k, 1, 0.5f, -0.5f, ck_re, ck_im);
  SplitTwiddleAt(split, h - k, -1, 0.5f, -0.5f, cm_re, cm_im);
  const C b_conj = Conj(b);
  const C p = AddC(a, b_conj), q = SubC(a, b_conj);
  // At k = h/2 both are the same bin: the mirror's value is the one kept.
  StoreAt(z, k, 1, AddC(Scale(p, half), MulC(q, ck_re, ck_im)));
  StoreAt(z, h - k, -1, SubC(Scale(Conj(p), half), MulC(Conj(q), cm_re, cm_im)));
}

void RealSplit(const RuvoFftSetup* setup, float* z, float* top) {
  const int h = setup->vector_count;
  const float* split = setup->split;
  const V4 half = Set1(0.5f);
  {
    const C4 z0 = LoadC(z);
    const C4 p = AddC(z0, Conj(z0)), q = SubC(z0, Conj(z0));
    V4 ch_re, ch_im, c0_re, c0_im;
    SplitTwiddleAt(split, h, 0, 0.5f, -0.5f, ch_re, ch_im);
    SplitTwiddleAt(split, 0, 0, 0.5f, -0.5f, c0_re, c0_im);
    StoreC(top, AddC(Scale(p, half), MulC(q, ch_re, ch_im)));
    StoreC(z, AddC(Scale(p, half), MulC(q, c0_re, c0_im)));
  }
  ForEachBlock(1, h / 2 + 1, 1, [&](auto block, int k) {
    RealSplitBins<decltype(block)>(split, h, z, k);
  });
}

// The inverse of RealSplit, times 2: Z[k] = F_e[k] + i·F_o[k] with
// F_e = Y[k] + conj Y[h − k] and F_o = w^−k·(Y[k] − conj Y[h − k]); that is
// Z[k] = P + d_k·Q with d_k = i·w^−k, and for the mirror bin P' = conj P,
// Q' = −conj Q. d_k = i·(cos − i·sin) = sin + i·cos.
template <typename C>
void RealUnsplitBins(const float* split, int h, float* y, int k) {
  typedef decltype(C{}.re) V;
  C a, b;
  LoadAt(y, k, 1, a);
  LoadAt(y, h - k, -1, b);
  V dk_re, dk_im, dm_re, dm_im;
  SplitTwiddleAt(split, k, 1, 1.0f, 1.0f, dk_re, dk_im);
  SplitTwiddleAt(split, h - k, -1, 1.0f, 1.0f, dm_re, dm_im);
  const C b_conj = Conj(b);
  const C p = AddC(a, b_conj), q = SubC(a, b_conj);
  StoreAt(y, k, 1, AddC(p, MulC(q, dk_re, dk_im)));
  StoreAt(y, h - k, -1, SubC(Conj(p), MulC(Conj(q), dm_re, dm_im)));
}

void RealUnsplit(const RuvoFftSetup* setup, float* y, const float* top) {
  const int h = setup->vector_count;
  const float* split = setup->split;
  {
    const C4 a = LoadC(y), b_conj = Conj(LoadC(top));
    V4 d0_re, d0_im;
    SplitTwiddleAt(split, 0, 0, 1.0f, 1.0f, d0_re, d0_im);
    StoreC(y, AddC(AddC(a, b_conj), MulC(SubC(a, b_conj), d0_re, d0_im)));
  }
  ForEachBlock(1, h / 2 + 1, 1, [&](auto block, int k) {
    RealUnsplitBins<decltype(block)>(split, h, y, k);
  });
}

// Stores 4 complex values, ascending from `index` or descending to it.
RUVO_FFT_INLINE void StoreBins(float* out, int index, C4 x, bool descending) {
  if (descending)
    x = {Reverse(x.re), Reverse(x.im)};
  V4 lo, hi;
  Interleave(x.re, x.im, lo, hi);
  Store(out + 2 * index, lo);
  Store(out + 2 * index + 4, hi);
}

RUVO_FFT_INLINE void LoadBins(const float* in, int index, bool descending, C4& x) {
  Deinterleave(Load(in + 2 * index), Load(in + 2 * index + 4), x.re, x.im);
  if (descending)
    x = {Reverse(x.re), Reverse(x.im)};
}

// The combination twiddles of bins k … k + 3 at `e` (a pair: and of the next
// block's, k + 4 … k + 7).
RUVO_FFT_INLINE void LoadBlockAt(const float* e, V4& v) { v = Load(e); }

#if defined(RUVO_FFT_LANE_PAIRS)
// Transpose on each half.
inline void Transpose(V8& a, V8& b, V8& c, V8& d) {
  const V8 ab_lo = _mm256_unpacklo_ps(a, b), cd_lo = _mm256_unpacklo_ps(c, d);
  const V8 ab_hi = _mm256_unpackhi_ps(a, b), cd_hi = _mm256_unpackhi_ps(c, d);
  a = _mm256_shuffle_ps(ab_lo, cd_lo, 0x44);
  b = _mm256_shuffle_ps(ab_lo, cd_lo, 0xEE);
  c = _mm256_shuffle_ps(ab_hi, cd_hi, 0x44);
  d = _mm256_shuffle_ps(ab_hi, cd_hi, 0xEE);
}

RUVO_FFT_INLINE void LoadBlockAt(const float* e, V8& v) { v = Halves(Load(e), Load(e + 24)); }

// The eight values last to first.
inline V8 Reverse(V8 v) {
  const V8 r = _mm256_permute_ps(v, _MM_SHUFFLE(0, 1, 2, 3));
  return _mm256_permute2f128_ps(r, r, 0x01);
}

// 8 complex values, ascending from `index` or descending to it.
RUVO_FFT_INLINE void StoreBins(float* out, int index, C8 x, bool descending) {
  const C4 lo = {_mm256_castps256_ps128(x.re), _mm256_castps256_ps128(x.im)};
  const C4 hi = {_mm256_extractf128_ps(x.re, 1), _mm256_extractf128_ps(x.im, 1)};
  StoreBins(out, descending ? index + 4 : index, lo, descending);
  StoreBins(out, descending ? index : index + 4, hi, descending);
}

RUVO_FFT_INLINE void LoadBins(const float* in, int index, bool descending, C8& x) {
  C4 lo, hi;
  LoadBins(in, descending ? index + 4 : index, descending, lo);
  LoadBins(in, descending ? index : index + 4, descending, hi);
  x = {Halves(lo.re, hi.re), Halves(lo.im, hi.im)};
}
#endif

// Where the real forward combination puts its bins. PackedBins: the packed
// order. SplitBins: bin k's parts at re[k] and im[k], times `scale` (the
// packed values times scale, so the same bits), except X[0], unscaled.
struct PackedBins {
  float* out;
  void Put(int k, float re, float im) const {
    out[2 * k] = re;
    out[2 * k + 1] = im;
  }
  void PutEnds(float dc, float nyquist) const {
    out[0] = dc;
    out[1] = nyquist;
  }
  template <typename C>
  RUVO_FFT_INLINE void StoreBlock(int index, C x, bool descending) const {
    StoreBins(out, index, x, descending);
  }
};

struct SplitBins {
  float* re;
  float* im;
  float scale;
  int half;
  void Put(int k, float x_re, float x_im) const {
    re[k] = x_re * scale;
    im[k] = x_im * scale;
  }
  void PutEnds(float dc, float nyquist) const {
    re[0] = dc;
    im[0] = 0.0f;
    re[half] = nyquist * scale;
    im[half] = 0.0f;
  }
  RUVO_FFT_INLINE void StoreBlock(int index, C4 x, bool descending) const {
    const V4 s = Set1(scale);
    if (descending)
      x = {Reverse(x.re), Reverse(x.im)};
    Store(re + index, Mul(x.re, s));
    Store(im + index, Mul(x.im, s));
  }
#if defined(RUVO_FFT_LANE_PAIRS)
  RUVO_FFT_INLINE void StoreBlock(int index, C8 x, bool descending) const {
    const V8 s = SplatAs(V8{}, scale);
    if (descending)
      x = {Reverse(x.re), Reverse(x.im)};
    _mm256_storeu_ps(re + index, Mul(x.re, s));
    _mm256_storeu_ps(im + index, Mul(x.im, s));
  }
#endif
};

// The four lane values of bins k … k + 3 (lane layout) as vectors over k,
// one per lane (C8: bins k … k + 7, k + 4 … in the high halves).
template <typename C>
RUVO_FFT_INLINE void GatherBins(const float* y, int k, C lane[4]) {
  typedef decltype(C{}.re) V;
  V re[4], im[4];
  for (int i = 0; i < 4; ++i) {
    C v;
    LoadAt(y, k + i, 4, v);
    re[i] = v.re;
    im[i] = v.im;
  }
  Transpose(re[0], re[1], re[2], re[3]);
  Transpose(im[0], im[1], im[2], im[3]);
  for (int j = 0; j < 4; ++j)
    lane[j] = {re[j], im[j]};
}

template <typename C>
RUVO_FFT_INLINE void ScatterBins(float* y, int k, const C lane[4]) {
  typedef decltype(C{}.re) V;
  V re[4] = {lane[0].re, lane[1].re, lane[2].re, lane[3].re};
  V im[4] = {lane[0].im, lane[1].im, lane[2].im, lane[3].im};
  Transpose(re[0], re[1], re[2], re[3]);
  Transpose(im[0], im[1], im[2], im[3]);
  for (int i = 0; i < 4; ++i)
    StoreAt(y, k + i, 4, C{re[i], im[i]});
}

// Multiplies lanes 1 … 3 of bins k … by e^(∓2πi·j·k/N).
template <typename C>
RUVO_FFT_INLINE void TwiddleLanes(const RuvoFftSetup* setup, int k, C lane[4], bool conjugate) {
  typedef decltype(C{}.re) V;
  const float* e = setup->e + 24 * (k / 4);
  for (int j = 1; j < 4; ++j) {
    V c, s;
    LoadBlockAt(e + 8 * (j - 1), c);
    LoadBlockAt(e + 8 * (j - 1) + 4, s);
    if (conjugate)
      s = Sub(SplatAs(V{}, 0.0f), s);
    lane[j] = MulC(lane[j], c, s);
  }
}


// The combination of one bin k in plain floats, for the bins next to the
// packed DC/Nyquist slots (k < 4) and bin h. `y` holds lane spectra.
struct RealBin {
  float re[4], im[4];
};

void LaneTwiddle(const RuvoFftSetup* setup, int k, int j, float* c, float* s) {
  const int h = setup->vector_count;
  if (k == h) {
    // e^(−2πi·j/8).
    static const float kC[4] = {1.0f, 0.70710678f, 0.0f, -0.70710678f};
    static const float kS[4] = {0.0f, -0.70710678f, -1.0f, -0.70710678f};
    *c = kC[j];
    *s = kS[j];
    return;
  }
  const float* e = setup->e + 24 * (k / 4);
  *c = j == 0 ? 1.0f : e[8 * (j - 1) + k % 4];
  *s = j == 0 ? 0.0f : e[8 * (j - 1) + 4 + k % 4];
}

template <typename Sink>
void RealCombineOne(const RuvoFftSetup* setup, const float* lanes, int k, const Sink& out) {
  const int h = setup->vector_count, quarter = 2 * h;
  float ar[4], ai[4];
  for (int j = 0; j < 4; ++j) {
    float c, s;
    LaneTwiddle(setup, k, j, &c, &s);
    const float yr = lanes[j], yi = lanes[4 + j];
    ar[j] = yr * c - yi * s;
    ai[j] = yr * s + yi * c;
  }
  const float s02r = ar[0] + ar[2], s02i = ai[0] + ai[2];
  const float d02r = ar[0] - ar[2], d02i = ai[0] - ai[2];
  const float s13r = ar[1] + ar[3], s13i = ai[1] + ai[3];
  const float d13r = ar[1] - ar[3], d13i = ai[1] - ai[3];
  // X[k] = s02 + s13, X[M + k] = d02 − i·d13, conj X[2M − k] = s02 − s13,
  // conj X[M − k] = d02 + i·d13 (M = N/4).
  if (k == 0) {
    out.PutEnds(s02r + s13r, s02r - s13r);
    out.Put(quarter, d02r + d13i, d02i - d13r);
    return;
  }
  out.Put(k, s02r + s13r, s02i + s13i);
  out.Put(quarter + k, d02r + d13i, d02i - d13r);
  out.Put(2 * quarter - k, s02r - s13r, -(s02i - s13i));
  out.Put(quarter - k, d02r - d13i, -(d02i + d13r));
}

// The inverse of RealCombineOne, times 4, into the lane values of bin k.
void RealUncombineOne(const RuvoFftSetup* setup, const float* in, int k, float* lanes) {
  const int h = setup->vector_count, quarter = 2 * h;
  float b0r, b0i, b1r, b1i, b2r, b2i, b3r, b3i;
  if (k == 0) {
    b0r = in[0], b0i = 0.0f;
    b2r = in[1], b2i = 0.0f;
    b1r = in[2 * quarter], b1i = in[2 * quarter + 1];
    b3r = b1r, b3i = -b1i;
  } else {
    b0r = in[2 * k], b0i = in[2 * k + 1];
    b1r = in[2 * (quarter + k)], b1i = in[2 * (quarter + k) + 1];
    b2r = in[2 * (2 * quarter - k)], b2i = -in[2 * (2 * quarter - k) + 1];
    b3r = in[2 * (quarter - k)], b3i = -in[2 * (quarter - k) + 1];
  }
  // s02 = B0 + B2, s13 = B0 − B2, d02 = B1 + B3, d13 = i·(B1 − B3).
  const float s02r = b0r + b2r, s02i = b0i + b2i;
  const float s13r = b0r - b2r, s13i = b0i - b2i;
  const float d02r = b1r + b3r, d02i = b1i + b3i;
  const float d13r = -(b1i - b3i), d13i = b1r - b3r;
  const float ar[4] = {s02r + d02r, s13r + d13r, s02r - d02r, s13r - d13r};
  const float ai[4] = {s02i + d02i, s13i + d13i, s02i - d02i, s13i - d13i};
  for (int j = 0; j < 4; ++j) {
    float c, s;
    LaneTwiddle(setup, k, j, &c, &s);
    lanes[j] = ar[j] * c + ai[j] * s;
    lanes[4 + j] = ai[j] * c - ar[j] * s;
  }
}

// The bins of one vector of C: 4 (C4) or 8 (C8).
template <typename C>
constexpr int kBinsOf = static_cast<int>(sizeof(C) / 8);

// The radix-4 combination of the lane values of bins k … (lane layout) into
// x[0 … 3]: X[k] = s02 + s13, X[M + k] = d02 − i·d13, X[2M + k] = s02 − s13,
// X[3M + k] = d02 + i·d13 (M the lanes' length).
template <typename C>
RUVO_FFT_INLINE void CombineLanes(const RuvoFftSetup* setup, const float* y, int k, C x[4]) {
  C a[4];
  GatherBins(y, k, a);
  TwiddleLanes(setup, k, a, false);
  const C s02 = AddC(a[0], a[2]), d02 = SubC(a[0], a[2]);
  const C s13 = AddC(a[1], a[3]), d13 = SubC(a[1], a[3]);
  x[0] = AddC(s02, s13);
  x[1] = AddC(d02, MulMinusI(d13));
  x[2] = SubC(s02, s13);
  x[3] = AddC(d02, MulPlusI(d13));
}

// The inverse of CombineLanes, times 4, into the lane values of bins k ….
template <typename C>
RUVO_FFT_INLINE void UncombineLanes(const RuvoFftSetup* setup, const C x[4], float* y, int k) {
  const C s02 = AddC(x[0], x[2]), s13 = SubC(x[0], x[2]);
  const C d02 = AddC(x[1], x[3]), d13 = MulPlusI(SubC(x[1], x[3]));
  C a[4] = {AddC(s02, d02), AddC(s13, d13), SubC(s02, d02), SubC(s13, d13)};
  TwiddleLanes(setup, k, a, true);
  ScatterBins(y, k, a);
}

// The combination of bins k … k + kBinsOf − 1 (k ≥ 4): bins past the half
// are stored as the conjugates of their mirrors.
template <typename C, typename Sink>
void RealCombineBins(const RuvoFftSetup* setup, const float* y, const Sink& out, int k) {
  const int quarter = 2 * setup->vector_count, last = kBinsOf<C> - 1;
  C x[4];
  CombineLanes(setup, y, k, x);
  out.StoreBlock(k, x[0], false);
  out.StoreBlock(quarter + k, x[1], false);
  out.StoreBlock(2 * quarter - k - last, Conj(x[2]), true);
  out.StoreBlock(quarter - k - last, Conj(x[3]), true);
}

template <typename C>
void RealUncombineBins(const RuvoFftSetup* setup, const float* in, float* y, int k) {
  const int quarter = 2 * setup->vector_count, last = kBinsOf<C> - 1;
  C x[4];
  LoadBins(in, k, false, x[0]);
  LoadBins(in, quarter + k, false, x[1]);
  LoadBins(in, 2 * quarter - k - last, true, x[2]);
  LoadBins(in, quarter - k - last, true, x[3]);
  x[2] = Conj(x[2]);
  x[3] = Conj(x[3]);
  UncombineLanes(setup, x, y, k);
}

template <typename Sink>
void RealCombine(const RuvoFftSetup* setup, const float* y, const float* top, const Sink& out) {
  const int h = setup->vector_count;
  for (int k = 0; k < 4; ++k)
    RealCombineOne(setup, y + 8 * k, k, out);
  RealCombineOne(setup, top, h, out);
  ForEachBlock(4, h, 4, [&](auto block, int k) {
    RealCombineBins<decltype(block), Sink>(setup, y, out, k);
  });
}

void RealUncombine(const RuvoFftSetup* setup, const float* in, float* y, float* top) {
  const int h = setup->vector_count;
  for (int k = 0; k < 4; ++k)
    RealUncombineOne(setup, in, k, y + 8 * k);
  RealUncombineOne(setup, in, h, top);
  ForEachBlock(4, h, 4, [&](auto block, int k) {
    RealUncombineBins<decltype(block)>(setup, in, y, k);
  });
}

// ---- Complex kind: combination ----

template <typename C>
void ComplexCombineBins(const RuvoFftSetup* setup, const float* z, float* out, int k) {
  const int quarter = setup->vector_count;
  C x[4];
  CombineLanes(setup, z, k, x);
  for (int i = 0; i < 4; ++i)
    StoreBins(out, i * quarter + k, x[i], false);
}

template <typename C>
void ComplexUncombineBins(const RuvoFftSetup* setup, const float* in, float* z, int k) {
  const int quarter = setup->vector_count;
  C x[4];
  for (int i = 0; i < 4; ++i)
    LoadBins(in, i * quarter + k, false, x[i]);
  UncombineLanes(setup, x, z, k);
}

void ComplexCombine(const RuvoFftSetup* setup, const float* z, float* out) {
  const int quarter = setup->vector_count;
  ForEachBlock(0, quarter, 4, [&](auto block, int k) {
    ComplexCombineBins<decltype(block)>(setup, z, out, k);
  });
}

void ComplexUncombine(const RuvoFftSetup* setup, const float* in, float* z) {
  const int quarter = setup->vector_count;
  ForEachBlock(0, quarter, 4, [&](auto block, int k) {
    ComplexUncombineBins<decltype(block)>(setup, in, z, k);
  });
}

// Interleaved complex x[4t + j] into lane layout and back, in place allowed.
void ComplexToLanes(const float* in, float* out, int points) {
  for (int t = 0; t < points / 4; ++t) {
    const V4 x0 = Load(in + 8 * t), x1 = Load(in + 8 * t + 4);
    V4 re, im;
    Deinterleave(x0, x1, re, im);
    Store(out + 8 * t, re);
    Store(out + 8 * t + 4, im);
  }
}

void LanesToComplex(const float* in, float* out, int points) {
  for (int t = 0; t < points / 4; ++t) {
    V4 lo, hi;
    Interleave(Load(in + 8 * t), Load(in + 8 * t + 4), lo, hi);
    Store(out + 8 * t, lo);
    Store(out + 8 * t + 4, hi);
  }
}

// ---- Transforms ----

void RealForward(const RuvoFftSetup* setup, const float* in, float* out, float* work) {
  const int n = setup->size;
  const bool even_passes = setup->factors[1] % 2 == 0;
  // The passes must end in the work area, from which the combination
  // writes the output.
  if (even_passes && in == out) {
    memcpy(work, in, sizeof(float) * n);
    in = work;
  }
  float* z = RunPasses<true>(setup, in, even_passes ? out : work, even_passes ? work : out);
  float top[8];
  RealSplit(setup, z, top);
  RealCombine(setup, z, top, PackedBins{out});
}

// RealForward into split arrays; `work` holds 2N floats.
void RealForwardSplit(const RuvoFftSetup* setup, const float* in, float* re, float* im,
                      float scale, float* work) {
  float* z = RunPasses<true>(setup, in, work, work + setup->size);
  float top[8];
  RealSplit(setup, z, top);
  RealCombine(setup, z, top, SplitBins{re, im, scale, setup->size / 2});
}

void RealBackward(const RuvoFftSetup* setup, const float* in, float* out, float* work) {
  const int n = setup->size;
  const bool even_passes = setup->factors[1] % 2 == 0;
  // The passes must end in the output.
  float* y = even_passes && in != out ? out : work;
  float top[8];
  RealUncombine(setup, in, y, top);
  RealUnsplit(setup, y, top);
  if (even_passes && y == work) {
    memcpy(out, work, sizeof(float) * n);
    y = out;
  }
  RunPasses<false>(setup, y, y == out ? work : out, y);
}

void ComplexForward(const RuvoFftSetup* setup, const float* in, float* out, float* work) {
  const int n = setup->size;
  const bool even_passes = setup->factors[1] % 2 == 0;
  float* lanes = even_passes ? work : out;
  ComplexToLanes(in, lanes, n);
  float* z = RunPasses<true>(setup, lanes, lanes == out ? work : out, lanes);
  ComplexCombine(setup, z, out);
}

void ComplexBackward(const RuvoFftSetup* setup, const float* in, float* out, float* work) {
  const int n = setup->size;
  const bool even_passes = setup->factors[1] % 2 == 0;
  float* z = even_passes && in != out ? out : work;
  ComplexUncombine(setup, in, z);
  if (even_passes && z == work) {
    memcpy(out, work, sizeof(float) * 2 * n);
    z = out;
  }
  float* x = RunPasses<false>(setup, z, z == out ? work : out, z);
  LanesToComplex(x, out, n);
}

void Transform(const RuvoFftSetup* setup, const float* in, float* out, float* work,
               int direction) {
  if (setup->kind == RUVO_FFT_REAL) {
    if (direction == RUVO_FFT_FORWARD)
      RealForward(setup, in, out, work);
    else
      RealBackward(setup, in, out, work);
  } else {
    if (direction == RUVO_FFT_FORWARD)
      ComplexForward(setup, in, out, work);
    else
      ComplexBackward(setup, in, out, work);
  }
}

}  // namespace lanes_*

}  // namespace

#if defined(RUVO_FFT_AVX2_FORM)

void RuvoFftTransformAvx2(const RuvoFftSetup* setup, const float* input, float* output,
                          float* work, int direction) {
  lanes_avx2::Transform(setup, input, output, work, direction);
}

void RuvoFftForwardSplitAvx2(const RuvoFftSetup* setup, const float* input, float* re, float* im,
                             float scale, float* work) {
  lanes_avx2::RealForwardSplit(setup, input, re, im, scale, work);
}

#elif defined(RUVO_FFT_AVX512_FORM)

void RuvoFftTransformAvx512(const RuvoFftSetup* setup, const float* input, float* output,
                            float* work, int direction) {
  lanes_avx512::Transform(setup, input, output, work, direction);
}

void RuvoFftForwardSplitAvx512(const RuvoFftSetup* setup, const float* input, float* re,
                               float* im, float scale, float* work) {
  lanes_avx512::RealForwardSplit(setup, input, re, im, scale, work);
}

#else

#if defined(RUVO_FFT_SCALAR_FORM)
namespace lanes = lanes_portable;
#else
namespace lanes = lanes_native;
#endif

namespace {

// ---- Setup ----

// The radices of `n`: 4s, then 2s (moved to the front), 3s, 5s; false when
// another prime remains or the list would not fit.
bool RuvoFftFactorize(int n, int32_t* factors) {
  static const int kTries[] = {4, 2, 3, 5};
  int count = 0;
  int rest = n;
  for (int radix : kTries) {
    while (rest % radix == 0) {
      if (count == 13)
        return false;
      rest /= radix;
      if (radix == 2) {
        memmove(factors + 3, factors + 2, sizeof(int32_t) * count);
        factors[2] = 2;
      } else {
        factors[2 + count] = radix;
      }
      ++count;
    }
  }
  factors[0] = n;
  factors[1] = count;
  return rest == 1;
}

int RuvoFftPassTwiddleFloats(const int32_t* factors) {
  int floats = 0;
  int n = factors[0];
  for (int k = 0; k < factors[1]; ++k) {
    floats += 2 * (n / factors[2 + k]) * (factors[2 + k] - 1);
    n /= factors[2 + k];
  }
  return floats;
}

// A 64-byte aligned block; the allocator's pointer sits just before it.
float* RuvoFftAlignedNew(size_t floats) {
  uint8_t* raw = static_cast<uint8_t*>(RuvoMemory_Calloc(floats * sizeof(float) + 64, 1));
  if (!raw)
    return nullptr;
  uint8_t* aligned = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(raw) + 64) & ~uintptr_t{63});
  memcpy(aligned - sizeof(void*), &raw, sizeof(void*));
  return reinterpret_cast<float*>(aligned);
}

void RuvoFftAlignedDelete(float* block) {
  if (!block)
    return;
  void* raw;
  memcpy(&raw, reinterpret_cast<uint8_t*>(block) - sizeof(void*), sizeof(void*));
  RuvoMemory_Free(raw);
}

}  // namespace

RuvoFftSetup* RUVO_FFT_API(RuvoFft_NewSetup)(int size, int kind) {
  const int multiple = kind == RUVO_FFT_REAL ? 32 : 16;
  if ((kind != RUVO_FFT_REAL && kind != RUVO_FFT_COMPLEX) || size <= 0 || size % multiple != 0)
    return nullptr;
  // The lanes' transforms: N/8 complex points for the real kind (whose N/4
  // has the same prime factors), N/4 for the complex kind.
  const int lane_points = kind == RUVO_FFT_REAL ? size / 8 : size / 4;
  int32_t factors[15] = {};
  if (!RuvoFftFactorize(lane_points, factors))
    return nullptr;
  RuvoFftSetup* setup = static_cast<RuvoFftSetup*>(RuvoMemory_Calloc(1, sizeof(RuvoFftSetup)));
  if (!setup)
    return nullptr;
  setup->size = size;
  setup->kind = kind;
  setup->vector_count = lane_points;
  memcpy(setup->factors, factors, sizeof(factors));
  const int e_floats = 6 * lane_points;
  const int pass_floats = RuvoFftPassTwiddleFloats(factors);
  const int split_floats = kind == RUVO_FFT_REAL ? 2 * (lane_points + 1) : 0;
  setup->data = RuvoFftAlignedNew(static_cast<size_t>(e_floats + pass_floats + split_floats));
  if (!setup->data) {
    RuvoMemory_Free(setup);
    return nullptr;
  }
  setup->e = setup->data;
  setup->twiddle = setup->e + e_floats;
  setup->split = setup->twiddle + pass_floats;
  for (int k = 0; k < lane_points; ++k) {
    const int i = k / 4, j = k % 4;
    for (int m = 0; m < 3; ++m) {
      const double a = -2.0 * M_PI * (m + 1) * k / size;
      setup->e[(2 * (3 * i + m)) * 4 + j] = static_cast<float>(cos(a));
      setup->e[(2 * (3 * i + m) + 1) * 4 + j] = static_cast<float>(sin(a));
    }
  }
  float* tw = setup->twiddle;
  int n = lane_points;
  for (int k = 0; k < factors[1]; ++k) {
    const int radix = factors[2 + k], m = n / radix;
    for (int pp = 0; pp < m; ++pp) {
      for (int t = 1; t < radix; ++t) {
        const double a = -2.0 * M_PI * pp * t / n;
        *tw++ = static_cast<float>(cos(a));
        *tw++ = static_cast<float>(sin(a));
      }
    }
    n = m;
  }
  for (int k = 0; k < split_floats / 2; ++k) {
    const double a = -2.0 * M_PI * k / (2.0 * lane_points);
    setup->split[2 * k] = static_cast<float>(cos(a));
    setup->split[2 * k + 1] = static_cast<float>(sin(a));
  }
  return setup;
}

void RUVO_FFT_API(RuvoFft_DestroySetup)(RuvoFftSetup* setup) {
  if (!setup)
    return;
  RuvoFftAlignedDelete(setup->data);
  RuvoMemory_Free(setup);
}

void RUVO_FFT_API(RuvoFft_TransformOrdered)(const RuvoFftSetup* setup, const float* input,
                                            float* output, float* work, int direction) {
  const int floats = setup->kind == RUVO_FFT_REAL ? setup->size : 2 * setup->size;
  if (!work) {
    // On the stack: no allocation per transform.
    uint8_t* raw = static_cast<uint8_t*>(alloca(sizeof(float) * floats + 64));
    work = reinterpret_cast<float*>((reinterpret_cast<uintptr_t>(raw) + 63) & ~uintptr_t{63});
  }
#if defined(RUVO_CPU_AVX2_FORMS) && !defined(RUVO_FFT_SCALAR_FORM)
  if (RuvoCpu_UseAvx512()) {
    RuvoFftTransformAvx512(setup, input, output, work, direction);
    return;
  }
  if (RuvoCpu_UseAvx2()) {
    RuvoFftTransformAvx2(setup, input, output, work, direction);
    return;
  }
#endif
  lanes::Transform(setup, input, output, work, direction);
}

void RUVO_FFT_API(RuvoFft_ForwardSplit)(const RuvoFftSetup* setup, const float* input, float* re,
                                        float* im, float scale, float* work) {
  if (!work) {
    uint8_t* raw = static_cast<uint8_t*>(alloca(sizeof(float) * 2 * setup->size + 64));
    work = reinterpret_cast<float*>((reinterpret_cast<uintptr_t>(raw) + 63) & ~uintptr_t{63});
  }
#if defined(RUVO_CPU_AVX2_FORMS) && !defined(RUVO_FFT_SCALAR_FORM)
  if (RuvoCpu_UseAvx512()) {
    RuvoFftForwardSplitAvx512(setup, input, re, im, scale, work);
    return;
  }
  if (RuvoCpu_UseAvx2()) {
    RuvoFftForwardSplitAvx2(setup, input, re, im, scale, work);
    return;
  }
#endif
  lanes::RealForwardSplit(setup, input, re, im, scale, work);
}

#endif  // RUVO_FFT_AVX2_FORM, RUVO_FFT_AVX512_FORM
