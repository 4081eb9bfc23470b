// The denoise processor end to end: the real HTTP client fetches a signed
// package from the loopback HTTPS peer, the path manager records its files,
// and spoken audio moves from the classic suppressor to the ASR-friendly AI
// suppressor (a network with a unity mask, so the audio comes through
// delayed by the filter's 480 samples).
#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/base/files/file_util.h"
#include "platform/base/files/path_service.h"
#include "sdk/common/model_file_manager/model_file_defines.h"
#include "sdk/common/model_file_manager/test/model_package_test_support.h"
#include "sdk/kelvora/denoise/qk_denoise_processor.h"
#include "tamrel_base/config_center/config_center.h"
#include "tamrel_base/file/sdk_paths.h"
#include "tamrel_base/file/user_defaults_key_value_store.h"
#include "tamrel_base/http/test/http_test_util.h"
#include "testing/ai_models/df2_asr_contract.h"
#include "testing/ai_models/model_kit.h"
#include "testing/base/virtual_time_task_runner.h"
#include "testing/dsp/signal_measures.h"
#include "testing/dsp/spoken_sentence.h"
#include "testing/dsp/test_signals.h"
#include "testing/tamrel/counting_dispatch_queue.h"
#include "testing/tamrel/log_sink_capture.h"

namespace tamrel {
namespace {

constexpr int kLoopbackBlock = 320;  // 20 ms at 16 kHz
constexpr int kDf2AsrDelay = 480;

// Hears the completion of id 23 after the processor (registered later).
class DenoiseCompletionWatcher : public ModelFileCallback {
 public:
  void OnModelFileCompleted(int32_t /*id*/, bool success, bool /*is_local_cached*/,
                            const base::FilePath& /*model_dir*/,
                            const std::string& /*version*/) override {
    completed = true;
    succeeded = success;
  }
  bool completed = false;
  bool succeeded = false;
};

class QKDenoiseProcessorLoopbackTest : public test::HttpClientTestBase {
 protected:
  void SetUp() override {
    HttpClientTestBase::SetUp();
    ASSERT_TRUE(base::PathService::Override(base::DIR_MODEL_FILES,
                                            Path("res").Append("tamrel_model_files")));
    ModelFileManager::Options options;
    options.queue = queue_;
    options.defines = &defines_;
    options.verify_key = maker_.public_point();
    options.config_center = &center_;
    files_ = std::make_unique<ModelFileManager>(std::move(options));
    runner_.RunUntilIdle();
  }

  void TearDown() override {
    files_.reset();
    runner_.RunUntilIdle();
    HttpClientTestBase::TearDown();
  }

  // A package of id 23 holding the unity-mask network, enciphered under the
  // model file table's names, in the peer's folder.
  void ServeUnityPackage() {
    const base::FilePath staging = Path("staging");
    ASSERT_TRUE(base::CreateDirectory(staging));
    std::string params_path, weights_path, error;
    ASSERT_TRUE(test::WriteModelKitFilesForModel(test::Df2AsrContract({1.0f}), 23,
                                                 staging.value(), &params_path, &weights_path,
                                                 &error))
        << error;
    std::string params, weights;
    ASSERT_TRUE(base::ReadFileToString(base::FilePath(params_path), &params));
    ASSERT_TRUE(base::ReadFileToString(base::FilePath(weights_path), &weights));
    test::PackageOptions package;
    package.zip = served_files().Append("df2_asr.zip");
    ASSERT_FALSE(maker_
                     .Make(Path("package"), defines_.GetModelFileInfo(23, 0).version,
                           {{base::FilePath(params_path).BaseName().value(), params},
                            {base::FilePath(weights_path).BaseName().value(), weights}},
                           package)
                     .empty());
    files_->BindExternalModelFile(23, https_server().origin() + "/files/df2_asr.zip");
  }

  // Runs the queue until `watcher` heard its completion, waiting for the
  // client's events in between.
  bool RunUntilCompleted(const DenoiseCompletionWatcher& watcher) {
    for (;;) {
      const uint64_t seen = queue_->posts();
      runner_.RunUntilIdle();
      if (watcher.completed)
        return true;
      if (!queue_->WaitForPostAfter(seen))
        return false;
    }
  }

  base::test::VirtualTimeTaskRunner runner_;
  std::shared_ptr<test::CountingDispatchQueue> queue_ =
      std::make_shared<test::CountingDispatchQueue>(runner_);
  ModelFileDefines defines_;
  ConfigCenter center_{
      base::MakeRefCounted<UserDefaultsKeyValueStore>("memory/qk_denoise_loopback"), queue_,
      queue_};
  test::ModelPackageMaker maker_;
  std::unique_ptr<ModelFileManager> files_;
};

TEST_F(QKDenoiseProcessorLoopbackTest, SpeechMovesFromTheClassicToTheAiSuppressorOnceDownloaded) {
  const std::vector<int16_t> sentence = test::SpokenSentence(
      "The quick brown fox jumps over the lazy dog, and then it runs back home again.", 16000,
      1);
  ASSERT_GT(sentence.size(), static_cast<size_t>(2 * 16000));
  // Two halves of whole blocks: the first on the classic suppressor, the
  // second after the download.
  const size_t blocks = sentence.size() / kLoopbackBlock;
  const size_t half = blocks / 2 * kLoopbackBlock;
  const size_t total = blocks * kLoopbackBlock;
  ServeUnityPackage();

  QKDenoiseProcessorOptions options;
  options.model_file_manager = files_.get();
  options.path_manager.queue = queue_;
  options.path_manager.defines = &defines_;
  QKDenoiseProcessor processor(std::move(options));
  test::ScopedLogSinkCapture capture;
  ASSERT_TRUE(processor.SetStrategy(2, 16000, 1));
  auto watcher = std::make_shared<DenoiseCompletionWatcher>();
  files_->RequestModelFile(23, watcher, 0, false);

  std::vector<int16_t> output(sentence.begin(), sentence.begin() + total);
  for (size_t at = 0; at < half; at += kLoopbackBlock)
    processor.Process(output.data() + at, 16000, 1, kLoopbackBlock);
  EXPECT_FALSE(capture.HasLineContaining("upgraded to AI NS"));

  ASSERT_TRUE(RunUntilCompleted(*watcher));
  ASSERT_TRUE(watcher->succeeded);
  runner_.RunUntilIdle();  // the path manager records the files
  for (size_t at = half; at < total; at += kLoopbackBlock)
    processor.Process(output.data() + at, 16000, 1, kLoopbackBlock);
  EXPECT_TRUE(capture.HasLineContaining(
      "[kelvora-denoise]upgraded to AI NS: strategy=2 model_file_id=23 ruvo_model_id=9"));

  const std::vector<float> in = test::ToFloat(std::span<const int16_t>(sentence).first(total));
  const std::vector<float> out = test::ToFloat(output);
  const std::span<const float> in_span(in);
  const std::span<const float> out_span(out);
  // Past the first second of each half, so neither start counts.
  const size_t settle = 16000 / 2;
  const int classic_delay = test::DelayByCrossCorrelation(
      in_span.subspan(settle, half - settle), out_span.subspan(settle, half - settle), 1000);
  const int ai_delay = test::DelayByCrossCorrelation(in_span.subspan(half + settle),
                                                     out_span.subspan(half + settle), 1000);
  // The classic suppressor's own filtering moves its correlation peak by a
  // sample or two; the AI suppressor replaces it.
  EXPECT_NEAR(ai_delay - classic_delay, kDf2AsrDelay, 3)
      << "classic " << classic_delay << ", AI " << ai_delay;
}

}  // namespace
}  // namespace tamrel
