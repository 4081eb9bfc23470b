// The F0 denoise vocoder's F0 estimator: candidates per 1 ms frame from
// band-pass channels of the decimated range, refined, repaired into a
// contour, smoothed per voiced run and read at the analysis frame period.
// Any thread (the band-pass filter cache is the calling thread's); nothing
// logs.
#ifndef SDK_KELVORA_TTS_OFFLINE_INTERNAL_AUDIO_POSTPROCESS_F0_ESTIMATOR_H_
#define SDK_KELVORA_TTS_OFFLINE_INTERNAL_AUDIO_POSTPROCESS_F0_ESTIMATOR_H_

#include <cstdint>
#include <span>
#include <vector>

#include "sdk/kelvora/tts/offline/internal/audio_postprocess/f0_candidates.h"
#include "sdk/kelvora/tts/offline/internal/audio_postprocess/vocoder_analysis.h"

namespace tamrel::kelvora::tts {

// Writes analysis->f0, trunc(n·1000 / (period·fs)) + 1 values in Hz (0 =
// unvoiced), and nothing else. False, the analysis untouched, when
// `analysis` is null, the signal is empty, fs ≤ 0, the period is not
// positive, f0_floor ≤ 0, f0_ceil ≤ f0_floor or the candidate stage fails.
bool EstimateF0(std::span<const double> samples, int32_t fs, VocoderAnalysis* analysis,
                double frame_period_ms, double f0_floor, double f0_ceil);

// The smoothed contour on the basic grid from the candidate stage's output:
// refinement, removal of unsupported candidates, base contour, the four
// repair steps and the smoothing.
std::vector<double> F0ContourFromCandidates(const F0Candidates& candidates, double f0_floor,
                                            double f0_ceil);

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_OFFLINE_INTERNAL_AUDIO_POSTPROCESS_F0_ESTIMATOR_H_
