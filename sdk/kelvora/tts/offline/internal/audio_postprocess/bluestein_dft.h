// Magnitudes of the exact DFT of N real values, N any positive length, by
// Bluestein's chirp-z method on one complex FFT of M points (the power of
// two from 16 that holds the 2N − 1 terms of the chirp convolution):
// |X[k]| for k = 0 … N/2. The tables are built once; every frame reuses the
// same buffers. Transforms run in single precision, the rest in double.
// One thread at a time.
#ifndef SDK_KELVORA_TTS_OFFLINE_INTERNAL_AUDIO_POSTPROCESS_BLUESTEIN_DFT_H_
#define SDK_KELVORA_TTS_OFFLINE_INTERNAL_AUDIO_POSTPROCESS_BLUESTEIN_DFT_H_

#include <complex>
#include <cstdint>
#include <span>
#include <vector>

#include "sdk/kelvora/tts/offline/internal/audio_postprocess/complex_fft_plan.h"

namespace tamrel::kelvora::tts {

class BluesteinDft {
 public:
  // The smallest power of two from 16 that is at least 2N − 1.
  static int32_t TransformSize(int32_t window_length);

  // Invalid when N < 1, when the complex plan of M points is invalid or when
  // its transform of the chirp filter fails.
  explicit BluesteinDft(int32_t window_length);

  bool IsValid() const { return valid_; }
  int32_t transform_size() const { return plan_.Size(); }

  // N/2 + 1 magnitudes of the DFT of `frame`; false when invalid, when
  // `frame` does not hold N values or a transform fails.
  bool Magnitudes(std::span<const double> frame, std::vector<double>* magnitudes);

 private:
  int32_t window_length_;
  ComplexFftPlan plan_;
  bool valid_ = false;
  // e^(−iπk²/N) for k < N.
  std::vector<std::complex<double>> chirp_;
  // The transform of the filter b: b[0] = 1, b[k] = b[M − k] = e^(+iπk²/N).
  std::vector<std::complex<double>> filter_spectrum_;
  std::vector<std::complex<double>> work_;
};

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_OFFLINE_INTERNAL_AUDIO_POSTPROCESS_BLUESTEIN_DFT_H_
