/*
 * Tests for the per-channel gain control through its C interface. Most tests build their own
 * handle through a scoped owner that frees it, push int16 frames through Process, and check the
 * output samples, the reported gain, the gain table or the release rule. The helpers convert float
 * test signals to s16 and process them in whole frames only. No state is shared between tests, so
 * each starts from a freshly reset handle.
 */
#include "src/agc/channel_gain.h"

#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "testing/dsp/ruvo_allocations.h"
#include "testing/dsp/ruvo_scoped.h"
#include "testing/dsp/signal_measures.h"
#include "testing/dsp/test_signals.h"

namespace {

using ScopedChannelGain = tamrel::test::RuvoScoped<RuvoChannelGain, RuvoChannelGain_Free>;

ScopedChannelGain MakeChannelGain() {
  return ScopedChannelGain(RuvoChannelGain_Create());
}

// 65536 maps to 0 dB and 131072 to about 6.02 dB; a gain of 0 would give minus infinity.
double Q16ToDb(int32_t gain) {
  return 20.0 * std::log10(gain / 65536.0);
}

// Runs `signal` through in frames of `frame` samples (the rest is dropped)
// and returns the output.
std::vector<float> CompressInFrames(RuvoChannelGain* handle, const std::vector<float>& signal,
                                    int frame) {
  std::vector<int16_t> pcm = tamrel::test::ToS16(signal);
  // Only whole frames are processed, so 4410 samples in frames of 882 make exactly five calls, and
  // 1000 samples in frames of 960 make one.
  for (size_t at = 0; at + frame <= pcm.size(); at += frame)
    EXPECT_EQ(RuvoChannelGain_Process(handle, pcm.data() + at, frame), 0);
  // The output is cut to the processed samples, so the unprocessed tail is never compared.
  pcm.resize(pcm.size() / frame * frame);
  return tamrel::test::ToFloat(pcm);
}

void RunSilentFrames(RuvoChannelGain* handle, int frames, int frame) {
  std::vector<int16_t> zeros(static_cast<size_t>(frame), 0);
  for (int i = 0; i < frames; ++i)
    RuvoChannelGain_Process(handle, zeros.data(), frame);
}

TEST(RuvoChannelGainTest, GainTableFollowsTheCurve) {
  ScopedChannelGain handle = MakeChannelGain();
  ASSERT_TRUE(handle);
  // The curve evaluated in double: a soft knee between 29 dB above the -4 dB
  // target and the ratio-8 line through it.
  const double max_gain = 25.0, target = -4.0, ratio = 8.0, knee = 0.2;
  const double range = max_gain - target;
  for (int k = 0; k < 32; ++k) {
    // Entry k stands for a peak energy of 2^(31 - k) against 0 dB = 2^30, so entry 1 is 0 dB and
    // entry 0 is about +3.01 dB.
    const double input_db = 10.0 * std::log10(std::pow(2.0, 1 - k));
    const double y = (ratio - 1.0) / ratio * input_db;
    // At y = 0 both logs are equal and the gain is the -4 dB target (entry 1). For very quiet
    // input exp(knee y) vanishes, the bracket becomes -ln(e^(knee range) + 1), and the gain
    // reaches range + target = 25 dB (entry 31).
    const double gain_db = (std::log(std::exp(knee * y) + std::exp(-knee * range)) -
                            std::log(std::exp(-knee * range) + 1.0)) *
                               range / std::log(1.0 / (std::exp(knee * range) + 1.0)) +
                           target;
    // The comparison is exact, so the table must agree with this double evaluation after rounding
    // to Q16.
    EXPECT_EQ(RuvoChannelGain_GetTableEntry(handle.get(), k),
              std::lround(std::pow(10.0, gain_db / 20.0) * 65536.0))
        << "entry " << k;
  }
  const struct {
    int entry;
    double db;
  } kAnchors[] = {{0, -6.63}, {1, -4.00}, {2, -1.38}, {11, 20.03}, {16, 24.42}, {31, 25.00}};
  for (const auto& anchor : kAnchors) {
    EXPECT_NEAR(Q16ToDb(RuvoChannelGain_GetTableEntry(handle.get(), anchor.entry)), anchor.db,
                0.01)
        << "entry " << anchor.entry;
  }
  // Both indices just outside 0..31 must return 0, not a neighbouring entry.
  EXPECT_EQ(RuvoChannelGain_GetTableEntry(handle.get(), 32), 0);
  EXPECT_EQ(RuvoChannelGain_GetTableEntry(handle.get(), -1), 0);
}

// No handle is needed, because the logit and the release rate are pure functions.
TEST(RuvoChannelGainTest, SpeechProbabilitySetsTheRelease) {
  const struct {
    float probability;
    int32_t logit;
    int32_t release;
  } kCases[] = {
      {0.0f, -2048, 0},  // ln(0) limited before conversion
      {-1.0f, -2048, 0},  // "no speech probability" is taken as 0
      {NAN, -2048, 0},
      {0.4f, -415, 0},
      {0.5f, 0, 0},
      {0.6f, 415, -27},  // (415 x -65) >> 10 rounds towards minus infinity
      {0.73f, 1018, -65},
      {0.99f, 2048, -65},  // 4705 limited
      {1.0f, 2048, -65},  // limited to 0.99 first
  };
  for (const auto& c : kCases) {
    // For example, p = 0.6 gives ln 1.5 x 1024 = 415, and 415 x -65 = -26975, which shifts right
    // by 10 to -27 because the shift floors.
    const int32_t logit = RuvoChannelGain_SpeechLogit(c.probability);
    EXPECT_EQ(logit, c.logit) << "p = " << c.probability;
    EXPECT_EQ(RuvoChannelGain_ReleaseRate(logit), c.release) << "p = " << c.probability;
  }
  // At 1024 the formula gives exactly -65, so the linear part and the cap meet without a step.
  EXPECT_EQ(RuvoChannelGain_ReleaseRate(1024), -65);
  EXPECT_EQ(RuvoChannelGain_ReleaseRate(1025), -65);
}

TEST(RuvoChannelGainTest, RemainderAfterTheLastSubframeTakesItsStartGain) {
  ScopedChannelGain handle = MakeChannelGain();
  // Loud noise first, so that during the quiet frame the fast envelope falls
  // and the gain rises from subframe to subframe.
  tamrel::test::SignalRandom random(7);
  CompressInFrames(handle.get(), tamrel::test::WhiteNoise(random, 882 * 5, 8000.0), 882);
  std::vector<int16_t> frame(882, 1000);
  // A frame of 882 samples is 55 subframes of 16 plus a remainder of 2.
  ASSERT_EQ(RuvoChannelGain_Process(handle.get(), frame.data(), 882), 0);
  // 55 subframes of 16 and 2 samples: sample 864 opens subframe 54 with
  // gains[54] exactly, and so do the two remaining samples.
  EXPECT_EQ(frame[880], frame[864]);
  EXPECT_EQ(frame[881], frame[864]);
  EXPECT_GT(frame[879], frame[864]);  // the gain still rises within subframe 54
  // (1000 x gain) >> 16 is what a sample of 1000 would become at the gain reached at the end of
  // the frame. Since it exceeds frame[881], the remainder was not scaled by that final gain.
  EXPECT_GT((1000 * RuvoChannelGain_GetGain(handle.get())) >> 16, frame[881]);  // not gains[55]
}

TEST(RuvoChannelGainTest, LoudOnsetSaturatesInTheFirstSubframe) {
  ScopedChannelGain handle = MakeChannelGain();
  RunSilentFrames(handle.get(), 50, 960);
  // After a second of silence the gain must sit above 20 dB, so ±30000 input far exceeds full
  // scale once amplified.
  ASSERT_GT(Q16ToDb(RuvoChannelGain_GetGain(handle.get())), 20.0);
  std::vector<int16_t> frame(960);
  for (size_t i = 0; i < frame.size(); ++i)
    frame[i] = (i % 2) ? -30000 : 30000;
  ASSERT_EQ(RuvoChannelGain_Process(handle.get(), frame.data(), 960), 0);
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(frame[static_cast<size_t>(i)], (i % 2) ? -32768 : 32767) << "sample " << i;
  // The gain is down by the end of the frame: nothing clips there.
  for (size_t i = 900; i < frame.size(); ++i)
    EXPECT_LT(std::abs(frame[i]), 32767) << "sample " << i;
}

TEST(RuvoChannelGainTest, RemainderDrivenByTheMaximumGainSaturates) {
  ScopedChannelGain handle = MakeChannelGain();
  RunSilentFrames(handle.get(), 50, 882);
  std::vector<int16_t> frame(882, 0);
  // The only non-zero samples fall in the 2-sample remainder, so the whole frame runs at the
  // maximum gain and ±20000 must clamp.
  frame[880] = 20000;
  frame[881] = -20000;
  ASSERT_EQ(RuvoChannelGain_Process(handle.get(), frame.data(), 882), 0);
  EXPECT_EQ(frame[880], 32767);
  EXPECT_EQ(frame[881], -32768);
}

TEST(RuvoChannelGainTest, DigitalSilenceStaysSilent) {
  ScopedChannelGain handle = MakeChannelGain();
  for (int i = 0; i < 100; ++i) {
    std::vector<int16_t> frame(640, 0);
    ASSERT_EQ(RuvoChannelGain_Process(handle.get(), frame.data(), 640), 0);
    // Zero input must stay exactly zero at any gain.
    ASSERT_EQ(frame, std::vector<int16_t>(640, 0)) << "frame " << i;
  }
}

// The gain after two seconds of a -30 dBFS tone and two seconds of silence,
// all at one speech probability.
int32_t GainAfterPause(float probability) {
  ScopedChannelGain handle = MakeChannelGain();
  RuvoChannelGain_SetSpeechProbability(handle.get(), probability);
  // A sine with a -27 dBFS peak has an RMS of -30 dBFS. 96000 samples in frames of 960 are 100
  // calls, or 2 s at 48 kHz.
  CompressInFrames(handle.get(),
                   tamrel::test::Sine(48000, 1000.0, tamrel::test::DbfsToAmplitude(-27.0), 96000),
                   960);
  const int32_t before = RuvoChannelGain_GetGain(handle.get());
  RunSilentFrames(handle.get(), 100, 960);
  EXPECT_GT(RuvoChannelGain_GetGain(handle.get()), 0);
  // Positive means the gain rose during the pause.
  return RuvoChannelGain_GetGain(handle.get()) - before;
}

TEST(RuvoChannelGainTest, SlowLevelHoldsThroughAPauseWithoutSpeech) {
  // Below p = 0.5 the release is 0, so the slow envelope holds and the gain must not rise.
  EXPECT_LE(GainAfterPause(0.3f), 0);
  EXPECT_LE(GainAfterPause(0.0f), 0);
  // With speech likely, the slow level falls and the gain rises in the pause.
  EXPECT_GT(GainAfterPause(1.0f), 0);
}

// Output level of a steady 1 kHz sine at `level_dbfs` (RMS) after settling.
double SettledOutputDbfs(double level_dbfs) {
  ScopedChannelGain handle = MakeChannelGain();
  RuvoChannelGain_SetSpeechProbability(handle.get(), 1.0f);
  // The √2 turns the RMS level into the sine's peak amplitude.
  const double amplitude = tamrel::test::DbfsToAmplitude(level_dbfs) * std::sqrt(2.0);
  const std::vector<float> out = CompressInFrames(
      handle.get(), tamrel::test::Sine(48000, 1000.0, amplitude, 48000 * 2), 960);
  // This measures the last 24000 samples, the final half second, after 1.5 s of settling.
  return tamrel::test::RmsDbfs(std::span<const float>(out).subspan(out.size() - 24000));
}

TEST(RuvoChannelGainTest, StaticCurveCompresses) {
  const double quiet = SettledOutputDbfs(-40.0);
  EXPECT_GE(quiet + 40.0, 15.0);
  EXPECT_LE(quiet + 40.0, 25.0);
  EXPECT_LT(SettledOutputDbfs(-3.0), -3.0);
  double previous = -1000.0;
  // Steps of 3 dB from -60 to 0 check that louder input never yields quieter output.
  for (int level = -60; level <= 0; level += 3) {
    const double out = SettledOutputDbfs(level);
    EXPECT_GT(out, previous) << "input " << level << " dBFS";
    previous = out;
  }
}

TEST(RuvoChannelGainTest, ResetReturnsToTheFreshState) {
  ScopedChannelGain fresh = MakeChannelGain();
  ScopedChannelGain used = MakeChannelGain();
  tamrel::test::SignalRandom random(3);
  const std::vector<float> noise = tamrel::test::WhiteNoise(random, 960 * 20, 3000.0);
  // The probability of 0.2 differs from the default. Reset has to restore 1.0 as well, or the
  // outputs below would differ.
  RuvoChannelGain_SetSpeechProbability(used.get(), 0.2f);
  CompressInFrames(used.get(), noise, 960);
  RuvoChannelGain_Reset(used.get());
  EXPECT_EQ(RuvoChannelGain_GetGain(used.get()), 65536);
  EXPECT_EQ(CompressInFrames(used.get(), noise, 960), CompressInFrames(fresh.get(), noise, 960));
}

TEST(RuvoChannelGainTest, RefusesBadCallsAndAllocatesOnlyAtCreation) {
  EXPECT_EQ((tamrel::test::ExpectCreateHandlesEveryAllocationFailure<RuvoChannelGain_Create,
                                                                     RuvoChannelGain_Free>()),
            1u);
  ScopedChannelGain handle = MakeChannelGain();
  // One extra sample keeps the buffer valid for the rejected call with n = 1921.
  std::vector<int16_t> frame(1921, 1234);
  EXPECT_EQ(RuvoChannelGain_Process(handle.get(), frame.data(), 15), -1);
  EXPECT_EQ(RuvoChannelGain_Process(handle.get(), frame.data(), 1921), -1);
  EXPECT_EQ(RuvoChannelGain_Process(handle.get(), nullptr, 960), -1);
  EXPECT_EQ(RuvoChannelGain_Process(nullptr, frame.data(), 960), -1);
  // Every rejected call must leave the buffer untouched.
  EXPECT_EQ(frame, std::vector<int16_t>(1921, 1234));
  RuvoChannelGain_SetSpeechProbability(nullptr, 0.5f);
  RuvoChannelGain_Reset(nullptr);
  RuvoChannelGain_Free(nullptr);
  EXPECT_EQ(RuvoChannelGain_GetGain(nullptr), 0);

  tamrel::test::SignalRandom random(11);
  std::vector<int16_t> noise = tamrel::test::ToS16(tamrel::test::WhiteNoise(random, 1920, 5000.0));
  EXPECT_EQ(tamrel::test::RuvoAllocationsDuring([&] {
              // The sizes cover the minimum, 20 ms at 16 kHz, 20 ms at 44.1 kHz with its 2-sample
              // remainder, and the maximum.
              for (int n : {16, 320, 882, 1920})
                RuvoChannelGain_Process(handle.get(), noise.data(), n);
            }),
            0u);
}

}  // namespace
