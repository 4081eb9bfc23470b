// Channel conversions and mixing on 16-bit PCM frames, and the sample kernels
// behind them. Any thread; no locks.
//
// The frame functions set `out`'s data, channel count and size and leave its
// rate and timestamp to the caller; `out` may be `in` itself. The kernels take
// a vector path (SSE2 or NEON) for buffers that do not overlap, bit-identical
// to their loops; a kernel's `out` may also be its `in` (in place).
#ifndef AUDIO_ENGINE2_AUDIO_FRAME_OPERATIONS_H_
#define AUDIO_ENGINE2_AUDIO_FRAME_OPERATIONS_H_

#include <cstddef>
#include <cstdint>

#include "audio/engine2/audio_frame.h"

namespace tamrel::audio {

// The caller-owned memory of a stereo-to-mono conversion: the first 2000 ms
// decide once whether the channels are in opposite phase.
struct StereoDownmixState {
  int32_t elapsed_ms = 0;
  int32_t inverted_count = 0;
  int32_t normal_count = 0;
  bool use_difference = false;
};

// (L + R) / 2 per instant, or (L - R) / 2 once `state` found the first two
// seconds mostly anti-phase; without a state always the average.
void StereoToMono(const AudioFrame& in, AudioFrame* out, StereoDownmixState* state);
// Each sample to both channels.
void MonoToStereo(const AudioFrame& in, AudioFrame* out);
// The first (left) or second channel of a stereo frame.
void ExtractChannel(const AudioFrame& in, AudioFrame* out, bool left);
// Every output channel of an instant holds the average of its input
// channels, truncated toward zero. Nothing happens for channel counts below 1.
void MixChannels(const AudioFrame& in, int in_channels, AudioFrame* out, int out_channels);
// dst[i] += src[i], saturated, for bytes / 2 samples; nothing for fewer than
// 2 bytes or a null pointer.
void AddSaturated(const int16_t* src, size_t bytes, int16_t* dst);
// Pearson correlation of the two channels of `bytes` / 4 instants; 0 unless
// `channels` is 2, `data` is set and there is at least one instant.
float StereoCorrelation(const int16_t* data, size_t bytes, int channels);

// The kernels; `instants` sample instants. (L +/- R) / 2 is truncated toward
// zero.
void DownmixStereo(const int16_t* in, size_t instants, bool difference, int16_t* out);
void DuplicateMono(const int16_t* in, size_t instants, int16_t* out);
void ExtractStereoChannel(const int16_t* in, size_t instants, bool left, int16_t* out);
void AddSaturatedSamples(const int16_t* src, size_t count, int16_t* dst);

// The loops the vector paths match; for tests and benchmarks.
void DownmixStereoLoop(const int16_t* in, size_t instants, bool difference, int16_t* out);
void DuplicateMonoLoop(const int16_t* in, size_t instants, int16_t* out);
void ExtractStereoChannelLoop(const int16_t* in, size_t instants, bool left, int16_t* out);
void AddSaturatedLoop(const int16_t* src, size_t count, int16_t* dst);

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_AUDIO_FRAME_OPERATIONS_H_
