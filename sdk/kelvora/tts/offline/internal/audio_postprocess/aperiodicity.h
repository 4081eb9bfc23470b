// The vocoder's band aperiodicity: frames that are voiced and hold most of
// their power below 4 kHz are measured from the group delay of the signal
// in 3 kHz bands, and the band values interpolated to a per-bin linear
// aperiodicity (0 periodic, near 1 noise); every other frame stays at
// 0.999999999999. The windows carry 1e-6 of seeded noise, drawn from a state
// per measured frame, so a frame's result does not depend on the others'.
// Any thread; nothing logs.
#ifndef SDK_KELVORA_TTS_OFFLINE_INTERNAL_AUDIO_POSTPROCESS_APERIODICITY_H_
#define SDK_KELVORA_TTS_OFFLINE_INTERNAL_AUDIO_POSTPROCESS_APERIODICITY_H_

#include <cstdint>
#include <span>
#include <vector>

#include "sdk/kelvora/tts/offline/internal/audio_postprocess/noise_generator.h"
#include "sdk/kelvora/tts/offline/internal/audio_postprocess/vocoder_analysis.h"

namespace tamrel::kelvora::tts {

class RealFftPlan;

// The value of a row that is not measured: 1 − 1e-12.
inline constexpr double kFullAperiodicity = 0.999999999999;

// The estimator's sizes at fs.
struct AperiodicityLayout {
  int32_t measure_fft_size = 0;  // N_d
  int32_t test_fft_size = 0;     // N_t, of the voicing test
  int32_t bands = 0;             // K
  std::vector<double> axis;      // 0, 3000, …, 3000·K, fs / 2
  int32_t band_half = 0;         // half of the band window
  int32_t band_window = 0;       // W_c = 2·half + 1
  int32_t bound = 0;
};
AperiodicityLayout AperiodicityLayoutFor(int32_t fs);

// 2h + 1 samples around t, h = trunc(fs·ratio / f / 2 + 0.5), each with
// 1e-6 of noise from `state`, times a Blackman (or Hann) window, less the
// window-weighted mean, in `size` zeros. False when 2h + 1 > size.
bool WindowedWaveform(std::span<const double> samples, int32_t fs, bool blackman, int32_t size,
                      NoiseGeneratorState* state, std::vector<double>* out, double t, double f,
                      double ratio);

// Re(S1)·Re(S2) + Im(S1)·Im(S2) over the plan's half spectrum, S1 the
// transform of the energy-normalised Blackman window at t and S2 that of
// the same window times the index + 1.
bool Centroid(std::span<const double> samples, int32_t fs, RealFftPlan* plan,
              NoiseGeneratorState* state, std::vector<double>* out, double t, double f);

// Fills `aperiodicity` with analysis.f0.size() rows of fft_size/2 + 1
// values. False when the samples or the F0 contour are empty, the output is
// null, fs ≤ 0, fft_size ≤ 0, the period is not finite and positive, a
// plan can't be made or a measured frame fails. At fs where no band fits
// (K = 0), every value is 0.999999999999.
bool EstimateAperiodicity(std::span<const double> samples, int32_t fs,
                          const VocoderAnalysisOptions& options, const VocoderAnalysis& analysis,
                          int32_t fft_size, std::vector<double>* aperiodicity);

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_OFFLINE_INTERNAL_AUDIO_POSTPROCESS_APERIODICITY_H_
