/*
 * Validates the arguments, extracts F0 candidates, turns them into a smoothed contour on the 1 ms
 * grid through refinement, pruning and repair, and resamples that contour at the caller's frame
 * period into analysis->f0.
 */
#include "sdk/kelvora/tts/offline/internal/audio_postprocess/f0_estimator.h"

#include <cmath>

#include "sdk/kelvora/tts/offline/internal/audio_postprocess/f0_contour.h"
#include "sdk/kelvora/tts/offline/internal/audio_postprocess/f0_refinement.h"

namespace tamrel::kelvora::tts {

std::vector<double> F0ContourFromCandidates(const F0Candidates& candidates, double f0_floor,
                                            double f0_ceil) {
  F0RefinedLists lists = RefineF0Candidates(candidates, f0_floor, f0_ceil);
  RemoveUnsupportedF0Candidates(&lists);
  std::vector<double> contour = RemoveF0Jumps(BaseF0Contour(lists));
  RemoveShortF0Runs(&contour);
  // ExtendF0Runs is the only repair step that reads the refined lists as well as the contour, so
  // the lists must stay alive until here.
  contour = ExtendF0Runs(contour, lists);
  BridgeF0Gaps(&contour);
  return SmoothF0Runs(contour);
}

bool EstimateF0(std::span<const double> samples, int32_t fs, VocoderAnalysis* analysis,
                double frame_period_ms, double f0_floor, double f0_ceil) {
  // The negated comparisons also reject NaN: a NaN period, floor or ceiling fails its test, and
  // isfinite also turns away an infinite period.
  if (!analysis || samples.empty() || fs <= 0 || !(frame_period_ms > 0.0) ||
      !std::isfinite(frame_period_ms) || !(f0_floor > 0.0) || !(f0_ceil > f0_floor))
    return false;
  F0Candidates candidates;
  if (!ExtractF0Candidates(samples, fs, f0_floor, f0_ceil, &candidates))
    return false;
  // analysis->f0 is assigned only here, after every check has passed, so each false return leaves
  // the analysis as it was.
  analysis->f0 = SampleF0Contour(F0ContourFromCandidates(candidates, f0_floor, f0_ceil),
                                 samples.size(), fs, frame_period_ms);
  return true;
}

}  // namespace tamrel::kelvora::tts
