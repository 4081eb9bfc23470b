// White-noise frames of the post-processor's four inputs, for its tests.
#ifndef SRC_AECNS_POST_PROCESSOR_TEST_SIGNALS_H_
#define SRC_AECNS_POST_PROCESSOR_TEST_SIGNALS_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "src/aecns/post_processor.h"
#include "testing/dsp/test_signals.h"

namespace tamrel::test {

struct PpSignals {
  std::vector<float> near, error, far, echo;
};

// `frames` frames of white noise: the microphone at −30 dBFS, the error at
// −40, the far end at −25 and the echo estimate at −35.
inline PpSignals PpNoiseSignals(int frame_size, int frames, uint64_t seed) {
  SignalRandom random(seed);
  const size_t n = static_cast<size_t>(frame_size) * frames;
  return {WhiteNoise(random, n, DbfsToAmplitude(-30.0)), WhiteNoise(random, n, DbfsToAmplitude(-40.0)),
          WhiteNoise(random, n, DbfsToAmplitude(-25.0)), WhiteNoise(random, n, DbfsToAmplitude(-35.0))};
}

// Frame `frame` of n samples through the post-processor.
inline void PpRunFrame(RuvoPostProcessor* pp, const PpSignals& s, int frame, int n, float* out) {
  const size_t at = static_cast<size_t>(frame) * n;
  RuvoPostProcessor_Process(pp, &s.near[at], &s.error[at], &s.far[at], &s.echo[at], out, n);
}

}  // namespace tamrel::test

#endif  // SRC_AECNS_POST_PROCESSOR_TEST_SIGNALS_H_
