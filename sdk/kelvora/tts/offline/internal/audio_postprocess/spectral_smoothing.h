// Operations on half spectra (N/2 + 1 values of an N-point transform at fs
// Hz) shared by the vocoder's spectral envelope and aperiodicity
// estimators. Any thread; nothing logs.
#ifndef SDK_KELVORA_TTS_OFFLINE_INTERNAL_AUDIO_POSTPROCESS_SPECTRAL_SMOOTHING_H_
#define SDK_KELVORA_TTS_OFFLINE_INTERNAL_AUDIO_POSTPROCESS_SPECTRAL_SMOOTHING_H_

#include <cstdint>
#include <span>
#include <vector>

namespace tamrel::kelvora::tts {

// Adds back, below f0, the part of the spectrum folded around 0 Hz: value
// j gains the spectrum interpolated at f0·N/fs − j. In place; `values`
// holds N/2 + 1 values.
void DcCorrection(int32_t fs, int32_t fft_size, std::vector<double>* values, double f0);

// The moving average over `width` Hz (by differences of a cumulative sum
// over the spectrum mirrored at both ends), floored at 1e-18 before the
// division by the width. `out` gets the input's length.
void LinearSmoothing(std::span<const double> power, int32_t fs, int32_t fft_size, double width,
                     std::vector<double>* out);

// The same without the floor, for values of either sign.
void LinearSmoothingSigned(std::span<const double> values, int32_t fs, int32_t fft_size,
                           double width, std::vector<double>* out);

// The mirrored margin of the smoothing in bins: trunc(width·N / fs) + 1.
int32_t LinearSmoothingMargin(int32_t fs, int32_t fft_size, double width);

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_OFFLINE_INTERNAL_AUDIO_POSTPROCESS_SPECTRAL_SMOOTHING_H_
