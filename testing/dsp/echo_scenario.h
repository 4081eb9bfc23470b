// Echo scenarios for the echo canceller tests: a far end (white, pink or
// speech-like) through the kit's echo path (bulk delay, decaying tail), with
// optional noise at the near end and no near talk.
#ifndef TESTING_DSP_ECHO_SCENARIO_H_
#define TESTING_DSP_ECHO_SCENARIO_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace tamrel::test {

enum class EchoFarKind { kWhite, kPink, kSpeechLike };

struct EchoScenarioOptions {
  int rate = 16000;
  double seconds = 8.0;
  EchoFarKind far = EchoFarKind::kWhite;
  double far_dbfs = -20.0;  // RMS level of the far end
  double delay_ms = 20.0;   // bulk delay
  double tail_ms = 40.0;    // the tail decays by 60 dB over this
  double erl_db = 6.0;      // echo return loss
  bool near_noise = false;
  double near_noise_dbfs = -60.0;
  uint64_t seed = 1;
};

// Samples on the 16-bit scale; near = echo (+ noise).
struct EchoScenario {
  std::vector<float> far;
  std::vector<float> echo;
  std::vector<float> near;
  int delay_samples = 0;
};

EchoScenario MakeEchoScenario(const EchoScenarioOptions& options);

// 10 log10 of the near energy over the residual's, from sample `from` on.
double EchoReturnLossEnhancement(const std::vector<float>& near, const std::vector<float>& residual,
                                 size_t from);

}  // namespace tamrel::test

#endif  // TESTING_DSP_ECHO_SCENARIO_H_
