// Seconds of echo through the type 1 linear filter and the post-processor.
#include <math.h>

#include <cstdio>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "src/aecns/linear_filter_amdf.h"
#include "src/aecns/post_processor.h"
#include "testing/dsp/echo_scenario.h"
#include "testing/dsp/ruvo_scoped.h"
#include "testing/dsp/signal_measures.h"
#include "testing/dsp/test_signals.h"

namespace tamrel::test {
namespace {

using ScopedQualityAmdf = RuvoScoped<RuvoLinearFilterAmdf, RuvoLinearFilterAmdf_Free>;
using ScopedQualityPost = RuvoScoped<RuvoPostProcessor, RuvoPostProcessor_Free>;

class PostProcessorEchoTest : public ::testing::TestWithParam<int> {};

TEST_P(PostProcessorEchoTest, SuppressesTheResidualEchoTheLinearFilterLeaves) {
  const int rate = GetParam();
  const int n = rate / 50;
  const int block = rate / 200;
  EchoScenarioOptions o;
  o.rate = rate;
  o.seconds = 20.0;
  o.far = EchoFarKind::kSpeechLike;
  o.near_noise = true;
  o.near_noise_dbfs = -70.0;
  EchoScenario s = MakeEchoScenario(o);
  // A loudspeaker that saturates on loud passages leaves echo no linear
  // filter can model.
  const float knee = 3000.0f;
  for (float& x : s.near)
    x = knee * tanhf(x / knee);
  // From 12 s to 16 s the far end pauses and the near end talks: that speech
  // must come through.
  const size_t talk_begin = static_cast<size_t>(12 * rate);
  const size_t talk_end = static_cast<size_t>(16 * rate);
  SignalRandom random(7);
  const std::vector<float> talk = SpeechLike(random, rate, talk_end - talk_begin, -26.0);
  for (size_t i = talk_begin; i < talk_end; ++i) {
    s.far[i] = 0.0f;
    s.near[i] = talk[i - talk_begin];
  }

  ScopedQualityAmdf filter(RuvoLinearFilterAmdf_Create(block));
  ScopedQualityPost pp(RuvoPostProcessor_Create(n, rate, 1));
  ASSERT_TRUE(filter && pp);
  RuvoPostProcessor_SetNlpLevel(pp.get(), 1);
  const size_t frames = s.near.size() / n;
  std::vector<float> error(frames * n), echo(frames * n), out(frames * n);
  std::vector<float> far_delayed(frames * n, 0.0f);
  for (size_t i = s.delay_samples; i < far_delayed.size(); ++i)
    far_delayed[i] = s.far[i - s.delay_samples];
  for (size_t f = 0; f < frames; ++f) {
    const size_t at = f * n;
    for (int b = 0; b < n; b += block) {
      RuvoLinearFilterAmdf_Process(filter.get(), &s.near[at + b], &s.far[at + b],
                                   &error[at + b], &echo[at + b], block);
    }
    RuvoPostProcessor_Process(pp.get(), &s.near[at], &error[at], &far_delayed[at], &echo[at],
                              &out[at], n);
  }
  for (float v : out)
    ASSERT_TRUE(isfinite(v));

  // The output lags the error by the overlap of the transform.
  const size_t lag = (rate == 32000 ? 1024 : 512) - n;
  std::vector<float> aligned(out.begin() + lag, out.end());
  aligned.resize(out.size(), 0.0f);
  // Echo alone: from 2 s (the filter has converged) to the near talk.
  const size_t from = static_cast<size_t>(2 * rate);
  const std::vector<float> echo_near(s.near.begin(), s.near.begin() + talk_begin);
  const double filter_erle = EchoReturnLossEnhancement(echo_near, error, from);
  const double total_erle = EchoReturnLossEnhancement(echo_near, aligned, from);
  // The near talk, after its first second.
  const size_t talk_from = talk_begin + static_cast<size_t>(rate);
  const double talk_loss =
      RmsDbfs(std::span<const float>(&s.near[talk_from], talk_end - talk_from)) -
      RmsDbfs(std::span<const float>(&aligned[talk_from], talk_end - talk_from));
  std::printf("%d Hz: ERLE from 2 s, linear filter %.1f dB, with the post-processor %.1f dB; "
              "near talk loss %.1f dB\n",
              rate, filter_erle, total_erle, talk_loss);
  EXPECT_GT(total_erle, filter_erle + 10.0);
  EXPECT_LT(fabs(talk_loss), 3.0);
}

INSTANTIATE_TEST_SUITE_P(Rates, PostProcessorEchoTest, ::testing::Values(16000, 32000));

}  // namespace
}  // namespace tamrel::test
