#include "testing/dsp/echo_path.h"

#include <cmath>

namespace tamrel::test {

EchoPath::EchoPath(SignalRandom& random, int rate, double delay_ms, double tail_ms, double erl_db)
    : delay_(static_cast<int>(std::lround(delay_ms * rate / 1000.0))) {
  const size_t length = std::max<size_t>(1, static_cast<size_t>(std::lround(tail_ms * rate / 1000.0)));
  taps_.resize(length);
  double energy = 0.0;
  for (size_t k = 0; k < length; ++k) {
    // -60 dB over the tail: 10^(-3 k / length).
    taps_[k] = random.Gaussian() * std::pow(10.0, -3.0 * static_cast<double>(k) / length);
    energy += taps_[k] * taps_[k];
  }
  const double gain = std::sqrt(std::pow(10.0, -erl_db / 10.0) / energy);
  for (double& tap : taps_)
    tap *= gain;
}

std::vector<float> EchoPath::Apply(std::span<const float> far) const {
  std::vector<float> echo(far.size(), 0.0f);
  const size_t taps = taps_.size();
  for (size_t n = static_cast<size_t>(delay_); n < far.size(); ++n) {
    const size_t newest = n - delay_;
    const size_t count = std::min(taps, newest + 1);
    double sum = 0.0;
    for (size_t k = 0; k < count; ++k)
      sum += taps_[k] * far[newest - k];
    echo[n] = static_cast<float>(sum);
  }
  return echo;
}

}  // namespace tamrel::test
