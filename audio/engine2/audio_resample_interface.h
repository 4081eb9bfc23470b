// Converts PCM frames from one sample rate and channel count to another: the
// only conversion path of the system's audio. Callers configure before
// processing and again whenever either format changes; Process uses the
// configured formats, not the input frame's. A configuration that does not
// change keeps the filter history, so a stream of frames converts without
// seams. One thread at a time per instance.
#ifndef AUDIO_ENGINE2_AUDIO_RESAMPLE_INTERFACE_H_
#define AUDIO_ENGINE2_AUDIO_RESAMPLE_INTERFACE_H_

#include <cstdint>
#include <memory>

#include "audio/engine2/audio_frame.h"

namespace tamrel::audio {

class AudioResampleInterface {
 public:
  static std::unique_ptr<AudioResampleInterface> Create();

  virtual ~AudioResampleInterface() = default;
  // The same four values change nothing; any other configuration restarts
  // the conversion.
  virtual void Configure(int32_t in_rate, int32_t in_channels, int32_t out_rate,
                         int32_t out_channels) = 0;
  // Sets `out`'s data, timestamp (`in`'s), rate and channels; no other
  // metadata. An empty input gives an empty output.
  virtual void Process(const AudioFrame& in, AudioFrame* out) = 0;
  // How far the output lags the input, in input samples per channel, for
  // the conversion configured: that much silence plays out all that went
  // in. 0 before the first Process after a configuration and for equal
  // rates.
  virtual int32_t DelaySamples() const = 0;
};

// The same as AudioResampleInterface::Create.
std::unique_ptr<AudioResampleInterface> CreateAudioResampler();

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_AUDIO_RESAMPLE_INTERFACE_H_
