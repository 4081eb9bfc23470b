// The offline pipeline over the test voice, the fixture resource pack and
// the test frontend, each a package signed by the package tool, with the
// model files resolved by the fake model file manager (or by the real one,
// which verifies them). Callbacks arrive on the application's main queue
// (its default thread); the tests wait for them.
#include "sdk/kelvora/tts/offline/offline_tts_pipeline.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/bind.h"
#include "platform/base/files/file_util.h"
#include "platform/base/threading/platform_thread.h"
#include "platform/host/app_main_queue.h"
#include "sdk/common/model_file_manager/model_file_defines.h"
#include "sdk/common/model_file_manager/model_file_manager.h"
#include "sdk/kelvora/model_file/speech_model_file_source.h"
#include "tamrel_base/system/system_info.h"
#include "tamrel_base/thread_manager.h"
#include "tamrel_base/thread_options.h"
#include "testing/speech/fake_model_file_manager.h"
#include "testing/tamrel/log_sink_capture.h"
#include "testing/tts/made_fixtures.h"
#include "testing/tts/test_frontend.h"
#include "testing/tts/test_voice.h"
#include "tools/model_pack/test/model_pack_test_signer.h"

namespace tamrel::kelvora::tts {
namespace {

using ::tamrel::test::FakeModelFileManager;
using When = FakeModelFileManager::When;

constexpr int32_t kCommon = kModelOfflineTtsCommonResources;
constexpr int32_t kShimei = kModelOfflineTtsVoiceShimei;
constexpr char kWorkerName[] = "tamrel_kelvora_offline_tts";
constexpr char kThreeSlices[] = "你好是。你是。你好。";

// Waits for a condition that other threads make true; generous, so a busy
// machine never fails it.
bool Eventually(const std::function<bool()>& condition) {
  // Polls the condition every millisecond for up to 120 seconds. The condition is checked before
  // the deadline, so one that is already true returns at once, and false comes back only once the
  // deadline has passed with the condition still false.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Returns once the task that `post` posts has run, and so everything that
// queue took before it.
void DrainQueue(const std::function<void(base::OnceClosure)>& post) {
  // The mutex, condition variable and flag live in this frame and the posted task holds pointers
  // to them. They stay valid because the function does not return until the task has set `done`.
  std::mutex mutex;
  std::condition_variable ran;
  bool done = false;
  post(base::BindOnce(
      [](std::mutex* mutex, std::condition_variable* ran, bool* done) {
        std::lock_guard<std::mutex> lock(*mutex);
        *done = true;
        ran->notify_all();
      },
      &mutex, &ran, &done));
  std::unique_lock<std::mutex> lock(mutex);
  // The predicate form guards against spurious wakeups and against the task finishing before this
  // wait starts.
  ran.wait(lock, [&] { return done; });
}

void DrainAppMainQueue() {
  DrainQueue([](base::OnceClosure task) { host::AppMainQueue::Post(std::move(task)); });
}

// Learns the main queue's thread by running a task there. The drain guarantees `id` has been
// written before it is returned.
std::thread::id AppMainThread() {
  std::thread::id id;
  host::AppMainQueue::Post(
      base::BindOnce([](std::thread::id* id) { *id = std::this_thread::get_id(); }, &id));
  DrainAppMainQueue();
  return id;
}

// Copies `names` from the folder `from` into the folder `to`.
bool CopyFiles(const base::FilePath& from, const base::FilePath& to,
               const std::vector<std::string>& names) {
  // Stops at the first file that cannot be read or written, so a false result may leave earlier
  // names already copied.
  for (const std::string& name : names) {
    std::string bytes;
    if (!base::ReadFileToString(from.Append(name), &bytes) ||
        !base::WriteFile(to.Append(name), bytes))
      return false;
  }
  return true;
}

// The real model file manager behind the speech services' seam, verifying
// packages with `verify_key`, on the model worker queue.
class VerifyingModelFileSource final : public SpeechModelFileSource {
 public:
  // The lambda captures by reference and takes the address of `defines_`. That works because
  // `defines_` is declared before `manager_`, so it is constructed first and destroyed after the
  // manager.
  explicit VerifyingModelFileSource(const std::string& verify_key)
      : manager_([&] {
          ModelFileManager::Options options;
          options.defines = &defines_;
          options.verify_key = verify_key;
          return std::make_unique<ModelFileManager>(std::move(options));
        }()) {}
  ~VerifyingModelFileSource() override {
    // The manager's loads run on the worker queue: let them finish first.
    DrainQueue([](base::OnceClosure task) {
      ThreadManager::GetDispatchQueue(kBizIdCommon)->PostTask(FROM_HERE, std::move(task));
    });
  }

  void BindExternalModelFile(int32_t id, const std::string& path) override {
    manager_->BindExternalModelFile(id, path);
  }
  void RequestModelFile(int32_t id, std::weak_ptr<ModelFileCallback> callback, int32_t env,
                        bool allow_local) override {
    manager_->RequestModelFile(id, std::move(callback), env, allow_local);
  }
  void CancelModelFile(int32_t id, std::weak_ptr<ModelFileCallback> callback) override {
    manager_->CancelModelFile(id, std::move(callback));
  }

 private:
  ModelFileDefines defines_;
  const std::unique_ptr<ModelFileManager> manager_;
};

// One `OnSynthesizeCompleted` call as recorded by the listener.
struct Completion {
  std::string text_id;
  int32_t status = 0;
  TtsSynthesisTiming timing;
};

// Records every pipeline callback under one mutex so the test thread can copy the lists while
// callbacks arrive. It also counts callbacks that arrive off the main thread, which TearDown
// expects to be zero.
class RecordingListener final : public OfflineTTSPipelineListener {
 public:
  explicit RecordingListener(std::thread::id main_thread) : main_thread_(main_thread) {}

  void OnOfflinePipelineInitializeCompleted(int32_t status, int32_t sample_rate,
                                            int32_t channels) override {
    // Each initialisation is stored as {status, sample_rate, channels}, the shape the tests
    // compare against, e.g. {0, 16000, 1}.
    Add([&] { inits_.push_back({status, sample_rate, channels}); });
  }
  void OnAudioChunk(const OfflineAudioChunk& chunk) override {
    Add([&] { chunks_.push_back(chunk); });
  }
  void OnSynthesizeCompleted(const std::string& text_id, int32_t status,
                             const TtsSynthesisTiming& timing) override {
    Add([&] { completions_.push_back({text_id, status, timing}); });
  }

  // Each accessor returns a copy taken under the lock, so callers can index it after later
  // callbacks change the list.
  std::vector<std::vector<int32_t>> inits() { return Read(inits_); }
  std::vector<OfflineAudioChunk> chunks() { return Read(chunks_); }
  std::vector<Completion> completions() { return Read(completions_); }
  int off_main_queue() const { return off_main_queue_; }

  bool WaitForInits(size_t count) {
    return Eventually([&] { return inits().size() >= count; });
  }
  bool WaitForCompletions(size_t count) {
    return Eventually([&] { return completions().size() >= count; });
  }

 private:
  template <typename Change>
  void Add(Change change) {
    // The off-queue count is atomic and is updated before the lock is taken. A stray callback is
    // therefore counted even while another thread holds the mutex.
    if (std::this_thread::get_id() != main_thread_)
      ++off_main_queue_;
    std::lock_guard<std::mutex> lock(mutex_);
    change();
  }
  template <typename T>
  T Read(const T& list) {
    std::lock_guard<std::mutex> lock(mutex_);
    return list;
  }

  const std::thread::id main_thread_;
  std::atomic<int> off_main_queue_{0};
  std::mutex mutex_;
  std::vector<std::vector<int32_t>> inits_;
  std::vector<OfflineAudioChunk> chunks_;
  std::vector<Completion> completions_;
};

// The engines made, and the threads they were destroyed on.
struct EngineProbe {
  std::mutex mutex;
  int made = 0;
  std::vector<std::string> destroyed_on;

  bool AllDestroyed() {
    std::lock_guard<std::mutex> lock(mutex);
    return destroyed_on.size() == static_cast<size_t>(made);
  }
};

// The test frontend's factory, telling on which thread the engine that owns
// it was destroyed.
class ProbeFactory final : public test::TestFrontendFactory {
 public:
  // `fail_at` goes straight to the test frontend factory, so kOk builds normally and any other
  // value makes engine setup fail at that step.
  ProbeFactory(std::shared_ptr<EngineProbe> probe, TtsFrontendBuildResult fail_at)
      : TestFrontendFactory(test::EngineTestWords(), fail_at), probe_(std::move(probe)) {
    std::lock_guard<std::mutex> lock(probe_->mutex);
    ++probe_->made;
  }
  ~ProbeFactory() override {
    std::lock_guard<std::mutex> lock(probe_->mutex);
    // Records the name of the destroying thread so TearDown can require it to be the pipeline
    // worker.
    probe_->destroyed_on.push_back(base::PlatformThread::GetName());
  }

 private:
  const std::shared_ptr<EngineProbe> probe_;
};

class OfflineTTSPipelineTest : public testing::Test {
 protected:
  // Builds the packages once for the whole suite. Every package is signed only after its files are
  // copied, so its signature lists exactly those files; EmptyDir is left unsigned and empty.
  static void SetUpTestSuite() {
    ASSERT_TRUE(base::CreateNewTempDirectory("offline_tts_pipeline_", &dir_));
    signer_ = std::make_unique<::tamrel::test::ModelPackTestSigner>();
    ASSERT_TRUE(base::CreateDirectory(Common()));
    ASSERT_TRUE(test::CopyMadePack(test::MadePack::kPlaceholders, Common())) << "fixture pack";
    // The engine voice's 16 kHz files without their suffix: the rate-0 voice.
    ASSERT_TRUE(base::CreateDirectory(UnsuffixedVoice()));
    ASSERT_TRUE(test_voice::CopyWithoutRateSuffix(test_voice::EngineVoiceDir(), 16000,
                                                  UnsuffixedVoice().value()));
    ASSERT_TRUE(base::CreateDirectory(SuffixedVoice()));
    // Only the 22 kHz files are copied, so this voice has config_22k.json and no plain
    // config.json. That is the case that should select 22050.
    ASSERT_TRUE(CopyFiles(base::FilePath(test_voice::EngineVoiceDir()), SuffixedVoice(),
                          {"config_22k.json", "encdp_22k.ncnn.tamrelparams",
                           "encdp_22k.ncnn.tamrelbin", "flowdec_22k.ncnn.tamrelparams",
                           "flowdec_22k.ncnn.tamrelbin"}));
    // All three packages get the same version, kPackageVersion.
    for (const base::FilePath& package : {Common(), UnsuffixedVoice(), SuffixedVoice()})
      ASSERT_TRUE(signer_->Sign(package, kPackageVersion)) << package.value();
    ASSERT_TRUE(base::CreateDirectory(EmptyDir()));
  }
  static void TearDownTestSuite() {
    // Removes every package folder, including those made by individual tests under `dir_`.
    base::DeletePathRecursively(dir_);
    signer_.reset();
  }

  static base::FilePath Common() { return dir_.Append("common"); }
  static base::FilePath UnsuffixedVoice() { return dir_.Append("voice16k"); }
  static base::FilePath SuffixedVoice() { return dir_.Append("voice22k"); }
  static base::FilePath EmptyDir() { return dir_.Append("empty"); }

  // The listener needs the main thread's id to count off-queue callbacks. The fake model manager
  // is installed and by default answers the common id with Common() and the voice id with the
  // unsuffixed voice.
  void SetUp() override {
    main_thread_ = AppMainThread();
    listener_ = std::make_shared<RecordingListener>(main_thread_);
    models_.Install();
    models_.AnswerWith(kCommon, Common());
    models_.AnswerWith(kShimei, UnsuffixedVoice());
  }
  void TearDown() override {
    // Resetting the pipeline first lets its engines and lifetime line go before the checks below
    // wait for them.
    pipeline_.reset();
    // Engines go with their core, on its worker.
    EXPECT_TRUE(Eventually([&] { return probe_->AllDestroyed(); }));
    for (const std::string& thread : probe_->destroyed_on)
      EXPECT_EQ(thread, kWorkerName);
    // Each pipeline writes its lifetime line as it goes, on the worker and
    // through the logging thread: it lands here, not in a later case's log.
    EXPECT_TRUE(Eventually(
        [&] { return log_.LinesContaining("[tts-perf] lifetime").size() >= pipelines_made_; }));
    // Runs any callbacks still queued on the main queue so that off_main_queue() covers all of
    // them.
    DrainAppMainQueue();
    EXPECT_EQ(listener_->off_main_queue(), 0);
    models_.Uninstall();
  }

  // Builds a pipeline whose engine and per-slice synthesis go through test seams. Each engine's
  // frontend factory reports to `probe_`, and each slice is counted, may be failed by
  // `slice_hook_`, and has its timing and rate recorded.
  void MakePipeline() {
    OfflineTTSPipelineSeams seams;
    seams.make_engine = [this] {
      return std::make_unique<TtsEngine>(
          std::make_unique<ProbeFactory>(probe_, engine_fail_at_));
    };
    seams.synthesize = [this](TtsEngine& engine, const std::string& slice,
                              const TtsSynthesisOptions& options, TtsSynthesisResult* result) {
      // Written on the worker without a lock. Tests read it only after the completion they waited
      // for.
      synthesize_thread_ = base::PlatformThread::GetName();
      // The index counts slices across every request of this pipeline, not per request.
      const int index = slice_calls_++;
      if (slice_hook_ && !slice_hook_(index, slice, options))
        return -1;
      const int32_t status = engine.Synthesize(slice, options, result);
      if (slow_slices_)
        result->timing.total_us =
            3 * (result->timing.sample_count * 1'000'000 / result->sample_rate);
      std::lock_guard<std::mutex> lock(results_mutex_);
      result_timings_.push_back(result->timing);
      result_rates_.push_back(result->sample_rate);
      return status;
    };
    pipeline_ = OfflineTTSPipeline::Create(listener_, std::move(seams));
    // TearDown expects at least one lifetime line per pipeline counted here.
    ++pipelines_made_;
  }

  // The two path strings are placeholders. Under the fake model manager, each id is answered with
  // the folder set by AnswerWith, whatever path is passed.
  OfflineTTSInitParams Params(const std::string& voice = "shimei") {
    return {"common-url", "voice-url", voice};
  }

  // Initialises and waits for status 0.
  void Initialized() {
    MakePipeline();
    pipeline_->Initialize(Params());
    ASSERT_TRUE(listener_->WaitForInits(1));
    // {0, 16000, 1} is success with the unsuffixed 16 kHz voice and one channel.
    ASSERT_EQ(listener_->inits()[0], (std::vector<int32_t>{0, 16000, 1}));
  }

  OfflineSynthesisRequest Request(const std::string& text_id, const std::string& text,
                                  float speed = 1.0f, float volume = 1.0f) {
    return {text_id, text, speed, volume};
  }

  // Model requests not answered or cancelled yet.
  size_t Waiting() const { return models_.waiting(kCommon) + models_.waiting(kShimei); }

  std::vector<TtsSynthesisTiming> result_timings() {
    std::lock_guard<std::mutex> lock(results_mutex_);
    return result_timings_;
  }

  // The offline packages' version in the package table.
  static constexpr char kPackageVersion[] = "2.0";
  static base::FilePath dir_;
  static std::unique_ptr<::tamrel::test::ModelPackTestSigner> signer_;
  std::thread::id main_thread_;
  FakeModelFileManager models_;
  std::unique_ptr<VerifyingModelFileSource> verifying_models_;
  tamrel::test::ScopedLogSinkCapture log_;
  std::shared_ptr<RecordingListener> listener_;
  std::shared_ptr<OfflineTTSPipeline> pipeline_;
  TtsFrontendBuildResult engine_fail_at_ = TtsFrontendBuildResult::kOk;
  // Shared with every ProbeFactory, so it outlives engines that are destroyed on the worker after
  // the pipeline is reset.
  const std::shared_ptr<EngineProbe> probe_ = std::make_shared<EngineProbe>();
  std::string synthesize_thread_;  // worker only, read once the worker is done
  std::atomic<int> slice_calls_{0};
  size_t pipelines_made_ = 0;
  // Called before each slice on the worker; false fails the slice.
  std::function<bool(int index, const std::string& slice, const TtsSynthesisOptions&)>
      slice_hook_;
  bool slow_slices_ = false;
  std::mutex results_mutex_;
  std::vector<TtsSynthesisTiming> result_timings_;
  // Recorded by the synthesize seam but not read by any test shown here.
  std::vector<uint32_t> result_rates_;
};

// Out-of-class definitions of the suite-wide static members.
base::FilePath OfflineTTSPipelineTest::dir_;
std::unique_ptr<::tamrel::test::ModelPackTestSigner> OfflineTTSPipelineTest::signer_;


TEST_F(OfflineTTSPipelineTest, InitialisationStatuses) {
  // Each case sets how the voice and common ids resolve and where the engine fails. It then
  // expects one init callback and exactly one log line containing `line`.
  struct Case {
    const char* what;
    OfflineTTSInitParams params;
    base::FilePath voice_dir;
    bool voice_fails;
    bool common_fails;
    TtsFrontendBuildResult engine_fail_at;
    std::vector<int32_t> init;
    const char* line;  // an error or info line expected
  };
  const Case kCases[] = {
      {"voice names are case-sensitive", {"c", "v", "Shimei"}, UnsuffixedVoice(), false, false,
       TtsFrontendBuildResult::kOk, {2, 0, 0}, "a supported voice_name"},
      {"empty common path", {"", "v", "shimei"}, UnsuffixedVoice(), false, false,
       TtsFrontendBuildResult::kOk, {2, 0, 0}, "a supported voice_name"},
      {"empty voice path", {"c", "", "shimei"}, UnsuffixedVoice(), false, false,
       TtsFrontendBuildResult::kOk, {2, 0, 0}, "a supported voice_name"},
      {"config.json selects rate 0", Params(), UnsuffixedVoice(), false, false,
       TtsFrontendBuildResult::kOk, {0, 16000, 1},
       "select voice model, voice:shimei model_sample_rate:0 path:"},
      {"config_22k.json alone selects 22050", Params(), SuffixedVoice(), false, false,
       TtsFrontendBuildResult::kOk, {0, 22050, 1},
       "select voice model, voice:shimei model_sample_rate:22050 path:"},
      {"no voice configuration", Params(), EmptyDir(), false, false, TtsFrontendBuildResult::kOk,
       {3, 0, 0}, "missing OfflineTTS voice resource, path:"},
      {"the voice fails to resolve", Params(), UnsuffixedVoice(), true, false,
       TtsFrontendBuildResult::kOk, {3, 0, 0}, "OfflineTTS model file validation failed, id:39"},
      {"the common resources fail", Params(), UnsuffixedVoice(), false, true,
       TtsFrontendBuildResult::kOk, {3, 0, 0}, "OfflineTTS model file validation failed, id:38"},
      {"the engine fails", Params(), UnsuffixedVoice(), false, false,
       TtsFrontendBuildResult::kChineseG2pFailed, {4, 0, 0},
       "failed to initialize OfflineTTS engine"},
  };
  // Each case gets a fresh listener and pipeline, so its init is always inits()[0].
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // The log count taken here limits the line checks below to lines written during this case.
    const size_t lines = log_.count();
    models_.AnswerWith(kShimei, c.voice_dir);
    if (c.voice_fails)
      models_.FailWith(kShimei);
    if (c.common_fails)
      models_.FailWith(kCommon);
    engine_fail_at_ = c.engine_fail_at;
    listener_ = std::make_shared<RecordingListener>(main_thread_);
    MakePipeline();
    pipeline_->Initialize(c.params);
    ASSERT_TRUE(listener_->WaitForInits(1));
    EXPECT_EQ(listener_->inits()[0], c.init);
    // Exactly one matching line: the reason is logged once per failed initialisation.
    EXPECT_EQ(log_.LinesContaining(c.line, lines).size(), 1u);
    if (c.voice_dir == EmptyDir())
      EXPECT_EQ(log_.LinesContaining("config_22k.json", lines).size(), 1u);
    // Status 2 comes only from the rejected parameters, and the retry checks that such a rejection
    // leaves the pipeline able to initialise.
    if (c.init[0] == 2) {
      SCOPED_TRACE("still idle: a valid initialisation succeeds");
      models_.AnswerWith(kShimei, UnsuffixedVoice());
      pipeline_->Initialize(Params());
      ASSERT_TRUE(listener_->WaitForInits(2));
      EXPECT_EQ(listener_->inits()[1], (std::vector<int32_t>{0, 16000, 1}));
    }
    // Restores the default common answer so a failure set by this case does not carry into the
    // next one.
    models_.AnswerWith(kCommon, Common());
    pipeline_.reset();
  }
}

// Packages signed by the package tool, then given a file that sign.dat does
// not list, pass the model file manager's check; the pipeline uses only the
// listed files and takes an unlisted one for missing.
TEST_F(OfflineTTSPipelineTest, UsesOnlyTheFilesItsPackagesList) {
  // This package is signed while it holds only readme.txt. common_resources.bin is copied in
  // afterwards, so it exists on disk but is not in the signed list.
  const base::FilePath late_archive = dir_.Append("late_archive");
  ASSERT_TRUE(base::CreateDirectory(late_archive));
  ASSERT_TRUE(base::WriteFile(late_archive.Append("readme.txt"), "common resources"));
  ASSERT_TRUE(signer_->Sign(late_archive, kPackageVersion));
  ASSERT_TRUE(CopyFiles(Common(), late_archive, {"common_resources.bin"}));
  // The voice's model files are signed first and config.json is added later, so config.json is the
  // unlisted file here.
  const base::FilePath late_config = dir_.Append("late_config");
  ASSERT_TRUE(base::CreateDirectory(late_config));
  ASSERT_TRUE(CopyFiles(UnsuffixedVoice(), late_config,
                        {"encdp.ncnn.tamrelparams", "encdp.ncnn.tamrelbin",
                         "flowdec.ncnn.tamrelparams", "flowdec.ncnn.tamrelbin"}));
  ASSERT_TRUE(signer_->Sign(late_config, kPackageVersion));
  ASSERT_TRUE(CopyFiles(UnsuffixedVoice(), late_config, {"config.json"}));

  // Swaps in the real, verifying manager with the signer's public key. Here the paths passed to
  // Initialize, not AnswerWith, point at the packages.
  verifying_models_ = std::make_unique<VerifyingModelFileSource>(signer_->public_point());
  SpeechModelFileSource::SetForTesting(verifying_models_.get());
  struct Case {
    const char* what;
    base::FilePath common;
    base::FilePath voice;
    std::vector<int32_t> init;
    std::string line;
  };
  // The two late cases expect status 3 with a "missing" line. The unlisted file counts as absent
  // even though it is present on disk.
  const Case kCases[] = {
      {"every file listed", Common(), UnsuffixedVoice(), {0, 16000, 1},
       "select voice model, voice:shimei model_sample_rate:0 path:"},
      {"common_resources.bin added after signing", late_archive, UnsuffixedVoice(), {3, 0, 0},
       "missing OfflineTTS common resource, path:" +
           late_archive.Append("common_resources.bin").value()},
      {"config.json added after signing", Common(), late_config, {3, 0, 0},
       "missing OfflineTTS voice resource, path:" + late_config.Append("config_22k.json").value()},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const size_t lines = log_.count();
    listener_ = std::make_shared<RecordingListener>(main_thread_);
    MakePipeline();
    pipeline_->Initialize({c.common.value(), c.voice.value(), "shimei"});
    ASSERT_TRUE(listener_->WaitForInits(1));
    EXPECT_EQ(listener_->inits()[0], c.init);
    EXPECT_EQ(log_.LinesContaining(c.line, lines).size(), 1u);
    // An unlisted extra file still passes verification: no validation failure is logged in any
    // case.
    EXPECT_TRUE(log_.LinesContaining("validation failed", lines).empty());
    pipeline_.reset();
  }
}

// One model id failing and the other succeeding, in either order: one
// error line for the failed id, and 3 only once both have reported.
TEST_F(OfflineTTSPipelineTest, OneFailedModelFileFailsOnceBothReported) {
  for (const bool failure_first : {true, false}) {
    SCOPED_TRACE(failure_first);
    const size_t lines = log_.count();
    listener_ = std::make_shared<RecordingListener>(main_thread_);
    // kOnRelease holds each answer until Release, so the test controls which id reports first.
    models_.FailWith(kCommon, When::kOnRelease);
    models_.AnswerWith(kShimei, UnsuffixedVoice(), When::kOnRelease);
    MakePipeline();
    pipeline_->Initialize(Params());
    // Both requests must be pending before either is released; otherwise the release order would
    // not be the one under test.
    ASSERT_TRUE(Eventually([&] { return Waiting() == 2; }));
    models_.Release(failure_first ? kCommon : kShimei);
    ASSERT_TRUE(Eventually([&] { return Waiting() == 1; }));
    if (failure_first) {
      // When the failure comes first, its error line is awaited so the empty-inits check below
      // runs after the failure has been handled.
      ASSERT_TRUE(Eventually(
          [&] { return !log_.LinesContaining("validation failed, id:38", lines).empty(); }));
    }
    // Flushes any callback already posted, so an empty list proves no early init was sent.
    DrainAppMainQueue();
    EXPECT_TRUE(listener_->inits().empty());
    models_.Release(failure_first ? kShimei : kCommon);
    ASSERT_TRUE(listener_->WaitForInits(1));
    EXPECT_EQ(listener_->inits()[0], (std::vector<int32_t>{3, 0, 0}));
    // Only one validation-failed line, for the id that failed.
    EXPECT_EQ(log_.LinesContaining("validation failed", lines).size(), 1u);
    pipeline_.reset();
  }
}

// The common answer is held, so the first Initialize stays in progress while the second arrives.
// The second is answered at once with 1.
TEST_F(OfflineTTSPipelineTest, SecondInitialiseWhileResolvingAnswersBusy) {
  models_.AnswerWith(kCommon, Common(), When::kOnRelease);
  MakePipeline();
  pipeline_->Initialize(Params());
  pipeline_->Initialize(Params());
  ASSERT_TRUE(listener_->WaitForInits(1));
  EXPECT_EQ(listener_->inits()[0], (std::vector<int32_t>{1, 0, 0}));
  EXPECT_TRUE(log_.HasLineContaining("OfflineTTS is already initialized or initializing"));
  // A request before the initialisation callback is refused as such.
  pipeline_->Synthesize(Request("early", kThreeSlices));
  ASSERT_TRUE(listener_->WaitForCompletions(1));
  // Any Synthesize before the init callback is refused, even while initialisation is under way.
  EXPECT_EQ(listener_->completions()[0].status, OfflineTTSPipeline::kRequestNotInitialized);
  EXPECT_TRUE(log_.HasLineContaining("must be initialized before synthesis, text_id:early"));
  models_.Release(kCommon);
  // The first initialisation still completes normally once the answer is released, as the second
  // init callback.
  ASSERT_TRUE(listener_->WaitForInits(2));
  EXPECT_EQ(listener_->inits()[1], (std::vector<int32_t>{0, 16000, 1}));
}

// Destroying the pipeline while both model requests are pending cancels both. Answers released
// afterwards produce no init callback.
TEST_F(OfflineTTSPipelineTest, ReleasedWhileResolvingCancelsAndStaysSilent) {
  models_.AnswerWith(kCommon, Common(), When::kOnRelease);
  models_.AnswerWith(kShimei, UnsuffixedVoice(), When::kOnRelease);
  MakePipeline();
  pipeline_->Initialize(Params());
  ASSERT_TRUE(Eventually([&] { return Waiting() == 2; }));
  pipeline_.reset();
  // Reaching zero here is through the cancels counted below, since neither answer has been
  // released yet.
  ASSERT_TRUE(Eventually([&] { return Waiting() == 0; }));
  int cancels = 0;
  for (const FakeModelFileManager::Call& call : models_.calls())
    cancels += call.kind == FakeModelFileManager::Call::kCancel;
  EXPECT_EQ(cancels, 2);
  models_.Release(kCommon);
  models_.Release(kShimei);
  // Runs anything the late answers might have posted before checking that nothing arrived.
  DrainAppMainQueue();
  EXPECT_TRUE(listener_->inits().empty());
}

TEST_F(OfflineTTSPipelineTest, ThreeSlicesGiveThreeChunksAndOneCompletion) {
  Initialized();
  pipeline_->Synthesize(Request("1#a", kThreeSlices));
  ASSERT_TRUE(listener_->WaitForCompletions(1));
  const std::vector<OfflineAudioChunk> chunks = listener_->chunks();
  ASSERT_EQ(chunks.size(), 3u);
  const char* const kSlices[] = {"你好是。", "你是。", "你好。"};
  // These values match progress as the share of characters finished: the slices are 4, 3 and 3
  // characters long, giving 4/10, 7/10 and 10/10.
  const double kProgress[] = {0.4, 0.7, 1.0};
  TtsSynthesisTiming sum;
  const std::vector<TtsSynthesisTiming> timings = result_timings();
  ASSERT_EQ(timings.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(chunks[i].text_id, "1#a");
    EXPECT_EQ(chunks[i].text_slice, kSlices[i]);
    EXPECT_DOUBLE_EQ(chunks[i].progress, kProgress[i]);
    EXPECT_EQ(chunks[i].sample_rate, 16000u);
    EXPECT_EQ(chunks[i].channels, 1u);
    // Each chunk carries exactly the samples its slice produced.
    EXPECT_EQ(static_cast<int64_t>(chunks[i].pcm.size()), timings[i].sample_count);
    EXPECT_GT(chunks[i].pcm.size(), 0u);
    sum.total_us += timings[i].total_us;
    sum.sample_count += timings[i].sample_count;
    sum.frontend_us += timings[i].frontend_us;
  }
  // The last chunk's progress is compared with exact equality, not within a tolerance.
  EXPECT_EQ(chunks[2].progress, 1.0);
  const Completion done = listener_->completions()[0];
  EXPECT_EQ(done.text_id, "1#a");
  EXPECT_EQ(done.status, 0);
  // The completion's timing is the sum of the per-slice timings.
  EXPECT_EQ(done.timing.total_us, sum.total_us);
  EXPECT_EQ(done.timing.sample_count, sum.sample_count);
  EXPECT_EQ(done.timing.frontend_us, sum.frontend_us);
  // Slices run on the pipeline worker, not on the test or main thread.
  EXPECT_EQ(synthesize_thread_, kWorkerName);
}

TEST_F(OfflineTTSPipelineTest, AFailedSliceEndsItsRequestWithItsStatus) {
  Initialized();
  // Every slice must get the same repair and denoise options. Returning false at index 1 fails the
  // second slice of request "a".
  slice_hook_ = [](int index, const std::string&, const TtsSynthesisOptions& options) {
    EXPECT_TRUE(options.pause_repair && options.f0_denoise);
    EXPECT_EQ(options.pause_anomaly_frames, 18);
    EXPECT_FLOAT_EQ(options.pause_scale_first, 0.7f);
    EXPECT_FLOAT_EQ(options.pause_scale_second, 0.7f);
    return index != 1;
  };
  // Empty text with a NaN speed is refused before it gets a serial, so "a" is serial 1 as the log
  // line below shows.
  pipeline_->Synthesize(Request("refused", "", NAN));  // takes no serial
  pipeline_->Synthesize(Request("a", kThreeSlices));
  pipeline_->Synthesize(Request("b", "你好。"));
  ASSERT_TRUE(listener_->WaitForCompletions(3));
  const std::vector<Completion> completions = listener_->completions();
  EXPECT_EQ(completions[1].text_id, "a");
  EXPECT_EQ(completions[1].status, OfflineTTSPipeline::kRequestFailed);
  // The failed request's timing covers only its first slice, the one that succeeded before the
  // failure.
  EXPECT_EQ(completions[1].timing.total_us, result_timings()[0].total_us);
  EXPECT_EQ(completions[2].text_id, "b");
  EXPECT_EQ(completions[2].status, 0);
  const std::vector<OfflineAudioChunk> chunks = listener_->chunks();
  // Request "a" yields one chunk, for its first slice, and "b" yields one: a failed slice does not
  // stop later requests.
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].text_slice, "你好是。");
  EXPECT_EQ(chunks[1].text_id, "b");
  EXPECT_TRUE(log_.HasLineContaining("synthesis failed, text_id:a serial:1 slice:1"));
  pipeline_.reset();
  ASSERT_TRUE(Eventually([&] { return !log_.LinesContaining("[tts-perf] lifetime").empty(); }));
  // The refused request is not counted. The three slices are a's two attempts and b's one, and one
  // of them failed.
  EXPECT_NE(log_.LinesContaining("[tts-perf] lifetime")[0].text.find(
                "requests=2 slices=3 failed=1"),
            std::string::npos);
}

TEST_F(OfflineTTSPipelineTest, RequestsWithoutSpeechOrWithBadSettings) {
  Initialized();
  // Blank or empty text completes with 0 and no audio. Non-finite or negative speed or volume, and
  // invalid UTF-8, complete with 2.
  const struct {
    const char* text;
    float speed;
    float volume;
    int32_t status;
    const char* line;
  } kCases[] = {
      {" \t\r\n", 1.0f, 1.0f, 0, "text has no synthesis content"},
      {"", 1.0f, 1.0f, 0, "text has no synthesis content"},
      {"你好。", NAN, 1.0f, 2, "speed must be finite and non-negative"},
      {"你好。", -1.0f, 1.0f, 2, "speed must be finite and non-negative"},
      {"你好。", 1.0f, INFINITY, 2, "volume must be finite and non-negative"},
      {"你\xff好。", 1.0f, 1.0f, 2, "text must be valid UTF-8"},
  };
  size_t index = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.line);
    const std::string id = "r" + std::to_string(index);
    pipeline_->Synthesize(Request(id, c.text, c.speed, c.volume));
    // Waits for one more completion than before, so each case's completion is the last one in the
    // list.
    ASSERT_TRUE(listener_->WaitForCompletions(++index));
    const Completion done = listener_->completions().back();
    EXPECT_EQ(done.text_id, id);
    EXPECT_EQ(done.status, c.status);
    EXPECT_EQ(done.timing.total_us, 0);
    // The log line names the request, so exactly one line per case matches.
    EXPECT_EQ(log_.LinesContaining(std::string(c.line) + ", text_id:" + id).size(), 1u);
  }
  EXPECT_TRUE(listener_->chunks().empty());
  // None of these requests reaches the synthesize seam.
  EXPECT_EQ(slice_calls_, 0);
}

TEST_F(OfflineTTSPipelineTest, CancelAllDropsTheRequestUnderWay) {
  Initialized();
  std::mutex mutex;
  std::condition_variable changed;
  bool in_slice = false;
  bool go = false;
  // Blocks the worker inside the old request's first slice until `go` is set, so CancelAll and the
  // new request both arrive while that slice is running.
  slice_hook_ = [&](int index, const std::string&, const TtsSynthesisOptions&) {
    if (index != 0)
      return true;
    std::unique_lock<std::mutex> lock(mutex);
    in_slice = true;
    changed.notify_all();
    changed.wait(lock, [&] { return go; });
    return true;
  };
  pipeline_->Synthesize(Request("old", kThreeSlices));
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return in_slice; });
  }
  // Issued while the worker is blocked, so cancellation must apply to a request whose slice has
  // already started.
  pipeline_->CancelAll();
  pipeline_->Synthesize(Request("new", "你好。"));
  {
    std::lock_guard<std::mutex> lock(mutex);
    go = true;
    changed.notify_all();
  }
  ASSERT_TRUE(listener_->WaitForCompletions(1));
  // Flushes the main queue so that a late chunk or completion for "old" would show up in the lists
  // below.
  DrainAppMainQueue();
  const std::vector<Completion> completions = listener_->completions();
  ASSERT_EQ(completions.size(), 1u);
  EXPECT_EQ(completions[0].text_id, "new");
  EXPECT_EQ(completions[0].status, 0);
  const std::vector<OfflineAudioChunk> chunks = listener_->chunks();
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].text_id, "new");
  // The old request's remaining two slices never run after the cancel.
  EXPECT_EQ(slice_calls_, 2);  // the old request's first slice, then the new one
}

TEST_F(OfflineTTSPipelineTest, PerformanceLinesAndTheSummary) {
  Initialized();
  // Every slice now reports an RTF of 3, so the summary is either 0 (nothing recorded yet) or
  // about 3 while the reader polls it.
  slow_slices_ = true;
  std::atomic<bool> done{false};
  std::atomic<int> summaries{0};
  // Polls GetRtfSummary from another thread throughout the synthesis, checking that reads made
  // mid-request never see a value between 0 and 2.9.
  std::thread reader([&] {
    while (!done) {
      const OfflineRtfSummary summary = pipeline_->GetRtfSummary();
      EXPECT_TRUE(summary.average_rtf == 0.0 || summary.average_rtf > 2.9);
      ++summaries;
    }
  });
  // Reading while the slices run is the point: on a busy machine the reader
  // could otherwise first run after the completion.
  while (summaries == 0)
    std::this_thread::yield();
  pipeline_->Synthesize(Request("slow", kThreeSlices));
  ASSERT_TRUE(listener_->WaitForCompletions(1));
  done = true;
  reader.join();
  // The first slow slice is logged; the next ones come within 10 s.
  const auto slow = log_.LinesContaining("[tts-perf] slow");
  ASSERT_EQ(slow.size(), 1u);
  // Initialised here so the expected platform, device and OS values are read the same way the
  // pipeline's line reports them.
  SystemInfo::Initialize();
  // An empty value appears as "unknown" in the slow line.
  const auto known = [](std::string value) {
    return value.empty() ? std::string("unknown") : value;
  };
  EXPECT_NE(slow[0].text.find("[tts-perf] slow platform=" + known(SystemInfo::GetPlatformName()) +
                              " device=" + known(SystemInfo::GetDeviceModel()) +
                              " os=" + known(SystemInfo::GetOsVersion()) +
                              " background=" + std::to_string(SystemInfo::GetAppState()) +
                              " voice=shimei rtf=3.0000"),
            std::string::npos)
      << slow[0].text;

  int64_t total = 0;
  int64_t audio = 0;
  for (const TtsSynthesisTiming& timing : result_timings()) {
    total += timing.total_us;
    // Audio length in microseconds at 16000 Hz, the voice's rate. With slow slices, total is three
    // times this sum.
    audio += timing.sample_count * 1'000'000 / 16000;
  }
  const OfflineRtfSummary summary = pipeline_->GetRtfSummary();
  // The average is total time over total audio across all slices, here 3.0.
  EXPECT_EQ(summary.average_rtf, static_cast<double>(total) / static_cast<double>(audio));
  EXPECT_EQ(summary.average_level, 4);
  EXPECT_EQ(summary.p99_level, 4);
  EXPECT_GT(summaries, 0);
}

// A pipeline that is never initialised still writes its lifetime line, with an empty voice and
// zero counts.
TEST_F(OfflineTTSPipelineTest, LifetimeLineAlsoWithoutSynthesis) {
  MakePipeline();
  pipeline_.reset();
  ASSERT_TRUE(Eventually([&] { return !log_.LinesContaining("[tts-perf] lifetime").empty(); }));
  EXPECT_NE(log_.LinesContaining("[tts-perf] lifetime")[0].text.find(
                "voice= requests=0 slices=0 failed=0"),
            std::string::npos);
}

}  // namespace
}  // namespace tamrel::kelvora::tts
