// A synthetic echo path: a bulk delay, then an exponentially decaying random
// FIR whose energy sets the echo return loss (for white input the output is
// erl_db below the input).
#ifndef TESTING_DSP_ECHO_PATH_H_
#define TESTING_DSP_ECHO_PATH_H_

#include <span>
#include <vector>

#include "testing/dsp/test_signals.h"

namespace tamrel::test {

class EchoPath {
 public:
  // The tail decays by 60 dB over tail_ms.
  EchoPath(SignalRandom& random, int rate, double delay_ms, double tail_ms, double erl_db);

  // The echo of `far`, of the same length (zero history before the start).
  std::vector<float> Apply(std::span<const float> far) const;
  // Sample `n` of that echo alone, for a far end that grows while it plays:
  // samples of `far` past n - delay are not read, and any it lacks up to
  // there count as silence.
  float EchoAt(std::span<const float> far, size_t n) const;

  int delay_samples() const { return delay_; }
  const std::vector<double>& taps() const { return taps_; }

 private:
  int delay_;
  std::vector<double> taps_;
};

}  // namespace tamrel::test

#endif  // TESTING_DSP_ECHO_PATH_H_
