#include "src/delay/delay_aligner.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include <gtest/gtest.h>

#include "src/delay/delay_aligner_test_scenario.h"
#include "testing/dsp/ruvo_allocations.h"
#include "testing/dsp/ruvo_log_capture.h"
#include "testing/dsp/ruvo_scoped.h"
#include "testing/dsp/test_signals.h"

namespace {

using tamrel::test::AlignRun;
using tamrel::test::AlignScenario;
using tamrel::test::kAlignFrame;
using tamrel::test::kAlignRate;
using tamrel::test::MakeAlignScenario;
using tamrel::test::RunAligner;
using tamrel::test::ScopedAligner;

// Zero frames keep the GCC-PHAT estimate where SetDelay seeds it.
void ProcessSilentFrames(RuvoDelayAligner* h, int frames) {
  const std::vector<int16_t> zeros(kAlignFrame, 0);
  std::vector<int16_t> out(kAlignFrame);
  int rate, channels, samples;
  for (int i = 0; i < frames; ++i) {
    RuvoDelayAligner_PushFarend(h, zeros.data(), kAlignRate, 1, kAlignFrame);
    RuvoDelayAligner_Process(h, zeros.data(), kAlignRate, 1, kAlignFrame, out.data(), &rate,
                             &channels, &samples);
  }
}

TEST(DelayAlignerTest, CompensationFollowsTheEstimateWithHysteresisOnIncreases) {
  // Each step seeds an estimate and expects the compensation after it.
  const struct {
    float delay_ms;
    int mode0;
    int mode1;
  } steps[] = {
      {100, 3840, 4800},  // 4800 samples, less one frame in mode 0
      {120, 3840, 4800},  // a rise of 20 ms is ignored
      {140, 5760, 6720},  // a rise of 40 ms applies
      {130, 4800, 5760},  // any fall applies at once
      {10, 0, 0},         // never below 0
  };
  for (int mode : {0, 1}) {
    SCOPED_TRACE(mode);
    tamrel::test::ScopedRuvoLogCapture log;
    ScopedAligner h(RuvoDelayAligner_Create(kAlignRate, 1, 0));
    RuvoDelayAligner_SetCompensationMode(h.get(), mode);
    int changes = 0;
    int previous = 0;
    for (const auto& step : steps) {
      RuvoDelayAligner_SetDelay(h.get(), step.delay_ms);
      ProcessSilentFrames(h.get(), 1);
      const int expected = mode == 1 ? step.mode1 : step.mode0;
      EXPECT_EQ(RuvoDelayAligner_GetCompensation(h.get()), expected) << step.delay_ms;
      int changed = -1;
      RuvoDelayAligner_GetDelayChanged(h.get(), &changed);
      EXPECT_EQ(changed, expected != previous ? 1 : 0) << step.delay_ms;
      changes += expected != previous ? 1 : 0;
      previous = expected;
    }
    const std::vector<std::string> lines = log.TextsContaining("compenstated_ms");
    ASSERT_EQ(static_cast<int>(lines.size()), changes);
    EXPECT_NE(lines[0].find("delay compenstate: pts 20 ms, compenstated_ms 0.000000 -> " +
                            std::string(mode == 1 ? "100.000000" : "80.000000")),
              std::string::npos);
    // The 20 ms estimate of a fingerprint-free aligner, negative seeds ignored.
    RuvoDelayAligner_SetDelay(h.get(), -5.0f);
    float delay = 0.0f;
    RuvoDelayAligner_GetDelay(h.get(), &delay);
    EXPECT_FLOAT_EQ(delay, 10.0f);
  }
}

TEST(DelayAlignerTest, FingerprintEstimatesWithin15MsGiveNoCompensation) {
  // With the far end pushed before each near frame, the near ring starts one
  // frame ahead and the estimator sees the echo 20 ms late: an echo of
  // 14.68 ms reads three hops (34.68 ms). Less 15 ms that is under one
  // frame, so even mode 1 compensates nothing.
  ScopedAligner h(RuvoDelayAligner_Create(kAlignRate, 1, 1));
  RuvoDelayAligner_SetCompensationMode(h.get(), 1);
  RuvoDelayAligner_SetDelay(h.get(), 200.0f);  // ignored by this estimator
  const AlignRun run = RunAligner(h.get(), MakeAlignScenario(48000, 1, 14.68, 8.0, 5));
  float delay = 0.0f;
  RuvoDelayAligner_GetDelay(h.get(), &delay);
  EXPECT_NEAR(delay, 34.68f, 0.01f);
  int nonzero = 0;
  for (int c : run.compensation)
    nonzero += c != 0;
  EXPECT_EQ(nonzero, 0);
  EXPECT_EQ(RuvoDelayAligner_GetDelayJitter(h.get()), 0);
}

// Far frame k holds the value k + 1 in every sample; the near end is
// silent, so the seeded estimate stays.
class AlignerFrameFeeder {
 public:
  explicit AlignerFrameFeeder(RuvoDelayAligner* h) : h_(h) {}
  void PushFar(int samples = kAlignFrame) {
    const std::vector<int16_t> frame(static_cast<size_t>(samples),
                                     static_cast<int16_t>(++far_frames_));
    RuvoDelayAligner_PushFarend(h_, frame.data(), kAlignRate, 1, samples);
  }
  // The returned frame's first value (0 for zeros); with `uniform` every
  // sample must hold it.
  int Process(bool uniform = true) {
    const std::vector<int16_t> zeros(kAlignFrame, 0);
    std::vector<int16_t> out(kAlignFrame, -1);
    int rate = 0, channels = 0, samples = 0;
    RuvoDelayAligner_Process(h_, zeros.data(), kAlignRate, 1, kAlignFrame, out.data(), &rate,
                             &channels, &samples);
    EXPECT_EQ(samples, kAlignFrame);
    for (int16_t x : out)
      EXPECT_TRUE(!uniform || x == out[0]);
    return out[0];
  }
  int far_frames() const { return far_frames_; }

 private:
  RuvoDelayAligner* h_;
  int far_frames_ = 0;
};

TEST(DelayAlignerTest, StartsSilentAndReportsMissingAndRecoveredFarData) {
  tamrel::test::ScopedRuvoLogCapture log;
  ScopedAligner h(RuvoDelayAligner_Create(kAlignRate, 1, 0));
  ASSERT_EQ(log.lines().size(), 1u);  // the create line
  EXPECT_NE(log.lines()[0].text.find("RuvoDelayAligner_Create: tdc 0x"), std::string::npos);
  log.Clear();
  AlignerFrameFeeder feed(h.get());
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(feed.Process(), 0);
  EXPECT_EQ(RuvoDelayAligner_GetNearAvailable(h.get()), 0);
  EXPECT_TRUE(log.lines().empty());

  // 100 ms seeded: 80 ms compensation, so frame k returns far frame k - 4.
  RuvoDelayAligner_SetDelay(h.get(), 100.0f);
  for (int i = 0; i < 10; ++i) {
    feed.PushFar();
    const int value = feed.Process();
    EXPECT_EQ(value, feed.far_frames() > 4 ? feed.far_frames() - 4 : 0);
  }
  ASSERT_EQ(RuvoDelayAligner_GetCompensation(h.get()), 3840);
  log.Clear();

  // Playback stops: the pending far data runs out after four frames, then
  // the newest far frame is all there is.
  for (int i = 1; i <= 8; ++i) {
    const int value = feed.Process();
    if (i <= 4) {
      EXPECT_EQ(value, feed.far_frames() - 4 + i);
      EXPECT_EQ(RuvoDelayAligner_GetLackOfPlayData(h.get()), 0);
    } else {
      EXPECT_EQ(value, feed.far_frames());
      EXPECT_EQ(RuvoDelayAligner_GetLackOfPlayData(h.get()), 1);
    }
  }
  std::vector<tamrel::test::ScopedRuvoLogCapture::Line> lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].code, 4);
  // The 18th near frame since the reset.
  EXPECT_NE(lines[0].text.find("delay compensate: pts 360 ms, lack play data state 0 -> 1"),
            std::string::npos);
  log.Clear();

  // The late far frames arrive at once: the delayed reference is back.
  for (int i = 0; i < 9; ++i)
    feed.PushFar();
  EXPECT_EQ(feed.Process(), feed.far_frames() - 4);
  EXPECT_EQ(RuvoDelayAligner_GetLackOfPlayData(h.get()), 0);
  lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].code, 5);
  EXPECT_NE(lines[0].text.find("pts 440 ms, lack play data state 1 -> 0"), std::string::npos)
      << lines[0].text;
  log.Clear();

  // A far fill that is not whole frames marks every frame abnormal, logged
  // once.
  feed.PushFar(480);
  for (int i = 0; i < 30; ++i) {
    feed.PushFar();
    feed.Process(false);
    EXPECT_EQ(RuvoDelayAligner_GetAlignAbnormal(h.get()), 1);
  }
  lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].code, 3);
  EXPECT_NE(lines[0].text.find("delay compenstate: pts 460 ms, align play data abnormal state 0 -> 1"),
            std::string::npos)
      << lines[0].text;
}

// Playback that pauses for longer than the rings and the estimator reach,
// then resumes one far frame per near frame, gets its delayed reference back.
TEST(DelayAlignerTest, AlignmentResumesWhenPlaybackComesBackAfterAPause) {
  ScopedAligner h(RuvoDelayAligner_Create(kAlignRate, 1, 0));
  AlignerFrameFeeder feed(h.get());
  feed.Process();
  RuvoDelayAligner_SetDelay(h.get(), 100.0f);
  for (int i = 0; i < 10; ++i) {
    feed.PushFar();
    feed.Process();
  }
  ASSERT_EQ(RuvoDelayAligner_GetCompensation(h.get()), 3840);
  for (int i = 0; i < 100; ++i)  // 2 s without playback
    feed.Process();
  ASSERT_EQ(RuvoDelayAligner_GetLackOfPlayData(h.get()), 1);

  tamrel::test::ScopedRuvoLogCapture log;
  for (int i = 0; i < 10; ++i) {
    feed.PushFar();
    EXPECT_EQ(feed.Process(), feed.far_frames() - 4) << "frame " << i;
    EXPECT_EQ(RuvoDelayAligner_GetLackOfPlayData(h.get()), 0);
  }
  int recovered = 0, missing = 0;
  for (const tamrel::test::ScopedRuvoLogCapture::Line& line : log.lines()) {
    recovered += line.code == 5;
    missing += line.code == 4;
  }
  EXPECT_EQ(recovered, 1);
  EXPECT_EQ(missing, 0);
  EXPECT_EQ(RuvoDelayAligner_GetCompensation(h.get()), 3840);
}

TEST(DelayAlignerTest, LogTimeIsTheNearFrameCountAndResetsKeepOrDropTheCompensation) {
  tamrel::test::ScopedRuvoLogCapture log;
  ScopedAligner h(RuvoDelayAligner_Create(kAlignRate, 1, 0));
  ProcessSilentFrames(h.get(), 49);
  RuvoDelayAligner_SetDelay(h.get(), 100.0f);
  ProcessSilentFrames(h.get(), 1);
  ASSERT_EQ(log.TextsContaining("compenstated_ms").size(), 1u);
  EXPECT_NE(log.TextsContaining("compenstated_ms")[0].find("pts 1000 ms"), std::string::npos);

  RuvoDelayAligner_Reset(h.get(), false);
  EXPECT_EQ(RuvoDelayAligner_GetCompensation(h.get()), 3840);
  EXPECT_EQ(RuvoDelayAligner_GetNearAvailable(h.get()), 0);
  RuvoDelayAligner_Reset(h.get(), true);
  EXPECT_EQ(RuvoDelayAligner_GetCompensation(h.get()), 0);
  float delay = -1.0f;
  RuvoDelayAligner_GetDelay(h.get(), &delay);
  EXPECT_EQ(delay, 0.0f);
}

TEST(DelayAlignerTest, ProcessingAllocatesNothingOnceTheConvertersAreMade) {
  for (int low_power : {0, 1}) {
    ScopedAligner h(RuvoDelayAligner_Create(kAlignRate, 1, low_power));
    // The far end through the downmixer, the near end through the
    // resampler.
    const AlignScenario s = MakeAlignScenario(48000, 2, 100, 4.0, 3);
    std::vector<int16_t> out(kAlignFrame + 2);
    int rate, channels, samples;
    auto frame = [&](size_t f) {
      RuvoDelayAligner_PushFarend(h.get(), s.far.data() + f * 960 * 2, 48000, 2, 960);
      RuvoDelayAligner_Process(h.get(), s.far.data() + f * 960 * 2, 48000, 2, 960, out.data(),
                               &rate, &channels, &samples);
    };
    for (size_t f = 0; f < 150; ++f)
      frame(f);
    // Log lines allocate their text: the measured second logs nothing.
    tamrel::test::ScopedRuvoLogCapture log;
    EXPECT_EQ(tamrel::test::RuvoAllocationsDuring([&] {
                for (size_t f = 150; f < 200; ++f)
                  frame(f);
              }),
              0u);
    EXPECT_TRUE(log.lines().empty());
  }
}

TEST(DelayAlignerTest, CreateFailsCleanlyAndNullIsHandled) {
  // The last allocation is the create line's text: failing it only drops
  // the line.
  for (int low_power : {0, 1}) {
    SCOPED_TRACE(low_power);
    RuvoDelayAligner* h = nullptr;
    const uint64_t total = tamrel::test::RuvoAllocationsDuring(
        [&] { h = RuvoDelayAligner_Create(kAlignRate, 1, low_power); });
    RuvoDelayAligner_Free(h);
    EXPECT_GT(total, 8u);
    for (uint64_t k = 1; k <= total; ++k) {
      tamrel::test::ScopedRuvoAllocationFailure failure(k);
      h = RuvoDelayAligner_Create(kAlignRate, 1, low_power);
      EXPECT_EQ(h != nullptr, k == total) << "allocation " << k << " of " << total;
      RuvoDelayAligner_Free(h);
    }
  }
  EXPECT_EQ(RuvoDelayAligner_Create(0, 1, 0), nullptr);
  EXPECT_EQ(RuvoDelayAligner_Create(48000, 3, 0), nullptr);
  EXPECT_EQ(RuvoDelayAligner_GetDelayJitter(nullptr), -13);
  float value = 7.0f;
  RuvoDelayAligner_GetDelay(nullptr, &value);
  RuvoDelayAligner_GetDelayConfidence(nullptr, &value);
  EXPECT_EQ(value, 7.0f);
  int mode = 7;
  RuvoDelayAligner_GetCompensationMode(nullptr, &mode);
  RuvoDelayAligner_GetDelayState(nullptr, &mode);
  RuvoDelayAligner_GetDelayChanged(nullptr, &mode);
  EXPECT_EQ(mode, 7);
  RuvoDelayAligner_Reset(nullptr, true);
  RuvoDelayAligner_SetDelay(nullptr, 1.0f);
  RuvoDelayAligner_SetAiEchoCancel(nullptr, 1);
  RuvoDelayAligner_SetCompensationMode(nullptr, 1);
  RuvoDelayAligner_PushFarend(nullptr, nullptr, 48000, 1, 960);
  RuvoDelayAligner_Free(nullptr);
}

}  // namespace
