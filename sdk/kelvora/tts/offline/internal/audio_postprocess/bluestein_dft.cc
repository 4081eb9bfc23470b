/*
 * Computes DFT magnitudes of any length N. The constructor builds, once, the chirp and the M-point
 * transform of its conjugate filter. Each frame is then multiplied by the chirp, transformed,
 * multiplied by the filter spectrum, inverse-transformed and multiplied by the chirp again; the
 * division by M undoes the unscaled inverse.
 */
#include "sdk/kelvora/tts/offline/internal/audio_postprocess/bluestein_dft.h"

#include <cmath>

namespace tamrel::kelvora::tts {

int32_t BluesteinDft::TransformSize(int32_t window_length) {
  // 64-bit so 2N − 1 cannot overflow; N = 400 needs 799 terms and doubles 16 up to 1024.
  const int64_t terms = 2 * static_cast<int64_t>(window_length) - 1;
  int64_t size = 16;
  while (size < terms)
    size *= 2;
  return static_cast<int32_t>(size);
}

BluesteinDft::BluesteinDft(int32_t window_length)
    : window_length_(window_length),
      plan_(window_length >= 1 ? TransformSize(window_length) : 0) {
  if (!plan_.IsValid())
    return;
  const int32_t n = window_length_;
  const int32_t m = plan_.Size();
  chirp_.resize(static_cast<size_t>(n));
  std::vector<std::complex<double>> filter(static_cast<size_t>(m));
  filter[0] = {1.0, 0.0};
  chirp_[0] = {1.0, 0.0};
  for (int32_t k = 1; k < n; ++k) {
    // k·π·k in double keeps θ exact enough for k² far beyond N.
    const double theta = k * M_PI * k / n;
    const double c = std::cos(theta);
    const double s = std::sin(theta);
    chirp_[k] = {c, -s};
    filter[k] = {c, s};
    // Mirroring b into the top of the buffer makes the M-point circular convolution equal the
    // linear one, as M ≥ 2N − 1.
    filter[m - k] = {c, s};
  }
  valid_ = plan_.Forward(filter, &filter_spectrum_) &&
           filter_spectrum_.size() == static_cast<size_t>(m);
  work_.resize(static_cast<size_t>(m));
}

bool BluesteinDft::Magnitudes(std::span<const double> frame, std::vector<double>* magnitudes) {
  const int32_t n = window_length_;
  if (!valid_ || !magnitudes || frame.size() != static_cast<size_t>(n))
    return false;
  const int32_t m = plan_.Size();
  // Zeroing every frame clears the previous frame's results beyond N.
  work_.assign(static_cast<size_t>(m), {0.0, 0.0});
  for (int32_t k = 0; k < n; ++k)
    work_[k] = frame[k] * chirp_[k];
  if (!plan_.Forward(work_, &work_) || work_.size() != static_cast<size_t>(m))
    return false;
  for (int32_t k = 0; k < m; ++k)
    work_[k] *= filter_spectrum_[k];
  if (!plan_.Inverse(work_, &work_) || work_.size() != static_cast<size_t>(m))
    return false;
  magnitudes->resize(static_cast<size_t>(n / 2 + 1));
  for (int32_t k = 0; k <= n / 2; ++k)
    (*magnitudes)[k] = std::sqrt(std::norm(work_[k] * chirp_[k])) / m;
  return true;
}

}  // namespace tamrel::kelvora::tts
