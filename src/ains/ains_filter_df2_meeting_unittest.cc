/*
 * Tests one meeting filter driven directly, with model files built from the meeting contract. They
 * cover the three-frame delay of processed frames and the one-frame delay without a usable model,
 * the mask and filter gains on tones, load caching, and the weak-mode ring and start latch. They
 * also cover reset equivalence, allocation failure and allocation-free processing. Helpers build
 * filters through Create and run whole signals frame by frame in place.
 */
#include "src/ains/ains_filter_df2_meeting.h"

#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/files/file_path.h"
#include "platform/base/files/file_util.h"
#include "testing/ai_models/df2_meeting_contract.h"
#include "testing/ai_models/model_kit.h"
#include "testing/dsp/ruvo_allocations.h"
#include "testing/dsp/ruvo_log_capture.h"
#include "testing/dsp/signal_measures.h"
#include "testing/dsp/test_signals.h"

namespace tamrel::test {
namespace {

constexpr int kHop = 640;
constexpr int kRate = 32000;
// The model file id of the meeting suppressor's package.
constexpr int kMeetingModelFileId = 29;
// The text logged once per failed network run.
constexpr char kInferenceError[] = "ains model MeetingNS inference error";

std::unique_ptr<AinsFilterDf2Meeting> NewMeetingFilter() {
  // The same double cast Create's void* result needs.
  return std::unique_ptr<AinsFilterDf2Meeting>(static_cast<AinsFilterDf2Meeting*>(
      static_cast<RuvoAinsFilter*>(AinsFilterDf2Meeting::Create(&CreateModelKitEngine))));
}

// Multitone and white noise, about -16 dBFS: every bin carries signal.
std::vector<int16_t> MeetingTestInput(int frames) {
  // The fixed seed gives the same signal on every call.
  SignalRandom random(7);
  const size_t n = static_cast<size_t>(frames) * kHop;
  std::vector<float> x = Multitone(kRate, 2000.0, n);
  const std::vector<float> noise = WhiteNoise(random, n, 1000.0);
  for (size_t i = 0; i < n; ++i)
    x[i] += noise[i];
  return ToS16(x);
}

// Runs `input` frame by frame through the filter; `before_frame` sees the
// frame index first.
std::vector<int16_t> RunMeetingFrames(RuvoAinsFilter* filter, const std::vector<int16_t>& input,
                                      const std::function<void(int)>& before_frame = nullptr) {
  // Processes a copy in place, one whole hop per call; the inputs are whole numbers of frames.
  std::vector<int16_t> out = input;
  for (size_t f = 0; f * kHop < out.size(); ++f) {
    if (before_frame)
      before_frame(static_cast<int>(f));
    filter->Process32khz(out.data() + f * kHop, kHop);
  }
  return out;
}

// The largest |out[n] - in[n - delay]| (in[] before 0 is silence).
int MaxDelayedError(const std::vector<int16_t>& in, const std::vector<int16_t>& out, int delay) {
  int worst = 0;
  for (size_t n = 0; n < out.size(); ++n) {
    // Samples before `delay` are compared against silence, so a delayed start must output zeros.
    const int expected = n >= static_cast<size_t>(delay) ? in[n - delay] : 0;
    worst = std::max(worst, abs(out[n] - expected));
  }
  return worst;
}

class AinsFilterDf2MeetingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(base::CreateNewTempDirectory("df2_meeting_", &dir_));
    ClearModelKitRecords();
  }
  void TearDown() override { EXPECT_TRUE(base::DeletePathRecursively(dir_)); }

  // Writes the contract and loads it into a new, enabled filter.
  std::unique_ptr<AinsFilterDf2Meeting> LoadedFilter(const ModelContract& contract) {
    std::string error;
    EXPECT_TRUE(WriteModelKitFilesForModel(contract, kMeetingModelFileId, dir_.value(),
                                           &param_path_, &model_path_, &error))
        << error;
    std::unique_ptr<AinsFilterDf2Meeting> filter = NewMeetingFilter();
    filter->SetEnabled(1);
    EXPECT_EQ(filter->SetModelFilePath(model_path_.c_str(), param_path_.c_str()), 0);
    return filter;
  }

  base::FilePath dir_;
  std::string param_path_;
  std::string model_path_;
};

TEST_F(AinsFilterDf2MeetingTest, IdentityModelDelaysByThreeFrames) {
  std::unique_ptr<AinsFilterDf2Meeting> filter = LoadedFilter(Df2MeetingContract());
  ScopedRuvoLogCapture log;
  const std::vector<int16_t> input = MeetingTestInput(40);
  const std::vector<int16_t> output = RunMeetingFrames(filter.get(), input);
  // 3 * 640 = 1920 samples of delay; 2 LSB allows for rounding through the transforms.
  EXPECT_LE(MaxDelayedError(input, output, 3 * kHop), 2);
  EXPECT_TRUE(log.TextsContaining(kInferenceError).empty());
}

TEST_F(AinsFilterDf2MeetingTest, MaskScalesEveryBinAndTheFilterTheLowBins) {
  // 1000 Hz lies in bin 40, below the filter's 200 bins (5 kHz); 8000 Hz in
  // bin 320 only takes the mask.
  std::vector<float> halved_middle = Df2MeetingIdentityCoefficients();
  // 1200 = 200 bins * 3 taps * 2 (re, im), laid out as k * 6 + 2 * tap + part; tap 1 is the middle
  // one.
  std::vector<float> rotated_middle(1200, 0.f);
  for (int k = 0; k < 200; ++k) {
    // A middle-tap real part of 0.5 halves the low bins and leaves the 8000 Hz tone to the mask
    // alone: expected gains 0.5 and 1.0.
    halved_middle[k * 6 + 2] = 0.5f;
    rotated_middle[k * 6 + 3] = 1.f;  // (0, 1): a quarter turn, same amplitude
  }
  const struct {
    float mask;
    std::vector<float> coefficients;
    double low_gain;
    double high_gain;
  } kCases[] = {
      {1.f, {}, 1.0, 1.0},
      {0.5f, {}, 0.5, 0.5},
      {1.f, halved_middle, 0.5, 1.0},
      {0.25f, rotated_middle, 0.25, 0.25},
  };
  const size_t n = 40 * kHop;
  // Two tones of amplitude 6000, so each case's gain is read off separately in the low and high
  // regions.
  std::vector<float> tones = Sine(kRate, 1000.0, 6000.0, n);
  const std::vector<float> high = Sine(kRate, 8000.0, 6000.0, n);
  for (size_t i = 0; i < n; ++i)
    tones[i] += high[i];
  const std::vector<int16_t> input = ToS16(tones);
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << "mask " << c.mask << " low " << c.low_gain);
    std::unique_ptr<AinsFilterDf2Meeting> filter =
        LoadedFilter(Df2MeetingContract(c.mask, c.coefficients));
    const std::vector<float> out = ToFloat(RunMeetingFrames(filter.get(), input));
    // After the first few frames, the output is steady.
    const std::span<const float> steady(out.data() + 10 * kHop, out.size() - 10 * kHop);
    // 30 of 6000 allows about half a percent of error.
    EXPECT_NEAR(ToneAmplitude(steady, kRate, 1000.0), 6000.0 * c.low_gain, 30.0);
    EXPECT_NEAR(ToneAmplitude(steady, kRate, 8000.0), 6000.0 * c.high_gain, 30.0);
  }
}

TEST_F(AinsFilterDf2MeetingTest, WithoutModelOrOnInferenceFailureFramesLeaveWith640Delay) {
  // Each failing contract lacks or shortens one output the filter copies
  // from; a short one must fail the run, not be read past.
  const auto drop = [](int blob) {
    // Removes the output with that blob id from the contract altogether.
    return [blob](ModelContract* contract) {
      std::erase_if(contract->outputs,
                    [blob](const ModelKitOutput& output) { return output.blob == blob; });
    };
  };
  // Replaces the output with a constant of `values` elements, shorter than the filter reads.
  const auto shorten = [](int blob, int values) {
    return [blob, values](ModelContract* contract) {
      ModelKitOutput* output = FindModelKitOutput(contract, blob);
      output->kind = ModelKitOutputKind::kConstant;
      output->shape = {1, values, 1, 1};
      output->values = {1.f};
    };
  };
  const struct {
    const char* name;
    std::function<void(ModelContract*)> change;  // null: no model loaded
  } kCases[] = {
      {"no model", nullptr},
      {"no band gains", drop(79)},
      {"31 band gains", shorten(79, 31)},
      {"1199 coefficients", shorten(99, 1199)},
      {"no carried state", drop(92)},
      {"12799 state values", shorten(92, 12799)},
      {"191 values of state a", shorten(45, 191)},
      {"191 values of state b", shorten(56, 191)},
      {"no state c", drop(85)},
  };
  const std::vector<int16_t> input = MeetingTestInput(12);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<AinsFilterDf2Meeting> filter;
    if (c.change) {
      ModelContract contract = Df2MeetingContract();
      c.change(&contract);
      filter = LoadedFilter(contract);
    } else {
      filter = NewMeetingFilter();
      filter->SetEnabled(1);
    }
    ScopedRuvoLogCapture log;
    const std::vector<int16_t> output = RunMeetingFrames(filter.get(), input);
    // Every case resynthesises the input one hop late.
    EXPECT_LE(MaxDelayedError(input, output, kHop), 2);
    const std::vector<std::string> errors = log.TextsContaining(kInferenceError);
    // Each of the 12 frames logs one inference error. Without a model, the network never runs and
    // nothing is logged.
    EXPECT_EQ(errors.size(), c.change ? 12u : 0u);
    for (const ScopedRuvoLogCapture::Line& line : log.lines()) {
      if (line.text == kInferenceError) {
        // The code the capture reports for the inference-failure line.
        EXPECT_EQ(line.code, 12);
      }
    }
  }
}

TEST_F(AinsFilterDf2MeetingTest, ModelPathsLoadOnceAndFailuresAreNotRetried) {
  ModelContract contract = Df2MeetingContract();
  std::unique_ptr<AinsFilterDf2Meeting> filter = LoadedFilter(contract);
  const std::string missing = dir_.Append("missing.tamrelbin").value();
  ScopedRuvoLogCapture log;
  const struct {
    std::string model;
    std::string proto;
    int result;
    const char* line;  // null: nothing logged
    int code;
  } kSteps[] = {
      {model_path_, param_path_, 0, nullptr, 0},
      {missing, param_path_, -21, "ains MeetingNS load model failed", 11},
      {missing, param_path_, -21, nullptr, 0},
      {model_path_, param_path_, 0, "ains MeetingNS load model successful", -1},
      {model_path_, param_path_, 0, nullptr, 0},
  };
  for (const auto& step : kSteps) {
    SCOPED_TRACE(step.model);
    log.Clear();
    EXPECT_EQ(filter->SetModelFilePath(step.model.c_str(), step.proto.c_str()), step.result);
    const std::vector<ScopedRuvoLogCapture::Line> lines = log.lines();
    if (step.line) {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].text, step.line);
      EXPECT_EQ(lines[0].code, step.code);
    } else {
      EXPECT_TRUE(lines.empty());
    }
  }
}

TEST_F(AinsFilterDf2MeetingTest, WeakModeDelaysThroughTheRingUntilStarted) {
  std::unique_ptr<AinsFilterDf2Meeting> filter = LoadedFilter(Df2MeetingContract());
  filter->SetWeakSuppress(1);
  const std::vector<int16_t> input = MeetingTestInput(6);
  std::vector<int> pending;
  std::vector<int16_t> output = input;
  for (int f = 0; f < 6; ++f) {
    // No level is set, so the latch never starts and every frame takes the ring path.
    filter->Process32khz(output.data() + f * kHop, kHop);
    pending.push_back(filter->GetPendingFrameCount());
  }
  // Three silent frames, then the input three frames late, sample for
  // sample; a full ring gives its oldest frame and keeps three.
  EXPECT_EQ(MaxDelayedError(input, output, 3 * kHop), 0);
  // The ring grows by one frame per call until the fourth write fills it; from then on Bypass
  // hands out the oldest frame and three remain.
  EXPECT_EQ(pending, (std::vector<int>{1, 2, 3, 3, 3, 3}));
  EXPECT_FALSE(filter->started());
}

TEST_F(AinsFilterDf2MeetingTest, StartLatchNeedsTwentyFiveFramesStrictlyInsideTheLevelRange) {
  // 24 frames at -20 dB, one frame at `level`, then -20 dB again: the frame
  // (1-based) on which the latch is set.
  const struct {
    float level;
    int started_on;
  } kCases[] = {
      {-20.0f, 25}, {-39.99f, 25}, {-0.01f, 25}, {0.0f, 50}, {-40.0f, 50}, {-60.0f, 50}, {3.0f, 50},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.level);
    std::unique_ptr<AinsFilterDf2Meeting> filter = LoadedFilter(Df2MeetingContract());
    filter->SetWeakSuppress(1);
    std::vector<int16_t> frame(kHop, 100);
    int started_on = 0;
    for (int f = 1; f <= 60 && !started_on; ++f) {
      filter->SetFrameLevelDb(f == 25 ? c.level : -20.0f);
      filter->Process32khz(frame.data(), kHop);
      if (filter->started())
        started_on = f;
    }
    EXPECT_EQ(started_on, c.started_on);
    // Started, the filter processes and the ring stays full.
    EXPECT_EQ(filter->GetPendingFrameCount(), 4);
  }
}

TEST_F(AinsFilterDf2MeetingTest, WeakModeKeepsTheVoiceThenFloorsAt17DbBelowTheInput) {
  // A model that takes 40 dB off: while the voice counts as present the
  // frames leave unprocessed; after 100 processed frames that kept at most
  // half the amplitude, each bin keeps 17 dB below its input.
  std::unique_ptr<AinsFilterDf2Meeting> filter = LoadedFilter(Df2MeetingContract(0.01f));
  filter->SetWeakSuppress(1);
  const std::vector<int16_t> input = MeetingTestInput(180);
  const std::vector<int16_t> output = RunMeetingFrames(filter.get(), input, [&](int) {
    filter->SetFrameLevelDb(-20.0f);
    filter->SetMusicProbability(0.0f);
  });
  // 10^(-17 / 20) is about 0.141 of the input amplitude.
  const float g = powf(10.0f, -17.0f / 20.0f);
  // Zero-based frames: 0-23 through the ring, processing from 24 (the
  // 25th), whose first frames have no analysed history yet; 24 + 99 = 123
  // is the 100th processed frame, which overlaps the last unprocessed one.
  const struct {
    int first_frame;
    int end_frame;
    float gain;
  } kSpans[] = {{0, 24, 1.0f}, {27, 123, 1.0f}, {124, 180, g}};
  for (const auto& span : kSpans) {
    SCOPED_TRACE(span.first_frame);
    int worst = 0;
    for (int n = span.first_frame * kHop; n < span.end_frame * kHop; ++n) {
      const float expected = n >= 3 * kHop ? input[n - 3 * kHop] * span.gain : 0.0f;
      worst = std::max(worst, static_cast<int>(fabsf(output[n] - expected)));
    }
    EXPECT_LE(worst, 2);
  }
  // By the end, the weak suppressor no longer counts the voice as present.
  EXPECT_FALSE(filter->weak_suppression().voice_active());
}

TEST_F(AinsFilterDf2MeetingTest, DisabledFilterWithoutRingGivesSilence) {
  std::unique_ptr<AinsFilterDf2Meeting> filter = LoadedFilter(Df2MeetingContract());
  // Without weak mode the ring is never created, so Bypass has nothing to read.
  filter->SetEnabled(0);
  std::vector<int16_t> frame(kHop, 1234);
  filter->Process32khz(frame.data(), kHop);
  EXPECT_EQ(frame, std::vector<int16_t>(kHop, 0));
  EXPECT_EQ(filter->GetPendingFrameCount(), 0);
}

TEST_F(AinsFilterDf2MeetingTest, RingNoLongerWrittenHandsOutWhatItHolds) {
  // Weak mode while disabled: the ring delays the input. Weak mode off: the
  // three frames still held come out one by one and the count falls to 0.
  std::unique_ptr<AinsFilterDf2Meeting> filter = LoadedFilter(Df2MeetingContract());
  filter->SetEnabled(0);
  filter->SetWeakSuppress(1);
  const std::vector<int16_t> input = MeetingTestInput(14);
  std::vector<int16_t> output = input;
  for (int f = 0; f < 10; ++f)
    filter->Process32khz(output.data() + f * kHop, kHop);
  // Disabled with weak mode on, every frame takes the ring path; ten writes leave three frames
  // after the last read.
  EXPECT_EQ(filter->GetPendingFrameCount(), 3);
  // The ring is no longer written, so Bypass needs only one frame per call.
  filter->SetWeakSuppress(0);
  std::vector<int> pending;
  for (int f = 10; f < 14; ++f) {
    filter->Process32khz(output.data() + f * kHop, kHop);
    pending.push_back(filter->GetPendingFrameCount());
  }
  EXPECT_EQ(pending, (std::vector<int>{2, 1, 0, 0}));
  // Frames 10 to 12 carry inputs 7 to 9; frame 13 finds the ring empty.
  const std::vector<int16_t> expected_tail(input.begin() + 7 * kHop, input.begin() + 10 * kHop);
  EXPECT_EQ(std::vector<int16_t>(output.begin() + 10 * kHop, output.begin() + 13 * kHop),
            expected_tail);
  EXPECT_EQ(std::vector<int16_t>(output.begin() + 13 * kHop, output.end()),
            std::vector<int16_t>(kHop, 0));
}

TEST_F(AinsFilterDf2MeetingTest, ResetGivesTheOutputOfANewFilter) {
  const std::vector<int16_t> input = MeetingTestInput(30);
  for (int weak : {0, 1}) {
    SCOPED_TRACE(weak);
    // Both filters load the same model with a 0.7 mask, so any difference comes from state left
    // over in the reused filter.
    std::unique_ptr<AinsFilterDf2Meeting> fresh = LoadedFilter(Df2MeetingContract(0.7f));
    std::unique_ptr<AinsFilterDf2Meeting> reused = LoadedFilter(Df2MeetingContract(0.7f));
    for (RuvoAinsFilter* filter : {fresh.get(), reused.get()})
      filter->SetWeakSuppress(weak);
    const auto levels = [&](RuvoAinsFilter* filter) {
      return [filter](int) {
        filter->SetFrameLevelDb(-20.0f);
        filter->SetMusicProbability(0.0f);
      };
    };
    // 45 frames of a different length leave non-zero state in the reused filter, which the reset
    // must clear completely.
    RunMeetingFrames(reused.get(), MeetingTestInput(45), levels(reused.get()));
    reused->Reset();
    const std::vector<int16_t> expected = RunMeetingFrames(fresh.get(), input, levels(fresh.get()));
    const std::vector<int16_t> again = RunMeetingFrames(reused.get(), input, levels(reused.get()));
    // Sample-for-sample equality: the reset filter matches a new filter exactly.
    EXPECT_EQ(again, expected);
    // After a reset a ring that exists starts again with three silent frames.
    if (weak) {
      EXPECT_EQ(std::vector<int16_t>(again.begin(), again.begin() + 3 * kHop),
                std::vector<int16_t>(3 * kHop, 0));
    }
  }
}

TEST_F(AinsFilterDf2MeetingTest, InterfaceSlots) {
  std::unique_ptr<AinsFilterDf2Meeting> filter = NewMeetingFilter();
  EXPECT_EQ(filter->IsEnabled(), 0);
  filter->SetEnabled(1);
  EXPECT_EQ(filter->IsEnabled(), 1);
  EXPECT_EQ(filter->GetWeakSuppress(nullptr), -13);
  int weak = -5;
  EXPECT_EQ(filter->GetWeakSuppress(&weak), 0);
  EXPECT_EQ(weak, 0);
  // The value is stored as given, not reduced to 0 or 1.
  EXPECT_EQ(filter->SetWeakSuppress(2), 0);
  EXPECT_EQ(filter->GetWeakSuppress(&weak), 0);
  EXPECT_EQ(weak, 2);
  // No 16 kHz path.
  std::vector<int16_t> frame(320, 99);
  filter->lowband_process(frame.data(), 320, 320);
  EXPECT_EQ(frame, std::vector<int16_t>(320, 99));
  // A factory without an engine gives a filter that can't load.
  std::unique_ptr<RuvoAinsFilter> engineless(
      static_cast<RuvoAinsFilter*>(AinsFilterDf2Meeting::Create(nullptr)));
  // -21, not -13: the model object exists but cannot load without an engine.
  EXPECT_EQ(engineless->SetModelFilePath("a", "b"), -21);
}

TEST_F(AinsFilterDf2MeetingTest, FilterWithoutItsBuffersPassesFramesUntouched) {
  // Counts the library allocations one construction makes; the loop then fails each one in turn.
  const uint64_t allocations = RuvoAllocationsDuring([] { NewMeetingFilter(); });
  ASSERT_GT(allocations, 0u);
  for (uint64_t k = 1; k <= allocations; ++k) {
    SCOPED_TRACE(k);
    std::unique_ptr<AinsFilterDf2Meeting> filter;
    {
      ScopedRuvoAllocationFailure failure(k);
      filter = NewMeetingFilter();
    }
    ASSERT_TRUE(filter);
    filter->SetEnabled(1);
    filter->SetWeakSuppress(1);
    // Every failure ends in Release, which deletes the model, so loading reports -13.
    EXPECT_EQ(filter->SetModelFilePath(model_path_.c_str(), param_path_.c_str()), -13);
    ScopedRuvoLogCapture log;
    std::vector<int16_t> frame(kHop, 321);
    filter->Process32khz(frame.data(), kHop);
    filter->Process32khz(frame.data(), kHop);
    // Two frames pass untouched and produce one log line; the ring is never made, because an
    // unready filter returns before the ring step.
    EXPECT_EQ(frame, std::vector<int16_t>(kHop, 321));
    EXPECT_EQ(filter->GetPendingFrameCount(), 0);
    EXPECT_EQ(log.TextsContaining("ains MeetingNS has no transform").size(), 1u);
    // Reset on an unready filter must touch only its flags.
    filter->Reset();
  }
}

TEST_F(AinsFilterDf2MeetingTest, ProcessingAllocatesNothingInTheLibrary) {
  std::unique_ptr<AinsFilterDf2Meeting> filter = LoadedFilter(Df2MeetingContract());
  filter->SetWeakSuppress(1);
  const std::vector<int16_t> input = MeetingTestInput(40);
  const auto started = [&](int) { filter->SetFrameLevelDb(-20.0f); };
  // The first pass sets the latch and creates the ring. The second pass then repeats the same 40
  // frames with both already in place.
  RunMeetingFrames(filter.get(), input, started);
  ASSERT_TRUE(filter->started());
  EXPECT_EQ(RuvoAllocationsDuring([&] { RunMeetingFrames(filter.get(), input, started); }), 0u);
}

}  // namespace
}  // namespace tamrel::test
