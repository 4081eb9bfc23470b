/*
 * Drives the realtime and timeline voiceprint processors through a speaker verification engine
 * whose extractor returns scripted embeddings, while a fake model file manager serves the signed
 * package. Each test creates a processor from Options(), runs the test clock until idle,
 * configures it with a one-file voiceprint and starts detection before feeding 20 ms frames with
 * their session timestamps. Realtime tests check the delayed or muted audio and the ring size.
 * Timeline tests check the recorded decision entries and which words FilterText keeps. Captured
 * log lines pin down the switch points.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/engine2/audio_frame.h"
#include "platform/base/files/file_path.h"
#include "platform/base/json/json_reader.h"
#include "sdk/extensions/voiceprint_denoise/impl/test/scripted_speaker_extractor.h"
#include "sdk/extensions/voiceprint_denoise/impl/test/speaker_model_package.h"
#include "sdk/extensions/voiceprint_denoise/impl/voiceprint_denoise_realtime_processor.h"
#include "sdk/extensions/voiceprint_denoise/impl/voiceprint_denoise_timeline_processor.h"
#include "testing/speech/fake_model_file_manager.h"
#include "testing/speech/speech_test_clock.h"
#include "testing/tamrel/log_sink_capture.h"

namespace tamrel::kelvora {
namespace {

using voiceprint_test::Script;
using voiceprint_test::ScriptedExtractor;
using voiceprint_test::Voiceprint;
using voiceprint_test::WithSimilarity;

// A 20 ms frame of `rate` and `channels` whose samples count up from `first`.
audio::AudioFrame Frame(int rate, int channels, int first) {
  // rate / 50 is the number of samples per channel in 20 ms: 16000 gives 320, and 48000 stereo
  // gives 960 × 2 = 1920.
  const size_t samples = static_cast<size_t>(rate / 50 * channels);
  std::vector<int16_t> pcm(samples);
  for (size_t i = 0; i < samples; i++)
    pcm[i] = static_cast<int16_t>((first + static_cast<int>(i)) % 30000 + 1);
  audio::AudioFrame frame(0, rate, channels);
  frame.SetData(reinterpret_cast<const uint8_t*>(pcm.data()), pcm.size() * 2);
  return frame;
}

std::vector<int16_t> Samples(const audio::AudioFrame& frame) {
  std::vector<int16_t> pcm(frame.size() / 2);
  // Reads the frame's bytes back as frame.size() / 2 int16 samples.
  memcpy(pcm.data(), frame.data(), frame.size());
  return pcm;
}

class VoiceprintProcessorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fake answers model 42 with the signed package's folder, and the script maps a.wav, the
    // file Config() names, to the voiceprint itself, so enrolment matches similarity 1.
    fake_.Install();
    fake_.AnswerWith(42, model_.dir());
    script_->files["a.wav"] = Voiceprint();
  }
  void TearDown() override {
    clock_.RunUntilIdle();
    fake_.Uninstall();
  }

  SpeakerVerificationEngine::Options Options() {
    SpeakerVerificationEngine::Options options;
    // The extractor shares script_, so a test can still change the embeddings after the engine
    // owns it.
    options.extractor = std::make_unique<ScriptedExtractor>(script_);
    return options;
  }

  // One voiceprint from a file; `counter` and the confirmations otherwise.
  static VoiceprintDenoiseConfig Config(int counter = 5, int confirm_to_non_target = 6) {
    VoiceprintDenoiseConfig config;
    config.voiceprint_file_path = "a.wav";
    config.infer_frame_counter = counter;
    config.confirm_frames_to_non_target = confirm_to_non_target;
    return config;
  }

  // The similarity of each window inference in turn, then `rest`.
  void ScriptSimilarities(std::vector<float> sims, float rest = 0.9f) {
    // The lambda is copied into the script, so the queue and its cursor live behind shared
    // pointers to advance across calls; once the queue runs out, every inference gets `rest`.
    auto queue = std::make_shared<std::vector<float>>(std::move(sims));
    auto next = std::make_shared<size_t>(0);
    script_->extract = [queue, next, rest](const int16_t*, int) {
      return WithSimilarity(*next < queue->size() ? (*queue)[(*next)++] : rest);
    };
  }

  tamrel::test::SpeechTestClock clock_;
  const voiceprint_test::SpeakerModelPackage model_;
  tamrel::test::FakeModelFileManager fake_;
  const std::shared_ptr<Script> script_ = std::make_shared<Script>();
};

TEST_F(VoiceprintProcessorTest, RealtimeOutputIsTheInputOfTheDecisionLatencyEarlier) {
  auto processor = VoiceprintDenoiseRealtimeProcessor::Create(Options());
  clock_.RunUntilIdle();
  processor->SetConfig(Config());
  for (int run = 0; run < 2; run++) {
    // The second run expects silence again for the first 30 frames, so StartDetection must refill
    // the delay rather than carry over the first run's audio.
    SCOPED_TRACE(run);
    processor->StartDetection();
    std::vector<std::vector<int16_t>> inputs;
    for (int f = 0; f < 60; f++) {
      audio::AudioFrame frame = Frame(16000, 1, f * 320);
      inputs.push_back(Samples(frame));
      processor->Process(&frame, f * 20);
      const std::vector<int16_t> out = Samples(frame);
      // 600 ms: 30 frames of silence first, then the input 30 frames back.
      if (f < 30)
        ASSERT_EQ(out, std::vector<int16_t>(320, 0)) << f;
      else
        ASSERT_EQ(out, inputs[static_cast<size_t>(f - 30)]) << f;
      EXPECT_FALSE(frame.IsMuted());
    }
    // 600 ms at 16 kHz mono is 9600 samples of 2 bytes each: 19200 bytes.
    EXPECT_EQ(processor->delay_capacity(), 19200u);
    processor->StopDetection();
    // Stopped: frames pass untouched.
    audio::AudioFrame frame = Frame(16000, 1, 7);
    const std::vector<int16_t> before = Samples(frame);
    processor->Process(&frame, 0);
    EXPECT_EQ(Samples(frame), before);
  }
  // Seeded with x to show that the realtime FilterText overwrites `out` with the text and accepts
  // every result.
  std::string out = "x";
  EXPECT_TRUE(processor->FilterText(nullptr, 0, 100, 0, true, "hello", &out));
  EXPECT_EQ(out, "hello");
  EXPECT_FALSE(processor->IsTimeline());
}

TEST_F(VoiceprintProcessorTest, RealtimeRingFollowsTheStreamAndAWindowOfZeroTurnsItOff) {
  auto processor = VoiceprintDenoiseRealtimeProcessor::Create(Options());
  clock_.RunUntilIdle();
  processor->SetConfig(Config());
  processor->StartDetection();
  audio::AudioFrame stereo = Frame(48000, 2, 0);
  processor->Process(&stereo, 0);
  // 600 ms at 48 kHz is 28800 samples; two channels of two bytes each give 115200 bytes.
  EXPECT_EQ(processor->delay_capacity(), 115200u);

  // A configuration the engine refuses leaves the delay as it was.
  VoiceprintDenoiseConfig refused = Config();
  refused.infer_frame_counter = 0;
  processor->SetConfig(refused);
  // Restarting resets the rate, so the mono frame rebuilds the ring; 19200 bytes at 16 kHz is
  // still the 600 ms of the configuration kept.
  processor->StopDetection();
  processor->StartDetection();
  audio::AudioFrame mono = Frame(16000, 1, 0);
  processor->Process(&mono, 0);
  EXPECT_EQ(processor->delay_capacity(), 19200u);

  // A window of 0 or below makes Process return before the ring, so the frame is expected back
  // unchanged.
  for (int window : {0, -40}) {
    VoiceprintDenoiseConfig config = Config();
    config.infer_window_size_ms = window;
    processor->SetConfig(config);
    audio::AudioFrame frame = Frame(16000, 1, 11);
    const std::vector<int16_t> before = Samples(frame);
    processor->Process(&frame, 20);
    EXPECT_EQ(Samples(frame), before) << window;
  }
}

TEST_F(VoiceprintProcessorTest, RealtimeMutesWhileTheSpeakerIsNotTheTarget) {
  // Inferences every 5 frames: 0.9, then six at 0.1 (non-target from the
  // sixth), then 0.9 again.
  ScriptSimilarities({0.9f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f}, 0.9f);
  auto processor = VoiceprintDenoiseRealtimeProcessor::Create(Options());
  clock_.RunUntilIdle();
  processor->SetConfig(Config());
  processor->StartDetection();
  tamrel::test::ScopedLogSinkCapture capture;
  std::string muted;
  for (int f = 0; f < 40; f++) {
    audio::AudioFrame frame = Frame(16000, 1, f * 320);
    processor->Process(&frame, f * 20);
    muted += frame.IsMuted() ? 'M' : '.';
    if (frame.IsMuted())
      EXPECT_EQ(Samples(frame), std::vector<int16_t>(320, 0));
  }
  // Frames 30 to 34 are muted: one inference interval of five frames passes between the switch to
  // non-target and the switch back.
  EXPECT_EQ(muted, std::string(30, '.') + std::string(5, 'M') + std::string(5, '.'));
  // Frame 30 at 600 ms switches; its output is the audio of 0 ms.
  EXPECT_EQ(capture.LinesContaining("Realtime switch at out_t=0ms -> is_target=0 sim=0.1000").size(), 1u);
  // Frame 35 at 700 ms switches back: 700 minus the 600 ms delay gives out_t=100.
  EXPECT_EQ(capture.LinesContaining("Realtime switch at out_t=100ms -> is_target=1 sim=0.9000").size(), 1u);
  EXPECT_EQ(capture.LinesContaining("Realtime switch").size(), 2u);
}

// Feeds 20 ms chunks at t = from, from + 20, ... below `to` with the
// decision `target(t)` (counter 1, confirmations 1: each chunk decides).
void FeedTimeline(VoiceprintDenoiseTimelineProcessor* processor, Script* script, int64_t from,
                  int64_t to, const std::function<bool(int64_t)>& target) {
  for (int64_t t = from; t < to; t += 20) {
    const float sim = target(t) ? 0.9f : 0.0f;
    // The extractor is replaced before each chunk, so whatever inference the chunk triggers
    // returns that chunk's similarity.
    script->extract = [sim](const int16_t*, int) { return WithSimilarity(sim); };
    // Every chunk carries the same audio; only the scripted similarity differs.
    audio::AudioFrame frame = Frame(16000, 1, 0);
    processor->Process(&frame, t);
  }
}

TEST_F(VoiceprintProcessorTest, TimelineRecordsDecisionsAtTheirLabels) {
  auto processor = VoiceprintDenoiseTimelineProcessor::Create(Options());
  clock_.RunUntilIdle();
  processor->SetConfig(Config());
  processor->StartDetection();
  audio::AudioFrame frame = Frame(16000, 1, 0);
  processor->Process(&frame, 0);
  // With counter 5, the label is t - 600, the same as half the 1000 ms window plus five 20 ms
  // chunks; the entry's end follows the latest label, -600 and then -580.
  EXPECT_EQ(processor->timeline(), (std::vector<VoiceprintTimelineEntry>{{0, -600, true}}));
  processor->Process(&frame, 20);
  EXPECT_EQ(processor->timeline(), (std::vector<VoiceprintTimelineEntry>{{0, -580, true}}));
  EXPECT_TRUE(processor->IsTimeline());
}

TEST_F(VoiceprintProcessorTest, TimelineKeepsTheWordsOfTargetTime) {
  auto processor = VoiceprintDenoiseTimelineProcessor::Create(Options());
  clock_.RunUntilIdle();
  processor->SetConfig(Config(1, 1));
  // Counter 1 and one confirmation let each chunk's decision take effect at once; the label delay
  // is then 500 + 20 = 520 ms.
  processor->StartDetection();
  // Labels are t - 520: target below 5000, not from 5000 to 8000, target
  // again up to the last label, 8980.
  tamrel::test::ScopedLogSinkCapture capture;
  // The last chunk is at 9500 ms, whose label is 8980, the end of the last entry.
  FeedTimeline(processor.get(), script_.get(), 0, 9520, [](int64_t t) {
    const int64_t label = t - 520;
    return label < 5000 || label >= 8000;
  });
  EXPECT_EQ(processor->timeline(), (std::vector<VoiceprintTimelineEntry>{
                                       {0, 5000, true}, {5000, 8000, false}, {8000, 8980, true}}));
  EXPECT_EQ(capture.LinesContaining("Timeline switch at label_t=5000ms -> is_target=0").size(), 1u);

  struct Case {
    const char* name;
    const char* words;  // JSON, or null for no list
    int32_t start;
    int32_t end;
    bool stable;
    bool result;
    const char* out;
  };
  // The cases expect a word to be kept when it starts or ends in target time or lies past the last
  // entry, and dropped when it is wholly in non-target time; a segment wholly before or after the
  // timeline returns false and leaves `out` as it was.
  const Case kCases[] = {
      {"start in target time", R"([{"word":"a","start_time":4500,"end_time":6500}])", 4000, 7000,
       false, true, "a"},
      {"wholly non-target", R"([{"word":"b","start_time":6000,"end_time":7000}])", 5000, 8000,
       false, true, ""},
      {"end in target time", R"([{"word":"c","start_time":8000,"end_time":8600}])", 8000, 9000,
       false, true, "c"},
      {"beyond the last entry", R"([{"word":"d","start_time":9700,"end_time":9900}])", 9000, 9400,
       false, true, "d"},
      {"stable, 300 ms beyond", R"([{"word":"e","start_time":9500,"end_time":9780}])", 9000, 9780,
       true, true, "e"},
      {"words in order", R"([{"word":"x","start_time":4500,"end_time":5000},)"
                         R"({"word":"y","start_time":6000,"end_time":7000},)"
                         R"({"word":"z","start_time":8800,"end_time":9000}])",
       4000, 9400, false, true, "xz"},
      {"malformed words", R"([{"start_time":4500,"end_time":5000},)"
                          R"({"word":"n","start_time":-1,"end_time":5000},)"
                          R"({"word":"f","start_time":4500,"end_time":5000.5},)"
                          R"({"word":"k","start_time":4500,"end_time":5000}])",
       4000, 5500, false, true, "k"},
      {"no word list", nullptr, 4000, 7000, true, true, ""},
      {"empty word list", "[]", 4000, 7000, true, true, ""},
      {"window after the timeline", R"([{"word":"a","start_time":12000,"end_time":12500}])", 12000,
       13000, true, false, "text"},
      {"window before the timeline", R"([{"word":"a","start_time":0,"end_time":100}])", -2000,
       -1000, true, false, "text"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::optional<base::Value> words;
    // A null words field passes a null word list; otherwise the JSON must parse.
    if (c.words) {
      words = base::JSONReader::Read(c.words);
      ASSERT_TRUE(words);
    }
    // `out` starts as the text, as the session passes it, so the false cases can show it left
    // untouched.
    std::string out = "text";
    EXPECT_EQ(processor->FilterText(words ? &*words : nullptr, c.start, c.end, 0, c.stable, "text",
                                    &out),
              c.result);
    EXPECT_EQ(out, c.out);
  }
  // The line with out "k" comes from the malformed case: the entries with no word, a negative
  // start or a fractional end are not counted, leaving words=1.
  EXPECT_TRUE(capture.HasLineContaining("FilterText done: words=1 kept=1 in=\"text\" out=\"k\""));
  EXPECT_TRUE(capture.HasLineContaining(
      "FilterText: no word_list, drop whole segment seg=[4000,7000] stable=1 text=\"text\""));

  // A new session's audio time starts again at 0: its timeline starts empty.
  FeedTimeline(processor.get(), script_.get(), 0, 20, [](int64_t) { return false; });
  // Its label -520 lies before every old entry, and the timeline holds only the new entry.
  EXPECT_EQ(processor->timeline(), (std::vector<VoiceprintTimelineEntry>{{0, -520, false}}));
}

TEST_F(VoiceprintProcessorTest, TimelineKeepsTheLastTwoMinutes) {
  auto processor = VoiceprintDenoiseTimelineProcessor::Create(Options());
  clock_.RunUntilIdle();
  processor->SetConfig(Config(1, 1));
  processor->StartDetection();
  // A decision change every second for 130 s.
  FeedTimeline(processor.get(), script_.get(), 0, 130000, [](int64_t t) { return (t / 1000) % 2 == 0; });
  const std::vector<VoiceprintTimelineEntry> entries = processor->timeline();
  ASSERT_FALSE(entries.empty());
  // The oldest entry kept still reaches into the last 120000 ms, and it starts less than one entry
  // length (1000 ms) before that bound.
  EXPECT_GE(entries.front().end_ms, entries.back().end_ms - 120000);
  EXPECT_LT(entries.front().start_ms, entries.back().end_ms - 120000 + 1000);
  for (size_t i = 1; i < entries.size(); i++) {
    // Trimming keeps the entries contiguous and alternating.
    EXPECT_EQ(entries[i].start_ms, entries[i - 1].end_ms);
    EXPECT_NE(entries[i].is_target, entries[i - 1].is_target);
  }
}

}  // namespace
}  // namespace tamrel::kelvora
