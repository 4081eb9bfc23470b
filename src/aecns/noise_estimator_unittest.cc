/*
 * Tests the noise estimator through its public calls and by reading its record's fields directly:
 * the mode rows, the gate, the start-up output, the sub-window schedule, the stable-noise rule,
 * tracking of stationary noise, reset, the four-bin form against the one-bin form, creation limits
 * and allocation. A harness owns one estimator and its output buffer. Its constructor sets the
 * mode first and then opens the gate with speech 0 and no music detector. Feed and FeedConstant
 * pass frames through Process. Each test builds its own estimators, so no state carries from one
 * test to the next.
 */
#include "src/aecns/noise_estimator.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <vector>

#include <gtest/gtest.h>

#include "src/aecns/noise_estimator_internal.h"
#include "testing/dsp/float_bits.h"
#include "testing/dsp/ruvo_allocations.h"
#include "testing/dsp/ruvo_log_capture.h"
#include "testing/dsp/test_signals.h"

namespace {

// An estimator at 16 kHz (257 bins) or 32 kHz (513 bins), 20 ms frames,
// with the gate held open (no speech, no music detector).
class NoiseEstimatorHarness {
 public:
  // Only 257 picks 16 kHz with 320-sample frames; any other bin count gets 32 kHz with 640-sample
  // frames, which suits 513 bins.
  explicit NoiseEstimatorHarness(int mode, int bins = 257)
      : estimator_(RuvoNoiseEstimator_Create(bins == 257 ? 16000 : 32000, bins,
                                             bins == 257 ? 320 : 640)),
        out_(static_cast<size_t>(bins)) {
    EXPECT_NE(estimator_, nullptr);
    RuvoNoiseEstimator_SetMode(estimator_, mode);
    RuvoNoiseEstimator_SetSpeechProbability(estimator_, 0.0f);
    RuvoNoiseEstimator_SetMusicProbability(estimator_, -1.0f);
  }
  ~NoiseEstimatorHarness() { RuvoNoiseEstimator_Free(estimator_); }

  int bins() const { return static_cast<int>(out_.size()); }
  RuvoNoiseEstimator* get() { return estimator_; }

  // The returned reference is the harness's own buffer, which the next Feed overwrites, so a
  // caller that keeps an estimate must copy it.
  const std::vector<float>& Feed(const std::vector<float>& power) {
    RuvoNoiseEstimator_Process(estimator_, power.data(), out_.data());
    return out_;
  }
  // Puts the same power in every bin for `frames` frames and returns the last output; with zero
  // frames it returns the previous output untouched.
  const std::vector<float>& FeedConstant(float power, int frames) {
    const std::vector<float> spectrum(out_.size(), power);
    for (int i = 0; i < frames; ++i)
      Feed(spectrum);
    return out_;
  }

 private:
  RuvoNoiseEstimator* estimator_;
  std::vector<float> out_;
};

// True for an empty vector; −0.0 compares equal to 0.0 and so counts as zero.
bool AllZero(const std::vector<float>& v) {
  for (float x : v) {
    if (x != 0.0f)
      return false;
  }
  return true;
}

// Loud enough that a frame ends the start-up (scaled sum above bin 10 over
// 100), quiet enough to stay a plausible noise power.
constexpr float kLoudPower = 1.0f;
// Scaled sum above bin 10 below 100: start-up frames that are not loud.
constexpr float kQuietPower = 1e-7f;

// A new estimator sits in mode −1 with bins 3 and 10 as its first and loud bins, and outputs zeros
// and the −90.3 dB floor even after 60 loud frames.
TEST(RuvoNoiseEstimatorTest, ModesTakeTheirRows) {
  NoiseEstimatorHarness fresh(-1);
  RuvoNoiseEstimator* estimator = fresh.get();
  EXPECT_EQ(estimator->first_bin, 3);
  EXPECT_EQ(estimator->loud_bin, 10);
  EXPECT_TRUE(AllZero(fresh.FeedConstant(kLoudPower, 60)));
  EXPECT_EQ(RuvoNoiseEstimator_GetLevelDb(estimator), -90.3f);

  struct Case {
    int mode;
    int gated;
    float ratio_high;
    float output_scale;
    float detection_floor;
    std::vector<int> schedule;
  };
  // Mode 9 stands for any value outside 0 … 6: output scale 0 and a one-entry schedule of 50.
  const Case kCases[] = {
      {0, 0, 1.6f, 0.8f, -90.3f, {30, 35, 50}}, {1, 1, 2.0f, 1.0f, -40.0f, {15}},
      {2, 1, 2.0f, 1.0f, -90.3f, {15}},         {3, 0, 2.4f, 1.4f, -90.3f, {10, 12, 15, 20, 25}},
      {4, 0, 2.4f, 1.4f, -90.3f, {10}},         {9, 0, 1.6f, 0.0f, -90.3f, {50}},
  };
  for (const Case& c : kCases) {
    RuvoNoiseEstimator_SetMode(estimator, c.mode);
    int mode = -5;
    RuvoNoiseEstimator_GetMode(estimator, &mode);
    EXPECT_EQ(mode, c.mode);
    EXPECT_EQ(estimator->gated, c.gated) << c.mode;
    EXPECT_EQ(estimator->ratio_low, 0.8f) << c.mode;
    EXPECT_EQ(estimator->ratio_high, c.ratio_high) << c.mode;
    EXPECT_EQ(estimator->output_scale, c.output_scale) << c.mode;
    EXPECT_EQ(estimator->detection_floor, c.detection_floor) << c.mode;
    std::vector<int> schedule = c.schedule;
    schedule.resize(RUVO_NOISE_ESTIMATOR_SCHEDULE, 0);
    // The whole schedule is compared, zero padding included, so the slots past a mode's entries
    // must be zero.
    EXPECT_EQ(std::vector<int>(estimator->subwindow_schedule,
                               estimator->subwindow_schedule + RUVO_NOISE_ESTIMATOR_SCHEDULE),
              schedule)
        << c.mode;
    EXPECT_EQ(estimator->subwindow_length, c.schedule[0]) << c.mode;
  }
  // An unchanged mode changes nothing, not even a length moved along.
  estimator->subwindow_length = 77;
  RuvoNoiseEstimator_SetMode(estimator, 9);
  EXPECT_EQ(estimator->subwindow_length, 77);
  // NULL estimators and a NULL out pointer must simply return.
  RuvoNoiseEstimator_SetMode(nullptr, 1);
  RuvoNoiseEstimator_GetMode(nullptr, nullptr);
  EXPECT_EQ(RuvoNoiseEstimator_GetLevelDb(nullptr), 0.0f);
}

// Modes 5 and 6 have a sub-window length of 0, so every frame after the start-up ends a
// sub-window.
TEST(RuvoNoiseEstimatorTest, ModesFiveAndSixKeepTheOutputOffAndEndASubWindowEveryFrame) {
  for (int mode : {5, 6}) {
    NoiseEstimatorHarness harness(mode);
    RuvoNoiseEstimator* estimator = harness.get();
    EXPECT_EQ(estimator->output_scale, 0.0f);
    EXPECT_EQ(estimator->ratio_high, 1.6f);
    EXPECT_EQ(estimator->subwindow_length, 0);
    // Five loud frames end the start-up; from the fifth every frame ends a
    // sub-window.
    EXPECT_TRUE(AllZero(harness.FeedConstant(kLoudPower, 4)));
    EXPECT_EQ(estimator->subwindow_index, 0);
    for (int frame = 1; frame <= 20; ++frame) {
      EXPECT_TRUE(AllZero(harness.FeedConstant(kLoudPower, 1)));
      // The index wraps at eight sub-windows, so the 8th frame here reads 0 again.
      EXPECT_EQ(estimator->subwindow_index, frame % 8) << mode;
      EXPECT_EQ(estimator->subwindow_length, 0);
    }
  }
}

// Mode 2 is gated: updates wait until more than ten frames in a row have low speech and music
// probabilities.
TEST(RuvoNoiseEstimatorTest, GateWaitsForElevenQuietFrames) {
  NoiseEstimatorHarness harness(2);
  RuvoNoiseEstimator* estimator = harness.get();
  tamrel::test::SignalRandom random(2);
  std::vector<float> power(257);
  const auto next = [&] {
    for (float& p : power)
      p = static_cast<float>(-std::log(1.0 - random.Uniform()));
    return harness.Feed(power);
  };
  // 80 frames carry the estimator past the gate wait and a start-up that five loud frames end, so
  // the estimate is the normal one.
  for (int i = 0; i < 80; ++i)
    next();
  const std::vector<float> estimate = next();
  ASSERT_FALSE(AllZero(estimate));

  // Speech at 0.5 is not low: the output stays bit for bit the same and the gate count drops to 0.
  RuvoNoiseEstimator_SetSpeechProbability(estimator, 0.5f);
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(next(), estimate) << "speech frame " << i;
  EXPECT_EQ(estimator->gate_count, 0);
  // Speech at 0.01 counts as low, so the count starts climbing: frames 1 … 10 still hold and only
  // the 11th updates.
  RuvoNoiseEstimator_SetSpeechProbability(estimator, 0.01f);
  RuvoNoiseEstimator_SetMusicProbability(estimator, -1.0f);
  for (int i = 1; i <= 10; ++i)
    EXPECT_EQ(next(), estimate) << "quiet frame " << i;
  EXPECT_NE(next(), estimate) << "the 11th quiet frame updates";
  // Music at 1.0 is not below the limit.
  RuvoNoiseEstimator_SetMusicProbability(estimator, 1.0f);
  const std::vector<float> held = next();
  EXPECT_EQ(estimator->gate_count, 0);
  EXPECT_EQ(next(), held);
}

// Scales are s = (2·(bins − 1))²: 512² = 262144 for 257 bins and 1024² = 1048576 for 513 bins.
// Modes 1 and 2 are expected to output zeros throughout, so the 50th-frame check is skipped for
// them.
TEST(RuvoNoiseEstimatorTest, StartUpOutputsTheRunningMaximumInScaledUnits) {
  struct Case {
    int mode;
    int bins;
    float scale;
  };
  const Case kCases[] = {{0, 257, 262144.0f}, {3, 257, 262144.0f}, {4, 257, 262144.0f},
                         {0, 513, 1048576.0f}, {1, 257, 0.0f},     {2, 257, 0.0f}};
  for (const Case& c : kCases) {
    NoiseEstimatorHarness harness(c.mode, c.bins);
    RuvoNoiseEstimator* estimator = harness.get();
    // Gated modes wait ten frames before their first update frame.
    if (estimator->gated) {
      EXPECT_TRUE(AllZero(harness.FeedConstant(kQuietPower, 10)));
    }
    // kQuietPower keeps the loud count from ending the start-up, so all 49 start-up frames output
    // the scaled maximum.
    for (int frame = 1; frame <= 49; ++frame) {
      const std::vector<float>& out = harness.FeedConstant(kQuietPower, 1);
      for (float v : out)
        ASSERT_EQ(v, kQuietPower * c.scale) << "mode " << c.mode << " frame " << frame;
    }
    // Only update frames count, not the ten frames a gated mode waits.
    EXPECT_EQ(estimator->startup_frames, 49);
    if (c.scale > 0.0f) {
      // The 50th update frame runs the normal update.
      const std::vector<float>& out = harness.FeedConstant(kQuietPower, 1);
      // Below the start-up value because the normal update divides by s again.
      EXPECT_LT(out[100], kQuietPower * c.scale) << c.mode;
    }
  }

  // Five loud frames end the start-up early.
  NoiseEstimatorHarness loud(0);
  // Each of the first four loud frames outputs 1.0 · 262144 at bin 50.
  for (int frame = 1; frame <= 4; ++frame)
    EXPECT_EQ(loud.FeedConstant(kLoudPower, 1)[50], 262144.0f) << frame;
  EXPECT_EQ(loud.get()->loud_frames, 4);
  EXPECT_LT(loud.FeedConstant(kLoudPower, 1)[50], 1.0f);
  EXPECT_EQ(loud.get()->loud_frames, 5);
}

// Mode 0's schedule is 30, 35, 50; the loop's first frame is the fifth loud frame.
TEST(RuvoNoiseEstimatorTest, ModeZeroLengthensItsSubWindowsAlongTheSchedule) {
  NoiseEstimatorHarness harness(0);
  RuvoNoiseEstimator* estimator = harness.get();
  harness.FeedConstant(kLoudPower, 4);  // the start-up
  // A sub-window of V frames ends on its (V + 1)th frame.
  std::vector<int> changes;
  int length = estimator->subwindow_length;
  EXPECT_EQ(length, 30);
  // A round of eight sub-windows of 30 frames takes 8·31 = 248 frames and moves the length to 35.
  // A round of 36-frame windows ends at 248 + 288 = 536 and moves it to 50. Three more rounds then
  // show that 50, the last non-zero entry, is kept.
  for (int frame = 1; frame <= 8 * 31 + 8 * 36 + 3 * 8 * 51; ++frame) {
    harness.FeedConstant(kLoudPower, 1);
    if (estimator->subwindow_length != length) {
      changes.push_back(frame);
      length = estimator->subwindow_length;
    }
  }
  EXPECT_EQ(changes, (std::vector<int>{8 * 31, 8 * 31 + 8 * 36}));
  EXPECT_EQ(estimator->subwindow_length, 50);
}

// Mode 1 outputs nothing until the detection level has stayed inside (−40, 0) dB for 250 frames in
// a row.
TEST(RuvoNoiseEstimatorTest, ModeOneWaitsForTwoHundredFiftyFramesOfStableNoise) {
  tamrel::test::ScopedRuvoLogCapture log;
  NoiseEstimatorHarness harness(1);
  RuvoNoiseEstimator* estimator = harness.get();
  const auto feed_at = [&](float level, int frames) {
    RuvoNoiseEstimator_SetDetectionLevel(estimator, level);
    return harness.FeedConstant(kLoudPower, frames);
  };
  // The window is open at both ends: 0.0 and −40.0 restart the count.
  EXPECT_TRUE(AllZero(feed_at(-30.0f, 200)));
  EXPECT_TRUE(AllZero(feed_at(0.0f, 1)));
  EXPECT_TRUE(AllZero(feed_at(-30.0f, 200)));
  EXPECT_TRUE(AllZero(feed_at(-40.0f, 1)));
  EXPECT_EQ(estimator->detection_count, 0);
  // 249 frames leave the count one short, and no log line has been written yet.
  EXPECT_TRUE(AllZero(feed_at(-30.0f, 249)));
  EXPECT_TRUE(log.lines().empty());
  EXPECT_FALSE(AllZero(feed_at(-30.0f, 1)));
  EXPECT_EQ(estimator->stable_noise_detected, 1);
  // Latched: any level now, and no second line.
  EXPECT_FALSE(AllZero(feed_at(10.0f, 20)));
  // One line, code 8, is written when the latch sets; 20 frames at 10 dB, outside the window,
  // neither clear it nor log again.
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].code, 8);
  EXPECT_EQ(log.lines()[0].text, "big stable noise detected. enbale denoise.");

  // Reset clears the latch.
  RuvoNoiseEstimator_Reset(estimator);
  // After Reset the latch is clear, so 100 frames inside the window are not enough to output
  // again.
  EXPECT_TRUE(AllZero(feed_at(-30.0f, 100)));

  // The other modes ignore the level: 10 dB is outside the window, yet they output within 100
  // frames.
  for (int mode : {0, 2, 3, 4}) {
    NoiseEstimatorHarness other(mode);
    RuvoNoiseEstimator_SetDetectionLevel(other.get(), 10.0f);
    EXPECT_FALSE(AllZero(other.FeedConstant(kLoudPower, 100))) << mode;
  }
}

// Exponentially distributed bins of mean `mean`, as a periodogram of
// stationary noise has.
std::vector<float> NoisePeriodogram(tamrel::test::SignalRandom& random, int bins, double mean) {
  std::vector<float> power(static_cast<size_t>(bins));
  for (float& p : power)
    p = static_cast<float>(-mean * std::log(1.0 - random.Uniform()));
  return power;
}

// The estimate's mean over bins 10 … n − 10 relative to `mean`, in dB.
double EstimateErrorDb(const std::vector<float>& out, double mean) {
  double sum = 0.0;
  const int n = static_cast<int>(out.size());
  for (int k = 10; k <= n - 10; ++k)
    sum += out[static_cast<size_t>(k)];
  return 10.0 * std::log10(sum / (n - 19) / mean);
}

// Mode 2 with 20 ms frames: its schedule entry of 15 gives sub-windows of 16 frames. Each call to
// run continues the same estimator, so 125 + 25 frames after the rise make 3 s.
TEST(RuvoNoiseEstimatorTest, StationaryNoiseIsReadWithinOneDecibelAndFollowed) {
  for (int bins : {257, 513}) {
    NoiseEstimatorHarness harness(2, bins);
    // Seeding by the bin count makes every run repeat its draws.
    tamrel::test::SignalRandom random(static_cast<uint64_t>(bins));
    const auto run = [&](double mean, int frames) {
      std::vector<float> out;
      for (int i = 0; i < frames; ++i)
        out = harness.Feed(NoisePeriodogram(random, bins, mean));
      return EstimateErrorDb(out, mean);
    };
    EXPECT_NEAR(run(100.0, 150), 0.0, 1.0) << bins << " bins after 3 s";
    // A rise reaches the minimum only once all eight sub-windows of 16
    // frames have ended after it (2.56 s); the presence-weighted average
    // then takes its time: within 3 dB at 3 s, within 1 dB at 4.5 s.
    EXPECT_LT(run(1000.0, 125), -8.0) << bins << " bins, 2.5 s after a 10 dB rise";
    EXPECT_NEAR(run(1000.0, 25), 0.0, 3.0) << bins << " bins, 3 s after a 10 dB rise";
    EXPECT_NEAR(run(1000.0, 75), 0.0, 1.0) << bins << " bins, 4.5 s after a 10 dB rise";
    EXPECT_NEAR(run(100.0, 50), 0.0, 1.0) << bins << " bins, 1 s after a 10 dB fall";
    EXPECT_NEAR(run(100.0, 500), 0.0, 0.3) << bins << " bins, 10 s later";
  }
}

// Mode 3's schedule starts 10, 12; 98 loud frames are enough to move the length to 12.
TEST(RuvoNoiseEstimatorTest, ResetReturnsToStartUpAndKeepsTheGateAndTheMode) {
  NoiseEstimatorHarness harness(3);
  RuvoNoiseEstimator* estimator = harness.get();
  harness.FeedConstant(kLoudPower, 8 * 11 + 10);
  ASSERT_EQ(estimator->subwindow_length, 12);
  const int32_t gate = estimator->gate_count;
  // Reset puts back the schedule's first entry, the 1e32 minima, the ratio of 1.0, zero outputs
  // and the 0.98 correction, while the gate count and the mode stay.
  RuvoNoiseEstimator_Reset(estimator);
  EXPECT_EQ(estimator->gate_count, gate);
  EXPECT_EQ(estimator->mode, 3);
  EXPECT_EQ(estimator->subwindow_length, 10);
  EXPECT_EQ(estimator->startup_frames, 0);
  EXPECT_EQ(estimator->smoothing_correction, 0.98f);
  EXPECT_EQ(estimator->speech_probability, 0.0f);
  EXPECT_EQ(estimator->level_db, 0.0f);
  EXPECT_EQ(estimator->subwindow_minima[7][256], 1e32f);
  EXPECT_EQ(estimator->minimum_ratio[0], 1.0f);
  EXPECT_EQ(estimator->noise_output[5], 0.0f);
  RuvoNoiseEstimator_Reset(nullptr);
  RuvoNoiseEstimator_Free(nullptr);
}

// The smoothing, the sub-window minimum and the noise update four bins at a
// time give the bits of one bin at a time, whole record and output, frame
// after frame: every mode, every remainder of bins over four, powers from
// 1e-8 to 1e8 with NaN, infinities, denormals, zeros, the largest floats and
// whole frames of one such value, the gate opening and closing.
TEST(RuvoNoiseEstimatorTest, FourBinFormHasTheBitsOfTheOneBinForm) {
  using tamrel::test::kExtremeFloats;
  // Counts 2 … 11 cover each remainder over four with full groups of four bins and without, and
  // 257 is the real 16 kHz shape.
  for (int bins : {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 257}) {
    for (int mode = 0; mode <= 6; ++mode) {
      SCOPED_TRACE(testing::Message() << bins << " bins, mode " << mode);
      RuvoNoiseEstimator* one = RuvoNoiseEstimator_Create(16000, bins, 320);
      RuvoNoiseEstimator* four = RuvoNoiseEstimator_Create(16000, bins, 320);
      ASSERT_NE(one, nullptr);
      ASSERT_NE(four, nullptr);
      tamrel::test::SignalRandom random(static_cast<uint64_t>(bins * 10 + mode));
      const size_t n = static_cast<size_t>(bins);
      std::vector<float> power(n), out_one(n), out_four(n);
      for (int frame = 0; frame < 400; ++frame) {
        // The scale is spread evenly in log10 from 1e-8 to 1e8.
        const double scale = std::pow(10.0, -8.0 + 16.0 * random.Uniform());
        for (float& p : power)
          p = static_cast<float>(scale * random.Uniform());
        const float extreme =
            kExtremeFloats[static_cast<size_t>(frame / 3) % std::size(kExtremeFloats)];
        // Every third frame one bin, moved by seven each time, takes an extreme value. Frames 10,
        // 60, 110 … are made whole of one.
        if (frame % 3 == 0)
          power[(static_cast<size_t>(frame) * 7) % n] = extreme;
        if (frame % 50 == 10)
          std::fill(power.begin(), power.end(), extreme);
        // Speech alternates in 40-frame spans between random values, which close the gate, and 0,
        // which lets it open.
        const float speech = (frame / 40) % 2 ? 0.0f : static_cast<float>(random.Uniform());
        const float level = static_cast<float>(-60.0 + 50.0 * random.Uniform());
        for (RuvoNoiseEstimator* e : {one, four}) {
          // Repeated each frame; after the first, an unchanged mode does nothing.
          RuvoNoiseEstimator_SetMode(e, mode);
          RuvoNoiseEstimator_SetSpeechProbability(e, speech);
          RuvoNoiseEstimator_SetMusicProbability(e, -1.0f);
          RuvoNoiseEstimator_SetDetectionLevel(e, level);
        }
        RuvoNoiseEstimator_ProcessForm(one, power.data(), out_one.data(), false);
        RuvoNoiseEstimator_ProcessForm(four, power.data(), out_four.data(), true);
        // Bits are compared, not values, so NaN payloads and signed zeros must match as well.
        ASSERT_TRUE(tamrel::test::FloatBitsMatch(out_one.data(), out_four.data(), n)) << frame;
        ASSERT_TRUE(tamrel::test::RecordBitsMatch(*one, *four)) << frame;
      }
      RuvoNoiseEstimator_Free(one);
      RuvoNoiseEstimator_Free(four);
    }
  }
}

// Bin counts outside 2 … 513 and a zero rate or frame size are refused.
TEST(RuvoNoiseEstimatorTest, CreationRefusesBadShapesAndFramesAllocateNothing) {
  EXPECT_EQ(RuvoNoiseEstimator_Create(16000, 514, 320), nullptr);
  EXPECT_EQ(RuvoNoiseEstimator_Create(16000, 1, 320), nullptr);
  EXPECT_EQ(RuvoNoiseEstimator_Create(0, 257, 320), nullptr);
  EXPECT_EQ(RuvoNoiseEstimator_Create(16000, 257, 0), nullptr);
  RuvoNoiseEstimator* wide = RuvoNoiseEstimator_Create(32000, 513, 640);
  ASSERT_NE(wide, nullptr);
  // The 32 kHz shape keeps the same first and loud bins as 16 kHz.
  EXPECT_EQ(wide->first_bin, 3);
  EXPECT_EQ(wide->loud_bin, 10);
  RuvoNoiseEstimator_Free(wide);
  // The lambda reports whether creation worked; on a failed allocation Create must return NULL,
  // and Free of NULL is ignored.
  tamrel::test::ExpectEveryAllocationFailureHandled([] {
    RuvoNoiseEstimator* made = RuvoNoiseEstimator_Create(16000, 257, 320);
    RuvoNoiseEstimator_Free(made);
    return made != nullptr;
  });
  NoiseEstimatorHarness harness(0);
  // 100 frames of processing must make no allocation at all.
  EXPECT_EQ(tamrel::test::RuvoAllocationsDuring([&] { harness.FeedConstant(kLoudPower, 100); }),
            0u);
}

}  // namespace
