/*
 * Builds an echo test case from options and scores cancellation as a near-to-residual energy ratio
 * in dB. One seeded random source makes the far signal, then the echo path's taps, then any near
 * noise, in that order, so one seed always gives the same scenario.
 */
#include "testing/dsp/echo_scenario.h"

#include <math.h>

#include "testing/dsp/echo_path.h"
#include "testing/dsp/test_signals.h"

namespace tamrel::test {

EchoScenario MakeEchoScenario(const EchoScenarioOptions& o) {
  SignalRandom random(o.seed);
  // A fractional sample count truncates: 8 s at 16000 Hz gives 128000 samples.
  const size_t n = static_cast<size_t>(o.seconds * o.rate);
  const double rms = DbfsToAmplitude(o.far_dbfs);
  EchoScenario s;
  switch (o.far) {
    case EchoFarKind::kWhite:
      s.far = WhiteNoise(random, n, rms);
      break;
    case EchoFarKind::kPink:
      s.far = PinkNoise(random, n, rms);
      break;
    case EchoFarKind::kSpeechLike:
      s.far = SpeechLike(random, o.rate, n, o.far_dbfs);
      break;
  }
  const EchoPath path(random, o.rate, o.delay_ms, o.tail_ms, o.erl_db);
  s.echo = path.Apply(s.far);
  s.near = s.echo;
  if (o.near_noise) {
    const std::vector<float> noise = WhiteNoise(random, n, DbfsToAmplitude(o.near_noise_dbfs));
    for (size_t i = 0; i < n; ++i)
      s.near[i] += noise[i];
  }
  s.delay_samples = path.delay_samples();
  return s;
}

double EchoReturnLossEnhancement(const std::vector<float>& near, const std::vector<float>& residual,
                                 size_t from) {
  double en = 0.0, er = 0.0;
  for (size_t i = from; i < near.size() && i < residual.size(); ++i) {
    en += static_cast<double>(near[i]) * near[i];
    er += static_cast<double>(residual[i]) * residual[i];
  }
  // The 1e-9 terms keep silence finite: both empty gives 0 dB, and a zero residual against near
  // energy 1 gives about 90 dB.
  return 10.0 * log10((en + 1e-9) / (er + 1e-9));
}

}  // namespace tamrel::test
