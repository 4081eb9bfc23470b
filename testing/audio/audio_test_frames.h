// Building PCM frames from samples and reading them back, for audio engine
// tests.
#ifndef TESTING_AUDIO_AUDIO_TEST_FRAMES_H_
#define TESTING_AUDIO_AUDIO_TEST_FRAMES_H_

#include <cstdint>
#include <cstring>
#include <vector>

#include "audio/engine2/audio_frame.h"

namespace tamrel::test {

// A PCM frame holding exactly `samples` (interleaved).
inline audio::AudioFrame PcmFrame(const std::vector<int16_t>& samples, int rate, int channels,
                                  uint32_t timestamp = 0) {
  audio::AudioFrame frame(0, rate, channels);
  frame.SetData(reinterpret_cast<const uint8_t*>(samples.data()), samples.size() * 2);
  frame.SetTimestamp(timestamp);
  return frame;
}

// The frame's whole 16-bit samples.
inline std::vector<int16_t> PcmSamples(const audio::AudioFrame& frame) {
  std::vector<int16_t> samples(frame.size() / 2);
  if (!samples.empty())
    std::memcpy(samples.data(), frame.data(), samples.size() * 2);
  return samples;
}

}  // namespace tamrel::test

#endif  // TESTING_AUDIO_AUDIO_TEST_FRAMES_H_
