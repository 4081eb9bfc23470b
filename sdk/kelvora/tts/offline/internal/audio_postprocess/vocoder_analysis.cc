/*
 * Checks the options, resets the record, and then runs the F0, envelope and aperiodicity
 * estimators in turn; each later estimator reads what the earlier ones left in `analysis`.
 */
#include "sdk/kelvora/tts/offline/internal/audio_postprocess/vocoder_analysis.h"

#include <algorithm>
#include <cmath>

#include "sdk/kelvora/tts/offline/internal/audio_postprocess/aperiodicity.h"
#include "sdk/kelvora/tts/offline/internal/audio_postprocess/f0_estimator.h"
#include "sdk/kelvora/tts/offline/internal/audio_postprocess/spectral_envelope.h"
#include "sdk/kelvora/tts/offline/internal/audio_postprocess/vocoder_frames.h"

namespace tamrel::kelvora::tts {

bool AnalyzeVocoderParameters(std::span<const double> samples, int32_t fs,
                              const VocoderAnalysisOptions& options, VocoderAnalysis* analysis) {
  // The negated comparisons also reject a NaN floor, ceiling or period.
  if (!analysis || fs <= 0 || samples.empty() || !std::isfinite(options.frame_period_ms) ||
      !(options.frame_period_ms > 0.0) || !(options.f0_floor > 0.0) ||
      !(options.f0_floor < options.f0_ceil))
    return false;
  analysis->f0.clear();
  analysis->spectrogram.clear();
  analysis->aperiodicity.clear();
  analysis->frame_period_ms = options.frame_period_ms;
  // Samples per frame, truncated and at least 1: 5 ms at 16000 Hz gives 80.
  analysis->hop_samples =
      std::max(1, static_cast<int32_t>(options.frame_period_ms / 1000.0 * fs));
  // A first size taken from the F0 floor; EstimateSpectralEnvelope may rewrite it, and
  // aperiodicity uses whatever value it leaves.
  analysis->fft_size = VocoderAnalysisFftSize(fs, options.f0_floor);
  // The frame-count check keeps the F0 track on the grid the later estimators index. On failure,
  // `analysis` keeps whatever had been filled so far.
  if (!EstimateF0(samples, fs, analysis, options.frame_period_ms, options.f0_floor,
                  options.f0_ceil) ||
      analysis->f0.size() != VocoderFrameCount(samples.size(), fs, options.frame_period_ms) ||
      !EstimateSpectralEnvelope(samples, fs, options, *analysis, &analysis->fft_size,
                                &analysis->spectrogram))
    return false;
  return EstimateAperiodicity(samples, fs, options, *analysis, analysis->fft_size,
                              &analysis->aperiodicity);
}

}  // namespace tamrel::kelvora::tts
