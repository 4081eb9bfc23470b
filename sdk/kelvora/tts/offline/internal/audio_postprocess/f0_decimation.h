// The F0 estimator's working signal: the range decimated to about 8 kHz by
// a zero-phase third-order low-pass (one coefficient set per ratio 2 … 12),
// its ends padded with copies of the end samples and reflected so that the
// filter settles outside the range.
#ifndef SDK_KELVORA_TTS_OFFLINE_INTERNAL_AUDIO_POSTPROCESS_F0_DECIMATION_H_
#define SDK_KELVORA_TTS_OFFLINE_INTERNAL_AUDIO_POSTPROCESS_F0_DECIMATION_H_

#include <cstdint>
#include <span>
#include <vector>

namespace tamrel::kelvora::tts {

// round(fs / 8000), half away from zero, clamped to 1 … 12.
int32_t F0DecimationRatio(int32_t fs);

// Copies of each end sample padded before decimating: ceil(140 / r)·r.
int32_t F0DecimationLag(int32_t ratio);

// ceil(n / r) samples of the decimated signal; the samples themselves when
// r is 1. False, `out` untouched, when r is outside 1 … 12 or r ≥ 2 and
// fewer than 10 samples are given.
bool DecimateForF0(std::span<const double> samples, int32_t ratio, std::vector<double>* out);

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_OFFLINE_INTERNAL_AUDIO_POSTPROCESS_F0_DECIMATION_H_
