// The resampler adaptor: rate conversion by the signal processing library's
// RuvoResampler, channel conversion by the engine's frame operations; the
// adaptor chooses the order and manages sizes and metadata.
#ifndef AUDIO_ENGINE2_AUDIO_RESAMPLER_H_
#define AUDIO_ENGINE2_AUDIO_RESAMPLER_H_

#include <cstdint>

#include "audio/engine2/audio_frame.h"
#include "audio/engine2/audio_frame_operations.h"
#include "audio/engine2/audio_resample_interface.h"
#include "src/common/ruvo_resampler.h"

namespace tamrel::audio {

class AudioResampler final : public AudioResampleInterface {
 public:
  AudioResampler();
  ~AudioResampler() override;
  AudioResampler(const AudioResampler&) = delete;
  AudioResampler& operator=(const AudioResampler&) = delete;

  void Configure(int32_t in_rate, int32_t in_channels, int32_t out_rate,
                 int32_t out_channels) override;
  void Process(const AudioFrame& in, AudioFrame* out) override;
  int32_t DelaySamples() const override;

  // For tests: the library resampler, null until the first rate conversion
  // after a configuration.
  const RuvoResampler* resampler_for_testing() const { return resampler_; }

 private:
  // Converts `source` (`channels` channels at the input rate) into `out` at
  // the output rate and channels.
  void Resample(const AudioFrame& source, int32_t channels, AudioFrame* out);

  int32_t in_rate_ = 0;
  int32_t in_channels_ = 0;
  int32_t out_rate_ = 0;
  int32_t out_channels_ = 0;
  AudioFrame scratch_;
  RuvoResampler* resampler_ = nullptr;
  StereoDownmixState downmix_;
};

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_AUDIO_RESAMPLER_H_
