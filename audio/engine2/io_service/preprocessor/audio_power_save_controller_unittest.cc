/*
 * Tests AudioPowerSaveController under a virtual clock. The fixture sets the power-save bit, makes
 * a fresh capture status set for the 3A levels, and builds the controller at the start time;
 * EvaluateAt moves the clock to a given number of milliseconds after that start and then
 * evaluates. The tests trace the one-second throttle, the 20 s warm-up, the 5 s step interval, the
 * rule order, the backlog thresholds and the growing restoration delays through expected downgrade
 * lists. PowerSaveFeatureToStream is tested separately by value.
 */
#include "audio/engine2/io_service/preprocessor/audio_power_save_controller.h"

#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "audio/engine2/audio_config_keys.h"
#include "tamrel_base/config_center/config_center.h"
#include "testing/audio/audio_engine_test.h"
#include "testing/tamrel/log_sink_capture.h"

namespace tamrel::audio {
namespace {

using Feature = PowerSaveFeature;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Above the 1501 ms downgrade threshold.
constexpr int32_t kOverflowingMs = 2000;
// At or below the 99 ms restoration threshold.
constexpr int32_t kClearedMs = 0;

// The controller runs under virtual time from its creation; the two keys it
// reads are overridden per test and the 3A levels are written into a fresh
// capture status set.
class AudioPowerSaveControllerTest : public tamrel::test::AudioEngineTest {
 protected:
  void SetUp() override {
    AudioEngineTest::SetUp();
    // Removing the set first makes the following Get create an empty one, so no level carries over
    // from an earlier test.
    AudioStatusRegistry::RemoveCaptureStatusSet();
    capture_ = AudioStatusRegistry::GetCaptureStatusSet();
    // Value 3 contains the bit value 2 the controller needs.
    SetKey(AudioConfigKeys::kRestartUnhealthyDevice, 3);
    controller_ = std::make_unique<AudioPowerSaveController>();
  }
  void TearDown() override {
    // Both overridden keys are removed, so the next test starts from the keys' defaults.
    for (size_t index : {AudioConfigKeys::kRestartUnhealthyDevice, AudioConfigKeys::kAdaptiveAnsMode})
      ConfigCenter::GetInstance()->Remove(Key(index), ConfigLevel::kOverride);
    AudioStatusRegistry::RemoveCaptureStatusSet();
    AudioEngineTest::TearDown();
  }

  static std::string Key(size_t index) { return AudioConfigKeys::GetCommonKeys()[index]; }
  static void SetKey(size_t index, int64_t value) {
    ConfigCenter::GetInstance()->SetInt(Key(index), value, ConfigLevel::kOverride);
  }
  void SetLevels(uint32_t aec, uint32_t ans) {
    capture_->aec_level.Set(aec);
    capture_->ans_level.Set(ans);
  }
  // Moves the clock to `ms` after the controller's creation.
  void At(int64_t ms) {
    // Measured from created_, so a request for an earlier time fails the assertion instead of
    // moving the clock back.
    const int64_t now = (clock_.NowTicks() - created_).InMilliseconds();
    ASSERT_GE(ms, now);
    AdvanceMs(ms - now);
  }
  std::vector<Feature> EvaluateAt(int64_t ms, int32_t backlog_ms,
                                  const std::vector<int32_t>& positions = {1, 4}) {
    At(ms);
    return controller_->Evaluate(backlog_ms, positions);
  }

  // Captured when the fixture is built, before SetUp creates the controller, on the same virtual
  // clock.
  const base::TimeTicks created_ = clock_.NowTicks();
  std::shared_ptr<CaptureStatusSet> capture_;
  std::unique_ptr<AudioPowerSaveController> controller_;
};

TEST_F(AudioPowerSaveControllerTest, DoesNothingUnlessThePowerSaveBitIsSet) {
  ConfigCenter::GetInstance()->Remove(Key(AudioConfigKeys::kRestartUnhealthyDevice),
                                      ConfigLevel::kOverride);
  SetLevels(120, 120);
  for (int64_t ms = 0; ms <= 60000; ms += 500)
    EXPECT_THAT(EvaluateAt(ms, kOverflowingMs), IsEmpty()) << ms;
  // Value 1 lacks the bit value 2, so the controller is still off.
  SetKey(AudioConfigKeys::kRestartUnhealthyDevice, 1);
  EXPECT_THAT(EvaluateAt(61000, kOverflowingMs), IsEmpty());
  // Switched off, it took no time stamps: switched on, it steps at once.
  SetKey(AudioConfigKeys::kRestartUnhealthyDevice, 2);
  // 61 s is well past the warm-up, and no evaluation or step was ever recorded, so the first
  // evaluation with the bit on gives up howling.
  EXPECT_THAT(EvaluateAt(61000, kOverflowingMs), ElementsAre(Feature::kHowlingProcess));
}

TEST_F(AudioPowerSaveControllerTest, DowngradesOneFeaturePerStepInRuleOrderAfterTheWarmUp) {
  tamrel::test::ScopedLogSinkCapture log;
  SetLevels(120, 120);
  SetKey(AudioConfigKeys::kAdaptiveAnsMode, 2);
  // Every evaluation here is a second apart, but all fall inside the 20 s warm-up.
  for (int64_t ms = 0; ms < 20000; ms += 1000)
    EXPECT_THAT(EvaluateAt(ms, kOverflowingMs), IsEmpty()) << ms;
  // Other threads may log between: a task straddling a jump of the clock.
  size_t from = log.count();
  EXPECT_THAT(EvaluateAt(20000, kOverflowingMs), ElementsAre(Feature::kHowlingProcess));
  EXPECT_EQ(1u, log.LinesContaining("PowerSaveFeature downgraded: kHowlingProcess", from).size());
  // 24,999 ms is less than 5 s after the step at 20 s: the evaluation runs, but the step interval
  // blocks a downgrade.
  EXPECT_THAT(EvaluateAt(24999, kOverflowingMs), ElementsAre(Feature::kHowlingProcess));
  EXPECT_THAT(EvaluateAt(26000, kOverflowingMs),
              ElementsAre(Feature::kHowlingProcess, Feature::kDspAiec));
  from = log.count();
  // Scene detection needs the adaptive ANS key's bit value 2, set above.
  EXPECT_THAT(EvaluateAt(31000, kOverflowingMs),
              ElementsAre(Feature::kHowlingProcess, Feature::kDspAiec, Feature::kSceneDetect));
  EXPECT_EQ(1u, log.LinesContaining("PowerSaveFeature downgraded: kSceneDetect", from).size());
  EXPECT_THAT(EvaluateAt(36000, kOverflowingMs),
              ElementsAre(Feature::kHowlingProcess, Feature::kDspAiec, Feature::kSceneDetect,
                          Feature::kDspAins));
  // The effect positions come last, once they are occupied.
  EXPECT_THAT(EvaluateAt(41000, kOverflowingMs, {1, 4, 7, 8}),
              ElementsAre(Feature::kHowlingProcess, Feature::kDspAiec, Feature::kSceneDetect,
                          Feature::kDspAins, Feature::kAIVoiceChanger));
  EXPECT_THAT(EvaluateAt(46000, kOverflowingMs, {1, 4, 7, 8}),
              ElementsAre(Feature::kHowlingProcess, Feature::kDspAiec, Feature::kSceneDetect,
                          Feature::kDspAins, Feature::kAIVoiceChanger, Feature::kVoiceBeauty));
  // With every rule used up, a further step adds nothing.
  EXPECT_THAT(EvaluateAt(51000, kOverflowingMs, {1, 4, 7, 8}).size(), 6u);
}

TEST_F(AudioPowerSaveControllerTest, EachRuleNeedsItsPositionAndItsCondition) {
  struct Case {
    const char* name;
    std::vector<int32_t> positions;
    uint32_t aec_level;
    uint32_t ans_level;
    int64_t adaptive_ans_mode;
    std::vector<Feature> downgraded;
  };
  // Expected lists in step order. For classic 3A, levels 100 and 80 are not 120, so only scene
  // detection applies. With the ANS mode set to 1, scene detection is excluded. AEC level 0 with
  // ANS 120 allows only the suppressor and the voice changer.
  const Case kCases[] = {
      {"no filters", {}, 120, 120, 2, {}},
      {"no 3A filter", {4, 7, 8}, 120, 120, 2,
       {Feature::kHowlingProcess, Feature::kAIVoiceChanger, Feature::kVoiceBeauty}},
      {"classic 3A", {1}, 100, 80, 2, {Feature::kSceneDetect}},
      {"scene detect off", {1}, 120, 120, 1, {Feature::kDspAiec, Feature::kDspAins}},
      {"AI suppressor only", {1, 8}, 0, 120, 0, {Feature::kDspAins, Feature::kAIVoiceChanger}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    controller_ = std::make_unique<AudioPowerSaveController>();
    SetLevels(c.aec_level, c.ans_level);
    SetKey(AudioConfigKeys::kAdaptiveAnsMode, c.adaptive_ans_mode);
    std::vector<Feature> last;
    for (int step = 0; step < 8; ++step) {
      // The first step is at least 20 s after the new controller's creation. The later 5 s
      // advances exactly meet the step interval, so eight evaluations allow up to eight steps.
      AdvanceMs(step == 0 ? 20000 : 5000);
      last = controller_->Evaluate(kOverflowingMs, c.positions);
    }
    EXPECT_EQ(last, c.downgraded);
  }
}

TEST_F(AudioPowerSaveControllerTest, MissingLevelsAreNotTheAiVariants) {
  capture_->aec_level.Clear();
  capture_->ans_level.Clear();
  // The adaptive ANS key has no override here, so scene detection does not apply either, and
  // position 1 gives up nothing.
  EXPECT_THAT(EvaluateAt(20000, kOverflowingMs, {1}), IsEmpty());
}

TEST_F(AudioPowerSaveControllerTest, EvaluatesAtMostOncePerSecond) {
  SetLevels(120, 120);
  // Just before the warm-up ends: the next second answers from this one.
  EXPECT_THAT(EvaluateAt(19500, kOverflowingMs), IsEmpty());
  // 900 ms after the evaluation at 19.5 s, the cached empty list is returned even though the
  // warm-up is over.
  EXPECT_THAT(EvaluateAt(20400, kOverflowingMs), IsEmpty());
  // Exactly one second later the controller evaluates again, and the warm-up has ended.
  EXPECT_THAT(EvaluateAt(20500, kOverflowingMs), ElementsAre(Feature::kHowlingProcess));
  // A cleared backlog within the second restores nothing either.
  EXPECT_THAT(EvaluateAt(27000, kOverflowingMs),
              ElementsAre(Feature::kHowlingProcess, Feature::kDspAiec));
  SetLevels(0, 0);
  // This overflowing evaluation takes a step that finds nothing, since the AI levels are now 0 and
  // scene detection is not enabled. Its only use is to set the time of the last evaluation.
  EXPECT_THAT(EvaluateAt(66500, kOverflowingMs),
              ElementsAre(Feature::kHowlingProcess, Feature::kDspAiec));
  for (int64_t ms : {67000, 67499}) {
    EXPECT_THAT(EvaluateAt(ms, kClearedMs),
                ElementsAre(Feature::kHowlingProcess, Feature::kDspAiec))
        << ms;
  }
  // 999,999 µs after the last evaluation is still within the second.
  clock_.Advance(base::TimeDelta::FromMicroseconds(999));
  EXPECT_THAT(controller_->Evaluate(kClearedMs, {1, 4}),
              ElementsAre(Feature::kHowlingProcess, Feature::kDspAiec));
  clock_.Advance(base::TimeDelta::FromMicroseconds(1));
  // 1,000,000 µs after the evaluation at 66.5 s, the restoration runs. The suppressor was never
  // downgraded, so the canceller comes back: its AEC level is 0 and 40.5 s have passed since the
  // AI downgrade at 27 s.
  EXPECT_THAT(controller_->Evaluate(kClearedMs, {1, 4}), ElementsAre(Feature::kHowlingProcess));
}

TEST_F(AudioPowerSaveControllerTest, AModerateBacklogChangesNothing) {
  SetLevels(120, 120);
  // 1501 ms is exactly the downgrade threshold and still counts.
  EXPECT_THAT(EvaluateAt(20000, 1501, {1}), ElementsAre(Feature::kDspAiec));
  SetLevels(0, 0);
  // 100 ms is just above the restoration threshold and 1500 ms just below the downgrade threshold;
  // neither changes the list over more than four minutes.
  for (int32_t backlog : {100, 1500}) {
    for (int64_t ms = 21000; ms <= 300000; ms += 1000) {
      EXPECT_THAT(controller_->Evaluate(backlog, {1, 4}), ElementsAre(Feature::kDspAiec));
      AdvanceMs(1000);
    }
    // A new controller for each backlog, so the next round starts with no restorations used.
    controller_ = std::make_unique<AudioPowerSaveController>();
    SetLevels(120, 120);
    AdvanceMs(20000);
    EXPECT_THAT(controller_->Evaluate(1501, {1}), ElementsAre(Feature::kDspAiec));
    SetLevels(0, 0);
  }
  // 99 ms counts as cleared.
  AdvanceMs(40000);
  // 40 s after that AI downgrade, a 99 ms backlog is enough to restore.
  EXPECT_THAT(controller_->Evaluate(99, {1}), IsEmpty());
}

TEST_F(AudioPowerSaveControllerTest, RestoresTheAiSuppressorThenTheAiCanceller) {
  tamrel::test::ScopedLogSinkCapture log;
  SetLevels(120, 120);
  EXPECT_THAT(EvaluateAt(20000, kOverflowingMs, {1}), ElementsAre(Feature::kDspAiec));
  EXPECT_THAT(EvaluateAt(25000, kOverflowingMs, {1}),
              ElementsAre(Feature::kDspAiec, Feature::kDspAins));
  // The suppressor waits 40 s after the last AI downgrade, and for its AI
  // variant to stop.
  EXPECT_THAT(EvaluateAt(64000, kClearedMs, {1}), ElementsAre(Feature::kDspAiec, Feature::kDspAins));
  EXPECT_THAT(EvaluateAt(65000, kClearedMs, {1}), ElementsAre(Feature::kDspAiec, Feature::kDspAins));
  capture_->ans_level.Set(100);
  // Other threads may log between: a task straddling a jump of the clock.
  size_t from = log.count();
  EXPECT_THAT(EvaluateAt(66000, kClearedMs, {1}), ElementsAre(Feature::kDspAiec));
  EXPECT_EQ(1u, log.LinesContaining("PowerSaveFeature recovered: kDspAins", from).size());
  // The canceller waits 80 s: one more 40 s step per restoration.
  capture_->aec_level.Set(0);
  // 104 s is 79 s after the last AI downgrade, one second short of the 80 s that the second
  // restoration needs.
  EXPECT_THAT(EvaluateAt(104000, kClearedMs, {1}), ElementsAre(Feature::kDspAiec));
  from = log.count();
  EXPECT_THAT(EvaluateAt(105000, kClearedMs, {1}), IsEmpty());
  EXPECT_EQ(1u, log.LinesContaining("PowerSaveFeature recovered: kDspAiec", from).size());
}

TEST_F(AudioPowerSaveControllerTest, KeepsTheCancellerWhileItsAiVariantRuns) {
  SetLevels(120, 0);
  EXPECT_THAT(EvaluateAt(20000, kOverflowingMs, {1}), ElementsAre(Feature::kDspAiec));
  // Even 180 s later, the canceller stays given up while its level is 120.
  EXPECT_THAT(EvaluateAt(200000, kClearedMs, {1}), ElementsAre(Feature::kDspAiec));
  capture_->aec_level.Set(100);
  EXPECT_THAT(EvaluateAt(201000, kClearedMs, {1}), IsEmpty());
}

TEST_F(AudioPowerSaveControllerTest, RestoresFiveTimesAtGrowingIntervals) {
  int64_t now = 20000;
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    capture_->ans_level.Set(120);
    EXPECT_THAT(EvaluateAt(now, kOverflowingMs, {1}), ElementsAre(Feature::kDspAins));
    capture_->ans_level.Set(0);
    // The n-th restoration is due 40 s × (n + 1) after that round's downgrade, because each
    // downgrade of the suppressor resets the clock.
    const int64_t due = now + 40000 * (round + 1);
    EXPECT_THAT(EvaluateAt(due - 1000, kClearedMs, {1}), ElementsAre(Feature::kDspAins));
    if (round < 5) {
      EXPECT_THAT(EvaluateAt(due, kClearedMs, {1}), IsEmpty());
    } else {
      // The sixth round finds five restorations used, so even 1000 s later the suppressor stays
      // given up.
      EXPECT_THAT(EvaluateAt(due + 1000000, kClearedMs, {1}), ElementsAre(Feature::kDspAins));
    }
    // Five seconds after the restoration, which is also more than 5 s after the previous step, so
    // the next round's downgrade is allowed.
    now = due + 5000;
  }
}

TEST_F(AudioPowerSaveControllerTest, AStepWithoutAnApplicableRuleStillDelaysTheNext) {
  SetLevels(0, 0);
  // The step at 20 s gives up nothing: levels 0, no scene-detection bit, and no position 4.
  EXPECT_THAT(EvaluateAt(20000, kOverflowingMs, {1}), IsEmpty());
  // Position 4 is now registered, but the empty step at 20 s still counts for the 5 s step
  // interval.
  EXPECT_THAT(EvaluateAt(24000, kOverflowingMs, {1, 4}), IsEmpty());
  EXPECT_THAT(EvaluateAt(25000, kOverflowingMs, {1, 4}), ElementsAre(Feature::kHowlingProcess));
}

TEST(PowerSaveFeatureTest, WritesItsName) {
  const std::pair<int32_t, const char*> kNames[] = {
      {0, "kHowlingProcess"}, {1, "kDspAiec"},        {2, "kSceneDetect"},
      {3, "kMusicDetect"},    {4, "kDspAins"},        {5, "kAIVoiceChanger"},
      {6, "kVoiceBeauty"},    {7, "PowerSaveFeature::UN_DEF(7)"},
      {-1, "PowerSaveFeature::UN_DEF(-1)"},
  };
  for (const auto& [value, name] : kNames) {
    std::ostringstream text;
    // Writing "|" to the returned stream checks that the function hands back the same stream.
    PowerSaveFeatureToStream(text, static_cast<PowerSaveFeature>(value)) << "|";
    EXPECT_EQ(text.str(), std::string(name) + "|");
  }
}

}  // namespace
}  // namespace tamrel::audio
