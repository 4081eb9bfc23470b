// The F0 estimator's contour on the 1 ms basic grid, after the base
// contour: voiced runs, four repair steps (jumps, short runs, extension
// along the refined candidates, short gaps), the zero-phase low-pass of
// each run and the sampling at the analysis frame period. Contours hold Hz,
// 0 = unvoiced. Any thread; nothing logs.
#ifndef SDK_KELVORA_TTS_OFFLINE_INTERNAL_AUDIO_POSTPROCESS_F0_CONTOUR_H_
#define SDK_KELVORA_TTS_OFFLINE_INTERNAL_AUDIO_POSTPROCESS_F0_CONTOUR_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "sdk/kelvora/tts/offline/internal/audio_postprocess/f0_refinement.h"

namespace tamrel::kelvora::tts {

// Basic frame indexes, both ends included.
struct F0Run {
  size_t start = 0;
  size_t end = 0;
  bool operator==(const F0Run&) const = default;
};

// The maximal stretches of positive values among frames 1 … B − 2: the
// first and last frames never belong to a run.
std::vector<F0Run> F0VoicedRuns(std::span<const double> contour);

// Step 1: frame i ≥ 2 is kept when it and its two predecessors are voiced
// and it lies within 0.8 % of the linear prediction from them or of its
// predecessor; every other frame is 0.
std::vector<double> RemoveF0Jumps(std::span<const double> base);

// Step 2: runs of six frames or fewer become 0.
void RemoveShortF0Runs(std::vector<double>* contour);

// Step 3: each run of `contour` followed up to 100 frames forward and back
// along the closest refined candidate within 18 %, stepping over up to
// three frames without one and stopping at the fourth.
std::vector<double> ExtendF0Runs(std::span<const double> contour, const F0RefinedLists& lists);

// Step 4: gaps of 1 … 8 frames between consecutive runs filled on the line
// from (first run's last value + 1) to (second run's first value − 1).
void BridgeF0Gaps(std::vector<double>* contour);

// Each run filtered forward and backward by the second-order low-pass from
// a fresh buffer padded with 300 frames of its end values on each side;
// frames outside the runs are 0.
std::vector<double> SmoothF0Runs(std::span<const double> contour);

// The second-order low-pass applied forward then backward over `buffer`,
// zero initial state both ways.
void FilterF0ZeroPhase(std::vector<double>* buffer);

// The basic-grid contour read at every analysis frame: F values, frame i
// taking basic frame min(round(i·period), B − 1).
std::vector<double> SampleF0Contour(std::span<const double> contour, uint64_t n, int32_t fs,
                                    double frame_period_ms);

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_OFFLINE_INTERNAL_AUDIO_POSTPROCESS_F0_CONTOUR_H_
