// A least-squares fit of one sine of known frequency, and how far the
// samples stand above what the fit leaves, for tests of audio paths.
#ifndef TESTING_AUDIO_SINE_FIT_H_
#define TESTING_AUDIO_SINE_FIT_H_

#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

namespace tamrel::test {

struct SineFit {
  double amplitude = 0;
  double snr_db = 0;  // the fit's energy over the residual's
};

// Fits `hz` at `rate` to samples[skip..].
template <typename Sample>
SineFit FitSine(const std::vector<Sample>& samples, double hz, int rate, size_t skip = 0) {
  auto phase = [&](size_t n) {
    return 2.0 * std::numbers::pi * hz * static_cast<double>(n) / rate;
  };
  double ss = 0, sc = 0, cc = 0, xs = 0, xc = 0;
  for (size_t n = skip; n < samples.size(); ++n) {
    const double s = std::sin(phase(n)), c = std::cos(phase(n));
    ss += s * s;
    sc += s * c;
    cc += c * c;
    xs += samples[n] * s;
    xc += samples[n] * c;
  }
  const double det = ss * cc - sc * sc;
  if (det == 0)
    return {};
  const double a = (xs * cc - xc * sc) / det;
  const double b = (xc * ss - xs * sc) / det;
  double signal = 0, noise = 0;
  for (size_t n = skip; n < samples.size(); ++n) {
    const double fit = a * std::sin(phase(n)) + b * std::cos(phase(n));
    signal += fit * fit;
    noise += (samples[n] - fit) * (samples[n] - fit);
  }
  return {std::hypot(a, b), noise > 0 ? 10.0 * std::log10(signal / noise) : 200.0};
}

}  // namespace tamrel::test

#endif  // TESTING_AUDIO_SINE_FIT_H_
