/*
 * Drives QKDenoiseProcessor over a ModelFileManager whose downloads go to a fake HTTP service,
 * with every queue on one virtual-time runner so each test decides when tasks run. The library
 * wrapper's log lines are captured to find each new processor's library handle, and that handle's
 * live ANS config shows which suppressor is in use. The path manager gets its own queue that can
 * be held, which separates "the download completed" from "the paths are recorded". The cases cover
 * strategy-to-code mapping, one shared download and a deferred upgrade, a model already on disk, a
 * failed or superseded download, and stereo folding.
 */
#include "sdk/kelvora/denoise/qk_denoise_processor.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/files/file_util.h"
#include "platform/base/files/path_service.h"
#include "platform/base/files/temp_dir_test.h"
#include "sdk/common/model_file_manager/model_file_defines.h"
#include "sdk/common/model_file_manager/model_file_downloader.h"
#include "sdk/common/model_file_manager/test/model_package_test_support.h"
#include "tamrel_base/config_center/config_center.h"
#include "tamrel_base/file/sdk_paths.h"
#include "tamrel_base/file/user_defaults_key_value_store.h"
#include "tamrel_base/http/test/fake_http_client.h"
#include "testing/base/virtual_time_task_runner.h"
#include "testing/tamrel/log_sink_capture.h"
#include "testing/tamrel/virtual_time_dispatch_queue.h"

namespace tamrel {
namespace {

// The strategy-2 package must hold these two names; the upgrade line pairs them with the package
// folder as proto and model paths.
constexpr char kAsrParams[] = "df2_asr_0817v1_model24.ncnn.tamrelparams";
constexpr char kAsrWeights[] = "df2_asr_0817v1_model24.ncnn.tamrelbin";
// The strategy-1 package holds only this file, and its proto path is the package folder with a
// trailing slash.
constexpr char kPercepnetWeights[] = "ruvo_audio_enhance_model.zorvel";
// The library's noise-suppression codes.
constexpr int kAnsOff = -1;
constexpr int kAnsClassicStrong = 3;  // level 100
// Strategy 0 gives kAnsOff and a strategy with no ready model gives kAnsClassicStrong; after the
// upgrade, strategy 1 reads back as kAnsPercepnet and strategy 2 as kAnsDf2Asr.
constexpr int kAnsPercepnet = 6;
constexpr int kAnsDf2Asr = 7;

// The wrapper's lines, where the library handle of each new processor is
// named.
class DenoiseWrapperLines {
 public:
  // The instance is allocated once and never deleted, so OnLine can still run from the library
  // however late it logs.
  static DenoiseWrapperLines& Get() {
    static auto* lines = new DenoiseWrapperLines;
    return *lines;
  }
  // Registered by SetUp through SetRuvoWrapperLogCallback; it keeps only the text, and it locks
  // because texts() and Clear() can run while it appends.
  static void OnLine(void* /*context*/, int /*level*/, const char* text) {
    DenoiseWrapperLines& lines = Get();
    std::lock_guard<std::mutex> lock(lines.mutex_);
    lines.texts_.push_back(text);
  }
  // Hands back a copy taken under the lock, so callers iterate without holding it.
  std::vector<std::string> texts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return texts_;
  }
  // SetUp clears the lines, so NewestDenoiseHandle never finds a handle from an earlier test.
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    texts_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> texts_;
};

// The newest processor's library handle and how it was made.
struct DenoiseHandle {
  // Stays nullptr, with use_32k at -1, when no creation line was seen.
  RuvoAudioEnhance* handle = nullptr;
  int use_32k = -1;

  // Reads the library's current config rather than a snapshot, so a handle taken before an upgrade
  // shows the new code afterwards; handle must be non-null.
  int AnsCode() const {
    RuvoAnsConfig config = {};
    RuvoAudioEnhance_GetConfig(handle, RUVO_ENHANCE_REQUEST_ANS, &config);
    return config.ans_level;
  }
};

// Keeps the last line where sscanf fills both fields, so the newest processor wins; a line whose
// format differs is skipped.
DenoiseHandle NewestDenoiseHandle() {
  DenoiseHandle found;
  for (const std::string& text : DenoiseWrapperLines::Get().texts()) {
    void* handle = nullptr;
    int use_32k = -1;
    if (sscanf(text.c_str(), "create ruvo processor: %p, use 32k: %d", &handle, &use_32k) == 2) {
      found.handle = static_cast<RuvoAudioEnhance*>(handle);
      found.use_32k = use_32k;
    }
  }
  return found;
}

// The wrapper's newest "Set ans level" line: the level with the paths and
// the threshold sent along.
std::string LastAnsLevelLine() {
  // rfind with position 0 is a prefix test.
  std::string last;
  for (const std::string& text : DenoiseWrapperLines::Get().texts()) {
    if (text.rfind("Set ans level: ", 0) == 0)
      last = text;
  }
  return last;
}

// The expected wrapper line for an AI level of 120 with a zero far-field threshold; strategies 1
// and 2 differ only in the two paths.
std::string AiAnsLevelLine(const std::string& proto, const std::string& model) {
  return "Set ans level: 120, adaptive ans mode: -1, proto_file_path: " + proto +
         ", model_file_path: " + model + ", far field threshold: 0.000000, weak suppress: 0";
}

// Adds one per line containing text anywhere, so a short fragment counts every variant of a
// message.
size_t CountDenoiseLines(const test::ScopedLogSinkCapture& capture, const std::string& text) {
  size_t count = 0;
  for (const test::ScopedLogSinkCapture::Line& line : capture.lines())
    count += line.text.find(text) != std::string::npos;
  return count;
}

// The path manager's queue: its tasks run on the test's virtual-time runner,
// or wait while held, so a test decides when the paths get recorded.
class DenoiseHeldQueue final : public DispatchQueue {
 public:
  // Holding delays only PostTask and RunOrPostTask; delayed tasks always pass straight to the
  // inner queue.
  explicit DenoiseHeldQueue(const base::test::VirtualTimeTaskRunner& runner) : inner_(runner) {}

  // Releasing reposts the held tasks in their original order; they still wait for the runner to
  // run. held_ is cleared after the move because a moved-from vector's contents are unspecified.
  void set_holding(bool holding) {
    holding_ = holding;
    if (holding)
      return;
    std::vector<base::OnceClosure> held = std::move(held_);
    held_.clear();
    for (base::OnceClosure& task : held)
      inner_.PostTask(FROM_HERE, std::move(task));
  }

  // Never runs the task inline, so a held queue also holds these.
  void RunOrPostTask(const base::Location& from_here, base::OnceClosure task) override {
    PostTask(from_here, std::move(task));
  }
  void PostTask(const base::Location& from_here, base::OnceClosure task) override {
    if (holding_)
      held_.push_back(std::move(task));
    else
      inner_.PostTask(from_here, std::move(task));
  }
  void PostDelayedTask(const base::Location& from_here, base::OnceClosure task,
                       base::TimeDelta delay) override {
    inner_.PostDelayedTask(from_here, std::move(task), delay);
  }
  bool RunsTasksInCurrentSequence() override { return inner_.RunsTasksInCurrentSequence(); }
  base::scoped_refptr<base::SingleThreadTaskRunner> GetTaskRunner() override {
    return inner_.GetTaskRunner();
  }

 private:
  test::VirtualTimeDispatchQueue inner_;
  bool holding_ = false;
  std::vector<base::OnceClosure> held_;
};

// The processor over a model file manager with fake HTTP clients, all queues
// on the test's thread in virtual time.
class QKDenoiseProcessorTest : public base::test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // The built-in table's addresses are served by the fake HTTP service.
    ModelFileDownloader::SetPlaceholderAddressesRequestedForTesting(true);
    ASSERT_TRUE(base::PathService::Override(base::DIR_MODEL_FILES,
                                            Path("res").Append("tamrel_model_files")));
    DenoiseWrapperLines::Get().Clear();
    SetRuvoWrapperLogCallback(&DenoiseWrapperLines::OnLine);
    ModelFileManager::Options options;
    options.queue = worker_queue_;
    options.http_client_factory = http_.Factory();
    options.defines = &defines_;
    options.verify_key = maker_.public_point();
    options.config_center = &center_;
    files_ = std::make_unique<ModelFileManager>(std::move(options));
    RunAll();
  }

  void TearDown() override {
    processors_.clear();
    files_.reset();
    RunAll();
    SetRuvoWrapperLogCallback(nullptr);
    ModelFileDownloader::SetPlaceholderAddressesRequestedForTesting(false);
    TempDirTest::TearDown();
  }

  QKDenoiseProcessor& MakeProcessor() {
    QKDenoiseProcessorOptions options;
    options.model_file_manager = files_.get();
    options.path_manager.queue = paths_queue_;
    options.path_manager.defines = &defines_;
    processors_.push_back(std::make_unique<QKDenoiseProcessor>(std::move(options)));
    return *processors_.back();
  }

  void RunAll() { runner_.RunUntilIdle(); }

  std::string Version(int32_t id) { return defines_.GetModelFileInfo(id, 0).version; }
  base::FilePath PackageDir(int32_t id) {
    return defines_.GetModelFileInfo(id, 0).local_path.DirName();
  }

  // Answers the last request with a valid package holding `files`.
  void ServeLast(int32_t id, const std::vector<test::PackageFile>& files) {
    const base::FilePath zip = Path("served" + std::to_string(id) + ".zip");
    test::PackageOptions options;
    options.zip = zip;
    ASSERT_FALSE(
        maker_.Make(Path("staging" + std::to_string(id)), Version(id), files, options).empty());
    std::string bytes;
    ASSERT_TRUE(base::ReadFileToString(zip, &bytes));
    // Answers only the newest request, so the caller must know it is the one for id; the package
    // is sealed by maker_, whose public point the manager verifies against.
    const int64_t request = http_.requests().back().request.id;
    ASSERT_TRUE(http_.SendHead(request, 200));
    ASSERT_TRUE(http_.SendChunk(request, bytes));
    ASSERT_TRUE(http_.Finish(request));
    // Delivers the completion and whatever the manager posts after it.
    RunAll();
  }

  // In request order; comparing with UrlOf counts downloads per model.
  std::vector<std::string> RequestedUrls() {
    std::vector<std::string> urls;
    for (const test::FakeHttpRequest& request : http_.requests())
      urls.push_back(request.request.url);
    return urls;
  }
  std::string UrlOf(int32_t id) { return defines_.GetModelFileInfo(id, 0).url; }

  // One 20 ms block of 16 kHz mono noise through the processor.
  static void ProcessBlock(QKDenoiseProcessor& processor) {
    // A fixed pattern in [-1000, 1000]; for example i = 1 gives 7919 % 2001 = 1916, so sample 916.
    std::vector<int16_t> pcm(320);
    for (size_t i = 0; i < pcm.size(); ++i)
      pcm[i] = static_cast<int16_t>((i * 7919) % 2001 - 1000);
    processor.Process(pcm.data(), 16000, 1, 320);
  }

  base::test::VirtualTimeTaskRunner runner_;
  std::shared_ptr<DispatchQueue> worker_queue_ =
      std::make_shared<test::VirtualTimeDispatchQueue>(runner_);
  // Separate from the worker queue so only the path manager's tasks can be held while downloads
  // still complete.
  std::shared_ptr<DenoiseHeldQueue> paths_queue_ = std::make_shared<DenoiseHeldQueue>(runner_);
  test::FakeHttpService http_;
  ModelFileDefines defines_;
  ConfigCenter center_{base::MakeRefCounted<UserDefaultsKeyValueStore>("memory/qk_denoise"),
                       worker_queue_, worker_queue_};
  test::ModelPackageMaker maker_;
  std::unique_ptr<ModelFileManager> files_;
  // Owns every processor so references from MakeProcessor stay valid until TearDown, which clears
  // them before files_ because they hold its raw pointer.
  std::vector<std::unique_ptr<QKDenoiseProcessor>> processors_;
};

TEST_F(QKDenoiseProcessorTest, StrategyZeroTurnsEverythingOffAndAnUnknownOneRequestsNothing) {
  struct Case {
    int32_t strategy;
    int use_32k;
    int ans_code;
  };
  // Strategy 0 makes a 16 kHz handle with ANS off; unknown strategies 7 and -1 fall back to a 32k
  // handle on the classic suppressor.
  const Case kCases[] = {{0, 0, kAnsOff}, {7, 1, kAnsClassicStrong}, {-1, 1, kAnsClassicStrong}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.strategy);
    QKDenoiseProcessor& processor = MakeProcessor();
    test::ScopedLogSinkCapture capture;
    ASSERT_TRUE(processor.SetStrategy(c.strategy, 48000, 2));
    RunAll();
    const DenoiseHandle made = NewestDenoiseHandle();
    ASSERT_NE(made.handle, nullptr);
    EXPECT_EQ(made.use_32k, c.use_32k);
    EXPECT_EQ(made.AnsCode(), c.ans_code);
    RuvoAecConfig aec = {};
    RuvoAudioEnhance_GetConfig(made.handle, RUVO_ENHANCE_REQUEST_AEC, &aec);
    EXPECT_EQ(aec.aec_enable, 0);
    RuvoAgcConfig agc = {};
    RuvoAudioEnhance_GetConfig(made.handle, RUVO_ENHANCE_REQUEST_AGC, &agc);
    // AEC off and AGC level -1 are expected for every case.
    EXPECT_EQ(agc.agc_level, -1);
    EXPECT_TRUE(capture.HasLineContaining("[kelvora-denoise]SetStrategy: strategy=" +
                                          std::to_string(c.strategy) + " sr=48000 ch=2"));
    EXPECT_EQ(CountDenoiseLines(capture, "[kelvora-denoise]strategy=None, ANS disabled"),
              c.strategy == 0 ? 1u : 0u);
    EXPECT_EQ(CountDenoiseLines(capture, "AINS enabled"), c.strategy == 0 ? 0u : 4u);
    ProcessBlock(processor);
    // A block changes nothing here: no upgrade is pending for any of these strategies.
    EXPECT_EQ(NewestDenoiseHandle().AnsCode(), c.ans_code);
  }
  // None of the three strategies asked for a model.
  EXPECT_EQ(RequestedUrls(), std::vector<std::string>{});

  // The unknown strategy's id held nothing: the same processor still gets
  // the next strategy's model.
  processors_.back()->SetStrategy(2, 16000, 1);
  // Lets the request for strategy 2's model go out; the processor used is the one last set to -1.
  RunAll();
  EXPECT_EQ(RequestedUrls(), std::vector<std::string>{UrlOf(23)});
}

TEST_F(QKDenoiseProcessorTest, Strategy2DownloadsOnceAndUpgradesOnTheFirstBlockAfterTheRecording) {
  QKDenoiseProcessor& processor = MakeProcessor();
  test::ScopedLogSinkCapture capture;
  ASSERT_TRUE(processor.SetStrategy(2, 16000, 1));
  RunAll();
  // The path manager's and the processor's registrations share one download.
  EXPECT_EQ(RequestedUrls(), std::vector<std::string>{UrlOf(23)});
  EXPECT_TRUE(capture.HasLineContaining(
      "[kelvora-denoise]AI model not downloaded, triggering download: 23. Falling back to "
      "traditional ANS, will upgrade when ready."));
  // Taken once and read again later: the upgrade changes this same handle instead of making a new
  // processor.
  const DenoiseHandle made = NewestDenoiseHandle();
  EXPECT_EQ(made.use_32k, 1);
  for (int i = 0; i < 3; ++i)
    ProcessBlock(processor);
  EXPECT_EQ(made.AnsCode(), kAnsClassicStrong);

  // The completion has reached the processor, the paths are not recorded
  // yet: blocks stay classic and the upgrade is kept for later.
  paths_queue_->set_holding(true);
  ServeLast(23, {{kAsrParams, "graph"}, {kAsrWeights, "weights"}});
  EXPECT_EQ(CountDenoiseLines(capture, "[kelvora-denoise]model downloaded, will upgrade to AI "
                                       "NS, id=23"),
            1u);
  // Two blocks show that the pending upgrade survives blocks without recorded paths.
  ProcessBlock(processor);
  ProcessBlock(processor);
  EXPECT_EQ(made.AnsCode(), kAnsClassicStrong);
  EXPECT_FALSE(capture.HasLineContaining("upgraded to AI NS"));

  // Releasing and running records the paths; only the next block applies them.
  paths_queue_->set_holding(false);
  RunAll();
  ProcessBlock(processor);
  const std::string dir = PackageDir(23).value();
  EXPECT_EQ(made.AnsCode(), kAnsDf2Asr);
  EXPECT_EQ(LastAnsLevelLine(),
            AiAnsLevelLine(dir + "/" + kAsrParams, dir + "/" + kAsrWeights));
  EXPECT_EQ(CountDenoiseLines(capture, "[kelvora-denoise]upgraded to AI NS: strategy=2 "
                                       "model_file_id=23 ruvo_model_id=9 proto=" +
                                           dir + "/" + kAsrParams + " model=" + dir + "/" +
                                           kAsrWeights),
            1u);
  // Applied once.
  ProcessBlock(processor);
  // Still one upgrade line after a further block.
  EXPECT_EQ(CountDenoiseLines(capture, "upgraded to AI NS"), 1u);
  EXPECT_EQ(RequestedUrls().size(), 1u);
}

TEST_F(QKDenoiseProcessorTest, AModelOnDiskIsAppliedWithoutNetworkAndAgainForTheNextStrategyCall) {
  const std::string dir = PackageDir(9).value();
  // No zip option, so the package lands directly in the folder the table names for id 9, with the
  // table's version, and the manager finds it locally.
  ASSERT_FALSE(maker_.Make(PackageDir(9), Version(9), {{kPercepnetWeights, "weights"}}).empty());
  QKDenoiseProcessor& processor = MakeProcessor();
  // Optional, so it can be reset and re-created to start the second phase with no lines.
  std::optional<test::ScopedLogSinkCapture> capture(std::in_place);
  ASSERT_TRUE(processor.SetStrategy(1, 16000, 1));
  RunAll();
  EXPECT_EQ(RequestedUrls(), std::vector<std::string>{});
  ProcessBlock(processor);
  const DenoiseHandle first = NewestDenoiseHandle();
  EXPECT_EQ(first.AnsCode(), kAnsPercepnet);
  EXPECT_EQ(LastAnsLevelLine(), AiAnsLevelLine(dir + "/", dir + "/" + kPercepnetWeights));

  // The path manager holds the model now: no request, no fallback, and the
  // new processor's first block applies it.
  capture.reset();
  capture.emplace();
  // A second call on the same processor builds a new library handle.
  ASSERT_TRUE(processor.SetStrategy(1, 16000, 1));
  const DenoiseHandle second = NewestDenoiseHandle();
  ASSERT_NE(second.handle, first.handle);
  EXPECT_FALSE(capture->HasLineContaining("triggering download"));
  // The new handle starts with ANS off until a block applies the model.
  EXPECT_EQ(second.AnsCode(), kAnsOff);
  ProcessBlock(processor);
  EXPECT_EQ(second.AnsCode(), kAnsPercepnet);
  EXPECT_TRUE(capture->HasLineContaining("[kelvora-denoise]upgraded to AI NS: strategy=1 "
                                        "model_file_id=9 ruvo_model_id=2 proto=" +
                                        dir + "/ model=" + dir + "/" + kPercepnetWeights));
  RunAll();
  // Neither phase issued a request.
  EXPECT_EQ(RequestedUrls(), std::vector<std::string>{});
}

TEST_F(QKDenoiseProcessorTest, AFailedDownloadOrAnotherStrategysModelKeepsTheClassicSuppressor) {
  QKDenoiseProcessor& failed = MakeProcessor();
  std::optional<test::ScopedLogSinkCapture> capture(std::in_place);
  ASSERT_TRUE(failed.SetStrategy(2, 16000, 1));
  RunAll();
  const DenoiseHandle failed_handle = NewestDenoiseHandle();
  // Fails the request for model 23 at the head.
  ASSERT_TRUE(http_.SendHead(http_.requests().back().request.id, 404));
  RunAll();
  EXPECT_TRUE(capture->HasLineContaining(
      "[kelvora-denoise]model download failed, stay on traditional ANS, id=23"));
  ProcessBlock(failed);
  EXPECT_EQ(failed_handle.AnsCode(), kAnsClassicStrong);

  // Strategy 3 replaces 2 while 23 downloads; 23 then arrives.
  QKDenoiseProcessor& switched = MakeProcessor();
  // Both calls happen before any task runs, so requests for 23 and then 29 are made.
  ASSERT_TRUE(switched.SetStrategy(2, 16000, 1));
  ASSERT_TRUE(switched.SetStrategy(3, 16000, 1));
  RunAll();
  const DenoiseHandle switched_handle = NewestDenoiseHandle();
  ASSERT_EQ(RequestedUrls().back(), UrlOf(29));
  capture.reset();
  capture.emplace();
  const std::vector<test::FakeHttpRequest> requests = http_.requests();
  ASSERT_GE(requests.size(), 2u);
  // The 23 request is second from last, so ServeLast, which answers only the last, cannot serve
  // it.
  const int64_t request_23 = requests[requests.size() - 2].request.id;
  ASSERT_EQ(requests[requests.size() - 2].request.url, UrlOf(23));
  const base::FilePath zip = Path("served23.zip");
  test::PackageOptions options;
  options.zip = zip;
  ASSERT_FALSE(maker_.Make(Path("staging23"), Version(23),
                           {{kAsrParams, "graph"}, {kAsrWeights, "weights"}}, options)
                   .empty());
  std::string bytes;
  ASSERT_TRUE(base::ReadFileToString(zip, &bytes));
  ASSERT_TRUE(http_.SendHead(request_23, 200));
  ASSERT_TRUE(http_.SendChunk(request_23, bytes));
  ASSERT_TRUE(http_.Finish(request_23));
  RunAll();
  ProcessBlock(switched);
  EXPECT_EQ(switched_handle.AnsCode(), kAnsClassicStrong);
  // The completion of 23 arrives after strategy 3 replaced 2, so no upgrade is scheduled.
  EXPECT_FALSE(capture->HasLineContaining("model downloaded, will upgrade"));
  EXPECT_FALSE(capture->HasLineContaining("upgraded to AI NS"));
}

TEST_F(QKDenoiseProcessorTest, StereoBlocksAreCleanedAsTheirTruncatedMeanOnBothChannels) {
  QKDenoiseProcessor& processor = MakeProcessor();
  const std::vector<int16_t> input = {3, -4, -3, 0, 32767, 32767, -32768, -32768, 5, 6};
  std::vector<int16_t> pcm = input;
  processor.Process(pcm.data(), 16000, 2, 5);
  // Before SetStrategy, Process leaves the block untouched.
  EXPECT_EQ(pcm, input);  // no processor yet

  // Strategy 0 leaves the library's processing off: what comes back is the
  // folded block itself.
  ASSERT_TRUE(processor.SetStrategy(0, 16000, 2));
  processor.Process(pcm.data(), 16000, 2, 5);
  // Each pair becomes its mean truncated toward zero: (3 - 4) / 2 gives 0, (-3 + 0) / 2 gives -1,
  // (5 + 6) / 2 gives 5, and the full-scale pairs stay at 32767 and -32768 without overflow.
  EXPECT_EQ(pcm, (std::vector<int16_t>{0, 0, -1, -1, 32767, 32767, -32768, -32768, 5, 5}));

  // With suppression on, both channels carry the one cleaned sample.
  ASSERT_TRUE(processor.SetStrategy(2, 16000, 2));
  // 640 interleaved samples make 320 frames, and Process takes the frame count per channel.
  std::vector<int16_t> frame(2 * 320);
  for (size_t i = 0; i < frame.size(); ++i)
    frame[i] = static_cast<int16_t>((i * 7919) % 4001 - 2000);
  for (int block = 0; block < 5; ++block) {
    std::vector<int16_t> cleaned = frame;
    processor.Process(cleaned.data(), 16000, 2, 320);
    for (size_t i = 0; i < 320; ++i)
      ASSERT_EQ(cleaned[2 * i], cleaned[2 * i + 1]) << i;
  }
}

}  // namespace
}  // namespace tamrel
