/*
 * Adapts the float backend, using its single pair, to double-precision spans and vectors. Forward
 * copies the signal in, transforms it, multiplies by n to undo the library's 1/n, and appends n/2
 * + 1 complex bins. Inverse unpacks the bins, zeroes the imaginary parts at DC and Nyquist, and
 * transforms back without any scaling.
 */
#include "sdk/kelvora/tts/offline/internal/audio_postprocess/real_fft_plan.h"

#include "sdk/kelvora/tts/offline/internal/audio_postprocess/real_fft_backend.h"

namespace tamrel::kelvora::tts {

namespace {
// The backend refuses sizes below this.
constexpr int32_t kMinRealFftSize = 32;
}  // namespace

RealFftPlan::RealFftPlan(int32_t size)
    : impl_(std::make_unique<RealFftBackend>(size, kMinRealFftSize, 1)) {}

RealFftPlan::~RealFftPlan() = default;

bool RealFftPlan::IsValid() const { return impl_->IsValid(); }

int32_t RealFftPlan::Size() const { return impl_->size(); }

bool RealFftPlan::Forward(std::span<const double> signal,
                          std::vector<std::complex<double>>* spectrum) {
  RealFftBackend& fft = *impl_;
  const int32_t n = fft.size();
  if (!spectrum || !fft.IsValid() || signal.size() != static_cast<size_t>(n))
    return false;
  float* time = fft.time(0);
  for (int32_t t = 0; t < n; ++t)
    time[t] = static_cast<float>(signal[t]);
  fft.Forward(0);
  // The library scales by 1/n; undo it in double.
  const float* re = fft.re(0);
  const float* im = fft.im(0);
  // For example, with n = 32 the library returns X[k]/32, and multiplying by 32 restores X[k].
  const double scale = n;
  // Appended rather than resized and overwritten: a fresh spectrum (the F0
  // estimator caches hundreds) is then written once, not zeroed first.
  spectrum->clear();
  spectrum->reserve(static_cast<size_t>(fft.bins()));
  // Bins 0 and n/2 get a zero imaginary part rather than a value read from `im`.
  spectrum->emplace_back(scale * re[0], 0.0);
  for (int32_t k = 1; k < n / 2; ++k)
    spectrum->emplace_back(scale * re[k], scale * im[k]);
  spectrum->emplace_back(scale * re[n / 2], 0.0);
  return true;
}

bool RealFftPlan::Inverse(std::span<const std::complex<double>> spectrum,
                          std::vector<double>* signal) {
  RealFftBackend& fft = *impl_;
  const int32_t n = fft.size();
  if (!signal || !fft.IsValid() || spectrum.size() != static_cast<size_t>(fft.bins()))
    return false;
  float* re = fft.re(0);
  float* im = fft.im(0);
  for (int32_t k = 0; k <= n / 2; ++k) {
    re[k] = static_cast<float>(spectrum[k].real());
    im[k] = static_cast<float>(spectrum[k].imag());
  }
  // Whatever imaginary part the caller gave for DC and Nyquist is discarded here, as the header
  // states.
  im[0] = 0.0f;
  im[n / 2] = 0.0f;
  fft.Inverse(0);
  const float* time = fft.time(0);
  // resize reuses the caller's capacity and allocates only when the vector must grow.
  signal->resize(static_cast<size_t>(n));
  for (int32_t t = 0; t < n; ++t)
    (*signal)[t] = time[t];
  return true;
}

}  // namespace tamrel::kelvora::tts
