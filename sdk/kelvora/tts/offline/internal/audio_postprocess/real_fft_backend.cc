/*
 * Owns the library's real FFT setup and one or two pairs of a time buffer and its split spectrum.
 * The constructor creates the setup and then each pair; on any failure it releases everything, so
 * a non-null `fft_` is the sole sign of validity. Forward and Inverse pass one pair's buffers at
 * `size_`.
 */
#include "sdk/kelvora/tts/offline/internal/audio_postprocess/real_fft_backend.h"

namespace tamrel::kelvora::tts {

RealFftBackend::RealFftBackend(int32_t n, int32_t min_size, int pairs) : size_(n) {
  const bool power_of_two = n > 0 && (n & (n - 1)) == 0;
  if (!power_of_two || n < min_size || pairs < 1 || pairs > 2)
    return;
  fft_ = RuvoRealFft_Create(n, n, 0);
  bool allocated = fft_ != nullptr;
  for (int i = 0; allocated && i < pairs; ++i) {
    allocated = RuvoFloatVector_Alloc(&times_[i], n) != 0 &&
                RuvoSplitComplex_Alloc(&spectra_[i], n / 2 + 1) != 0;
  }
  if (!allocated)
    Release();
}

RealFftBackend::~RealFftBackend() { Release(); }

void RealFftBackend::Release() {
  RuvoRealFft_Free(fft_);
  // Nulling `fft_` here is what makes IsValid report false after a failed constructor.
  fft_ = nullptr;
  for (int i = 0; i < 2; ++i) {
    RuvoFloatVector_Release(&times_[i]);
    RuvoSplitComplex_Release(&spectra_[i]);
  }
}

void RealFftBackend::Forward(int pair) {
  RuvoRealFft_Forward(fft_, times_[pair].data, spectra_[pair].re, spectra_[pair].im, size_);
}

void RealFftBackend::Inverse(int pair) {
  RuvoRealFft_Inverse(fft_, spectra_[pair].re, spectra_[pair].im, times_[pair].data, size_);
}

}  // namespace tamrel::kelvora::tts
