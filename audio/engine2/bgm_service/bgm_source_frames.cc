/*
 * Works in place on a frame's 16-bit interleaved samples, as a background-music source needs:
 * reversing the order of sample frames, testing for silence, and choosing or mixing stereo
 * channels. The mixdown resampler belongs to the caller and is kept between frames.
 */
#include "audio/engine2/bgm_service/bgm_source_frames.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "audio/engine2/audio_records.h"

namespace tamrel::audio {
namespace {

int16_t* Samples(AudioFrame* frame) {
  return reinterpret_cast<int16_t*>(frame->data());
}

}  // namespace

// A sample frame is `channels` samples wide, for example 4 bytes for stereo. Trailing bytes that
// do not fill a whole sample frame stay where they are.
void ReverseSampleFrames(AudioFrame* frame) {
  const int channels = frame->channels();
  if (channels < 1)
    return;
  const size_t width = static_cast<size_t>(channels) * sizeof(int16_t);
  const size_t count = frame->size() / width;
  if (count < 2)
    return;
  uint8_t* bytes = frame->data();
  uint8_t scratch[sizeof(int16_t) * 16];
  // The scratch area holds 16 channels; a frame with more channels is left as it is.
  if (width > sizeof(scratch))
    return;
  for (size_t i = 0, j = count - 1; i < j; ++i, --j) {
    std::memcpy(scratch, bytes + i * width, width);
    std::memcpy(bytes + i * width, bytes + j * width, width);
    std::memcpy(bytes + j * width, scratch, width);
  }
}

bool IsSilentFrame(const AudioFrame& frame) {
  const auto* samples = reinterpret_cast<const int16_t*>(frame.data());
  // A trailing odd byte is not part of any whole sample and is ignored.
  const size_t count = frame.size() / sizeof(int16_t);
  return std::all_of(samples, samples + count, [](int16_t s) { return s == 0; });
}

void ApplyBgmActiveChannel(AudioFrame* frame,
                           int32_t channel,
                           std::unique_ptr<AudioResampleInterface>* mixdown) {
  if (frame->channels() != 2)
    return;
  // Counts left/right sample pairs; a trailing partial pair is not touched.
  const size_t pairs = frame->size() / (2 * sizeof(int16_t));
  int16_t* samples = Samples(frame);
  switch (channel) {
    case kBgmChannelLeft:
      for (size_t i = 0; i < pairs; ++i)
        samples[2 * i + 1] = samples[2 * i];
      break;
    case kBgmChannelRight:
      for (size_t i = 0; i < pairs; ++i)
        samples[2 * i] = samples[2 * i + 1];
      break;
    case kBgmChannelMix: {
      if (!*mixdown)
        *mixdown = AudioResampleInterface::Create();
      (*mixdown)->Configure(frame->sample_rate(), 2, frame->sample_rate(), 1);
      AudioFrame mono;
      (*mixdown)->Process(*frame, &mono);
      const auto* mixed = reinterpret_cast<const int16_t*>(mono.data());
      // Only as many pairs as the mixdown returned are overwritten; the remaining pairs keep their
      // original samples.
      const size_t count = std::min(pairs, mono.size() / sizeof(int16_t));
      for (size_t i = 0; i < count; ++i)
        samples[2 * i] = samples[2 * i + 1] = mixed[i];
      break;
    }
    default:
      break;
  }
}

}  // namespace tamrel::audio
