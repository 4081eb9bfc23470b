/*
 * Converts interleaved int16 audio between rates and channel layouts. Inputs of three to eight
 * channels are first mixed to stereo with a fixed matrix. The stereo or mono signal is then
 * resampled into an owned buffer, and reduced to mono through the stereo downmixer when one output
 * channel is asked for. Both owned buffers grow on demand and keep their size between calls; Reset
 * touches only the downmixer. Equal rates and channel counts make a plain copy.
 */
#include "src/common/ruvo_resample_core_ex.h"

#include <string.h>

#include "src/common/ruvo_log.h"
#include "src/common/ruvo_memory.h"
#include "src/common/ruvo_resampler.h"
#include "src/common/ruvo_stereo_downmixer.h"

// Capacities count int16 samples and leave out the slack allocated beyond them.
struct ResampleCoreEx {
  RuvoResampler* resampler;
  StereoDownmixer* downmixer;
  int32_t stereo_capacity;
  int16_t* stereo_buffer;
  int32_t output_capacity;
  int16_t* output_buffer;
};

namespace {

constexpr int32_t kCoreExInitialCapacity = 1920;
constexpr int kCoreExMaxChannels = 8;
// 1/√2 in float.
constexpr float kCoreExC = 0.70710677f;

// Stereo downmix rows for 3 … 8 input channels: left coefficients, then
// right ones.
constexpr float kCoreExMatrix[6][2][kCoreExMaxChannels] = {
    {{1, 0, kCoreExC}, {0, 1, kCoreExC}},
    {{1, 0, kCoreExC, 0.5f}, {0, 1, kCoreExC, 0.5f}},
    {{1, 0, kCoreExC, 0, 0.5f}, {0, 1, kCoreExC, 0, 0.5f}},
    {{1, 0, kCoreExC, 0, kCoreExC, 0}, {0, 1, kCoreExC, 0, 0, kCoreExC}},
    {{1, 0, kCoreExC, 0, 0.5f, kCoreExC, 0}, {0, 1, kCoreExC, 0, 0.5f, 0, kCoreExC}},
    {{1, 0, kCoreExC, 0, kCoreExC, 0, kCoreExC, 0}, {0, 1, kCoreExC, 0, 0, kCoreExC, 0, kCoreExC}},
};

int16_t CoreExToS16(float x) {
  // Out-of-range values clamp to int16; values in range are truncated toward zero by the cast, so
  // -1.7 becomes -1.
  if (x >= 32767.0f)
    return 32767;
  if (x <= -32768.0f)
    return -32768;
  return static_cast<int16_t>(x);
}

// Makes `*buffer` hold at least `needed` samples. `slack` extra samples are
// allocated beyond what is counted (room for a converter's extra frame).
bool RecreateBufferIfNeeded(int16_t** buffer, int32_t* capacity, int64_t needed, int slack) {
  // Buffers only grow. The old one is freed before the new one is allocated, so its contents are
  // not kept; the new one is zeroed.
  if (*capacity >= needed)
    return true;
  RuvoMemory_Free(*buffer);
  *buffer = static_cast<int16_t*>(
      RuvoMemory_Calloc(static_cast<size_t>(needed + slack), sizeof(int16_t)));
  if (!*buffer) {
    *capacity = 0;
    RUVO_LOG(RUVO_LOG_ORDINARY, "ResampleCoreEx: failed to allocate buffer %p, size: %d",
             static_cast<void*>(NULL), static_cast<int>(needed));
    return false;
  }
  *capacity = static_cast<int32_t>(needed);
  return true;
}

void MixToStereo(const int16_t* in, int channels, int frames, int16_t* stereo) {
  // Rows are picked by channels − 3, so only 3…8 channels may come here. Process only calls this
  // with more than two channels, at most eight.
  const float(*rows)[kCoreExMaxChannels] = kCoreExMatrix[channels - 3];
  float left_sum = 0.0f;
  float right_sum = 0.0f;
  for (int c = 0; c < channels; ++c) {
    left_sum += rows[0][c] < 0 ? -rows[0][c] : rows[0][c];
    right_sum += rows[1][c] < 0 ? -rows[1][c] : rows[1][c];
  }
  const float largest = left_sum > right_sum ? left_sum : right_sum;
  // Divides by the larger absolute row sum when it exceeds one. Example with three channels: 1 +
  // 0.7071 = 1.7071, so the gain is about 0.586. With eight channels: 1 + 3 × 0.7071 = 3.12, so
  // the gain is about 0.320.
  const float gain = largest > 1.0f ? 1.0f / largest : 1.0f;
  for (int i = 0; i < frames; ++i) {
    const int16_t* frame = in + static_cast<size_t>(i) * static_cast<size_t>(channels);
    float left = 0.0f;
    float right = 0.0f;
    for (int c = 0; c < channels; ++c) {
      left += rows[0][c] * static_cast<float>(frame[c]);
      right += rows[1][c] * static_cast<float>(frame[c]);
    }
    stereo[2 * i] = CoreExToS16(gain * left);
    stereo[2 * i + 1] = CoreExToS16(gain * right);
  }
}

// Mono out of stereo through the downmixer, or a copy.
int DownmixOrCopy(ResampleCoreEx* h, const int16_t* in, int in_channels, int frames,
                  int out_channels, int16_t* out) {
  // By now the signal is stereo or mono, so the downmixer always gets two channels. The copy path
  // moves frames × out_channels samples, 2 bytes each; Process has ensured that out_channels
  // equals the working channel count here.
  if (in_channels >= 2 && out_channels == 1)
    return StereoDownmixer_Process(h->downmixer, in, 2, frames, 1, out);
  memcpy(out, in, static_cast<size_t>(frames) * static_cast<size_t>(out_channels) * 2);
  return frames;
}

}  // namespace

ResampleCoreEx* ResampleCoreEx_Create(void) {
  ResampleCoreEx* h = static_cast<ResampleCoreEx*>(RuvoMemory_Calloc(1, sizeof(ResampleCoreEx)));
  if (!h)
    return NULL;
  h->resampler = RuvoResampler_Create();
  // Each part is created only if the one before it was, so checking output_buffer alone covers
  // every failure, and Free releases what exists.
  h->downmixer = h->resampler ? StereoDownmixer_Create() : NULL;
  // One sample of slack, as for grown buffers.
  h->stereo_buffer = h->downmixer ? static_cast<int16_t*>(RuvoMemory_Calloc(
                                        kCoreExInitialCapacity + 1, sizeof(int16_t)))
                                  : NULL;
  h->output_buffer = h->stereo_buffer ? static_cast<int16_t*>(RuvoMemory_Calloc(
                                            kCoreExInitialCapacity + 1, sizeof(int16_t)))
                                      : NULL;
  if (!h->output_buffer) {
    ResampleCoreEx_Free(h);
    return NULL;
  }
  // Capacities are set only after every allocation succeeded.
  h->stereo_capacity = kCoreExInitialCapacity;
  h->output_capacity = kCoreExInitialCapacity;
  StereoDownmixer_Reset(h->downmixer);
  return h;
}

void ResampleCoreEx_Free(ResampleCoreEx* handle) {
  if (!handle)
    return;
  RuvoResampler_Free(handle->resampler);
  StereoDownmixer_Free(handle->downmixer);
  RuvoMemory_Free(handle->stereo_buffer);
  RuvoMemory_Free(handle->output_buffer);
  RuvoMemory_Free(handle);
}

void ResampleCoreEx_Reset(ResampleCoreEx* handle) {
  if (handle)
    StereoDownmixer_Reset(handle->downmixer);
}

int ResampleCoreEx_Process(ResampleCoreEx* handle, const int16_t* in, int in_rate,
                           int in_channels, int in_samples, int out_rate, int out_channels,
                           int16_t* out) {
  // in_samples counts frames per channel, as the copy below multiplies it by in_channels. 0
  // reports any refused call.
  if (!handle || !in || !out || in_rate <= 0 || out_rate <= 0 || in_samples <= 0 ||
      in_channels < 1 || in_channels > kCoreExMaxChannels)
    return 0;
  const int working = in_channels < 2 ? in_channels : 2;
  const bool same_layout = in_rate == out_rate && in_channels == out_channels;
  // Example: six channels at 48 kHz to two channels at 16 kHz is allowed (working = 2); to six
  // channels it is refused, since only an identical layout keeps more than two channels.
  if (!same_layout && out_channels != 1 && out_channels != working)
    return 0;  // no mix for this layout
  if (same_layout) {
    memcpy(out, in, static_cast<size_t>(in_samples) * static_cast<size_t>(in_channels) * 2);
    return in_samples;
  }
  const int16_t* input = in;
  if (in_channels > 2) {
    if (!RecreateBufferIfNeeded(&handle->stereo_buffer, &handle->stereo_capacity,
                                2 * static_cast<int64_t>(in_samples), 0))
      return 0;
    MixToStereo(in, in_channels, in_samples, handle->stereo_buffer);
    input = handle->stereo_buffer;
  }
  if (in_rate == out_rate)
    return DownmixOrCopy(handle, input, in_channels, in_samples, out_channels, out);
  // Example: 480 stereo frames, 48 kHz to 16 kHz: 16000 × 480 × 2 / 48000 + 1 = 321 samples, plus
  // a slack of working − 1 = 1. 64-bit math keeps out_rate × in_samples from overflowing.
  const int64_t needed =
      static_cast<int64_t>(out_rate) * in_samples * working / in_rate + 1;
  // The converter may write one frame past `needed` for stereo.
  if (!RecreateBufferIfNeeded(&handle->output_buffer, &handle->output_capacity, needed,
                              working - 1))
    return 0;
  // The resampler's return is passed on as the frame count for the downmix or copy.
  const int count = RuvoResampler_Process(handle->resampler, input, in_rate, working, in_samples,
                                          out_rate, working, handle->output_buffer);
  return DownmixOrCopy(handle, handle->output_buffer, in_channels, count, out_channels, out);
}

StereoDownmixer* ResampleCoreEx_GetDownmixer(ResampleCoreEx* handle) {
  // The downmixer stays owned by the handle and is freed with it.
  return handle ? handle->downmixer : NULL;
}
