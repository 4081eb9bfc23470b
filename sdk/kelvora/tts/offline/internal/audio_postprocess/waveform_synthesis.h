// The F0 denoise vocoder's synthesis: rebuilds a range from its analysis
// and an F0 contour by pulse-based source-filter synthesis. Pulses follow
// the accumulated F0 phase (500 Hz where the contour is unvoiced); at each
// pulse a minimum-phase periodic response (envelope × (1 − aperiodic
// ratio)) and a minimum-phase filtered noise burst (envelope × ratio, or
// the whole envelope where unvoiced) are overlap-added. The noise comes
// from a generator seeded for every call, so equal inputs give equal
// output. Any thread; nothing logs.
#ifndef SDK_KELVORA_TTS_OFFLINE_INTERNAL_AUDIO_POSTPROCESS_WAVEFORM_SYNTHESIS_H_
#define SDK_KELVORA_TTS_OFFLINE_INTERNAL_AUDIO_POSTPROCESS_WAVEFORM_SYNTHESIS_H_

#include <complex>
#include <cstdint>
#include <span>
#include <vector>

#include "sdk/kelvora/tts/offline/internal/audio_postprocess/vocoder_analysis.h"

namespace tamrel::kelvora::tts {

class RealFftPlan;

// One pulse of a synthesis as it was rendered.
struct SynthesisPulse {
  int64_t index = 0;         // sample
  double shift = 0.0;        // seconds after the sample
  int32_t noise_length = 0;  // noise samples drawn for it
  bool periodic = false;     // whether a periodic response was added
};

// Writes n samples to `out`. False, with `out` untouched, when fs ≤ 0,
// `out` is null, `f0` is empty or not one value per analysis frame,
// fft_size ≤ 0, the spectrogram or aperiodicity does not hold frames ×
// (N/2 + 1) values, the frame period is not positive, the plan of N is
// invalid or a transform fails. n < 2, or no pulse, gives n zeros.
// `pulses`, when given, receives the rendered pulses in order.
bool SynthesizeWaveform(const VocoderAnalysis& analysis, std::span<const double> f0, int32_t fs,
                        size_t n, std::vector<double>* out,
                        std::vector<SynthesisPulse>* pulses = nullptr);

// The minimum-phase spectrum whose magnitude is √power over the N/2 + 1
// bins of `plan`'s size, through the folded real cepstrum. False when the
// plan is invalid, `power` is not N/2 + 1 values, `out` is null or a
// transform fails.
bool MinimumPhaseSpectrum(std::span<const double> power, RealFftPlan* plan,
                          std::vector<std::complex<double>>* out);

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_OFFLINE_INTERNAL_AUDIO_POSTPROCESS_WAVEFORM_SYNTHESIS_H_
