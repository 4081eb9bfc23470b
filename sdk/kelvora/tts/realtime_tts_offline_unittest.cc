// Offline synthesis end to end: the realtime pipeline in offline mode with
// the offline pipeline, the resource paths set by the experimental calls and
// resolved by the fake model file manager, the test voice, the fixture
// resource pack (each a package signed by the package tool) and the test
// frontend. The application's frames (output
// mode 1) are compared with the engine's own synthesis of the same slices.
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/files/file_util.h"
#include "sdk/common/model_file_manager/model_file_defines.h"
#include "sdk/kelvora/tts/offline/internal/frontend/text_segmenter.h"
#include "sdk/kelvora/tts/offline/offline_tts_pipeline.h"
#include "sdk/kelvora/tts/realtime_tts_pipeline.h"
#include "sdk/kelvora/tts/realtime_tts_pipeline_test.h"
#include "testing/speech/fake_model_file_manager.h"
#include "testing/tts/made_fixtures.h"
#include "testing/tts/test_frontend.h"
#include "testing/tts/test_voice.h"
#include "tools/model_pack/test/model_pack_test_signer.h"

namespace tamrel::kelvora::tts::test {
namespace {

const char* const kPieces[][2] = {{"a", "你好是，"}, {"b", "你是。"}, {"c", "你好。"}};
// The requests the pieces make, by the text id that labels each.
const char* const kRequests[][2] = {{"b", "你好是，你是。"}, {"c", "你好。"}};
constexpr auto kWallLimit = base::TimeDelta::FromSeconds(120);

std::unique_ptr<TtsEngine> TestEngine() {
  return std::make_unique<TtsEngine>(std::make_unique<TestFrontendFactory>(EngineTestWords()));
}

class RealtimeTTSOfflineTest : public RealtimeTTSPipelineTest {
 protected:
  static void SetUpTestSuite() {
    RealtimeTTSPipelineTest::SetUpTestSuite();
    ASSERT_TRUE(base::CreateNewTempDirectory("realtime_tts_offline_", &dir_));
    ASSERT_TRUE(base::CreateDirectory(Common()));
    ASSERT_TRUE(CopyMadePack(MadePack::kPlaceholders, Common())) << "fixture pack";
    ASSERT_TRUE(base::CreateDirectory(Voice()));
    ASSERT_TRUE(test_voice::CopyWithoutRateSuffix(test_voice::EngineVoiceDir(), 16000,
                                                  Voice().value()));
    signer_ = std::make_unique<::tamrel::test::ModelPackTestSigner>();
    ASSERT_TRUE(signer_->Sign(Common(), kPackageVersion));
    ASSERT_TRUE(signer_->Sign(Voice(), kPackageVersion));
  }
  static void TearDownTestSuite() {
    base::DeletePathRecursively(dir_);
    signer_.reset();
    RealtimeTTSPipelineTest::TearDownTestSuite();
  }
  static base::FilePath Common() { return dir_.Append("common"); }
  static base::FilePath Voice() { return dir_.Append("voice"); }

  void SetUp() override {
    RealtimeTTSPipelineTest::SetUp();
    models_.Install();
    models_.AnswerWith(kModelOfflineTtsCommonResources, Common());
    models_.AnswerWith(kModelOfflineTtsVoiceShimei, Voice());
    RealtimeTTSPipelineDependencies dependencies;
    dependencies.registry = loop_->registry();
    dependencies.engines.make_offline = [this](std::weak_ptr<OfflineTTSPipelineListener> listener)
        -> std::shared_ptr<OfflineTTSEngine> {
      ++pipelines_made_;
      OfflineTTSPipelineSeams seams;
      seams.make_engine = TestEngine;
      seams.synthesize = [this](TtsEngine& engine, const std::string& slice,
                                const TtsSynthesisOptions& options, TtsSynthesisResult* result) {
        return fail_slices_ ? -1 : engine.Synthesize(slice, options, result);
      };
      return OfflineTTSPipeline::Create(std::move(listener), std::move(seams));
    };
    pipeline_ = RealtimeTTSPipeline::Create(std::move(dependencies));
    pipeline_->SetListener(listener_);
    for (const auto& [api, path] : {std::pair{"setOfflineCommonResourcePath", "common-url"},
                                    std::pair{"setOfflineVoiceResourcePath", "voice-url"}}) {
      pipeline_->CallExperimentalAPI(std::string(R"({"api":")") + api +
                                     R"(","params":{"path":")" + path + R"("}})");
    }
  }

  void TearDown() override {
    RealtimeTTSPipelineTest::TearDown();
    models_.Uninstall();
  }

  // Starts an offline run, waits for the started event and appends the
  // pieces, the last with the end of input.
  void StartAndAppend(const std::vector<std::pair<const char*, const char*>>& pieces) {
    RealtimeTTSParams params = Params(1, 1);
    params.voiceName = "shimei";
    ASSERT_EQ(pipeline_->Start(params), 0);
    ASSERT_TRUE(clock_->RunUntil([&] { return Collect("started"); }, kWallLimit));
    for (size_t i = 0; i < pieces.size(); ++i)
      ASSERT_EQ(pipeline_->AppendText(pieces[i].first, pieces[i].second, i + 1 == pieces.size()),
                0);
  }

  // The offline packages' version in the package table.
  static constexpr char kPackageVersion[] = "2.0";
  static base::FilePath dir_;
  static std::unique_ptr<::tamrel::test::ModelPackTestSigner> signer_;
  ::tamrel::test::FakeModelFileManager models_;
  std::atomic<int> pipelines_made_{0};
  std::atomic<bool> fail_slices_{false};
};

base::FilePath RealtimeTTSOfflineTest::dir_;
std::unique_ptr<::tamrel::test::ModelPackTestSigner> RealtimeTTSOfflineTest::signer_;

TEST_F(RealtimeTTSOfflineTest, HandsTheApplicationTheEnginesSpeechByTextId) {
  StartAndAppend({{kPieces[0][0], kPieces[0][1]}, {kPieces[1][0], kPieces[1][1]},
                  {kPieces[2][0], kPieces[2][1]}});
  ASSERT_TRUE(clock_->RunUntil([&] { return Collect("completed 0 "); }, kWallLimit));
  EXPECT_EQ(events_.back(), "completed 0 ");

  std::map<std::string, size_t> samples_by_id;
  std::map<std::string, double> last_progress;
  for (const SynthesizedAudioFrame& frame : listener_->TakeFrames()) {
    EXPECT_EQ(frame.sampleRate, 16000u);
    EXPECT_EQ(frame.channels, 1u);
    samples_by_id[frame.textId] += frame.pcm.size() / 2;
    last_progress[frame.textId] = frame.progress;
  }
  ASSERT_EQ(samples_by_id.size(), 2u);

  // The engine's own synthesis of each request's slices, with the
  // pipeline's options, gives the expected length.
  std::unique_ptr<TtsEngine> engine = TestEngine();
  ASSERT_EQ(engine->Initialize(EngineConfig(Voice().value(), Common().value())), 0);
  const TtsSynthesisOptions options = OfflineSliceOptions(1.0f, 1.0f);
  for (const auto& [text_id, text] : kRequests) {
    SCOPED_TRACE(text);
    std::vector<std::string> slices;
    ASSERT_EQ(TextSegmenter::SplitSentences(text, 1, SegmenterLimits(), &slices), 0);
    size_t expected = 0;
    for (const std::string& slice : slices) {
      TtsSynthesisResult result;
      ASSERT_EQ(engine->Synthesize(slice, options, &result), 0);
      expected += result.pcm.size();
    }
    EXPECT_GT(expected, 0u);
    EXPECT_EQ(samples_by_id[text_id], expected);
    EXPECT_EQ(last_progress[text_id], 1.0);
  }

  // A second run with the same paths reuses the engine; its end marker
  // carries no text, which has nothing to say and completes with 0.
  events_.clear();
  StartAndAppend({{"d", "你好。"}, {"e", ""}});
  ASSERT_TRUE(clock_->RunUntil([&] { return Collect("completed 0 "); }, kWallLimit));
  EXPECT_EQ(pipelines_made_, 1);
  EXPECT_TRUE(log_->HasLineContaining("[kelvora-tts]DoStart reuse offline engine"));
  const std::vector<SynthesizedAudioFrame> frames = listener_->TakeFrames();
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.back().textId, "d");
}

TEST_F(RealtimeTTSOfflineTest, AFailedSliceEndsTheRun) {
  fail_slices_ = true;
  StartAndAppend({{"a", "你好。"}});
  ASSERT_TRUE(clock_->RunUntil(
      [&] { return Collect("completed 103 offline synthesize failed"); }, kWallLimit));
  EXPECT_TRUE(listener_->TakeFrames().empty());
}

// A file copied into a package after it was signed is not used: the run
// ends as for a missing file.
TEST_F(RealtimeTTSOfflineTest, AFileAddedAfterSigningEndsTheRunWith102) {
  const base::FilePath late_archive = dir_.Append("late_archive");
  ASSERT_TRUE(base::CreateDirectory(late_archive));
  ASSERT_TRUE(base::WriteFile(late_archive.Append("readme.txt"), "common resources"));
  ASSERT_TRUE(signer_->Sign(late_archive, kPackageVersion));
  ASSERT_TRUE(CopyMadePack(MadePack::kPlaceholders, late_archive));
  const base::FilePath late_config = dir_.Append("late_config");
  const base::FilePath config_aside = dir_.Append("config_aside.json");
  ASSERT_TRUE(base::CreateDirectory(late_config));
  ASSERT_TRUE(test_voice::CopyWithoutRateSuffix(test_voice::EngineVoiceDir(), 16000,
                                                late_config.value()));
  ASSERT_TRUE(base::Move(late_config.Append("config.json"), config_aside));
  ASSERT_TRUE(signer_->Sign(late_config, kPackageVersion));
  ASSERT_TRUE(base::Move(config_aside, late_config.Append("config.json")));

  for (const auto& [id, late] : {std::pair{kModelOfflineTtsCommonResources, late_archive},
                                 std::pair{kModelOfflineTtsVoiceShimei, late_config}}) {
    SCOPED_TRACE(late.value());
    models_.AnswerWith(kModelOfflineTtsCommonResources, Common());
    models_.AnswerWith(kModelOfflineTtsVoiceShimei, Voice());
    models_.AnswerWith(id, late);
    events_.clear();
    RealtimeTTSParams params = Params(1, 1);
    params.voiceName = "shimei";
    ASSERT_EQ(pipeline_->Start(params), 0);
    ASSERT_TRUE(clock_->RunUntil(
        [&] { return Collect("started") || Collect("completed 102 offline init failed"); },
        kWallLimit));
    EXPECT_EQ(events_.back(), "completed 102 offline init failed");
  }
}

}  // namespace
}  // namespace tamrel::kelvora::tts::test
