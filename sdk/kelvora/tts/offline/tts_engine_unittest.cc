// The offline engine on the engine's test voice (PAD 45 frames, tones 3,
// noise scale 0), the fixture pack and the test frontend: initialisation
// and synthesis refusals with their lines, the 16-bit conversion, a
// two-group text whose length follows from the voice's frames through pause
// repair, trim and blend, samples against numpy, timing, and the failures
// of the post-processors.
#include "sdk/kelvora/tts/offline/tts_engine.h"

#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/files/file_util.h"
#include "sdk/kelvora/tts/offline/internal/audio_postprocess/pause_trim_processor.h"
#include "sdk/kelvora/tts/offline/tts_engine_frontend.h"
#include "testing/base/source_paths.h"
#include "testing/net/child_program.h"
#include "testing/tamrel/log_sink_capture.h"
#include "testing/tts/made_fixtures.h"
#include "testing/tts/test_frontend.h"
#include "testing/tts/test_voice.h"

namespace tamrel::kelvora::tts {
namespace {

// The sample rate and hop the engine voice is loaded with; expected PCM lengths below are frames ×
// kHop.
constexpr int32_t kRate = 16000;
constexpr int32_t kHop = 128;

// Pause repair on with an 18-frame threshold and 0.7 scales, and F0 denoise off. ExpectedFrames
// mirrors these numbers.
TtsSynthesisOptions PipelineOptions() {
  TtsSynthesisOptions options;
  options.speed = 1.0f;
  options.volume = 1.0f;
  options.pause_repair = true;
  options.pause_anomaly_frames = 18;
  options.pause_scale_first = 0.7f;
  options.pause_scale_second = 0.7f;
  options.f0_denoise = false;
  return options;
}

class TtsEngineTest : public testing::Test {
 protected:
  // Uses the placeholder pack, and writes one copy of the engine voice without "zh" and one
  // without "，".
  static void SetUpTestSuite() {
    ASSERT_TRUE(base::CreateNewTempDirectory("tts_engine_", &dir_));
    ASSERT_TRUE(test::CopyMadePack(test::MadePack::kPlaceholders, dir_)) << "fixture pack";
    // The engine voice with one symbol renamed away.
    for (const char* symbol : {"zh", "，"})
      ASSERT_TRUE(WriteVoiceWithout(symbol));
  }
  static void TearDownTestSuite() { base::DeletePathRecursively(dir_); }

  // Only "zh" maps to no_zh; every other symbol maps to no_comma.
  static base::FilePath VoiceWithout(const std::string& symbol) {
    return dir_.Append(symbol == "zh" ? "no_zh" : "no_comma");
  }
  // Copies the graphs and the config unchanged, except that the config's first `"symbol":` key is
  // renamed to "gone". The written voice therefore has no ID for that symbol. The copy fails if
  // the key is not found.
  static bool WriteVoiceWithout(const std::string& symbol) {
    const base::FilePath from(test_voice::EngineVoiceDir());
    const base::FilePath to = VoiceWithout(symbol);
    if (!base::CreateDirectory(to))
      return false;
    for (const char* name : {"encdp_16k.ncnn.tamrelparams", "encdp_16k.ncnn.tamrelbin",
                             "flowdec_16k.ncnn.tamrelparams", "flowdec_16k.ncnn.tamrelbin",
                             "config_16k.json"}) {
      std::string bytes;
      if (!base::ReadFileToString(from.Append(name), &bytes))
        return false;
      if (std::string(name) == "config_16k.json") {
        const std::string key = "\"" + symbol + "\":";
        const size_t at = bytes.find(key);
        if (at == std::string::npos)
          return false;
        bytes.replace(at, key.size(), "\"gone\":");
      }
      if (!base::WriteFile(to.Append(name), bytes))
        return false;
    }
    return true;
  }

  static TtsEngineConfig Config(const std::string& model_dir = test_voice::EngineVoiceDir()) {
    return test::EngineConfig(model_dir, dir_.value(), kRate);
  }

  // Uses the test frontend over the engine's test words. EXPECT rather than ASSERT keeps the
  // helper returning an engine even when initialisation fails.
  static std::unique_ptr<TtsEngine> Engine(const TtsEngineConfig& config = Config()) {
    auto engine = std::make_unique<TtsEngine>(
        std::make_unique<test::TestFrontendFactory>(test::EngineTestWords()));
    EXPECT_EQ(engine->Initialize(config), 0);
    return engine;
  }

  static base::FilePath dir_;
};

base::FilePath TtsEngineTest::dir_;

TEST_F(TtsEngineTest, InitialisationChecksAndSteps) {
  struct Case {
    const char* what;
    void (*change)(TtsEngineConfig*);
    const char* line;  // null: initialises
  };
  // The paired cases break two fields at once and expect only the first check's line. That pins
  // the order model_dir, rate, frontend dir, voice, threads.
  const Case kCases[] = {
      {"rate 44100", [](TtsEngineConfig* c) { c->model_sample_rate = 44100; },
       "unsupported model_sample_rate:44100"},
      {"rate 0 passes the checks; the voice has no unsuffixed files",
       [](TtsEngineConfig* c) { c->model_sample_rate = 0; }, "failed to load model configuration"},
      {"rate 16000", [](TtsEngineConfig*) {}, nullptr},
      {"rate 22050", [](TtsEngineConfig* c) { c->model_sample_rate = 22050; }, nullptr},
      {"model_dir first",
       [](TtsEngineConfig* c) {
         c->model_dir.clear();
         c->model_sample_rate = 44100;
       },
       "model_dir must not be empty"},
      {"rate before the frontend dir",
       [](TtsEngineConfig* c) {
         c->model_sample_rate = 44100;
         c->frontend_resource_dir.clear();
       },
       "unsupported model_sample_rate:44100"},
      {"frontend dir before the voice",
       [](TtsEngineConfig* c) {
         c->frontend_resource_dir.clear();
         c->voice_name.clear();
       },
       "frontend_resource_dir must not be empty"},
      {"voice before the threads",
       [](TtsEngineConfig* c) {
         c->voice_name.clear();
         c->num_inference_threads = 0;
       },
       "voice_name must not be empty"},
      {"zero threads", [](TtsEngineConfig* c) { c->num_inference_threads = 0; },
       "num_inference_threads must be positive"},
      {"unknown voice", [](TtsEngineConfig* c) { c->voice_name = "nobody"; },
       "voice name is not supported by model, voice_name:nobody"},
      {"no pack", [](TtsEngineConfig* c) { c->frontend_resource_dir = "/nonexistent"; },
       "failed to load common resources"},
  };
  // A fresh engine per case, so no earlier success can hide a refusal. The rate and channel count
  // read 0 before initialisation and after a failure.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    TtsEngineConfig config = Config();
    c.change(&config);
    tamrel::test::ScopedLogSinkCapture capture;
    TtsEngine engine(std::make_unique<test::TestFrontendFactory>(test::EngineTestWords()));
    EXPECT_EQ(engine.GetSampleRate(), 0);
    EXPECT_EQ(engine.GetChannelCount(), 0);
    const int32_t result = engine.Initialize(config);
    if (!c.line) {
      EXPECT_EQ(result, 0);
      // On success the engine reports the configured rate, 16000 or 22050, and one channel.
      EXPECT_EQ(engine.GetSampleRate(), config.model_sample_rate);
      EXPECT_EQ(engine.GetChannelCount(), 1);
      EXPECT_EQ(capture.LinesContaining("Model inference defaults noise_scale:0.000 "
                                        "length_scale:1.000 noise_w:0.800").size(), 1u);
      continue;
    }
    EXPECT_EQ(result, -1);
    EXPECT_EQ(capture.LinesContaining(c.line).size(), 1u);
    EXPECT_EQ(engine.GetSampleRate(), 0);
    EXPECT_EQ(engine.GetChannelCount(), 0);
  }

  // The frontend's steps, and the library's own frontend, whose Chinese G2P
  // refuses the fixture pack's placeholder Chinese sections.
  struct FrontendCase {
    TtsFrontendBuildResult fail_at;
    const char* line;
  };
  // The test factory fails at the given step, and each step yields exactly its own engine line.
  for (const FrontendCase& c :
       {FrontendCase{TtsFrontendBuildResult::kChineseG2pFailed, "failed to load Chinese G2P resources"},
        FrontendCase{TtsFrontendBuildResult::kEnglishG2pFailed, "failed to load English G2P resources"},
        FrontendCase{TtsFrontendBuildResult::kFrontendFailed, "failed to initialize frontend"}}) {
    tamrel::test::ScopedLogSinkCapture capture;
    TtsEngine engine(
        std::make_unique<test::TestFrontendFactory>(test::EngineTestWords(), c.fail_at));
    EXPECT_EQ(engine.Initialize(Config()), -1);
    EXPECT_EQ(capture.LinesContaining(c.line).size(), 1u) << c.line;
    EXPECT_EQ(engine.GetSampleRate(), 0);
  }
  {
    tamrel::test::ScopedLogSinkCapture capture;
    TtsEngine engine;
    EXPECT_EQ(engine.Initialize(Config()), -1);
    EXPECT_EQ(capture.LinesContaining("failed to load Chinese G2P resources").size(), 1u);
  }

  // A second Initialize changes nothing.
  std::unique_ptr<TtsEngine> engine = Engine();
  tamrel::test::ScopedLogSinkCapture capture;
  TtsEngineConfig other = Config();
  other.model_sample_rate = 22050;
  // The second call is refused with its own line, and the engine keeps its first rate and still
  // synthesises.
  EXPECT_EQ(engine->Initialize(other), -1);
  EXPECT_EQ(capture.LinesContaining("Initialize failed: TTS engine is already initialized").size(),
            1u);
  EXPECT_EQ(engine->GetSampleRate(), kRate);
  TtsSynthesisResult result;
  EXPECT_EQ(engine->Synthesize("你好。", PipelineOptions(), &result), 0);
  EXPECT_EQ(result.sample_rate, static_cast<uint32_t>(kRate));
  EXPECT_EQ(result.channels, 1u);
}

TEST_F(TtsEngineTest, SynthesisRefusalsLeaveNoAudio) {
  std::unique_ptr<TtsEngine> engine = Engine();
  struct Case {
    const char* what;
    std::string text;
    float volume;
    const char* line;
  };
  const Case kCases[] = {
      {"empty text", "", 1.0f, "text must not be empty"},
      {"volume NaN", "你好。", NAN, "volume must be a finite non-negative value"},
      {"volume -1", "你好。", -1.0f, "volume must be a finite non-negative value"},
      {"volume infinite", "你好。", INFINITY, "volume must be a finite non-negative value"},
      {"invalid UTF-8", "你\xff好", 1.0f, "input text is not valid UTF-8"},
      {"normalises to nothing", "  \n", 1.0f, "text is empty after normalization"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    TtsSynthesisOptions options = PipelineOptions();
    options.volume = c.volume;
    TtsSynthesisResult result;
    // Prefilled so the checks below show that the refusal resets the result.
    result.pcm = {1, 2, 3};
    result.timing.total_us = 7;
    tamrel::test::ScopedLogSinkCapture capture;
    EXPECT_EQ(engine->Synthesize(c.text, options, &result), -1);
    EXPECT_EQ(capture.LinesContaining(c.line).size(), 1u);
    EXPECT_TRUE(result.pcm.empty());
    EXPECT_EQ(result.timing.total_us, 0);
    EXPECT_EQ(result.sample_rate, 0u);
  }
  {
    tamrel::test::ScopedLogSinkCapture capture;
    EXPECT_EQ(engine->Synthesize("你好。", PipelineOptions(), nullptr), -1);
    EXPECT_EQ(capture.LinesContaining("Synthesize failed: synthesis result must not be null").size(),
              1u);
    TtsEngine uninitialised;
    TtsSynthesisResult result;
    EXPECT_EQ(uninitialised.Synthesize("你好。", PipelineOptions(), &result), -1);
    EXPECT_EQ(capture.LinesContaining("Synthesize failed: TTS engine is not initialized").size(), 1u);
  }

  // Groups without tokens are skipped; all skipped is a success with no
  // audio.
  {
    tamrel::test::ScopedLogSinkCapture capture;
    TtsSynthesisResult result;
    // The single skip line shows one token-less group, and the call still returns 0.
    EXPECT_EQ(engine->Synthesize("##", PipelineOptions(), &result), 0);
    EXPECT_TRUE(result.pcm.empty());
    EXPECT_EQ(result.timing.sample_count, 0);
    EXPECT_EQ(result.timing.group_count, 0u);
    EXPECT_EQ(capture.LinesContaining("skip group without pronounceable Token").size(), 1u);
  }

  // Without "，" pause repair refuses every group, call after call.
  std::unique_ptr<TtsEngine> no_comma = Engine(Config(VoiceWithout("，").value()));
  // Two calls show the refusal repeats and logs once per call.
  for (int call = 0; call < 2; ++call) {
    tamrel::test::ScopedLogSinkCapture capture;
    TtsSynthesisResult result;
    EXPECT_EQ(no_comma->Synthesize("好是。", PipelineOptions(), &result), -1);
    EXPECT_EQ(capture.LinesContaining("DP-assisted abnormal pause resolution failed").size(), 1u);
    EXPECT_TRUE(result.pcm.empty());
  }
}

// Samples are scaled by volume × 32768, rounded half away from zero and clamped to the int16
// range. Non-finite samples become 0. For example, 0.75 × 2 gives 49152, clamped to 32767.
// 0.5/32768 gives 0.5, rounded to 1, and 0.25 × 0.5 × 32768 gives 4096.
TEST(TtsEnginePcmTest, ConversionWithTheVolume) {
  struct Case {
    float x;
    float volume;
    int16_t expected;
  };
  const Case kCases[] = {
      {0.75f, 0.0f, 0},          {0.75f, 2.0f, 32767},      {-0.5f, 1.0f, -16384},
      {NAN, 1.0f, 0},            {INFINITY, 1.0f, 0},       {-INFINITY, 1.0f, 0},
      {1.0f, 1.0f, 32767},       {-1.0f, 1.0f, -32768},     {-2.0f, 1.0f, -32768},
      {0.5f / 32768, 1.0f, 1},   {-0.5f / 32768, 1.0f, -1}, {0.49f / 32768, 1.0f, 0},
      {1.5f / 32768, 1.0f, 2},   {0.25f, 0.5f, 4096},
  };
  for (const Case& c : kCases) {
    // The leading 9 shows that AppendPcm16 appends rather than overwrites.
    std::vector<int16_t> out = {9};
    AppendPcm16({c.x}, c.volume, &out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], 9);
    EXPECT_EQ(out[1], c.expected) << c.x << " × " << c.volume;
  }
  std::vector<int16_t> out;
  AppendPcm16(std::vector<float>(1000, 0.5f), 0.0f, &out);
  EXPECT_EQ(out, std::vector<int16_t>(1000, 0));
}

// The voice's whole frames per symbol at speed 1 (its "durations" case).
class VoiceFrames {
 public:
  // Pairs the encoder case's input IDs with the durations case's outputs by index; a repeated ID
  // keeps its last duration.
  VoiceFrames() {
    ModelConfig config;
    EXPECT_TRUE(test_voice::LoadConfig(kRate, &config, &ids_, test_voice::EngineVoiceDir()));
    const std::string dir = test_voice::EngineVoiceDir();
    const std::vector<int32_t> ids = test_voice::Integers(test_voice::Case("encdp_16k", dir).inputs[0]);
    const std::vector<int32_t> frames =
        test_voice::Integers(test_voice::Case("durations_16k", dir).outputs[0]);
    for (size_t i = 0; i < ids.size() && i < frames.size(); ++i)
      frames_[ids[i]] = frames[i];
  }

  int32_t Id(const std::string& symbol) const { return ids_.GetTokenId(symbol); }
  // ceil((d - 0.5) / speed), at least 1.
  int64_t Frames(const std::string& symbol, double speed) const {
    // A missing symbol fails the expectation and yields 0 frames. Worked example with PAD 45:
    // speed 1 gives ceil(44.5) = 45, speed 2 gives ceil(22.25) = 23 and speed 4 gives ceil(11.125)
    // = 12.
    const auto it = frames_.find(Id(symbol));
    EXPECT_NE(it, frames_.end()) << symbol;
    return it == frames_.end() ? 0 : std::max<int64_t>(1, std::ceil((it->second - 0.5) / speed));
  }

 private:
  PhonemeIdMap ids_;
  std::map<int32_t, int32_t> frames_;
};

// A group's frames after the engine's pause handling, worked out from the
// engine's pause rules: a comma and a PAD inserted before the word at `word`
// (when its predecessor's tone and PAD reach 18 frames) with those two
// scaled by 0.7 (rounded up), PADs over 40 frames away from the ends and
// from punctuation trimmed to 10, and the inserted comma blended out with
// the shorter of its neighbours.
int64_t ExpectedFrames(const VoiceFrames& voice, std::vector<std::string> symbols, size_t word,
                       double speed, bool trim) {
  std::vector<int64_t> frames;
  for (const std::string& symbol : symbols)
    frames.push_back(voice.Frames(symbol, speed));
  // Compares the tone and the PAD just before the word against 18. Word 0 never repairs. For group
  // 1 at speed 1 the PAD alone is 45, so the group repairs.
  const bool repair = word > 0 && frames[word - 2] + frames[word - 1] >= 18;
  if (repair) {
    // The comma and PAD go in at the word's index. The two symbols before it are scaled, so a
    // 45-frame PAD becomes ceil(31.5) = 32.
    symbols.insert(symbols.begin() + static_cast<ptrdiff_t>(word), {"，", "_"});
    frames.insert(frames.begin() + static_cast<ptrdiff_t>(word),
                  {voice.Frames("，", speed), voice.Frames("_", speed)});
    frames[word - 2] = static_cast<int64_t>(std::ceil(0.7 * static_cast<double>(frames[word - 2])));
    frames[word - 1] = static_cast<int64_t>(std::ceil(0.7 * static_cast<double>(frames[word - 1])));
  }
  const auto punctuation = [](const std::string& s) { return s == "，" || s == "。"; };
  // Only inner PADs from index 2 up to size − 3 are considered. At speed 1, group 1 has two
  // 45-frame PADs between a tone and "sh" that are cut to 10, removing 70 frames. Group 2 has one
  // such PAD, removing 35. These are the two logged trims.
  for (size_t i = 2; trim && i + 2 < symbols.size(); ++i) {
    if (symbols[i] == "_" && frames[i] > 40 && !punctuation(symbols[i - 1]) &&
        !punctuation(symbols[i + 1]))
      frames[i] = 10;
  }
  int64_t total = 0;
  for (int64_t f : frames)
    total += f;
  if (repair)
    total -= std::min(frames[word - 1], frames[word + 1]) + frames[word];
  return total;
}

// "你好是，你是。" then "你好。": the first group's dictionary word 好是
// follows 你, and its inner PAD is long.
const char kTwoGroups[] = "你好是，你是。你好。";
const std::vector<std::string> kGroup1 = {"^", "，", "_", "n", "i", "3", "_", "h", "ao", "3",
                                          "_", "sh", "i", "4", "_", "，", "_", "n", "i", "3",
                                          "_", "sh", "i", "4", "_", "。", "_", "$"};
// The index of "h", the first symbol of 好是.
constexpr size_t kGroup1Word = 7;
// The index of the "，" between the two clauses; it is also the separator handed to the numpy
// oracle.
constexpr size_t kGroup1Separator = 15;
const std::vector<std::string> kGroup2 = {"^", "，", "_", "n", "i", "3", "_",
                                          "h", "ao", "3", "_", "。", "_", "$"};

TEST_F(TtsEngineTest, TwoGroupsEndToEnd) {
  const VoiceFrames voice;
  std::unique_ptr<TtsEngine> engine = Engine();
  // Each speed is synthesised twice; equal PCM shows repeat calls are deterministic. At speed 2
  // the PADs are 23 frames, so there is repair but no trim.
  for (double speed : {1.0, 2.0}) {
    SCOPED_TRACE(speed);
    TtsSynthesisOptions options = PipelineOptions();
    options.speed = static_cast<float>(speed);
    tamrel::test::ScopedLogSinkCapture capture;
    TtsSynthesisResult first;
    TtsSynthesisResult second;
    ASSERT_EQ(engine->Synthesize(kTwoGroups, options, &first), 0);
    ASSERT_EQ(engine->Synthesize(kTwoGroups, options, &second), 0);
    const int64_t frames = ExpectedFrames(voice, kGroup1, kGroup1Word, speed, true) +
                           ExpectedFrames(voice, kGroup2, 0, speed, true);
    EXPECT_EQ(static_cast<int64_t>(first.pcm.size()), frames * kHop);
    EXPECT_EQ(first.pcm, second.pcm);
    EXPECT_EQ(first.sample_rate, static_cast<uint32_t>(kRate));
    EXPECT_EQ(first.channels, 1u);
    const TtsSynthesisTiming& t = first.timing;
    EXPECT_EQ(t.sample_count, static_cast<int64_t>(first.pcm.size()));
    EXPECT_EQ(t.group_count, 2u);
    EXPECT_GE(t.total_us, t.frontend_us + t.inference_us);
    EXPECT_GE(t.inference_us, t.ncnn_us);
    EXPECT_GT(t.ncnn_us, 0);
    if (speed == 1.0) {
      // Two calls: the first group's two inner PADs, the second group's one.
      EXPECT_EQ(capture.LinesContaining("Trimmed 2 long PAD pauses, removed 70 frames").size(), 2u);
      EXPECT_EQ(capture.LinesContaining("Trimmed 1 long PAD pauses, removed 35 frames").size(), 2u);
    }
  }

  // A failing trim keeps the untrimmed audio and the call succeeds.
  engine->SetPostProcessSeamsForTesting(
      {[](const std::vector<int32_t>&, std::vector<int32_t>*, std::vector<float>*,
          PauseTrimStats*) { return -1; },
       nullptr});
  tamrel::test::ScopedLogSinkCapture capture;
  TtsSynthesisResult result;
  ASSERT_EQ(engine->Synthesize(kTwoGroups, PipelineOptions(), &result), 0);
  EXPECT_EQ(capture.LinesContaining("long PAD trim failed; use baseline PCM").size(), 2u);
  EXPECT_EQ(static_cast<int64_t>(result.pcm.size()),
            (ExpectedFrames(voice, kGroup1, kGroup1Word, 1.0, false) +
             ExpectedFrames(voice, kGroup2, 0, 1.0, false)) *
                kHop);
}

// The engine's samples where nothing but the graphs acts (speed 4: PADs
// of 12 frames, nothing to repair or trim) against numpy.
TEST_F(TtsEngineTest, SamplesMatchNumpyThroughTheSameGraphs) {
  const VoiceFrames voice;
  std::unique_ptr<TtsEngine> engine = Engine();
  TtsSynthesisOptions options = PipelineOptions();
  options.speed = 4.0f;
  options.volume = 3.0f;
  TtsSynthesisResult result;
  ASSERT_EQ(engine->Synthesize(kTwoGroups, options, &result), 0);

  base::FilePath dir;
  ASSERT_TRUE(base::CreateNewTempDirectory("tts_engine_oracle_", &dir));
  const std::string out = dir.Append("pcm.raw").value();
  // The oracle gets the tables, speed 4, volume 3 and the output path. Then, per group, its
  // comma-joined IDs, ":" and the separator index, left empty for group 2.
  std::vector<std::string> argv = {
      "/usr/bin/python3", base::test::SourcePath(KELVORA_TTS_ENGINE_ORACLE),
      base::FilePath(test_voice::EngineVoiceDir()).Append("tables_16k.npz").value(), "4", "3", out};
  for (const auto& [symbols, separator] :
       {std::pair{kGroup1, std::to_string(kGroup1Separator)}, std::pair{kGroup2, std::string()}}) {
    std::string group;
    for (const std::string& symbol : symbols)
      group += (group.empty() ? "" : ",") + std::to_string(voice.Id(symbol));
    argv.push_back(group + ":" + separator);
  }
  ASSERT_TRUE(tamrel::test::RunProgram(argv, dir.Append("oracle.log").value()));
  std::string bytes;
  ASSERT_TRUE(base::ReadFileToString(base::FilePath(out), &bytes));
  base::DeletePathRecursively(dir);
  // The oracle's bytes are read as native int16 samples; an odd trailing byte is ignored.
  std::vector<int16_t> expected(bytes.size() / 2);
  std::memcpy(expected.data(), bytes.data(), expected.size() * 2);
  EXPECT_EQ(result.pcm, expected);
}

TEST_F(TtsEngineTest, F0DenoiseRunsOnlyWithAllSixTargetsAndItsFailureFailsTheCall) {
  int calls = 0;
  TtsEnginePostProcessSeams failing;
  failing.f0_denoise = [&calls](const std::vector<float>&, int32_t, const std::vector<uint8_t>&,
                                std::vector<float>*) {
    ++calls;
    return -1;
  };
  TtsSynthesisOptions options = PipelineOptions();
  options.f0_denoise = true;
  {
    tamrel::test::ScopedLogSinkCapture capture;
    // The voice without "zh" logs the bypass warning once at initialisation. With that voice,
    // synthesis succeeds and the failing seam is never called.
    std::unique_ptr<TtsEngine> no_zh = Engine(Config(VoiceWithout("zh").value()));
    EXPECT_EQ(capture.LinesContaining("Model has no F0 denoise target phoneme token: zh; "
                                      "phoneme-gated F0 postprocess will be bypassed").size(),
              1u);
    no_zh->SetPostProcessSeamsForTesting(failing);
    TtsSynthesisResult result;
    EXPECT_EQ(no_zh->Synthesize(kTwoGroups, options, &result), 0);
    EXPECT_EQ(calls, 0);
  }
  std::unique_ptr<TtsEngine> engine = Engine();
  TtsSynthesisResult result;
  // The real post-processor runs on the group with "sh".
  ASSERT_EQ(engine->Synthesize(kTwoGroups, options, &result), 0);
  EXPECT_FALSE(result.pcm.empty());
  engine->SetPostProcessSeamsForTesting(failing);
  tamrel::test::ScopedLogSinkCapture capture;
  // The first group's denoise fails and ends the call, so the seam runs once and no group is
  // counted.
  EXPECT_EQ(engine->Synthesize(kTwoGroups, options, &result), -1);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(capture.LinesContaining("F0 denoise PCM postprocess failed").size(), 1u);
  EXPECT_TRUE(result.pcm.empty());
  EXPECT_EQ(result.timing.group_count, 0u);
}

}  // namespace
}  // namespace tamrel::kelvora::tts
