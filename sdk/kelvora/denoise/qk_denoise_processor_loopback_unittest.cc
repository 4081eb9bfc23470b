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
#include "testing/ai_models/df2_meeting_contract.h"
#include "testing/ai_models/model_kit.h"
#include "testing/base/virtual_time_task_runner.h"
#include "testing/dsp/signal_measures.h"
#include "testing/dsp/spoken_sentence.h"
#include "testing/dsp/test_signals.h"
#include "testing/tamrel/counting_dispatch_queue.h"
#include "testing/tamrel/log_sink_capture.h"
#include "testing/zorvel/percepnet_test_models.h"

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
  void ServeUnityPackage() { ServeKitPackage(test::Df2AsrContract({1.0f}), 23); }

  // The same for a model of the test-model kit.
  void ServeKitPackage(const test::ModelContract& contract, int32_t id) {
    const base::FilePath staging = Path("staging");
    ASSERT_TRUE(base::CreateDirectory(staging));
    std::string params_path, weights_path, error;
    ASSERT_TRUE(test::WriteModelKitFilesForModel(contract, id, staging.value(), &params_path,
                                                 &weights_path, &error))
        << error;
    ServePackage(id, {base::FilePath(params_path), base::FilePath(weights_path)});
  }

  // The files of model `id`, under their own names.
  void ServePackage(int32_t id, const std::vector<base::FilePath>& files) {
    std::vector<test::PackageFile> entries;
    for (const base::FilePath& file : files) {
      std::string bytes;
      ASSERT_TRUE(base::ReadFileToString(file, &bytes));
      entries.push_back({file.BaseName().value(), bytes});
    }
    const std::string zip = "model_" + std::to_string(id) + ".zip";
    test::PackageOptions package;
    package.zip = served_files().Append(zip);
    ASSERT_FALSE(maker_
                     .Make(Path("package_" + std::to_string(id)),
                           defines_.GetModelFileInfo(id, 0).version, entries, package)
                     .empty());
    files_->BindExternalModelFile(id, https_server().origin() + "/files/" + zip);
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

  // Options of a processor on this fixture's files and queue.
  QKDenoiseProcessorOptions ProcessorOptions() {
    QKDenoiseProcessorOptions options;
    options.model_file_manager = files_.get();
    options.path_manager.queue = queue_;
    options.path_manager.defines = &defines_;
    return options;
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

  QKDenoiseProcessor processor(ProcessorOptions());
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

// The delay the processor reports is the one its output shows, for the
// classic suppressor and for each AI one (networks that pass the audio
// unchanged) at every rate the library takes; a flush gives back that many
// samples once, and nothing when no audio went in.
TEST_F(QKDenoiseProcessorLoopbackTest, ReportsTheDelayItsOutputShowsAndFlushesWhatItHolds) {
  const base::FilePath percepnet_dir = Path("percepnet");
  ASSERT_TRUE(base::CreateDirectory(percepnet_dir));
  const std::string percepnet = test::WritePercepnetTestModel(
      percepnet_dir, "ruvo_audio_enhance_model.zorvel", test::PercepnetConstantLayers(1.f, 0.f));
  ASSERT_FALSE(percepnet.empty());
  const struct {
    int32_t strategy;
    int32_t model_file_id;  // 0: none served, the classic suppressor runs
  } suppressors[] = {{3, 0}, {1, 9}, {2, 23}, {3, 29}};
  for (const auto& suppressor : suppressors) {
    if (suppressor.model_file_id == 9)
      ServePackage(9, {base::FilePath(percepnet)});
    else if (suppressor.model_file_id == 23)
      ServeKitPackage(test::Df2AsrContract({1.0f}), 23);
    else if (suppressor.model_file_id == 29)
      ServeKitPackage(test::Df2MeetingContract(), 29);
    if (suppressor.model_file_id != 0) {
      auto watcher = std::make_shared<DenoiseCompletionWatcher>();
      files_->RequestModelFile(suppressor.model_file_id, watcher, 0, false);
      ASSERT_TRUE(RunUntilCompleted(*watcher));
      ASSERT_TRUE(watcher->succeeded);
    }
    for (const int32_t rate : {16000, 32000, 44100, 48000}) {
      SCOPED_TRACE("strategy " + std::to_string(suppressor.strategy) + " model " +
                   std::to_string(suppressor.model_file_id) + " at " + std::to_string(rate));
      const std::vector<int16_t> sentence =
          test::SpokenSentence("The quick brown fox jumps over the lazy dog.", rate, 1);
      const size_t block = static_cast<size_t>(rate / 50);
      std::vector<int16_t> output(sentence.begin(),
                                  sentence.begin() + sentence.size() / block * block);
      const std::vector<int16_t> input = output;
      QKDenoiseProcessor processor(ProcessorOptions());
      test::ScopedLogSinkCapture capture;
      ASSERT_TRUE(processor.SetStrategy(suppressor.strategy, rate, 1));
      runner_.RunUntilIdle();  // the path manager learns of the files
      EXPECT_TRUE(processor.Flush(rate, 1).empty());
      for (size_t at = 0; at < output.size(); at += block)
        processor.Process(output.data() + at, rate, 1, static_cast<int32_t>(block));
      ASSERT_EQ(capture.HasLineContaining("upgraded to AI NS"), suppressor.model_file_id != 0);
      const int32_t delay = processor.DelaySamples(rate);
      const std::vector<int16_t> held = processor.Flush(rate, 1);
      ASSERT_EQ(held.size(), static_cast<size_t>(delay));
      EXPECT_TRUE(processor.Flush(rate, 1).empty());
      output.insert(output.end(), held.begin(), held.end());
      // The classic suppressor's own filtering moves the correlation peak by
      // a sample or two.
      EXPECT_NEAR(test::DelayByCrossCorrelation(test::ToFloat(input), test::ToFloat(output),
                                                rate / 10),
                  delay, 2);
    }
  }
}

}  // namespace
}  // namespace tamrel
