// The vocoder's spectral envelope: per analysis frame a power spectrum
// through a Hann window three pitch periods long, with the DC area folded
// back, smoothed over two thirds of F0 along frequency, and cepstrally
// liftered to smooth the log spectrum and compensate that smoothing.
// Deterministic. Any thread; nothing logs.
#ifndef SDK_KELVORA_TTS_OFFLINE_INTERNAL_AUDIO_POSTPROCESS_SPECTRAL_ENVELOPE_H_
#define SDK_KELVORA_TTS_OFFLINE_INTERNAL_AUDIO_POSTPROCESS_SPECTRAL_ENVELOPE_H_

#include <cstdint>
#include <span>
#include <vector>

#include "sdk/kelvora/tts/offline/internal/audio_postprocess/vocoder_analysis.h"

namespace tamrel::kelvora::tts {

// The envelope's and aperiodicity's transform size N: the power of two
// from 32 (at most 2^30) reaching three periods of the F0 floor and 25 ms;
// 0 when none does or the arguments are not positive.
int32_t VocoderAnalysisFftSize(int32_t fs, double f0_floor);

// The F0 a frame is analysed with: f0 when above 3·fs / (N − 3), else 500.
double EnvelopeF0(double f0, int32_t fs, int32_t fft_size);

// The window's half length h = trunc(1.5·fs / f + 0.5); the window holds
// 2h + 1 samples.
int32_t EnvelopeHalfWindow(int32_t fs, double f);

// Fills `spectrogram` with analysis.f0.size() rows of N/2 + 1 powers (row i
// at i·period ms) and `fft_size` with N. False when the samples or the F0
// contour are empty, an output is null, fs ≤ 0, the floor is not positive,
// the period is not finite and positive, N can't be made, a frame's window
// is longer than N or a transform fails. `fft_size` and the zeroed
// spectrogram are written before any frame is analysed.
bool EstimateSpectralEnvelope(std::span<const double> samples, int32_t fs,
                              const VocoderAnalysisOptions& options,
                              const VocoderAnalysis& analysis, int32_t* fft_size,
                              std::vector<double>* spectrogram);

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_OFFLINE_INTERNAL_AUDIO_POSTPROCESS_SPECTRAL_ENVELOPE_H_
