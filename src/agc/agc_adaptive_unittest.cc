#include "src/agc/agc_adaptive.h"

#include <stdio.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/agc/soft_limiter.h"
#include "testing/dsp/ruvo_allocations.h"
#include "testing/dsp/ruvo_log_capture.h"
#include "testing/dsp/ruvo_scoped.h"
#include "testing/dsp/signal_measures.h"
#include "testing/dsp/test_signals.h"

namespace {

using ScopedAgc = tamrel::test::RuvoScoped<RuvoAgcAdaptive, RuvoAgcAdaptive_Free>;

ScopedAgc MakeAgc(int level) {
  ScopedAgc agc(RuvoAgcAdaptive_Create());
  RuvoAgcAdaptive_SetLevel(agc.get(), level);
  return agc;
}

float AgcGainDb(const RuvoAgcAdaptive* agc) {
  float db = -1000.0f;
  RuvoAgcAdaptive_GetGainDb(agc, &db);
  return db;
}

RuvoAgcAdaptiveStatus AgcStatus(const RuvoAgcAdaptive* agc) {
  RuvoAgcAdaptiveStatus status = {};
  RuvoAgcAdaptive_GetStatus(agc, &status);
  return status;
}

// Runs `blocks` 10 ms blocks of mono 16 kHz at a constant `value` with one
// speech probability; returns the gain in dB after each block.
std::vector<float> RunConstantBlocks(RuvoAgcAdaptive* agc, int blocks, int16_t value,
                                     float probability) {
  std::vector<float> gains;
  for (int b = 0; b < blocks; ++b) {
    std::vector<int16_t> block(160, value);
    RuvoAgcAdaptive_SetSpeechProbability(agc, probability);
    EXPECT_EQ(RuvoAgcAdaptive_Process(agc, block.data(), 16000, 1, 160), 0);
    gains.push_back(AgcGainDb(agc));
  }
  return gains;
}

// Indices of the blocks after which the gain changed.
std::vector<int> GainChanges(const std::vector<float>& gains, float start_db) {
  std::vector<int> changes;
  float previous = start_db;
  for (size_t i = 0; i < gains.size(); ++i) {
    if (gains[i] != previous)
      changes.push_back(static_cast<int>(i));
    previous = gains[i];
  }
  return changes;
}

constexpr int16_t kMinus20Dbfs = 3277;
constexpr int16_t kMinus40Dbfs = 328;
constexpr int16_t kMinus1Dbfs = 29205;

TEST(RuvoAgcAdaptiveTest, SteadyQuietSpeechRaisesByTheHeldLevelsStep) {
  ScopedAgc agc = MakeAgc(0);
  // Ten blocks build the speech state (no evidence yet); from the eleventh
  // on each block adds 5, so the twentieth of them reaches 100 and raises the
  // gain by 0.53 x 4.8 dB (held level -20 dBFS).
  const std::vector<float> gains = RunConstantBlocks(agc.get(), 30, kMinus20Dbfs, 1.0f);
  EXPECT_EQ(AgcStatus(agc.get()).speech_state, 1);
  EXPECT_NEAR(AgcStatus(agc.get()).held_db, -20.0f, 0.01f);
  EXPECT_EQ(GainChanges(gains, 0.0f), std::vector<int>{29});
  EXPECT_NEAR(gains[29], 2.544f, 0.001f);
  EXPECT_EQ(AgcStatus(agc.get()).raise_count, 1);
}

TEST(RuvoAgcAdaptiveTest, PeakNearFullScaleLowersWithinThreeBlocks) {
  ScopedAgc agc = MakeAgc(0);
  const std::vector<float> gains = RunConstantBlocks(agc.get(), 3, kMinus1Dbfs, 0.0f);
  EXPECT_EQ(gains[1], 0.0f);
  EXPECT_LE(gains[2], -0.72f);
  // The level lies 6.5 dB above the window's top plus 1.5: the step is the
  // largest one, 2 dB.
  EXPECT_NEAR(gains[2], -2.0f, 0.001f);
  EXPECT_EQ(AgcStatus(agc.get()).lower_count, 1);
}

TEST(RuvoAgcAdaptiveTest, RaiseEvidenceIsDroppedAfterFiveSecondsWithoutSpeech) {
  ScopedAgc agc = MakeAgc(0);
  RunConstantBlocks(agc.get(), 14, kMinus20Dbfs, 1.0f);  // four blocks of evidence
  // Ten more blocks in the speech state add evidence, then the state ends.
  RunConstantBlocks(agc.get(), 11, kMinus20Dbfs, 0.0f);
  RuvoAgcAdaptiveStatus status = AgcStatus(agc.get());
  ASSERT_EQ(status.speech_state, 0);
  const float evidence = status.raise_score;
  EXPECT_NEAR(evidence, 70.0f, 0.01f);
  RunConstantBlocks(agc.get(), 500 - status.silence_blocks, kMinus20Dbfs, 0.0f);
  status = AgcStatus(agc.get());
  EXPECT_EQ(status.silence_blocks, 500);
  EXPECT_EQ(status.raise_score, evidence);
  RunConstantBlocks(agc.get(), 1, kMinus20Dbfs, 0.0f);
  EXPECT_EQ(AgcStatus(agc.get()).raise_score, 0.0f);
  EXPECT_EQ(AgcGainDb(agc.get()), 0.0f);
}

TEST(RuvoAgcAdaptiveTest, GainStaysWithinEachPresetsLimits) {
  // Full scale in, the gain falls until the level lies in the window or the
  // gain at its minimum; quiet speech in, it rises to its maximum.
  const struct {
    int level;
    float min_db;
    float max_db;
    bool full_scale_reaches_min;  // else full scale times the minimum is in the window
  } kPresets[] = {{0, -6.0f, 4.0f, true}, {1, -8.0f, 16.0f, false}, {2, 0.0f, 10.0f, true}};
  for (const auto& preset : kPresets) {
    ScopedAgc agc = MakeAgc(preset.level);
    const std::vector<float> loud = RunConstantBlocks(agc.get(), 400, 32767, 1.0f);
    for (float db : loud)
      ASSERT_GE(db, preset.min_db - 0.001f) << "preset " << preset.level;
    if (preset.full_scale_reaches_min) {
      EXPECT_NEAR(loud.back(), preset.min_db, 0.001f) << "preset " << preset.level;
    }
    const std::vector<float> quiet = RunConstantBlocks(agc.get(), 3000, kMinus40Dbfs, 1.0f);
    for (float db : quiet)
      ASSERT_LE(db, preset.max_db + 0.001f) << "preset " << preset.level;
    EXPECT_NEAR(quiet.back(), preset.max_db, 0.001f) << "preset " << preset.level;
    const RuvoAgcAdaptiveStatus status = AgcStatus(agc.get());
    EXPECT_NEAR(status.min_gain, std::pow(10.0f, preset.min_db / 20.0f), 1e-6f);
    EXPECT_NEAR(status.max_gain, std::pow(10.0f, preset.max_db / 20.0f), 1e-6f);
  }
}

TEST(RuvoAgcAdaptiveTest, StartingGainTakesEffectOnlyBeforeTheFirstBlock) {
  ScopedAgc agc = MakeAgc(1);
  RuvoAgcAdaptive_SetGain(agc.get(), 6.0f);
  EXPECT_NEAR(AgcGainDb(agc.get()), 6.0f, 1e-4f);
  EXPECT_NEAR(std::pow(10.0f, AgcGainDb(agc.get()) / 20.0f), 1.995f, 5e-4f);
  // The first block ramps from unity up to it.
  std::vector<int16_t> block(160, 1000);
  RuvoAgcAdaptive_Process(agc.get(), block.data(), 16000, 1, 160);
  EXPECT_EQ(block[0], 1000);
  EXPECT_EQ(block[159], 1995);
  EXPECT_NEAR(AgcGainDb(agc.get()), 6.0f, 1e-4f);
  RuvoAgcAdaptive_SetGain(agc.get(), -3.0f);
  EXPECT_NEAR(AgcGainDb(agc.get()), 6.0f, 1e-4f);
  // Reset starts from unity again; the starting gain applies anew.
  RuvoAgcAdaptive_Reset(agc.get());
  EXPECT_EQ(AgcGainDb(agc.get()), 0.0f);
  RuvoAgcAdaptive_SetGain(agc.get(), -3.0f);
  EXPECT_NEAR(AgcGainDb(agc.get()), -3.0f, 1e-4f);
}

TEST(RuvoAgcAdaptiveTest, FirstTwoIncreasesAreTakenAtOnceLaterOnesWaitAndBigChangesAreLogged) {
  tamrel::test::ScopedRuvoLogCapture log;
  ScopedAgc agc = MakeAgc(1);
  const std::vector<float> gains = RunConstantBlocks(agc.get(), 400, kMinus40Dbfs, 1.0f);
  const std::vector<int> changes = GainChanges(gains, 0.0f);
  ASSERT_GE(changes.size(), 4u);
  // Evidence takes 20 blocks: the first two increases follow it at once, the
  // third waits for 60 blocks since the last change (its first chances, 20
  // and 40 blocks on, are spent without a change).
  EXPECT_EQ(changes[0], 29);
  EXPECT_EQ(changes[1] - changes[0], 20);
  EXPECT_EQ(changes[2] - changes[1], 80);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_NEAR(gains[static_cast<size_t>(changes[i])] - (i ? gains[changes[i - 1]] : 0.0f),
                3.392f, 0.001f);
  }
  // Lines only where the gain has moved more than 4 dB since the last line:
  // 3.4 (none), 6.8 (line), 10.2 (none), 13.6 (line), then 16 (none).
  std::vector<std::string> expected;
  for (int i : {1, 3}) {
    const int block = changes[static_cast<size_t>(i)];
    char line[96];
    snprintf(line, sizeof(line), "agc: pts %d ms, gain changed to %d db", block * 10,
             static_cast<int>(gains[static_cast<size_t>(block)]));
    expected.push_back(line);
  }
  EXPECT_EQ(log.TextsContaining("agc:"), expected);
  for (const auto& line : log.lines())
    EXPECT_EQ(line.code, 9);
  EXPECT_NEAR(gains.back(), 16.0f, 0.001f);
}

TEST(RuvoAgcAdaptiveTest, OtherChannelCountsAreDecidedOnButLeftUntouched) {
  ScopedAgc agc = MakeAgc(0);
  for (int b = 0; b < 3; ++b) {
    std::vector<int16_t> block(3 * 160, 1000);
    block[3 * 7 + 2] = kMinus1Dbfs;  // the loudest channel of a frame counts
    const std::vector<int16_t> before = block;
    ASSERT_EQ(RuvoAgcAdaptive_Process(agc.get(), block.data(), 16000, 3, 160), 0);
    EXPECT_EQ(block, before);
  }
  EXPECT_LE(AgcGainDb(agc.get()), -0.72f);
}

TEST(RuvoAgcAdaptiveTest, StereoChannelsShareTheGainAndKeepTheirOwnLimiters) {
  ScopedAgc agc = MakeAgc(1);
  RuvoAgcAdaptive_SetGain(agc.get(), 12.0f);
  // Loud left, quiet right: the left is limited, the right only amplified.
  std::vector<int16_t> block(2 * 480);
  for (size_t i = 0; i < 480; ++i) {
    block[2 * i] = static_cast<int16_t>(i % 2 ? -16000 : 16000);
    block[2 * i + 1] = static_cast<int16_t>(i % 2 ? -1000 : 1000);
  }
  ASSERT_EQ(RuvoAgcAdaptive_Process(agc.get(), block.data(), 48000, 2, 480), 0);
  const float gain = std::pow(10.0f, 12.0f / 20.0f);
  EXPECT_EQ(block[2 * 479 + 1], static_cast<int16_t>(-1000 * gain));
  EXPECT_LT(std::abs(block[2 * 479]), 32767 * 0.7);
  EXPECT_GT(std::abs(block[2 * 479]), 16000);
}

TEST(RuvoAgcAdaptiveTest, OverloadIsScaledFromTheFirstZeroCrossingOn) {
  ScopedAgc agc = MakeAgc(1);
  RuvoAgcAdaptive_SetGain(agc.get(), 16.0f);
  // Silence over the ramp, then a sudden onset: the limiter is still at
  // unity and lets the first samples through at six times full scale.
  std::vector<int16_t> block(480, 0);
  for (size_t i = 300; i < 480; ++i)
    block[i] = static_cast<int16_t>(i < 305 || i % 2 == 0 ? 20000 : -20000);
  const std::vector<int16_t> input = block;
  ASSERT_EQ(RuvoAgcAdaptive_Process(agc.get(), block.data(), 48000, 1, 480), 0);

  const float gain = std::pow(10.0f, 16.0f / 20.0f);
  std::vector<float> limited(480);
  for (size_t i = 0; i < limited.size(); ++i)
    limited[i] = input[i] * (i < 240 ? 1.0f + (gain - 1.0f) * static_cast<float>(i) / 240.0f
                                     : gain);
  RuvoSoftLimiter limiter;
  RuvoSoftLimiter_Reset(&limiter);
  RuvoSoftLimiter_Process(&limiter, limited.data(), 48000, 480, limited.data());
  float peak = 0.0f;
  for (float v : limited)
    peak = std::max(peak, std::fabs(v));
  ASSERT_GT(peak, 32767.0f);
  for (size_t i = 300; i < 305; ++i)
    EXPECT_EQ(block[i], 32767) << "sample " << i;  // before the crossing: clamped
  const float scale = 32767.0f / peak;
  for (size_t i = 305; i < 480; ++i)
    ASSERT_NEAR(block[i], limited[i] * scale, 1.0f) << "sample " << i;
}

TEST(RuvoAgcAdaptiveTest, LevelOutsideThePresetsChangesNothing) {
  tamrel::test::ScopedRuvoLogCapture log;
  ScopedAgc fresh(RuvoAgcAdaptive_Create());
  int level = 7;
  RuvoAgcAdaptive_GetLevel(fresh.get(), &level);
  EXPECT_EQ(level, -1);
  RuvoAgcAdaptive_SetLevel(fresh.get(), 5);
  RuvoAgcAdaptive_GetLevel(fresh.get(), &level);
  EXPECT_EQ(level, -1);
  EXPECT_EQ(log.TextsContaining("level 5").size(), 1u);
  // Without a preset nothing is decided, so nothing is muted.
  const std::vector<int16_t> speech = tamrel::test::ToS16(
      tamrel::test::Sine(16000, 300.0, tamrel::test::DbfsToAmplitude(-20.0), 160));
  for (int b = 0; b < 5; ++b) {
    std::vector<int16_t> block = speech;
    ASSERT_EQ(RuvoAgcAdaptive_Process(fresh.get(), block.data(), 16000, 1, 160), 0);
    EXPECT_EQ(block, speech);
  }
  EXPECT_EQ(AgcGainDb(fresh.get()), 0.0f);

  ScopedAgc set = MakeAgc(2);
  RuvoAgcAdaptive_SetLevel(set.get(), 5);
  RuvoAgcAdaptive_SetLevel(set.get(), -2);
  RuvoAgcAdaptive_GetLevel(set.get(), &level);
  EXPECT_EQ(level, 2);
  EXPECT_EQ(AgcStatus(set.get()).max_gain, std::pow(10.0f, 0.5f));
  // -1 switches the preset off and keeps its values.
  RuvoAgcAdaptive_SetLevel(set.get(), -1);
  RuvoAgcAdaptive_GetLevel(set.get(), &level);
  EXPECT_EQ(level, -1);
  EXPECT_EQ(AgcStatus(set.get()).max_gain, std::pow(10.0f, 0.5f));
}

TEST(RuvoAgcAdaptiveTest, RefusesBadCallsAndAllocatesOnlyAtCreation) {
  EXPECT_EQ((tamrel::test::ExpectCreateHandlesEveryAllocationFailure<RuvoAgcAdaptive_Create,
                                                                     RuvoAgcAdaptive_Free>()),
            1u);
  ScopedAgc agc = MakeAgc(0);
  std::vector<int16_t> block(1922, 1234);
  EXPECT_EQ(RuvoAgcAdaptive_Process(agc.get(), block.data(), 48000, 2, 961), -1);
  EXPECT_EQ(RuvoAgcAdaptive_Process(agc.get(), block.data(), 48000, 0, 480), -1);
  EXPECT_EQ(RuvoAgcAdaptive_Process(agc.get(), block.data(), 48000, 1, 0), -1);
  EXPECT_EQ(RuvoAgcAdaptive_Process(agc.get(), block.data(), 500, 1, 5), -1);
  EXPECT_EQ(RuvoAgcAdaptive_Process(agc.get(), nullptr, 48000, 1, 480), -1);
  EXPECT_EQ(RuvoAgcAdaptive_Process(nullptr, block.data(), 48000, 1, 480), -1);
  EXPECT_EQ(block, std::vector<int16_t>(1922, 1234));
  EXPECT_EQ(AgcStatus(agc.get()).frame_count, 0);
  float db = 5.0f;
  RuvoAgcAdaptive_GetGainDb(nullptr, &db);
  EXPECT_EQ(db, 0.0f);
  RuvoAgcAdaptive_SetLevel(nullptr, 0);
  RuvoAgcAdaptive_SetGain(nullptr, 3.0f);
  RuvoAgcAdaptive_SetSpeechProbability(nullptr, 1.0f);
  RuvoAgcAdaptive_Reset(nullptr);
  RuvoAgcAdaptive_Free(nullptr);

  // Quiet and without speech, so that no gain change writes a log line (a
  // line allocates its text).
  tamrel::test::SignalRandom random(5);
  const std::vector<int16_t> noise =
      tamrel::test::ToS16(tamrel::test::WhiteNoise(random, 1920, 1000.0));
  EXPECT_EQ(tamrel::test::RuvoAllocationsDuring([&] {
              for (int channels : {1, 2}) {
                for (int b = 0; b < 20; ++b) {
                  std::vector<int16_t> copy = noise;
                  RuvoAgcAdaptive_Process(agc.get(), copy.data(), 48000, channels,
                                          960 / channels);
                }
              }
            }),
            0u);
}

// The closed loop on speech-like input at 16 kHz with speech probability 1.
struct AgcLoopResult {
  float final_gain_db;
  double first_settled_seconds;  // the gain first within 1 dB of its final median
  double loud_peak_db;           // 90th percentile of the output's 10 ms block peaks
};

AgcLoopResult RunSpeechLoop(int level, double input_dbfs, double seconds) {
  ScopedAgc agc = MakeAgc(level);
  // Ten seconds of speech made once, repeated and scaled to the level.
  static const std::vector<float>* const kSpeech = [] {
    tamrel::test::SignalRandom random(42);
    return new std::vector<float>(tamrel::test::SpeechLike(random, 16000, 160000, 0.0));
  }();
  const size_t n = static_cast<size_t>(16000 * seconds);
  const float scale = static_cast<float>(std::pow(10.0, input_dbfs / 20.0));
  std::vector<float> input(n);
  for (size_t i = 0; i < n; ++i)
    input[i] = (*kSpeech)[i % kSpeech->size()] * scale;
  std::vector<int16_t> pcm = tamrel::test::ToS16(input);
  std::vector<float> gains;
  for (size_t at = 0; at + 160 <= n; at += 160) {
    RuvoAgcAdaptive_SetSpeechProbability(agc.get(), 1.0f);
    RuvoAgcAdaptive_Process(agc.get(), &pcm[at], 16000, 1, 160);
    gains.push_back(AgcGainDb(agc.get()));
  }
  // Over the second half, where the loop has settled.
  std::vector<float> late(gains.begin() + static_cast<ptrdiff_t>(gains.size() / 2), gains.end());
  std::sort(late.begin(), late.end());
  const float median = late[late.size() / 2];
  size_t first = 0;
  while (first < gains.size() && std::fabs(gains[first] - median) > 1.0f)
    ++first;
  const std::vector<float> out = tamrel::test::ToFloat(pcm);
  std::vector<double> peaks;
  for (size_t at = n / 2; at + 160 <= n; at += 160)
    peaks.push_back(tamrel::test::PeakDbfs(std::span<const float>(out).subspan(at, 160)));
  std::sort(peaks.begin(), peaks.end());
  return {gains.back(), static_cast<double>(first) * 0.01, peaks[peaks.size() * 9 / 10]};
}

TEST(RuvoAgcAdaptiveTest, ClosedLoopReachesTheWindowOrStopsAtTheMaximumGain) {
  // Speech whose loud parts need a gain inside the preset's limits: they
  // come out in the window (preset 1: -9 … -5.5 dBFS; preset 0: -12 … -9),
  // whatever the input level.
  const struct {
    int level;
    double input_dbfs;
    float lower_db;
    float upper_db;
  } kInside[] = {{1, -30.0, -9.0f, -5.5f}, {1, -18.0, -9.0f, -5.5f}, {0, -24.0, -12.0f, -9.0f}};
  for (const auto& c : kInside) {
    const AgcLoopResult r = RunSpeechLoop(c.level, c.input_dbfs, 30.0);
    printf("preset %d, speech at %.0f dBFS: gain %.2f dB, near it after %.2f s, loud peaks at "
           "%.2f dBFS\n",
           c.level, c.input_dbfs, r.final_gain_db, r.first_settled_seconds, r.loud_peak_db);
    EXPECT_GT(r.loud_peak_db, c.lower_db - 1.0) << c.level << " " << c.input_dbfs;
    EXPECT_LT(r.loud_peak_db, c.upper_db + 1.0) << c.level << " " << c.input_dbfs;
  }
  // Speech too quiet for the maximum gain stays below the window.
  const AgcLoopResult quiet = RunSpeechLoop(1, -50.0, 20.0);
  printf("preset 1, speech at -50 dBFS: gain %.2f dB, at it after %.2f s, loud peaks at "
         "%.2f dBFS\n",
         quiet.final_gain_db, quiet.first_settled_seconds, quiet.loud_peak_db);
  EXPECT_NEAR(quiet.final_gain_db, 16.0f, 0.001f);
  EXPECT_LT(quiet.loud_peak_db, -9.0 - 3.0);
}

}  // namespace
