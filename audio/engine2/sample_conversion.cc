/*
 * Converts between float samples and 16-bit PCM in both directions. Each public converter first
 * tests whether the buffers overlap; if so the whole call goes to the per-sample loop. Otherwise a
 * vector path chosen at build time converts blocks, and the loop finishes the remaining tail from
 * the same index. The vector steps repeat the loop's scale, clamp, sign-matched half and
 * truncation, so both give identical bits.
 */
#include "audio/engine2/sample_conversion.h"

#include <cmath>

#include "audio/engine2/simd.h"

namespace tamrel::audio {

namespace {

// 32768 is a power of two, so its inverse is exact and S16ToFloat's multiply loses nothing.
constexpr float kS16Scale = 32768.0f;
constexpr float kS16Min = -32768.0f;
constexpr float kS16Max = 32767.0f;
constexpr float kS16Inverse = 1.0f / 32768.0f;

// The comparisons are written as the vector max/min instructions behave, so
// that NaN takes the same way in both paths.
inline int16_t FloatSampleToS16(float sample) {
  // Clamping comes before the half is added, so the value stays in int32 range; for example
  // 1.5/32768 scales to 1.5, plus 0.5 is 2, and -1.5/32768 gives -2.
  float v = sample * kS16Scale;
  v = v > kS16Min ? v : kS16Min;
  v = v < kS16Max ? v : kS16Max;
  v += std::copysign(0.5f, v);
  // After clamping and the half, v lies in [-32768.5, 32767.5], and truncation toward zero lands
  // in [-32768, 32767]; NaN, clamped to -32768, becomes -32768.5 and truncates to -32768.
  return static_cast<int16_t>(static_cast<int32_t>(v));
}

}  // namespace

void FloatToS16Loop(const float* in, size_t n, int16_t* out) {
  // Forward: writing sample i never reaches an input not yet read when `out`
  // is `in`.
  for (size_t i = 0; i < n; ++i)
    out[i] = FloatSampleToS16(in[i]);
}

void S16ToFloatLoop(const int16_t* in, size_t n, float* out) {
  // Backward: the wider outputs would overwrite unread inputs of an in-place
  // conversion going forward.
  for (size_t i = n; i > 0; --i)
    out[i - 1] = static_cast<float>(in[i - 1]) * kS16Inverse;
}

void FloatToS16(const float* in, size_t n, int16_t* out) {
  // Lengths are in bytes of each side's own type, so in-place use, where the wider float range
  // covers the int16 one, is caught.
  if (RangesOverlap(in, n * sizeof(float), out, n * sizeof(int16_t))) {
    FloatToS16Loop(in, n, out);
    return;
  }
  size_t i = 0;
#if defined(TAMREL_AUDIO_SSE2)
  const __m128 scale = _mm_set1_ps(kS16Scale);
  const __m128 low = _mm_set1_ps(kS16Min);
  const __m128 high = _mm_set1_ps(kS16Max);
  const __m128 sign_bit = _mm_set1_ps(-0.0f);
  const __m128 half = _mm_set1_ps(0.5f);
  auto convert4 = [&](const float* p) {
    __m128 v = _mm_mul_ps(_mm_loadu_ps(p), scale);
    v = _mm_min_ps(_mm_max_ps(v, low), high);  // NaN becomes `low`
    // OR-ing 0.5 with v's sign bit builds the same signed half as copysign.
    v = _mm_add_ps(v, _mm_or_ps(half, _mm_and_ps(v, sign_bit)));
    // Truncates toward zero, like the loop's cast.
    return _mm_cvttps_epi32(v);
  };
  for (; i + 8 <= n; i += 8) {
    // Inputs are already in int16 range, so the saturating pack only narrows.
    const __m128i packed = _mm_packs_epi32(convert4(in + i), convert4(in + i + 4));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), packed);
  }
  for (; i + 4 <= n; i += 4) {
    const __m128i v = convert4(in + i);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(v, v));
  }
#elif defined(TAMREL_AUDIO_NEON)
  const float32x4_t low = vdupq_n_f32(kS16Min);
  const float32x4_t high = vdupq_n_f32(kS16Max);
  const uint32x4_t sign_bit = vdupq_n_u32(0x80000000u);
  const uint32x4_t half = vreinterpretq_u32_f32(vdupq_n_f32(0.5f));
  for (; i + 4 <= n; i += 4) {
    float32x4_t v = vmulq_n_f32(vld1q_f32(in + i), kS16Scale);
    // Comparisons are false for NaN, so NaN selects `low` as in the loop.
    v = vbslq_f32(vcgtq_f32(v, low), v, low);
    v = vbslq_f32(vcltq_f32(v, high), v, high);
    const uint32x4_t sign = vandq_u32(vreinterpretq_u32_f32(v), sign_bit);
    v = vaddq_f32(v, vreinterpretq_f32_u32(vorrq_u32(half, sign)));
    vst1_s16(out + i, vqmovn_s32(vcvtq_s32_f32(v)));
  }
#endif
  // Finishes whatever the blocks left, or all n when no vector path is built.
  FloatToS16Loop(in + i, n - i, out + i);
}

void S16ToFloat(const int16_t* in, size_t n, float* out) {
  if (RangesOverlap(in, n * sizeof(int16_t), out, n * sizeof(float))) {
    S16ToFloatLoop(in, n, out);
    return;
  }
  size_t i = 0;
#if defined(TAMREL_AUDIO_SSE2)
  const __m128 scale = _mm_set1_ps(kS16Inverse);
  for (; i + 8 <= n; i += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    // Sign-extend by placing each sample in the high half and shifting down.
    const __m128i low = _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
    const __m128i high = _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16);
    _mm_storeu_ps(out + i, _mm_mul_ps(_mm_cvtepi32_ps(low), scale));
    _mm_storeu_ps(out + i + 4, _mm_mul_ps(_mm_cvtepi32_ps(high), scale));
  }
#elif defined(TAMREL_AUDIO_NEON)
  for (; i + 8 <= n; i += 8) {
    const int16x8_t v = vld1q_s16(in + i);
    vst1q_f32(out + i, vmulq_n_f32(vcvtq_f32_s32(vmovl_s16(vget_low_s16(v))), kS16Inverse));
    vst1q_f32(out + i + 4, vmulq_n_f32(vcvtq_f32_s32(vmovl_s16(vget_high_s16(v))), kS16Inverse));
  }
#endif
  S16ToFloatLoop(in + i, n - i, out + i);
}

}  // namespace tamrel::audio
