// The offline engine on the library's own frontend (the Chinese and English
// G2Ps over the pack, the Frontend over them and the voice's map): a pack
// with both languages' sections, and test voices made from the fixture
// voice's symbols with known frames for the examples' symbols.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/files/file_util.h"
#include "sdk/kelvora/tts/offline/internal/audio_postprocess/pause_trim_processor.h"
#include "sdk/kelvora/tts/offline/tts_engine.h"
#include "testing/tamrel/log_sink_capture.h"
#include "testing/tts/frontend_example.h"
#include "testing/tts/made_fixtures.h"
#include "testing/tts/test_frontend.h"
#include "testing/tts/test_voice.h"

namespace tamrel::kelvora::tts {
namespace {

constexpr int32_t kSampleRate = 16000;
constexpr int32_t kHopLength = 128;
constexpr int32_t kTrimThresholdFrames = 40;
constexpr int32_t kTrimTargetFrames = 10;

class TtsEngineLibraryFrontendTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(base::CreateNewTempDirectory("tts_engine_library_frontend_", &dir_));
    ASSERT_TRUE(test::CopyMadePack(test::MadePack::kExample, dir_)) << "example pack";

    // Every pause of the made voice stays under the trim threshold, so the
    // length is the table's sum.
    for (const auto& [symbol, count] : test::ExampleVoiceFrames())
      frames_[symbol] = count;
  }
  static void TearDownTestSuite() { base::DeletePathRecursively(dir_); }

  // The voice of the examples, or the one without the "EN:ZH" symbol, made
  // by the build: a voice takes seconds to make.
  static bool MadeVoice(bool without_en_zh) {
    return base::PathExists(
        base::FilePath(test::MadeExampleVoice(without_en_zh)).Append("manifest.txt"));
  }

  static std::string VoiceDir() { return test::MadeExampleVoice(false); }

  static TtsEngineConfig Config(const std::string& voice_dir = VoiceDir()) {
    return test::EngineConfig(voice_dir, dir_.value(), kSampleRate);
  }

  // Synthesises `text` and expects the synthesiser to be fed `symbols`
  // mapped through the voice's own map, with the voice's frames, and the PCM
  // to hold exactly those frames.
  static void ExpectSynthesised(const std::string& text, const std::vector<std::string>& symbols) {
    ASSERT_TRUE(MadeVoice(false));
    ModelConfig model;
    PhonemeIdMap ids;
    ASSERT_TRUE(test_voice::LoadConfig(kSampleRate, &model, &ids, VoiceDir()));
    std::vector<int32_t> expected_tokens;
    std::vector<int32_t> expected_frames;
    int64_t total_frames = 0;
    for (const std::string& symbol : symbols) {
      expected_tokens.push_back(ids.GetTokenId(symbol));
      ASSERT_GE(expected_tokens.back(), 0) << symbol;
      expected_frames.push_back(frames_.at(symbol));
      total_frames += frames_.at(symbol);
    }

    TtsEngine engine;
    ASSERT_EQ(engine.Initialize(Config()), 0);

    // What the synthesiser was fed, seen where the real trim runs.
    std::vector<int32_t> tokens;
    std::vector<int32_t> frames;
    TtsEnginePostProcessSeams seams;
    seams.pause_trim = [&](const std::vector<int32_t>& token_ids,
                           std::vector<int32_t>* durations, std::vector<float>* pcm,
                           PauseTrimStats* stats) {
      tokens = token_ids;
      frames = *durations;
      return PauseTrimProcessor::Process(token_ids, durations, ids.PadId(),
                                         {ids.GetTokenId("，"), ids.GetTokenId("。")},
                                         kHopLength, kTrimThresholdFrames, kTrimTargetFrames, pcm,
                                         stats);
    };
    engine.SetPostProcessSeamsForTesting(seams);

    TtsSynthesisOptions options;
    tamrel::test::ScopedLogSinkCapture capture;
    TtsSynthesisResult result;
    ASSERT_EQ(engine.Synthesize(text, options, &result), 0);
    EXPECT_EQ(tokens, expected_tokens);
    EXPECT_EQ(frames, expected_frames);
    EXPECT_EQ(static_cast<int64_t>(result.pcm.size()), total_frames * kHopLength);
    EXPECT_EQ(result.timing.group_count, 1u);
    EXPECT_FALSE(capture.HasLineContaining("skip English run"));
  }

  static inline base::FilePath dir_;
  static inline std::map<std::string, int32_t> frames_;
};

// The example sentence goes through the production seam: the synthesiser
// gets the golden symbols mapped through the voice's own map, with the
// voice's frames, and the PCM holds exactly those frames.
TEST_F(TtsEngineLibraryFrontendTest, SynthesisesTheExampleSentence) {
  ExpectSynthesised(test::kExampleSentence, test::ExampleSentenceSymbols());
}

// The mixed group reads its English runs with the English G2P.
TEST_F(TtsEngineLibraryFrontendTest, SynthesisesAMixedChineseAndEnglishGroup) {
  ExpectSynthesised(test::kMixedGroupText, test::MixedGroupSymbols());
}

TEST_F(TtsEngineLibraryFrontendTest, AVoiceWithoutAnEnglishSymbolFailsInitialisation) {
  ASSERT_TRUE(MadeVoice(true));
  tamrel::test::ScopedLogSinkCapture capture;
  TtsEngine engine;
  EXPECT_EQ(engine.Initialize(Config(test::MadeExampleVoice(true))), -1);
  EXPECT_TRUE(capture.HasLineContaining("model has no English G2P token: EN:ZH"));
  EXPECT_EQ(capture.LinesContaining("failed to load English G2P resources").size(), 1u);
  EXPECT_EQ(engine.GetSampleRate(), 0);
}

}  // namespace
}  // namespace tamrel::kelvora::tts
