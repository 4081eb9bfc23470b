/*
 * Drives a ModelFileManager on a virtual-time queue with fake HTTP clients, its own package table
 * and configuration, and packages made and signed by a test package maker. The tests check each
 * source a package can come from. They request through Request or RequestModelFile, then drain the
 * runner so posted loads and completions have run before results are checked. Completions are seen
 * through RecordingModelFileCallback, and registrations, cancels and failures through captured log
 * lines. Later tests call from other threads, cancel mid-download and re-request inside a
 * callback, exercising the lock and the call-after-unlock order.
 */
#include "sdk/common/model_file_manager/model_file_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/files/file_util.h"
#include "platform/base/files/path_service.h"
#include "platform/base/files/temp_dir_test.h"
#include "tamrel_base/file/sdk_paths.h"
#include "sdk/common/model_file_manager/model_file_defines.h"
#include "sdk/common/model_file_manager/model_file_downloader.h"
#include "sdk/common/model_file_manager/test/model_package_test_support.h"
#include "tamrel_base/config_center/config_center.h"
#include "tamrel_base/file/user_defaults_key_value_store.h"
#include "tamrel_base/http/test/fake_http_client.h"
#include "tamrel_base/statistics/status_center.h"
#include "testing/base/virtual_time_task_runner.h"
#include "testing/tamrel/log_sink_capture.h"
#include "testing/tamrel/virtual_time_dispatch_queue.h"

namespace tamrel {
namespace {

// One completion as the callback received it.
struct ModelFileResult {
  int32_t id;
  bool success;
  bool is_local_cached;
  base::FilePath model_dir;
  std::string version;
};

// Records its completions; `on_completed` (may be empty) runs inside each.
class RecordingModelFileCallback : public ModelFileCallback {
 public:
  // Both arguments are optional. With order set, every completion appends name, so tests can
  // compare call order across callbacks.
  explicit RecordingModelFileCallback(std::vector<std::string>* order = nullptr,
                                      std::string name = std::string())
      : order_(order), name_(std::move(name)) {}

  void OnModelFileCompleted(int32_t id, bool success, bool is_local_cached,
                            const base::FilePath& model_dir, const std::string& version) override {
    // Recorded before on_completed runs, so the hook already sees its own completion in results.
    results.push_back({id, success, is_local_cached, model_dir, version});
    if (order_)
      order_->push_back(name_);
    if (on_completed)
      on_completed(id);
  }

  std::vector<ModelFileResult> results;
  std::function<void(int32_t)> on_completed;

 private:
  std::vector<std::string>* const order_;
  const std::string name_;
};

// A loader of host packages that writes one made by the test.
class FakeLocalFileLoader : public LocalFileLoader {
 public:
  // Always claims the resource, so allow_local requests always take the loader path.
  bool HasResource(const std::string& /*file_name*/) override { return true; }
  // Records the requested name, which is the package md5, and lets the test's load function decide
  // success. load must be set before a request reaches here.
  bool Load(const std::string& file_name, const base::FilePath& destination) override {
    loaded_names.push_back(file_name);
    return load(destination);
  }
  std::function<bool(const base::FilePath&)> load;
  std::vector<std::string> loaded_names;
};

// How many captured lines contain `text`.
size_t CountCapturedLines(const test::ScopedLogSinkCapture& capture, const std::string& text) {
  size_t count = 0;
  for (const test::ScopedLogSinkCapture::Line& line : capture.lines())
    count += line.text.find(text) != std::string::npos;
  return count;
}

// A manager on a virtual-time worker queue with fake HTTP clients, a package
// table and configuration of its own, and the model files in a fresh folder.
class ModelFileManagerTest : public base::test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // The built-in table's addresses are served by the fake HTTP service.
    ModelFileDownloader::SetPlaceholderAddressesRequestedForTesting(true);
    // Model files go under the temp folder, so each test starts with no unpacked packages.
    ASSERT_TRUE(base::PathService::Override(base::DIR_MODEL_FILES,
                                            Path("res").Append("tamrel_model_files")));
    StatusCenter::GetInstance()->TakeSnapshot(0);  // start from nothing
  }

  void TearDown() override {
    // The manager goes first and the runner is drained before the testing flag and the temp folder
    // are reset.
    manager_.reset();
    runner_.RunUntilIdle();
    ModelFileDownloader::SetPlaceholderAddressesRequestedForTesting(false);
    TempDirTest::TearDown();
  }

  // A null loader makes the manager create its default one.
  void MakeManager(std::unique_ptr<LocalFileLoader> loader = nullptr) {
    ModelFileManager::Options options;
    options.queue = queue_;
    options.http_client_factory = http_.Factory();
    options.defines = &defines_;
    options.verify_key = maker_.public_point();
    options.local_file_loader = std::move(loader);
    options.config_center = &center_;
    manager_ = std::make_unique<ModelFileManager>(std::move(options));
    // Drained so whatever construction posted on the queue has run before the test acts.
    runner_.RunUntilIdle();
  }

  // env 0, matching every request these tests make.
  ModelFileInfo Info(int32_t id) { return defines_.GetModelFileInfo(id, 0); }

  // Writes a valid package of `id`'s version into `dir` (zipped to `zip`
  // when given).
  void WritePackage(int32_t id, const base::FilePath& dir, const base::FilePath& zip = {},
                    bool signed_by_other = false) {
    // signed_by_other signs with a key other than maker_.public_point(), so the manager's
    // verification fails.
    test::PackageOptions options;
    options.zip = zip;
    options.signed_by_other = signed_by_other;
    // Make returns an empty value on failure. The weights text carries the id, so packages differ
    // per id.
    ASSERT_FALSE(maker_
                     .Make(dir, Info(id).version,
                           {{"model.tamrelbin", "weights of " + std::to_string(id)},
                            {"model.tamrelparams", "graph"}},
                           options)
                     .empty());
  }

  std::string PackageZipBytes(int32_t id) {
    // Per-id staging names keep the packages of different ids apart.
    const base::FilePath zip = Path("staging" + std::to_string(id) + ".zip");
    WritePackage(id, Path("staging" + std::to_string(id)), zip);
    std::string bytes;
    EXPECT_TRUE(base::ReadFileToString(zip, &bytes));
    return bytes;
  }

  int64_t LastRequestId() {
    const std::vector<test::FakeHttpRequest> requests = http_.requests();
    // 0 when no HTTP request has been made.
    return requests.empty() ? 0 : requests.back().request.id;
  }

  // Serves bytes as one 200 response to the newest HTTP request and drains the runner, so
  // completions have been delivered on return.
  void ServeLast(const std::string& bytes) {
    const int64_t id = LastRequestId();
    ASSERT_TRUE(http_.SendHead(id, 200));
    ASSERT_TRUE(http_.SendChunk(id, bytes));
    ASSERT_TRUE(http_.Finish(id));
    runner_.RunUntilIdle();
  }

  void Request(int32_t id, const std::shared_ptr<ModelFileCallback>& callback) {
    // With allow_local false, only a bound path, a cache or the downloader can answer.
    manager_->RequestModelFile(id, callback, 0, false);
    runner_.RunUntilIdle();
  }

  base::test::VirtualTimeTaskRunner runner_;
  // Declared after runner_, which it wraps, because members are built in declaration order.
  std::shared_ptr<DispatchQueue> queue_ = std::make_shared<test::VirtualTimeDispatchQueue>(runner_);
  test::FakeHttpService http_;
  ModelFileDefines defines_;
  // Both configuration queues are the test queue, so configuration work also runs under virtual
  // time.
  ConfigCenter center_{base::MakeRefCounted<UserDefaultsKeyValueStore>("memory/model_manager"),
                       queue_, queue_};
  test::ModelPackageMaker maker_;
  // Declared last so it is destroyed first, before the table, configuration and queue it points
  // to.
  std::unique_ptr<ModelFileManager> manager_;
};

TEST_F(ModelFileManagerTest, OneCallbackRequestingTwiceIsCalledOnce) {
  MakeManager();
  test::ScopedLogSinkCapture capture;
  auto callback = std::make_shared<RecordingModelFileCallback>();
  Request(42, callback);
  // Refused as a duplicate, so there is no second registration log and no second HTTP request.
  Request(42, callback);
  ASSERT_EQ(http_.requests().size(), 1u);
  EXPECT_EQ(CountCapturedLines(capture, "request model file, id: 42, total requests: 1"), 1u);
  EXPECT_EQ(CountCapturedLines(capture, "total requests: 2"), 0u);
  // A real download, so is_local_cached is false and the package sits in the id's model folder.
  ServeLast(PackageZipBytes(42));

  ASSERT_EQ(callback->results.size(), 1u);
  EXPECT_TRUE(callback->results[0].success);
  EXPECT_FALSE(callback->results[0].is_local_cached);
  EXPECT_EQ(callback->results[0].model_dir, Info(42).local_path.DirName());
  EXPECT_EQ(callback->results[0].version, Info(42).version);
}

TEST_F(ModelFileManagerTest, RequestersShareOneDownloadAndAreCalledInOrder) {
  MakeManager();
  test::ScopedLogSinkCapture capture;
  std::vector<std::string> order;
  auto first = std::make_shared<RecordingModelFileCallback>(&order, "first");
  auto second = std::make_shared<RecordingModelFileCallback>(&order, "second");
  Request(9, first);
  // Both registrations share one HTTP request, and completion calls them in registration order.
  Request(9, second);
  ASSERT_EQ(http_.requests().size(), 1u);
  ServeLast(PackageZipBytes(9));
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
  EXPECT_TRUE(capture.HasLineContaining(
      "request model file completed, id: 9, total requests: 2, actual callbacks: 2"));
}

TEST_F(ModelFileManagerTest, AnExpiredRequesterIsSkipped) {
  MakeManager();
  test::ScopedLogSinkCapture capture;
  std::vector<std::string> order;
  auto first = std::make_shared<RecordingModelFileCallback>(&order, "first");
  auto gone = std::make_shared<RecordingModelFileCallback>(&order, "gone");
  auto last = std::make_shared<RecordingModelFileCallback>(&order, "last");
  Request(9, first);
  Request(9, gone);
  Request(9, last);
  // Drops the only owner. The entry stays in the list, so the log counts 3 requests but only 2
  // callbacks.
  gone.reset();
  ServeLast(PackageZipBytes(9));
  EXPECT_EQ(order, (std::vector<std::string>{"first", "last"}));
  EXPECT_TRUE(capture.HasLineContaining("total requests: 3, actual callbacks: 2"));
}

TEST_F(ModelFileManagerTest, TheLastCancelStopsTheDownload) {
  MakeManager();
  test::ScopedLogSinkCapture capture;
  auto first = std::make_shared<RecordingModelFileCallback>();
  auto second = std::make_shared<RecordingModelFileCallback>();
  Request(9, first);
  Request(9, second);
  const int64_t id = LastRequestId();
  // The response has started, so the download is in progress when the cancels arrive.
  ASSERT_TRUE(http_.SendHead(id, 200));
  runner_.RunUntilIdle();

  // One registration remains, so the download goes on and still accepts chunks.
  manager_->CancelModelFile(9, first);
  EXPECT_TRUE(capture.HasLineContaining("cancel model file download, id: 9, remain requests: 1"));
  EXPECT_TRUE(http_.SendChunk(id, "still running"));
  runner_.RunUntilIdle();

  // The last registration leaves and the download is cancelled, so the fake request can no longer
  // finish.
  manager_->CancelModelFile(9, second);
  EXPECT_TRUE(capture.HasLineContaining("cancel model file download, id: 9, remain requests: 0"));
  EXPECT_FALSE(http_.Finish(id));
  // Time moves on so any delayed work would have run; cancelled registrations are never called.
  runner_.FastForwardBy(base::TimeDelta::FromSeconds(10));
  EXPECT_TRUE(first->results.empty());
  EXPECT_TRUE(second->results.empty());
}

TEST_F(ModelFileManagerTest, RealDownloadsCountInTheStatusCenterAndCachedOnesDoNot) {
  MakeManager();
  auto callback = std::make_shared<RecordingModelFileCallback>();
  Request(9, callback);
  ServeLast(PackageZipBytes(9));
  // A real successful download adds one to each key.
  StatusSnapshot snapshot = StatusCenter::GetInstance()->TakeSnapshot(0);
  EXPECT_EQ(snapshot.values[ModelFileManager::kDownloadCountKey], 1u);
  EXPECT_EQ(snapshot.values[ModelFileManager::kDownloadSuccessKey], 1u);

  // Answered as local-cached with no new HTTP request, so neither key is accumulated and both are
  // absent from the next snapshot.
  Request(9, callback);
  ASSERT_EQ(callback->results.size(), 2u);
  EXPECT_TRUE(callback->results[1].success);
  EXPECT_TRUE(callback->results[1].is_local_cached);
  EXPECT_EQ(http_.requests().size(), 1u);
  snapshot = StatusCenter::GetInstance()->TakeSnapshot(0);
  EXPECT_EQ(snapshot.values.count(ModelFileManager::kDownloadCountKey), 0u);
  EXPECT_EQ(snapshot.values.count(ModelFileManager::kDownloadSuccessKey), 0u);

  Request(10, callback);
  // A 404 fails the download. It counts as a download but not as a success, and the callback gets
  // an empty model_dir.
  ASSERT_TRUE(http_.SendHead(LastRequestId(), 404));
  runner_.RunUntilIdle();
  ASSERT_EQ(callback->results.size(), 3u);
  EXPECT_FALSE(callback->results[2].success);
  EXPECT_TRUE(callback->results[2].model_dir.empty());
  snapshot = StatusCenter::GetInstance()->TakeSnapshot(0);
  EXPECT_EQ(snapshot.values[ModelFileManager::kDownloadCountKey], 1u);
  EXPECT_EQ(snapshot.values.count(ModelFileManager::kDownloadSuccessKey), 0u);
}

TEST_F(ModelFileManagerTest, AnAddressInCapitalsBecomesTheDownloadUrl) {
  MakeManager();
  const std::string url = "HTTPS://models.example.test/bound.zip";
  // The uppercase scheme still matches, so the address becomes the download URL instead of a bound
  // path.
  manager_->BindExternalModelFile(9, url);
  Request(9, std::make_shared<RecordingModelFileCallback>());
  ASSERT_EQ(http_.requests().size(), 1u);
  EXPECT_EQ(http_.requests()[0].request.url, url);
}

TEST_F(ModelFileManagerTest, BoundLocalPathsAreLoadedWithoutDownloading) {
  MakeManager();
  struct Case {
    const char* name;
    // Prepares the bound path (and the model folder) and returns the path.
    std::function<base::FilePath()> prepare;
    bool success;
    const char* line;
  } const kCases[] = {
      {"a directory holding a valid package",
       [&] {
         WritePackage(9, Path("bound_dir"));
         return Path("bound_dir");
       },
       true, "load external model success, id: 9, path: "},
      {"a zip of a valid package",
       [&] {
         // The uppercase extension checks that the zip test ignores case.
         WritePackage(9, Path("zip_src"), Path("bound.ZIP"));
         return Path("bound.ZIP");
       },
       true, "load external model success, id: 9, path: "},
      {"a file that is no zip",
       [&] {
         // Neither a directory nor a zip, so it ends as a verification failure.
         EXPECT_TRUE(base::WriteFile(Path("bound.bin"), "data"));
         return Path("bound.bin");
       },
       false, "load external model failed, id: 9, path: "},
      {"a zip that does not unpack",
       [&] {
         // Ends in .zip but cannot be unpacked, which gives the unzip failure.
         EXPECT_TRUE(base::WriteFile(Path("broken.zip"), "not a zip"));
         return Path("broken.zip");
       },
       false, "unzip model file failed, id: 9, path: "},
      {"a directory signed by another key",
       [&] {
         // A well-formed package that fails against the manager's key, checked in place.
         WritePackage(9, Path("other_dir"), {}, /*signed_by_other=*/true);
         return Path("other_dir");
       },
       false, "load external model failed, id: 9, path: "},
  };
  // Each case rebinds id 9, replacing the previous path, and expects exactly one local-cached
  // completion plus its log line.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Clears anything an earlier case unpacked, so a zip case cannot be served by a package
    // already in the model folder.
    defines_.RemoveModelDir(9);
    const base::FilePath bound = c.prepare();
    test::ScopedLogSinkCapture capture;
    manager_->BindExternalModelFile(9, bound.value());
    EXPECT_TRUE(capture.HasLineContaining("bind external model file, id: 9, path: " +
                                          bound.value()));
    auto callback = std::make_shared<RecordingModelFileCallback>();
    Request(9, callback);
    ASSERT_EQ(callback->results.size(), 1u);
    EXPECT_EQ(callback->results[0].success, c.success);
    EXPECT_TRUE(callback->results[0].is_local_cached);
    EXPECT_TRUE(capture.HasLineContaining(c.line));
    // On success, model_dir is the bound directory or the unpacked target, both holding the
    // package files.
    if (c.success) {
      EXPECT_EQ(callback->results[0].version, Info(9).version);
      EXPECT_TRUE(base::PathExists(callback->results[0].model_dir.Append("model.tamrelbin")));
    } else {
      EXPECT_TRUE(callback->results[0].model_dir.empty());
    }
  }
  // No case reaches the downloader.
  EXPECT_TRUE(http_.requests().empty());
  // A bound directory is read in place; only the model folder is ever removed.
  EXPECT_TRUE(base::PathExists(Path("bound_dir")));
}

TEST_F(ModelFileManagerTest, ABoundZipIsNotUnpackedOverAValidPackage) {
  MakeManager();
  const base::FilePath target = Info(9).local_path.DirName();
  WritePackage(9, target);
  // A valid package plus an extra marker file sit in the model folder before the zip is bound.
  ASSERT_TRUE(base::WriteFile(target.Append("marker"), "kept"));
  WritePackage(9, Path("zip_src"), Path("bound.zip"));
  manager_->BindExternalModelFile(9, Path("bound.zip").value());
  auto callback = std::make_shared<RecordingModelFileCallback>();
  Request(9, callback);
  ASSERT_EQ(callback->results.size(), 1u);
  EXPECT_TRUE(callback->results[0].success);
  EXPECT_EQ(callback->results[0].model_dir, target);
  // The marker survives because the valid folder was served without being removed or overwritten
  // by the unpack.
  EXPECT_TRUE(base::PathExists(target.Append("marker")));
}

TEST_F(ModelFileManagerTest, InvalidIdsAndEmptyPathsAreRefused) {
  MakeManager();
  test::ScopedLogSinkCapture capture;
  // The table rejects 12. The empty path is refused even for the valid id 9.
  manager_->BindExternalModelFile(12, "/some/path");
  manager_->BindExternalModelFile(9, "");
  EXPECT_TRUE(capture.HasLineContaining("invalid model file id: 12, path: /some/path"));
  EXPECT_TRUE(capture.HasLineContaining("invalid model file id: 9, path: "));

  auto callback = std::make_shared<RecordingModelFileCallback>();
  // Both ids are rejected before registration, so neither call logs, and no callback or HTTP
  // request follows.
  for (int32_t id : {0, 12}) {
    Request(id, callback);
    manager_->CancelModelFile(id, callback);
  }
  runner_.FastForwardBy(base::TimeDelta::FromSeconds(10));
  EXPECT_TRUE(callback->results.empty());
  EXPECT_TRUE(http_.requests().empty());
  EXPECT_FALSE(capture.HasLineContaining("request model file"));
  EXPECT_FALSE(capture.HasLineContaining("cancel model file download"));
}

TEST_F(ModelFileManagerTest, TheFirstLoadOfABoundDirectoryServesEveryWaitingRequester) {
  MakeManager();
  WritePackage(9, Path("bound_dir"));
  manager_->BindExternalModelFile(9, Path("bound_dir").value());
  test::ScopedLogSinkCapture capture;
  auto first = std::make_shared<RecordingModelFileCallback>();
  auto second = std::make_shared<RecordingModelFileCallback>();
  // From another thread both loads are posted before either runs.
  std::thread requester([&] {
    // Called off the queue's thread, so both requests register and post a load before either runs.
    manager_->RequestModelFile(9, first, 0, false);
    manager_->RequestModelFile(9, second, 0, false);
  });
  requester.join();
  runner_.RunUntilIdle();
  ASSERT_EQ(first->results.size(), 1u);
  ASSERT_EQ(second->results.size(), 1u);
  EXPECT_TRUE(first->results[0].success);
  // The first load serves both waiting callbacks; the second finds the list already cleared.
  EXPECT_TRUE(capture.HasLineContaining(
      "request model file completed, id: 9, total requests: 2, actual callbacks: 2"));
  EXPECT_TRUE(capture.HasLineContaining(
      "request model file completed, id: 9, total requests: 0, actual callbacks: 0"));
}

TEST_F(ModelFileManagerTest, ARequestFromInsideTheCallbackIsServedToo) {
  MakeManager();
  auto callback = std::make_shared<RecordingModelFileCallback>();
  std::weak_ptr<RecordingModelFileCallback> weak = callback;
  // Re-requests once from inside its first completion, and the size check stops a loop on the
  // second. This works because the manager has cleared the list and released its lock before
  // calling, so the request registers afresh.
  callback->on_completed = [&](int32_t id) {
    if (weak.lock()->results.size() == 1)
      manager_->RequestModelFile(id, weak, 0, false);
  };
  Request(9, callback);
  ServeLast(PackageZipBytes(9));
  // The second answer comes from the package just unpacked.
  ASSERT_EQ(callback->results.size(), 2u);
  EXPECT_FALSE(callback->results[0].is_local_cached);
  EXPECT_TRUE(callback->results[1].success);
  EXPECT_TRUE(callback->results[1].is_local_cached);
  // Only the first answer needed HTTP.
  EXPECT_EQ(http_.requests().size(), 1u);
}

TEST_F(ModelFileManagerTest, TheHostLoaderSuppliesPackagesWhenAllowed) {
  auto owned_loader = std::make_unique<FakeLocalFileLoader>();
  FakeLocalFileLoader* loader = owned_loader.get();
  MakeManager(std::move(owned_loader));
  struct Case {
    const char* name;
    std::function<bool(const base::FilePath&)> load;
    bool success;
    std::string line;
  } const kCases[] = {
      {"a valid package",
       [&](const base::FilePath& dir) {
         WritePackage(9, dir);
         return true;
       },
       true, "load model from local resource success, id: 9, path: "},
      {"no package", [](const base::FilePath&) { return false; }, false,
       "load model from local resource failed, id: 9, filename: " + Info(9).md5},
      {"a package signed by another key",
       [&](const base::FilePath& dir) {
         WritePackage(9, dir, {}, /*signed_by_other=*/true);
         return true;
       },
       false, "verify local model failed, id: 9"},
  };
  // Each case empties the model folder, so the verify-first check fails and the loader is called
  // with the package md5.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    defines_.RemoveModelDir(9);
    loader->load = c.load;
    test::ScopedLogSinkCapture capture;
    auto callback = std::make_shared<RecordingModelFileCallback>();
    manager_->RequestModelFile(9, callback, 0, /*allow_local=*/true);
    runner_.RunUntilIdle();
    ASSERT_EQ(callback->results.size(), 1u);
    EXPECT_EQ(callback->results[0].success, c.success);
    EXPECT_TRUE(callback->results[0].is_local_cached);
    EXPECT_TRUE(capture.HasLineContaining(c.line));
  }
  // A valid package on disk is taken without the loader.
  WritePackage(9, Info(9).local_path.DirName());
  // Cleared so the check below sees only calls made by the final request.
  loader->loaded_names.clear();
  auto callback = std::make_shared<RecordingModelFileCallback>();
  manager_->RequestModelFile(9, callback, 0, true);
  runner_.RunUntilIdle();
  ASSERT_EQ(callback->results.size(), 1u);
  EXPECT_TRUE(callback->results[0].success);
  // The loader was not called, because a verified package in the model folder is served first.
  EXPECT_TRUE(loader->loaded_names.empty());
  EXPECT_TRUE(http_.requests().empty());
}

TEST_F(ModelFileManagerTest, RequestsFromFourThreadsWhileCompletionsArrive) {
  MakeManager();
  // Every id gets a valid bound directory, so every load should succeed.
  const int32_t kIds[] = {4, 5, 9, 10};
  for (int32_t id : kIds) {
    const base::FilePath dir = Path("bound" + std::to_string(id));
    WritePackage(id, dir);
    manager_->BindExternalModelFile(id, dir.value());
  }
  struct CountingCallback : ModelFileCallback {
    void OnModelFileCompleted(int32_t, bool success, bool, const base::FilePath&,
                              const std::string&) override {
      (success ? successes : failures).fetch_add(1);
    }
    std::atomic<int> successes{0};
    std::atomic<int> failures{0};
  };
  std::vector<std::shared_ptr<CountingCallback>> callbacks;
  for (size_t i = 0; i < 4; ++i)
    callbacks.push_back(std::make_shared<CountingCallback>());
  std::atomic<int> running{4};
  std::vector<std::thread> threads;
  for (size_t i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      // Each thread requests its own id and its neighbour's, and cancels the neighbour's every
      // fifth round: ten cancels in fifty rounds.
      for (int round = 0; round < 50; ++round) {
        manager_->RequestModelFile(kIds[i], callbacks[i], 0, false);
        manager_->RequestModelFile(kIds[(i + 1) % 4], callbacks[i], 0, false);
        if (round % 5 == 0)
          manager_->CancelModelFile(kIds[(i + 1) % 4], callbacks[i]);
      }
      running.fetch_sub(1);
    });
  }
  // The main thread drains the runner while the threads run, so completions clear lists while
  // requests add to them.
  while (running.load() > 0)
    runner_.RunUntilIdle();
  for (std::thread& thread : threads)
    thread.join();
  // A final drain serves loads posted after the last pass of the loop.
  runner_.RunUntilIdle();
  for (const auto& callback : callbacks) {
    // A callback's own id is never cancelled, so it is served at least once, and valid packages
    // mean no failures.
    EXPECT_GE(callback->successes.load(), 1);
    EXPECT_EQ(callback->failures.load(), 0);
  }
}

}  // namespace
}  // namespace tamrel
