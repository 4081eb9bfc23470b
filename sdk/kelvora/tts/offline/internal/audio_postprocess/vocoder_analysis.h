// The records of the F0 denoise vocoder's analysis: what the post-processor
// asks of it and what the estimators fill, one frame every frame_period_ms.
#ifndef SDK_KELVORA_TTS_OFFLINE_INTERNAL_AUDIO_POSTPROCESS_VOCODER_ANALYSIS_H_
#define SDK_KELVORA_TTS_OFFLINE_INTERNAL_AUDIO_POSTPROCESS_VOCODER_ANALYSIS_H_

#include <cstdint>
#include <span>
#include <vector>

namespace tamrel::kelvora::tts {

struct VocoderAnalysisOptions {
  double frame_period_ms = 5.0;
  double f0_floor = 71.0;  // Hz
  double f0_ceil = 800.0;  // Hz
};

struct VocoderAnalysis {
  // Hz per frame, 0 = unvoiced.
  std::vector<double> f0;
  // Frame-major, fft_size / 2 + 1 power values per frame.
  std::vector<double> spectrogram;
  // The same shape as the spectrogram.
  std::vector<double> aperiodicity;
  int32_t hop_samples = 0;
  int32_t fft_size = 0;
  double frame_period_ms = 0.0;
};

// Runs the F0, spectral envelope and aperiodicity estimators in order over
// one range and fills `analysis` (its vectors cleared first). False when
// `analysis` is null, fs ≤ 0, the range is empty, the frame period is not
// finite and positive, the floor is not positive or not below the ceiling,
// or an estimator fails. Any thread; nothing logs.
bool AnalyzeVocoderParameters(std::span<const double> samples, int32_t fs,
                              const VocoderAnalysisOptions& options, VocoderAnalysis* analysis);

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_OFFLINE_INTERNAL_AUDIO_POSTPROCESS_VOCODER_ANALYSIS_H_
