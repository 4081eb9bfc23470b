// The soft limiter behind volumes above 100: a static curve (unity up to
// -2 dB, then rising to -1.2 dB out at 0 dB in), a peak envelope that falls
// 80 dB per 250 ms, and a gain smoothed with a 1 ms attack and a 130 ms
// release. Mono and stereo blocks only; others pass untouched. State carries
// over between blocks of one format and restarts when the format changes.
// One thread at a time; no allocation.
#ifndef AUDIO_ENGINE2_VOLUME_LIMITER_H_
#define AUDIO_ENGINE2_VOLUME_LIMITER_H_

#include <cstddef>
#include <cstdint>

#include "audio/engine2/audio_common_types.h"

namespace tamrel::audio {

class VolumeLimiter {
 public:
  // The curve's gain in dB at an input level in dB.
  static float CurveGainDb(float level_db);
  // 20 log10(|sample| / 32768) in whole dB, truncated toward zero; a zero
  // sample is below every point of the curve.
  static int LevelDb(int16_t sample);

  // `samples` interleaved samples of `format`, in place.
  void Process(int16_t* data, size_t samples, const AudioFormat& format);

 private:
  void Configure(const AudioFormat& format);

  AudioFormat format_;
  float attack_ = 0.0f;
  float release_ = 0.0f;
  float envelope_step_db_ = 0.0f;
  float smoothed_gain_ = 1.0f;
  float envelope_db_ = -150.0f;
};

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_VOLUME_LIMITER_H_
