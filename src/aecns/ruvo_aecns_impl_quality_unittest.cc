// Seconds of echo and of noisy near talk through the whole echo and noise
// suppression core, next to SpeexDSP's canceller and preprocessor on the
// same signals.
#include <math.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/aecns/ruvo_aecns_impl.h"
#include "testing/dsp/echo_scenario.h"
#include "testing/dsp/reference_speex_echo.h"
#include "testing/dsp/ruvo_scoped.h"
#include "testing/dsp/test_signals.h"

namespace tamrel::test {
namespace {

using ScopedQualityCore = RuvoScoped<RuvoAecAnsCore, RuvoAecAnsCore_Free>;

// 20 ms frames of near and far end at `rate` through a core; the output as
// floats.
std::vector<float> QualityCoreRun(RuvoAecAnsCore* core, const std::vector<float>& near,
                                  const std::vector<float>& far, int rate) {
  const int n = rate / 50;
  const size_t frames = near.size() / n;
  const std::vector<int16_t> near16 = ToS16(near), far16 = ToS16(far);
  std::vector<int16_t> out(frames * n);
  for (size_t f = 0; f < frames; ++f) {
    RuvoAecAnsCore_CountFrame(core);
    RuvoAecAnsCore_Process(core, &near16[f * n], rate, 1, n, &far16[f * n], rate, 1, n,
                           &out[f * n]);
  }
  return ToFloat(out);
}

double QualityEnergy(const std::vector<float>& x, size_t begin, size_t end) {
  double e = 1e-3;
  for (size_t i = begin; i < end && i < x.size(); ++i)
    e += static_cast<double>(x[i]) * x[i];
  return e;
}

struct QualityEchoCase {
  bool use_32k;
  int type;
};

class AecAnsCoreEchoTest : public ::testing::TestWithParam<QualityEchoCase> {};

// The linear filters' scenario: a speech-like far end through a 20 ms bulk
// delay and a 40 ms tail at 6 dB echo loss, near noise at −70 dBFS, the far
// end handed over aligned as the delay aligner would. ERLE from 5 s.
TEST_P(AecAnsCoreEchoTest, SuppressesTheEchoBeyondTheLinearFilter) {
  const QualityEchoCase c = GetParam();
  constexpr int kRate = 16000;
  EchoScenarioOptions o;
  o.rate = kRate;
  o.far = EchoFarKind::kSpeechLike;
  o.near_noise = true;
  o.near_noise_dbfs = -70.0;
  const EchoScenario s = MakeEchoScenario(o);
  const size_t from = 5 * kRate;

  double erle[2];
  for (int nlp_level : {-1, 1}) {
    ScopedQualityCore core(RuvoAecAnsCore_Create(c.use_32k, c.type));
    ASSERT_TRUE(core);
    RuvoAecAnsCore_SetAecEnable(core.get(), 1);
    RuvoAecAnsCore_SetNlpLevel(core.get(), nlp_level);
    const std::vector<float> out = QualityCoreRun(core.get(), s.near, s.far, kRate);
    erle[nlp_level == 1] = EchoReturnLossEnhancement(s.near, out, from);
  }
  SpeexEchoRunner speex(kRate, 100, true);
  const double speex_erle = EchoReturnLossEnhancement(s.near, speex.Run(s.near, s.far), from);
  std::printf("%s type %d: ERLE linear filter %.1f dB, core at NLP level 1 %.1f dB; SpeexDSP "
              "canceller and preprocessor %.1f dB\n",
              c.use_32k ? "32 kHz" : "16 kHz", c.type, erle[0], erle[1], speex_erle);
  EXPECT_GE(erle[1], 30.0);
  EXPECT_GT(erle[1], erle[0] + 3.0);
}

INSTANTIATE_TEST_SUITE_P(FilterTypes, AecAnsCoreEchoTest,
                         ::testing::Values(QualityEchoCase{false, 0}, QualityEchoCase{false, 1},
                                           QualityEchoCase{false, 2}, QualityEchoCase{true, 0},
                                           QualityEchoCase{true, 1}, QualityEchoCase{true, 2}),
                         [](const ::testing::TestParamInfo<QualityEchoCase>& info) {
                           return std::string(info.param.use_32k ? "At32kHz" : "At16kHz") +
                                  "Type" + std::to_string(info.param.type);
                         });

// The same scenario over 16 s, with the far end paused from 10 s to 14 s
// while the near end talks: the talk comes through.
TEST_P(AecAnsCoreEchoTest, KeepsNearTalkWhileTheFarEndPauses) {
  const QualityEchoCase c = GetParam();
  constexpr int kRate = 16000;
  EchoScenarioOptions o;
  o.rate = kRate;
  o.seconds = 16.0;
  o.far = EchoFarKind::kSpeechLike;
  o.near_noise = true;
  o.near_noise_dbfs = -70.0;
  EchoScenario s = MakeEchoScenario(o);
  const size_t begin = 10 * kRate, end = 14 * kRate;
  SignalRandom random(31);
  const std::vector<float> talk = SpeechLike(random, kRate, end - begin, -26.0);
  std::vector<float> clean(s.near.size(), 0.0f);
  for (size_t i = begin; i < end; ++i) {
    s.far[i] = 0.0f;
    clean[i] = talk[i - begin];
    s.near[i] = clean[i];
  }
  ScopedQualityCore core(RuvoAecAnsCore_Create(c.use_32k, c.type));
  ASSERT_TRUE(core);
  RuvoAecAnsCore_SetAecEnable(core.get(), 1);
  RuvoAecAnsCore_SetNlpLevel(core.get(), 1);
  const std::vector<float> out = QualityCoreRun(core.get(), s.near, s.far, kRate);
  // From half a second into the talk, when the echo tail has gone.
  const size_t from = begin + kRate / 2;
  const double loss = 10.0 * log10(QualityEnergy(clean, from, end) / QualityEnergy(out, from, end));
  std::printf("%s type %d: near talk loss %.2f dB\n", c.use_32k ? "32 kHz" : "16 kHz", c.type,
              loss);
  EXPECT_LE(fabs(loss), 3.0);
}

class AecAnsCoreNoiseTest : public ::testing::TestWithParam<bool> {};

// Pink noise at −50 dBFS with speech-like near talk at −26 dBFS in three
// spells; classic noise suppression level 2, no far end.
TEST_P(AecAnsCoreNoiseTest, LowersTheNoiseAndKeepsTheSpeech) {
  const bool use_32k = GetParam();
  constexpr int kRate = 16000;
  constexpr size_t kSeconds = 20;
  SignalRandom random(21);
  const std::vector<float> noise = PinkNoise(random, kSeconds * kRate, DbfsToAmplitude(-50.0));
  const std::vector<float> talk = SpeechLike(random, kRate, kSeconds * kRate, -26.0);
  // Talk spells [3, 7), [10, 14) and [17, 20) s.
  const auto talking = [](size_t i) {
    const double t = static_cast<double>(i) / kRate;
    return (t >= 3 && t < 7) || (t >= 10 && t < 14) || t >= 17;
  };
  std::vector<float> speech(noise.size(), 0.0f), near(noise.size());
  for (size_t i = 0; i < near.size(); ++i) {
    speech[i] = talking(i) ? talk[i] : 0.0f;
    near[i] = speech[i] + noise[i];
  }
  const std::vector<float> far(near.size(), 0.0f);

  ScopedQualityCore core(RuvoAecAnsCore_Create(use_32k, 1));
  ASSERT_TRUE(core);
  RuvoAecAnsCore_SetNsLevel(core.get(), 2);
  const std::vector<float> out = QualityCoreRun(core.get(), near, far, kRate);
  SpeexEchoRunner speex(kRate, 100, true);
  const std::vector<float> speex_out = speex.Run(near, far);

  // Noise alone, away from the spells' edges and after the start-up phase;
  // the spells whole, against the clean talk.
  const size_t sec = kRate;
  const size_t quiet[2][2] = {{7 * sec + sec / 5, 10 * sec - sec / 5},
                              {14 * sec + sec / 5, 17 * sec - sec / 5}};
  const size_t spells[3][2] = {{3 * sec, 7 * sec}, {10 * sec, 14 * sec}, {17 * sec, 20 * sec}};
  const auto reduction = [&](const std::vector<float>& y) {
    double in = 0.0, left = 0.0;
    for (const auto& q : quiet) {
      in += QualityEnergy(near, q[0], q[1]);
      left += QualityEnergy(y, q[0], q[1]);
    }
    return 10.0 * log10(in / left);
  };
  const auto speech_loss = [&](const std::vector<float>& y) {
    double clean = 0.0, kept = 0.0;
    for (const auto& p : spells) {
      clean += QualityEnergy(speech, p[0], p[1]);
      kept += QualityEnergy(y, p[0], p[1]);
    }
    return 10.0 * log10(clean / kept);
  };
  const double ours = reduction(out), ours_loss = speech_loss(out);
  std::printf("%s processing: noise lowered %.1f dB, speech loss %.2f dB; SpeexDSP preprocessor "
              "%.1f dB, %.2f dB\n",
              use_32k ? "32 kHz" : "16 kHz", ours, ours_loss, reduction(speex_out),
              speech_loss(speex_out));
  EXPECT_GE(ours, 10.0);
  EXPECT_LE(ours_loss, 3.0);
}

INSTANTIATE_TEST_SUITE_P(ProcessingRates, AecAnsCoreNoiseTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "At32kHz" : "At16kHz");
                         });

}  // namespace
}  // namespace tamrel::test
