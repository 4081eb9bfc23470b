// The meeting suppressor inside the library: through the echo and noise
// suppression core's handle, and through the class-based processor.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/files/file_path.h"
#include "platform/base/files/file_util.h"
#include "ruvo_wrapper/ruvo_wrapper.h"
#include "src/ains/ains_filter_df2_meeting.h"
#include "src/ruvo_audio_enhance.h"
#include "testing/ai_models/df2_meeting_contract.h"
#include "testing/ai_models/model_kit.h"
#include "testing/dsp/fake_ai_filters.h"
#include "testing/dsp/test_signals.h"

namespace tamrel::test {
namespace {

// One 20 ms frame at 32 kHz.
constexpr int kChainHop = 640;
constexpr int kChainRate = 32000;

// What one meeting filter inside the library was told and asked.
struct MeetingFilterRecord {
  // Set to null by the recording filter's destructor, so a record can outlive the filter it
  // describes.
  AinsFilterDf2Meeting* filter = nullptr;
  int process_calls = 0;
  // The level and music probability in force at each Process32khz call.
  std::vector<float> levels;
  std::vector<float> music;
};

// The records of the filters made since the last clear, in creation order.
std::vector<std::shared_ptr<MeetingFilterRecord>>& MeetingFilterRecords() {
  // Allocated once and never destroyed, so records survive the filters until SetUp or TearDown
  // clears them.
  static auto* records = new std::vector<std::shared_ptr<MeetingFilterRecord>>();
  return *records;
}

// A real meeting filter that records what the library does with it.
class RecordingMeetingFilter : public RuvoAinsFilter {
 public:
  // The double cast undoes Create's conversion: Create returns the base pointer as void*.
  explicit RecordingMeetingFilter(RuvoNnEngineFactory engine_factory)
      : filter_(static_cast<AinsFilterDf2Meeting*>(
            static_cast<RuvoAinsFilter*>(AinsFilterDf2Meeting::Create(engine_factory)))),
        record_(std::make_shared<MeetingFilterRecord>()) {
    record_->filter = filter_.get();
    MeetingFilterRecords().push_back(record_);
  }
  ~RecordingMeetingFilter() override { record_->filter = nullptr; }

  void Reset() override { filter_->Reset(); }
  void lowband_process(int16_t* frame, int samples, int band_length) override {
    filter_->lowband_process(frame, samples, band_length);
  }
  // The values are recorded before forwarding, so each entry is what the library set ahead of this
  // frame.
  void Process32khz(int16_t* frame, int samples) override {
    ++record_->process_calls;
    record_->levels.push_back(level_);
    record_->music.push_back(music_);
    filter_->Process32khz(frame, samples);
  }
  void SetEnabled(int enabled) override { filter_->SetEnabled(enabled); }
  int IsEnabled() override { return filter_->IsEnabled(); }
  int SetModelFilePath(const char* model_path, const char* proto_path) override {
    return filter_->SetModelFilePath(model_path, proto_path);
  }
  void SetMusicProbability(float probability) override {
    music_ = probability;
    filter_->SetMusicProbability(probability);
  }
  void SetFrameLevelDb(float level_db) override {
    level_ = level_db;
    filter_->SetFrameLevelDb(level_db);
  }
  int SetWeakSuppress(int weak) override { return filter_->SetWeakSuppress(weak); }
  int GetWeakSuppress(int* out) override { return filter_->GetWeakSuppress(out); }
  int GetPendingFrameCount() override { return filter_->GetPendingFrameCount(); }

 private:
  std::unique_ptr<AinsFilterDf2Meeting> filter_;
  std::shared_ptr<MeetingFilterRecord> record_;
  // The -1000 values mark a setting the library never made.
  float level_ = -1000.0f;
  float music_ = -1000.0f;
};

void* CreateRecordingMeetingFilter(RuvoNnEngineFactory engine_factory) {
  // Converted to the base class before becoming void*, matching what Create returns.
  return static_cast<RuvoAinsFilter*>(new RecordingMeetingFilter(engine_factory));
}

// The fake music detector on its own fake engine: the processor hands every
// creator the model kit's engine factory.
void* CreateFakeMusicDetector(RuvoNnEngineFactory) {
  // The engine factory the processor passes is ignored; the fake detector always runs on the fake
  // engine.
  return CreateFakeAiFilter(&FakeNnEngineFactory);
}

bool AllZero(const int16_t* frame) {
  // Checks a single hop of samples.
  return std::all_of(frame, frame + kChainHop, [](int16_t s) { return s == 0; });
}

class AinsFilterDf2MeetingChainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(base::CreateNewTempDirectory("df2_meeting_chain_", &dir_));
    ClearModelKitRecords();
    MeetingFilterRecords().clear();
    std::string error;
    // Writes model files for model file id 29, the meeting package, using the meeting contract.
    ASSERT_TRUE(WriteModelKitFilesForModel(Df2MeetingContract(), 29, dir_.value(), &param_path_,
                                           &model_path_, &error))
        << error;
    SignalRandom random(11);
    // 200 frames of speech-like input at -26 dB; InputFrame wraps around to reuse them.
    input_ = ToS16(SpeechLike(random, kChainRate, 200 * kChainHop, -26.0));
  }
  void TearDown() override {
    MeetingFilterRecords().clear();
    EXPECT_TRUE(base::DeletePathRecursively(dir_));
  }

  const int16_t* InputFrame(int f) const { return input_.data() + (f % 200) * kChainHop; }

  base::FilePath dir_;
  std::string param_path_;
  std::string model_path_;
  std::vector<int16_t> input_;
};

// Runs the core at suppression type 8 with weak mode on, then switches to a classic level with
// weak mode off. Once the filter is disabled, the core keeps calling it only while the ring still
// holds frames.
TEST_F(AinsFilterDf2MeetingChainTest, CoreStopsCallingOnceWeakModeIsOffAndTheRingIsHandedOut) {
  RuvoAudioEnhance* handle = RuvoAudioEnhance_Create(1, 0, 0);
  ASSERT_TRUE(handle);
  RuvoAiFilterObjects objects = {};
  for (void*& object : objects.ains_df2_meeting)
    object = CreateRecordingMeetingFilter(&CreateModelKitEngine);
  RuvoAudioEnhance_SetConfig(handle, RUVO_ENHANCE_REQUEST_AI_FILTERS, &objects);
  // Mono frames go through core 0.
  const MeetingFilterRecord& meeting = *MeetingFilterRecords()[0];

  // The last field, 1, turns weak suppression on; the same field is 0 in the second configuration.
  RuvoAnsConfig ans = {8, -1, model_path_.c_str(), param_path_.c_str(), 0.0f, 1};
  RuvoAudioEnhance_SetConfig(handle, RUVO_ENHANCE_REQUEST_ANS, &ans);
  std::vector<int16_t> frame(kChainHop);
  for (int f = 0; f < 10; ++f) {
    std::copy_n(InputFrame(f), kChainHop, frame.data());
    RuvoAudioEnhance_Process(handle, frame.data(), kChainRate, 1, kChainHop);
  }
  ASSERT_EQ(meeting.process_calls, 10);
  // After 10 frames the ring is full at four, and each Bypass call hands one out, leaving 3.
  ASSERT_EQ(meeting.filter->GetPendingFrameCount(), 3);

  // A classic level with weak suppression off disables the filter.
  ans = {2, -1, model_path_.c_str(), param_path_.c_str(), 0.0f, 0};
  RuvoAudioEnhance_SetConfig(handle, RUVO_ENHANCE_REQUEST_ANS, &ans);
  ASSERT_EQ(meeting.filter->IsEnabled(), 0);
  std::vector<int> pending;
  int silent_frames = 0;
  for (int f = 10; f < 60; ++f) {
    std::copy_n(InputFrame(f), kChainHop, frame.data());
    RuvoAudioEnhance_Process(handle, frame.data(), kChainRate, 1, kChainHop);
    pending.push_back(meeting.filter->GetPendingFrameCount());
    silent_frames += AllZero(frame.data());
  }
  // The three remaining calls empty the ring one frame each; the fourth entry is read without
  // another call.
  EXPECT_EQ(std::vector<int>(pending.begin(), pending.begin() + 4),
            (std::vector<int>{2, 1, 0, 0}));
  // 13 = 10 + the 3 frames the ring still held.
  EXPECT_EQ(meeting.process_calls, 13);
  // No frame goes silent: the ring's frames are real delayed audio, and after the ring empties the
  // filter is not called.
  EXPECT_EQ(silent_frames, 0);
  RuvoAudioEnhance_Free(handle);
}

TEST_F(AinsFilterDf2MeetingChainTest, ProcessorRunsTheFilterWithTheCoresLevelAndMusicResult) {
  ScopedFakeAiFilterCreators fakes;
  // Every creator the processor runs receives CreateModelKitEngine as its engine factory.
  RuvoProcessor* processor = CreateRuvoProcessorInstance(true, 0, false, &CreateModelKitEngine);
  processor->SetMusicDetectFilterCreator(&CreateFakeMusicDetector);
  processor->SetModel(kRuvoModelAiMusicDetect, "music.bin", "music.param");
  processor->SetMusicDetectMode(0);
  // The music detector the processor built is the first fake AI filter created.
  FakeAiFilterProbe& music_detector = *fakes.created(FakeAiFilterKind::kAiFilter).at(0);
  processor->SetAinsDf2MeetingFilterCreator(&CreateRecordingMeetingFilter);
  processor->SetModel(kRuvoModelAiNsDf2Meeting32K, model_path_.c_str(), param_path_.c_str());
  processor->SetAinsWeakSuppress(true);
  processor->SetAnsLevel(120);
  // Echo cancellation on a far end whose echo reaches the microphone 30 ms
  // late, so that the core holds a delay and measures a level.
  processor->SetAecLevel(60);

  // Two meeting filters are made; the first in creation order is the one checked.
  ASSERT_EQ(MeetingFilterRecords().size(), 2u);
  const MeetingFilterRecord& meeting = *MeetingFilterRecords()[0];
  ASSERT_EQ(meeting.filter->IsEnabled(), 1);
  int weak = 0;
  EXPECT_EQ(meeting.filter->GetWeakSuppress(&weak), 0);
  EXPECT_EQ(weak, 1);

  SignalRandom random(5);
  const std::vector<int16_t> far =
      ToS16(SpeechLike(random, kChainRate, 400 * kChainHop, -20.0));
  std::vector<float> status_levels;
  std::vector<float> status_music;
  for (int f = 0; f < 400; ++f) {
    // The fake detector reports music on frames 200 to 299 only.
    music_detector.set_value(f >= 200 && f < 300 ? 1.0f : 0.0f);
    processor->PushFarend(far.data() + f * kChainHop, kChainRate, 1, kChainHop);
    std::vector<int16_t> frame(kChainHop);
    for (int i = 0; i < kChainHop; ++i) {
      // 960 samples is 30 ms at 32 kHz; the echo is the far end at half amplitude.
      const int n = f * kChainHop + i - 960;
      frame[i] = static_cast<int16_t>(n >= 0 ? far[n] / 2 : 0);
    }
    processor->Process(frame.data(), kChainRate, 1, kChainHop, 1);
    status_levels.push_back(processor->GetStatus().post_level_db[0]);
    status_music.push_back(processor->GetMusicDetectResult());
  }

  ASSERT_EQ(meeting.process_calls, 400);
  // Each call's music probability equals the processor's reported result for that frame.
  EXPECT_EQ(meeting.music, status_music);
  EXPECT_EQ(meeting.music[250], 1.0f);
  EXPECT_EQ(meeting.music[350], 0.0f);
  // Each frame's level is the core's reading of that frame while the delay
  // holds, 0 before.
  int measured = 0;
  for (int f = 0; f < 400; ++f) {
    if (meeting.levels[f] != 0.0f) {
      EXPECT_EQ(meeting.levels[f], status_levels[f]) << f;
      ++measured;
    }
  }
  // Well over a quarter of the 400 frames must carry a measured level.
  EXPECT_GT(measured, 100);
  DestroyRuvoProcessorInstance(processor);
}

}  // namespace
}  // namespace tamrel::test
