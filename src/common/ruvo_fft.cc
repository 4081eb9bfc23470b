// The engine works on four interleaved sub-sequences ("lanes") at once: lane
// j of an N-point real transform holds x[4t + j]. Each lane is transformed
// as a complex sequence of N/8 points (its even samples the real parts, its
// odd samples the imaginary parts), which is exactly how the input lies in
// memory, by self-sorting (Stockham) radix passes; a split step turns each
// lane's result into the spectrum of its real samples, and a radix-4
// combination with the twiddles e^(−2πi·j·k/N) merges the four lanes into the
// spectrum of the whole sequence, written in the packed order. The complex
// kind does the same without the split, on N/4-point lanes. Backward runs
// the exact inverse of each step in reverse order.
//
// Built twice: as the library's engine, with the vector unit of the target,
// and (RUVO_FFT_SCALAR_FORM) with the portable four-lane form under other
// names, so that tests compare both on any machine.
#include <alloca.h>
#include <math.h>
#include <stdint.h>
#include <string.h>

#include "src/common/ruvo_memory.h"

#if defined(RUVO_FFT_SCALAR_FORM)
#include "src/common/ruvo_fft_scalar_form.h"
#define RUVO_FFT_API(name) name##ScalarForm
#define RUVO_FFT_LANES_PORTABLE 1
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

namespace {

#if defined(RUVO_FFT_SCALAR_FORM)
namespace lanes_portable {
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
inline V4 Zero() { return _mm_setzero_ps(); }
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
inline V4 Zero() { return vdupq_n_f32(0.0f); }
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
inline V4 Zero() { return Set1(0.0f); }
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

// ---- Complex values on four lanes ----

struct C4 {
  V4 re, im;
};

// A lane-layout element is 8 floats: four real parts, four imaginary parts.
inline C4 LoadC(const float* p) { return {Load(p), Load(p + 4)}; }
inline void StoreC(float* p, C4 c) {
  Store(p, c.re);
  Store(p + 4, c.im);
}
inline C4 AddC(C4 a, C4 b) { return {Add(a.re, b.re), Add(a.im, b.im)}; }
inline C4 SubC(C4 a, C4 b) { return {Sub(a.re, b.re), Sub(a.im, b.im)}; }
// a·(wr + i·wi).
inline C4 MulC(C4 a, V4 wr, V4 wi) {
  return {Sub(Mul(a.re, wr), Mul(a.im, wi)), Add(Mul(a.re, wi), Mul(a.im, wr))};
}
// −i·a and +i·a.
inline C4 MulMinusI(C4 a) { return {a.im, Sub(Zero(), a.re)}; }
inline C4 MulPlusI(C4 a) { return {Sub(Zero(), a.im), a.re}; }
inline C4 Conj(C4 a) { return {a.re, Sub(Zero(), a.im)}; }
inline C4 Scale(C4 a, V4 s) { return {Mul(a.re, s), Mul(a.im, s)}; }

// ---- Radix passes ----

// One self-sorting pass of radix p over `lanes_length` points with
// `stride` (the product of the radices before it): for each butterfly index
// pp < m = n/p and q < stride, the p points spaced m·stride apart go through
// a p-point DFT, output t is multiplied by its twiddle w^(pp·t) and stored at
// q + stride·(p·pp + t). Backward conjugates the twiddles and butterflies.
template <int kRadix, bool kForward>
void RadixPass(const float* __restrict in, float* __restrict out, int n, int stride,
               const float* twiddle) {
  const int m = n / kRadix;
  // Forward w = cos + i·sin of −2π·pp·t/n as stored; backward its conjugate.
  const float sin_sign = kForward ? 1.0f : -1.0f;
  for (int pp = 0; pp < m; ++pp) {
    V4 wr[kRadix], wi[kRadix];
    for (int t = 1; t < kRadix; ++t) {
      wr[t] = Set1(twiddle[2 * (pp * (kRadix - 1) + t - 1)]);
      wi[t] = Set1(sin_sign * twiddle[2 * (pp * (kRadix - 1) + t - 1) + 1]);
    }
    for (int q = 0; q < stride; ++q) {
      C4 a[kRadix], b[kRadix];
      for (int r = 0; r < kRadix; ++r)
        a[r] = LoadC(in + 8 * (q + stride * (pp + r * m)));
      if constexpr (kRadix == 2) {
        b[0] = AddC(a[0], a[1]);
        b[1] = SubC(a[0], a[1]);
      } else if constexpr (kRadix == 4) {
        const C4 s02 = AddC(a[0], a[2]), d02 = SubC(a[0], a[2]);
        const C4 s13 = AddC(a[1], a[3]), d13 = SubC(a[1], a[3]);
        // Forward −i·d13, backward +i·d13.
        const C4 rot = kForward ? MulMinusI(d13) : MulPlusI(d13);
        b[0] = AddC(s02, s13);
        b[1] = AddC(d02, rot);
        b[2] = SubC(s02, s13);
        b[3] = SubC(d02, rot);
      } else if constexpr (kRadix == 3) {
        const V4 half = Set1(0.5f), root = Set1(kForward ? -0.866025404f : 0.866025404f);
        const C4 t1 = AddC(a[1], a[2]);
        const C4 t2 = SubC(a[0], Scale(t1, half));
        // ∓i·(√3/2)·(a1 − a2).
        const C4 t3 = MulPlusI(Scale(SubC(a[1], a[2]), root));
        b[0] = AddC(a[0], t1);
        b[1] = AddC(t2, t3);
        b[2] = SubC(t2, t3);
      } else {
        const V4 c1 = Set1(0.309016994f), c2 = Set1(-0.809016994f);
        const V4 s1 = Set1(kForward ? -0.951056516f : 0.951056516f);
        const V4 s2 = Set1(kForward ? -0.587785252f : 0.587785252f);
        const C4 t1 = AddC(a[1], a[4]), t2 = AddC(a[2], a[3]);
        const C4 t3 = SubC(a[1], a[4]), t4 = SubC(a[2], a[3]);
        const C4 r1 = AddC(a[0], AddC(Scale(t1, c1), Scale(t2, c2)));
        const C4 r2 = AddC(a[0], AddC(Scale(t1, c2), Scale(t2, c1)));
        // Forward b1 = r1 − i·i1, backward r1 + i·i1 (the same for i2).
        const C4 i1 = MulPlusI(AddC(Scale(t3, s1), Scale(t4, s2)));
        const C4 i2 = MulPlusI(SubC(Scale(t3, s2), Scale(t4, s1)));
        b[0] = AddC(a[0], AddC(t1, t2));
        b[1] = AddC(r1, i1);
        b[4] = SubC(r1, i1);
        b[2] = AddC(r2, i2);
        b[3] = SubC(r2, i2);
      }
      float* const base = out + 8 * (q + stride * kRadix * pp);
      StoreC(base, b[0]);
      for (int t = 1; t < kRadix; ++t)
        StoreC(base + 8 * stride * t, pp == 0 ? b[t] : MulC(b[t], wr[t], wi[t]));
    }
  }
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
      case 2: RadixPass<2, kForward>(src, dst, n, stride, twiddle); break;
      case 3: RadixPass<3, kForward>(src, dst, n, stride, twiddle); break;
      case 4: RadixPass<4, kForward>(src, dst, n, stride, twiddle); break;
      default: RadixPass<5, kForward>(src, dst, n, stride, twiddle); break;
    }
    twiddle += 2 * (n / radix) * (radix - 1);
    n /= radix;
    stride *= radix;
    src = dst;
    dst = dst == first ? other : first;
  }
  return const_cast<float*>(src);
}

// ---- Real kind: split and combination ----

// Lane spectra of the real samples from the lanes' complex transforms, in
// place, pairing bin k with bin h − k: Y[k] = F_e[k] + w^k·F_o[k] with
// F_e = (Z[k] + conj Z[h − k])/2, F_o = −i·(Z[k] − conj Z[h − k])/2 and
// w = e^(−2πi/(2h)); that is Y[k] = P/2 + c_k·Q with P = Z[k] + conj Z[h − k],
// Q = Z[k] − conj Z[h − k] and c_k = −i·w^k/2, and for the mirror bin
// P' = conj P, Q' = −conj Q. Y[h] goes to `top`.
void RealSplit(const RuvoFftSetup* setup, float* z, float* top) {
  const int h = setup->vector_count;
  const float* split = setup->split;
  const V4 half = Set1(0.5f);
  // c_k = −i·(cos + i·sin)/2 = sin/2 − i·cos/2.
  auto c_re = [&](int k) { return Set1(0.5f * split[2 * k + 1]); };
  auto c_im = [&](int k) { return Set1(-0.5f * split[2 * k]); };
  {
    const C4 z0 = LoadC(z);
    const C4 p = AddC(z0, Conj(z0)), q = SubC(z0, Conj(z0));
    StoreC(top, AddC(Scale(p, half), MulC(q, c_re(h), c_im(h))));
    StoreC(z, AddC(Scale(p, half), MulC(q, c_re(0), c_im(0))));
  }
  for (int k = 1; k <= h / 2; ++k) {
    const C4 a = LoadC(z + 8 * k), b = LoadC(z + 8 * (h - k));
    const C4 b_conj = Conj(b);
    const C4 p = AddC(a, b_conj), q = SubC(a, b_conj);
    const C4 yk = AddC(Scale(p, half), MulC(q, c_re(k), c_im(k)));
    const C4 yh = SubC(Scale(Conj(p), half), MulC(Conj(q), c_re(h - k), c_im(h - k)));
    StoreC(z + 8 * k, yk);
    StoreC(z + 8 * (h - k), yh);
  }
}

// The inverse of RealSplit, times 2: Z[k] = F_e[k] + i·F_o[k] with
// F_e = Y[k] + conj Y[h − k] and F_o = w^−k·(Y[k] − conj Y[h − k]); that is
// Z[k] = P + d_k·Q with d_k = i·w^−k, and for the mirror bin P' = conj P,
// Q' = −conj Q.
void RealUnsplit(const RuvoFftSetup* setup, float* y, const float* top) {
  const int h = setup->vector_count;
  const float* split = setup->split;
  // d_k = i·(cos − i·sin) = sin + i·cos.
  auto d_re = [&](int k) { return Set1(split[2 * k + 1]); };
  auto d_im = [&](int k) { return Set1(split[2 * k]); };
  {
    const C4 a = LoadC(y), b_conj = Conj(LoadC(top));
    StoreC(y, AddC(AddC(a, b_conj), MulC(SubC(a, b_conj), d_re(0), d_im(0))));
  }
  for (int k = 1; k <= h / 2; ++k) {
    const C4 a = LoadC(y + 8 * k), b = LoadC(y + 8 * (h - k));
    const C4 b_conj = Conj(b);
    const C4 p = AddC(a, b_conj), q = SubC(a, b_conj);
    StoreC(y + 8 * k, AddC(p, MulC(q, d_re(k), d_im(k))));
    StoreC(y + 8 * (h - k), SubC(Conj(p), MulC(Conj(q), d_re(h - k), d_im(h - k))));
  }
}

// The four lane values of bins k … k + 3 (lane layout) as vectors over k,
// one per lane.
void GatherBins(const float* y, int k, C4 lane[4]) {
  C4 v[4];
  for (int i = 0; i < 4; ++i)
    v[i] = LoadC(y + 8 * (k + i));
  V4 re[4] = {v[0].re, v[1].re, v[2].re, v[3].re};
  V4 im[4] = {v[0].im, v[1].im, v[2].im, v[3].im};
  Transpose(re[0], re[1], re[2], re[3]);
  Transpose(im[0], im[1], im[2], im[3]);
  for (int j = 0; j < 4; ++j)
    lane[j] = {re[j], im[j]};
}

void ScatterBins(float* y, int k, const C4 lane[4]) {
  V4 re[4] = {lane[0].re, lane[1].re, lane[2].re, lane[3].re};
  V4 im[4] = {lane[0].im, lane[1].im, lane[2].im, lane[3].im};
  Transpose(re[0], re[1], re[2], re[3]);
  Transpose(im[0], im[1], im[2], im[3]);
  for (int i = 0; i < 4; ++i)
    StoreC(y + 8 * (k + i), {re[i], im[i]});
}

// Multiplies lanes 1 … 3 of bins k … k + 3 by e^(∓2πi·j·k/N).
void TwiddleLanes(const RuvoFftSetup* setup, int k, C4 lane[4], bool conjugate) {
  const float* e = setup->e + 24 * (k / 4);
  for (int j = 1; j < 4; ++j) {
    const V4 c = Load(e + 8 * (j - 1));
    V4 s = Load(e + 8 * (j - 1) + 4);
    if (conjugate)
      s = Sub(Zero(), s);
    lane[j] = MulC(lane[j], c, s);
  }
}

// Stores 4 complex values, ascending from `index` or descending to it.
void StoreBins(float* out, int index, C4 x, bool descending) {
  if (descending)
    x = {Reverse(x.re), Reverse(x.im)};
  V4 lo, hi;
  Interleave(x.re, x.im, lo, hi);
  Store(out + 2 * index, lo);
  Store(out + 2 * index + 4, hi);
}

C4 LoadBins(const float* in, int index, bool descending) {
  C4 x;
  Deinterleave(Load(in + 2 * index), Load(in + 2 * index + 4), x.re, x.im);
  if (descending)
    x = {Reverse(x.re), Reverse(x.im)};
  return x;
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

void RealCombineOne(const RuvoFftSetup* setup, const float* lanes, int k, float* out) {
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
    out[0] = s02r + s13r;
    out[1] = s02r - s13r;
    out[2 * quarter] = d02r + d13i;
    out[2 * quarter + 1] = d02i - d13r;
    return;
  }
  out[2 * k] = s02r + s13r;
  out[2 * k + 1] = s02i + s13i;
  out[2 * (quarter + k)] = d02r + d13i;
  out[2 * (quarter + k) + 1] = d02i - d13r;
  out[2 * (2 * quarter - k)] = s02r - s13r;
  out[2 * (2 * quarter - k) + 1] = -(s02i - s13i);
  out[2 * (quarter - k)] = d02r - d13i;
  out[2 * (quarter - k) + 1] = -(d02i + d13r);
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

void RealCombine(const RuvoFftSetup* setup, const float* y, const float* top, float* out) {
  const int h = setup->vector_count, quarter = 2 * h;
  for (int k = 0; k < 4; ++k)
    RealCombineOne(setup, y + 8 * k, k, out);
  RealCombineOne(setup, top, h, out);
  for (int k = 4; k < h; k += 4) {
    C4 a[4];
    GatherBins(y, k, a);
    TwiddleLanes(setup, k, a, false);
    const C4 s02 = AddC(a[0], a[2]), d02 = SubC(a[0], a[2]);
    const C4 s13 = AddC(a[1], a[3]), d13 = SubC(a[1], a[3]);
    StoreBins(out, k, AddC(s02, s13), false);
    StoreBins(out, quarter + k, AddC(d02, MulMinusI(d13)), false);
    StoreBins(out, 2 * quarter - k - 3, Conj(SubC(s02, s13)), true);
    StoreBins(out, quarter - k - 3, Conj(AddC(d02, MulPlusI(d13))), true);
  }
}

void RealUncombine(const RuvoFftSetup* setup, const float* in, float* y, float* top) {
  const int h = setup->vector_count, quarter = 2 * h;
  for (int k = 0; k < 4; ++k)
    RealUncombineOne(setup, in, k, y + 8 * k);
  RealUncombineOne(setup, in, h, top);
  for (int k = 4; k < h; k += 4) {
    const C4 b0 = LoadBins(in, k, false);
    const C4 b1 = LoadBins(in, quarter + k, false);
    const C4 b2 = Conj(LoadBins(in, 2 * quarter - k - 3, true));
    const C4 b3 = Conj(LoadBins(in, quarter - k - 3, true));
    const C4 s02 = AddC(b0, b2), s13 = SubC(b0, b2);
    const C4 d02 = AddC(b1, b3), d13 = MulPlusI(SubC(b1, b3));
    C4 a[4] = {AddC(s02, d02), AddC(s13, d13), SubC(s02, d02), SubC(s13, d13)};
    TwiddleLanes(setup, k, a, true);
    ScatterBins(y, k, a);
  }
}

// ---- Complex kind: combination ----

void ComplexCombine(const RuvoFftSetup* setup, const float* z, float* out) {
  const int quarter = setup->vector_count;
  for (int k = 0; k < quarter; k += 4) {
    C4 a[4];
    GatherBins(z, k, a);
    TwiddleLanes(setup, k, a, false);
    const C4 s02 = AddC(a[0], a[2]), d02 = SubC(a[0], a[2]);
    const C4 s13 = AddC(a[1], a[3]), d13 = SubC(a[1], a[3]);
    StoreBins(out, k, AddC(s02, s13), false);
    StoreBins(out, quarter + k, AddC(d02, MulMinusI(d13)), false);
    StoreBins(out, 2 * quarter + k, SubC(s02, s13), false);
    StoreBins(out, 3 * quarter + k, AddC(d02, MulPlusI(d13)), false);
  }
}

void ComplexUncombine(const RuvoFftSetup* setup, const float* in, float* z) {
  const int quarter = setup->vector_count;
  for (int k = 0; k < quarter; k += 4) {
    const C4 b0 = LoadBins(in, k, false), b1 = LoadBins(in, quarter + k, false);
    const C4 b2 = LoadBins(in, 2 * quarter + k, false), b3 = LoadBins(in, 3 * quarter + k, false);
    const C4 s02 = AddC(b0, b2), s13 = SubC(b0, b2);
    const C4 d02 = AddC(b1, b3), d13 = MulPlusI(SubC(b1, b3));
    C4 a[4] = {AddC(s02, d02), AddC(s13, d13), SubC(s02, d02), SubC(s13, d13)};
    TwiddleLanes(setup, k, a, true);
    ScatterBins(z, k, a);
  }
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
  RealCombine(setup, z, top, out);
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

}  // namespace lanes_*

#if defined(RUVO_FFT_SCALAR_FORM)
namespace lanes = lanes_portable;
#else
namespace lanes = lanes_native;
#endif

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
  if (setup->kind == RUVO_FFT_REAL) {
    if (direction == RUVO_FFT_FORWARD)
      lanes::RealForward(setup, input, output, work);
    else
      lanes::RealBackward(setup, input, output, work);
  } else {
    if (direction == RUVO_FFT_FORWARD)
      lanes::ComplexForward(setup, input, output, work);
    else
      lanes::ComplexBackward(setup, input, output, work);
  }
}
