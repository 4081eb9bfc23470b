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
  for (size_t n = static_cast<size_t>(delay_); n < far.size(); ++n)
    echo[n] = EchoAt(far, n);
  return echo;
}

float EchoPath::EchoAt(std::span<const float> far, size_t n) const {
  if (n < static_cast<size_t>(delay_))
    return 0.0f;
  const size_t newest = n - delay_;
  const size_t count = std::min(taps_.size(), newest + 1);
  // Samples not yet in `far` count as silence.
  const size_t first = newest >= far.size() ? newest + 1 - far.size() : 0;
  // Four partial sums: one chain of dependent additions kept a long tail's
  // convolution at one tap per cycle.
  double sums[4] = {0.0, 0.0, 0.0, 0.0};
  size_t k = first;
  for (; k + 4 <= count; k += 4) {
    for (size_t lane = 0; lane < 4; ++lane)
      sums[lane] += taps_[k + lane] * far[newest - k - lane];
  }
  for (; k < count; ++k)
    sums[0] += taps_[k] * far[newest - k];
  return static_cast<float>((sums[0] + sums[1]) + (sums[2] + sums[3]));
}

}  // namespace tamrel::test
