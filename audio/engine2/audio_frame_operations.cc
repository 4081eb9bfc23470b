/*
 * Converts interleaved 16-bit PCM frames between channel layouts and adds sample buffers with
 * saturation. The stereo-to-mono path can keep state that, over the first 2000 ms, votes per frame
 * on whether the channels are phase-inverted and then fixes sum or difference for later frames.
 * Each conversion goes through ConvertFrame, which sizes the output and allows `out` to be `in`.
 * Every kernel has a scalar loop, ordered for in-place use, and an SSE2 or NEON path for blocks of
 * 8 instants; overlapping buffers and the tail go to the scalar loop.
 */
#include "audio/engine2/audio_frame_operations.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/engine2/simd.h"

namespace tamrel::audio {

namespace {

// Frames are voted on until this much audio has passed; the next frame settles the vote.
constexpr int32_t kDecisionWindowMs = 2000;
// A frame whose channel correlation is below this counts as inverted.
constexpr float kInvertedCorrelation = -0.80001f;

inline int16_t SaturateToS16(int32_t value) {
  return static_cast<int16_t>(std::clamp<int32_t>(value, -32768, 32767));
}

// Makes `out` hold `out_bytes` bytes from `in`'s samples through `kernel`
// (source, destination). In place, the bytes are kept while growing and cut
// only after the kernel ran.
template <typename Kernel>
void ConvertFrame(const AudioFrame& in, AudioFrame* out, size_t out_bytes, int out_channels,
                  Kernel kernel) {
  // In place and shrinking, the size is kept so the kernel still reads every input byte, then cut
  // after. Growing must resize first: in-place mono to stereo of 960 bytes becomes 1920 before the
  // kernel writes.
  if (&in != out || out_bytes > in.size()) {
    out->Reserve(out_bytes);
    out->Resize(out_bytes);
  }
  kernel(reinterpret_cast<const int16_t*>(in.data()), reinterpret_cast<int16_t*>(out->data()));
  out->Resize(out_bytes);
  out->SetChannels(out_channels);
}

// 3840 bytes of stereo are 3840 / (2 * 2) = 960 instants.
size_t InstantsOf(const AudioFrame& frame, int channels) {
  return frame.size() / (static_cast<size_t>(channels) * 2);
}

// Averages each instant of `in_channels` into all `out_channels`; ordered so
// that an in-place call reads every instant before it is overwritten.
void MixInstants(const int16_t* in, size_t instants, int in_channels, int16_t* out,
                 int out_channels) {
  const size_t ic = static_cast<size_t>(in_channels);
  const size_t oc = static_cast<size_t>(out_channels);
  auto mix = [&](size_t i) {
    int32_t sum = 0;
    for (size_t c = 0; c < ic; ++c)
      sum += in[i * ic + c];
    // Integer division truncates toward zero; the int32 sum cannot overflow for any realistic
    // channel count.
    const auto value = static_cast<int16_t>(sum / in_channels);
    for (size_t c = 0; c < oc; ++c)
      out[i * oc + c] = value;
  };
  // Narrowing writes instant i at i*oc, never past the input i*ic still unread. From 3 to 2
  // channels, instant 1 writes slots 2 and 3 after reading 3 to 5. Widening runs backward for the
  // same reason.
  if (oc <= ic) {
    for (size_t i = 0; i < instants; ++i)
      mix(i);
  } else {
    for (size_t i = instants; i > 0; --i)
      mix(i - 1);
  }
}

#if defined(TAMREL_AUDIO_SSE2)
// Halves 32-bit values, truncating toward zero.
inline __m128i HalveTowardZero(__m128i v) {
  // Adding the sign bit before the arithmetic shift rounds negatives toward zero, as the scalar `/
  // 2` does: -3 becomes (-3 + 1) >> 1 = -1.
  return _mm_srai_epi32(_mm_add_epi32(v, _mm_srli_epi32(v, 31)), 1);
}
#elif defined(TAMREL_AUDIO_NEON)
inline int32x4_t HalveTowardZero(int32x4_t v) {
  // Same rounding as the SSE2 version: the unsigned shift leaves 1 only for negative lanes.
  const int32x4_t sign = vreinterpretq_s32_u32(vshrq_n_u32(vreinterpretq_u32_s32(v), 31));
  return vshrq_n_s32(vaddq_s32(v, sign), 1);
}
#endif

}  // namespace

void DownmixStereoLoop(const int16_t* in, size_t instants, bool difference, int16_t* out) {
  for (size_t i = 0; i < instants; ++i) {
    const int32_t left = in[2 * i];
    const int32_t right = in[2 * i + 1];
    // The sum or difference of two int16 values, halved, always fits int16: (32767 + 32767) / 2 =
    // 32767 and (-32768 - 32767) / 2 = -32767.
    out[i] = static_cast<int16_t>((difference ? left - right : left + right) / 2);
  }
}

void DuplicateMonoLoop(const int16_t* in, size_t instants, int16_t* out) {
  // Backward: in place, each output pair lands on inputs already read.
  for (size_t i = instants; i > 0; --i) {
    const int16_t sample = in[i - 1];
    out[2 * (i - 1)] = sample;
    out[2 * (i - 1) + 1] = sample;
  }
}

void ExtractStereoChannelLoop(const int16_t* in, size_t instants, bool left, int16_t* out) {
  const size_t offset = left ? 0 : 1;
  for (size_t i = 0; i < instants; ++i)
    out[i] = in[2 * i + offset];
}

// Scalar counterpart of the saturating SIMD add: the int32 sum is clamped to the int16 range.
void AddSaturatedLoop(const int16_t* src, size_t count, int16_t* dst) {
  for (size_t i = 0; i < count; ++i)
    dst[i] = SaturateToS16(static_cast<int32_t>(dst[i]) + src[i]);
}

void DownmixStereo(const int16_t* in, size_t instants, bool difference, int16_t* out) {
  // Overlapping input and output go to the scalar loop, which writes instant i only after reading
  // it.
  if (RangesOverlap(in, instants * 4, out, instants * 2)) {
    DownmixStereoLoop(in, instants, difference, out);
    return;
  }
  size_t i = 0;
#if defined(TAMREL_AUDIO_SSE2)
  // madd pairs each left sample with its right one: L*1 + R*(+1 or -1).
  const __m128i weights = difference ? _mm_set_epi16(-1, 1, -1, 1, -1, 1, -1, 1)
                                     : _mm_set1_epi16(1);
  for (; i + 8 <= instants; i += 8) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i + 8));
    // madd yields one int32 L±R per instant; halving keeps the scalar rounding, and the pack
    // cannot saturate since the halves fit int16.
    const __m128i low = HalveTowardZero(_mm_madd_epi16(a, weights));
    const __m128i high = HalveTowardZero(_mm_madd_epi16(b, weights));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(low, high));
  }
#elif defined(TAMREL_AUDIO_NEON)
  for (; i + 8 <= instants; i += 8) {
    // vld2q deinterleaves: left samples in val[0], right in val[1].
    const int16x8x2_t pairs = vld2q_s16(in + 2 * i);
    const int16x4_t l0 = vget_low_s16(pairs.val[0]), r0 = vget_low_s16(pairs.val[1]);
    const int16x4_t l1 = vget_high_s16(pairs.val[0]), r1 = vget_high_s16(pairs.val[1]);
    const int32x4_t low = HalveTowardZero(difference ? vsubl_s16(l0, r0) : vaddl_s16(l0, r0));
    const int32x4_t high = HalveTowardZero(difference ? vsubl_s16(l1, r1) : vaddl_s16(l1, r1));
    vst1q_s16(out + i, vcombine_s16(vqmovn_s32(low), vqmovn_s32(high)));
  }
#endif
  // Fewer than 8 instants remain here, or all of them when no SIMD path is built.
  DownmixStereoLoop(in + 2 * i, instants - i, difference, out + i);
}

void DuplicateMono(const int16_t* in, size_t instants, int16_t* out) {
  if (RangesOverlap(in, instants * 2, out, instants * 4)) {
    DuplicateMonoLoop(in, instants, out);
    return;
  }
  size_t i = 0;
#if defined(TAMREL_AUDIO_SSE2)
  for (; i + 8 <= instants; i += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    // Unpacking a register with itself repeats each sample, so the low four become L and R of four
    // instants.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_unpacklo_epi16(v, v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i + 8), _mm_unpackhi_epi16(v, v));
  }
#elif defined(TAMREL_AUDIO_NEON)
  for (; i + 8 <= instants; i += 8) {
    const int16x8_t v = vld1q_s16(in + i);
    // vst2q interleaves v with itself, writing each sample twice.
    vst2q_s16(out + 2 * i, (int16x8x2_t{{v, v}}));
  }
#endif
  DuplicateMonoLoop(in + i, instants - i, out + 2 * i);
}

void ExtractStereoChannel(const int16_t* in, size_t instants, bool left, int16_t* out) {
  if (RangesOverlap(in, instants * 4, out, instants * 2)) {
    ExtractStereoChannelLoop(in, instants, left, out);
    return;
  }
  size_t i = 0;
#if defined(TAMREL_AUDIO_SSE2)
  for (; i + 8 <= instants; i += 8) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i));
    // Each 32-bit lane holds one instant with L in its low half and R in its high half; an
    // arithmetic shift right by 16 sign-extends R.
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i + 8));
    if (left) {
      // Each 32-bit pair holds L in its low half: sign-extend it in place.
      a = _mm_slli_epi32(a, 16);
      b = _mm_slli_epi32(b, 16);
    }
    a = _mm_srai_epi32(a, 16);
    b = _mm_srai_epi32(b, 16);
    // The lanes already hold int16 values, so the pack stores them unchanged.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(a, b));
  }
#elif defined(TAMREL_AUDIO_NEON)
  for (; i + 8 <= instants; i += 8) {
    const int16x8x2_t pairs = vld2q_s16(in + 2 * i);
    vst1q_s16(out + i, left ? pairs.val[0] : pairs.val[1]);
  }
#endif
  ExtractStereoChannelLoop(in + 2 * i, instants - i, left, out + i);
}

void AddSaturatedSamples(const int16_t* src, size_t count, int16_t* dst) {
  // Exactly aliased buffers can use SIMD, since each lane reads and writes the same position;
  // partial overlap goes to the scalar loop.
  if (src != dst && RangesOverlap(src, count * 2, dst, count * 2)) {
    AddSaturatedLoop(src, count, dst);
    return;
  }
  size_t i = 0;
#if defined(TAMREL_AUDIO_SSE2)
  for (; i + 8 <= count; i += 8) {
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_adds_epi16(d, s));
  }
#elif defined(TAMREL_AUDIO_NEON)
  for (; i + 8 <= count; i += 8)
    vst1q_s16(dst + i, vqaddq_s16(vld1q_s16(dst + i), vld1q_s16(src + i)));
#endif
  AddSaturatedLoop(src + i, count - i, dst + i);
}

void StereoToMono(const AudioFrame& in, AudioFrame* out, StereoDownmixState* state) {
  const size_t instants = InstantsOf(in, 2);
  bool difference = false;
  if (state) {
    // Votes cover whole frames: with 20 ms frames elapsed reaches 2000 after 100 frames, all
    // counted, and the 101st pushes it past and triggers the decision.
    if (state->elapsed_ms <= kDecisionWindowMs) {
      // Stops growing once past the window: only "past it" matters.
      state->elapsed_ms += static_cast<int32_t>(in.DurationMs());
    }
    if (state->elapsed_ms <= kDecisionWindowMs) {
      const float correlation =
          StereoCorrelation(reinterpret_cast<const int16_t*>(in.data()), instants * 4, 2);
      if (correlation < kInvertedCorrelation)
        ++state->inverted_count;
      else
        ++state->normal_count;
    } else if (state->inverted_count + state->normal_count > 0) {
      // A tie keeps the plain sum.
      state->use_difference = state->inverted_count > state->normal_count;
      state->inverted_count = 0;
      state->normal_count = 0;
    }
    difference = state->use_difference;
  }
  // Mono output is 2 bytes per instant.
  ConvertFrame(in, out, instants * 2, 1, [&](const int16_t* src, int16_t* dst) {
    DownmixStereo(src, instants, difference, dst);
  });
}

void MonoToStereo(const AudioFrame& in, AudioFrame* out) {
  const size_t instants = InstantsOf(in, 1);
  ConvertFrame(in, out, instants * 4, 2,
               [&](const int16_t* src, int16_t* dst) { DuplicateMono(src, instants, dst); });
}

void ExtractChannel(const AudioFrame& in, AudioFrame* out, bool left) {
  const size_t instants = InstantsOf(in, 2);
  ConvertFrame(in, out, instants * 2, 1, [&](const int16_t* src, int16_t* dst) {
    ExtractStereoChannel(src, instants, left, dst);
  });
}

void MixChannels(const AudioFrame& in, int in_channels, AudioFrame* out, int out_channels) {
  // Also keeps InstantsOf from dividing by zero; `out` is left untouched.
  if (in_channels < 1 || out_channels < 1)
    return;
  const size_t instants = InstantsOf(in, in_channels);
  const size_t out_bytes = instants * static_cast<size_t>(out_channels) * 2;
  ConvertFrame(in, out, out_bytes, out_channels, [&](const int16_t* src, int16_t* dst) {
    if (in_channels == 2 && out_channels == 1) {
      DownmixStereo(src, instants, false, dst);
    } else if (in_channels == 1 && out_channels == 2) {
      DuplicateMono(src, instants, dst);
    } else if (in_channels == out_channels) {
      // Same layout: a copy, skipped when converting in place.
      if (src != dst)
        std::memmove(dst, src, out_bytes);
    } else {
      MixInstants(src, instants, in_channels, dst, out_channels);
    }
  });
}

void AddSaturated(const int16_t* src, size_t bytes, int16_t* dst) {
  if (!src || !dst || bytes < 2)
    return;
  // An odd trailing byte is ignored.
  AddSaturatedSamples(src, bytes / 2, dst);
}

// Pearson correlation of left and right over bytes / 4 instants, roughly from -1 to 1; a frame
// with right = -left gives about -1, below the inverted threshold. Returns 0 for non-stereo, null
// or empty input.
float StereoCorrelation(const int16_t* data, size_t bytes, int channels) {
  const size_t n = bytes / 4;
  if (channels != 2 || !data || n == 0)
    return 0.0f;
  float sum_left = 0.0f;
  float sum_right = 0.0f;
  for (size_t i = 0; i < n; ++i) {
    sum_left += data[2 * i];
    sum_right += data[2 * i + 1];
  }
  const float mean_left = sum_left / static_cast<float>(n);
  const float mean_right = sum_right / static_cast<float>(n);
  float cross = 0.0f;
  float left_energy = 0.0f;
  float right_energy = 0.0f;
  for (size_t i = 0; i < n; ++i) {
    const float dl = data[2 * i] - mean_left;
    const float dr = data[2 * i + 1] - mean_right;
    cross += dl * dr;
    left_energy += dl * dl;
    right_energy += dr * dr;
  }
  // The small term keeps a silent or constant channel from dividing by zero; the cross term is
  // then 0, so the result is 0.
  return cross / std::sqrt(left_energy * right_energy + 0.0001f);
}

}  // namespace tamrel::audio
