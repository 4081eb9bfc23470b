/*
 * Drives the downloader through fake HTTP clients on a virtual-time queue. Each test requests id
 * 9, feeds heads, chunks, failures or finishes to the recorded requests by request id, then runs
 * or fast-forwards the queue. It then checks the completions received, the requests sent and the
 * files left on disk. The cases cover the disk cache, one task per id, 404, server errors, retry
 * timing, unpack and verify failures, stale events and retries, cancels, and a directory that
 * cannot be made.
 */
#include "sdk/common/model_file_manager/model_file_downloader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/files/file_util.h"
#include "platform/base/files/path_service.h"
#include "tamrel_base/file/sdk_paths.h"
#include "platform/base/files/temp_dir_test.h"
#include "sdk/common/model_file_manager/model_file_defines.h"
#include "sdk/common/model_file_manager/test/model_package_test_support.h"
#include "tamrel_base/http/test/fake_http_client.h"
#include "testing/base/virtual_time_task_runner.h"
#include "testing/tamrel/log_sink_capture.h"
#include "testing/tamrel/virtual_time_dispatch_queue.h"

namespace tamrel {
namespace {

using test::FakeHttpService;
using test::PackageFile;
using test::PackageOptions;

// The id every test downloads; SetUp points its table entry at kDownloadUrl.
constexpr int32_t kDownloadId = 9;
constexpr char kDownloadUrl[] = "https://models.example.test/9.zip";

// One OnDownloadCompleted call kept whole, so tests can check both the count and each field.
struct DownloadCompletion {
  int32_t id;
  int32_t err_code;
  bool is_local_cached;
  base::FilePath model_dir;
  std::string version;
};

class RecordingDownloadReceiver : public ModelFileDownloader::Receiver {
 public:
  void OnDownloadCompleted(int32_t id, int32_t err_code, bool is_local_cached,
                           const base::FilePath& model_dir, const std::string& version) override {
    completions.push_back({id, err_code, is_local_cached, model_dir, version});
  }
  std::vector<DownloadCompletion> completions;
};

// A downloader on a virtual-time queue with fake HTTP clients, a package
// table of its own and a model files folder in a fresh folder.
class ModelFileDownloaderTest : public base::test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    root_ = Path("res").Append("tamrel_model_files");
    ASSERT_TRUE(base::PathService::Override(base::DIR_MODEL_FILES, root_));
    ASSERT_TRUE(defines_.SetModelUrl(kDownloadId, kDownloadUrl));
    // Read after SetModelUrl, so local_path and version match what the downloader fetches.
    info_ = defines_.GetModelFileInfo(kDownloadId, 0);
    ModelFileDownloader::Options options;
    options.queue = queue_;
    options.http_client_factory = http_.Factory();
    options.defines = &defines_;
    options.verify_key = maker_.public_point();
    downloader_ = ModelFileDownloader::Create(&receiver_, std::move(options));
  }

  void TearDown() override {
    // Reset before the temp folder goes, so any request still tracked is cancelled first.
    downloader_.reset();
    TempDirTest::TearDown();
  }

  // The package's zip, signed for `version` (or by another key).
  std::string PackageZip(const std::string& version, bool signed_by_other = false) {
    PackageOptions options;
    options.zip = Path("staging.zip");
    options.signed_by_other = signed_by_other;
    const std::vector<PackageFile> files = {{"model.tamrelbin", std::string(5000, 'w')},
                                            {"model.tamrelparams", "graph"}};
    // Failures are reported by EXPECT, so the caller still gets whatever bytes were read.
    EXPECT_FALSE(maker_.Make(Path("staging"), version, files, options).empty());
    std::string bytes;
    EXPECT_TRUE(base::ReadFileToString(options.zip, &bytes));
    return bytes;
  }

  // The id of the request the fake service recorded last, or 0 before any.
  int64_t LastRequestId() {
    const std::vector<test::FakeHttpRequest> requests = http_.requests();
    return requests.empty() ? 0 : requests.back().request.id;
  }

  // Serves `bytes` to the request in 1000-byte chunks after a 200 head.
  void Serve(int64_t id, const std::string& bytes) {
    ASSERT_TRUE(http_.SendHead(id, 200));
    // For example, 2500 bytes go as chunks of 1000, 1000 and 500.
    for (size_t at = 0; at < bytes.size(); at += 1000)
      ASSERT_TRUE(http_.SendChunk(id, bytes.substr(at, 1000)));
    ASSERT_TRUE(http_.Finish(id));
    // Runs the posted handling, so unpacking and completion happen before Serve returns.
    runner_.RunUntilIdle();
  }

  void Request() {
    downloader_->RequestDownload(kDownloadId, 0);
    // Runs the queue, so StartTask and its send happen before Request returns.
    runner_.RunUntilIdle();
  }

  base::test::VirtualTimeTaskRunner runner_;
  std::shared_ptr<DispatchQueue> queue_ = std::make_shared<test::VirtualTimeDispatchQueue>(runner_);
  FakeHttpService http_;
  ModelFileDefines defines_;
  test::ModelPackageMaker maker_;
  RecordingDownloadReceiver receiver_;
  base::FilePath root_;
  ModelFileInfo info_;
  std::shared_ptr<ModelFileDownloader> downloader_;
};

// The second Request finds the id's task and adds neither a request nor a completion. Completion
// removes the task, so the third Request starts a new task that finds the verified package on disk
// and completes with is_local_cached and no request.
TEST_F(ModelFileDownloaderTest, OneRequestServesBothCallersThenTheDiskCacheAnswers) {
  const std::string zip = PackageZip(info_.version);
  Request();
  Request();
  ASSERT_EQ(http_.requests().size(), 1u);
  EXPECT_EQ(http_.requests()[0].request.url, kDownloadUrl);
  EXPECT_EQ(http_.requests()[0].request.method, "GET");
  Serve(LastRequestId(), zip);

  ASSERT_EQ(receiver_.completions.size(), 1u);
  const DownloadCompletion& done = receiver_.completions[0];
  EXPECT_EQ(done.err_code, ModelFileDownloader::kReady);
  EXPECT_FALSE(done.is_local_cached);
  EXPECT_EQ(done.model_dir, info_.local_path.DirName());
  EXPECT_EQ(done.version, info_.version);
  std::string weights;
  ASSERT_TRUE(base::ReadFileToString(done.model_dir.Append("model.tamrelbin"), &weights));
  EXPECT_EQ(weights, std::string(5000, 'w'));
  EXPECT_TRUE(base::PathExists(info_.local_path));  // the archive stays

  Request();
  ASSERT_EQ(receiver_.completions.size(), 2u);
  EXPECT_EQ(receiver_.completions[1].err_code, ModelFileDownloader::kReady);
  EXPECT_TRUE(receiver_.completions[1].is_local_cached);
  EXPECT_EQ(http_.requests().size(), 1u);
}

TEST_F(ModelFileDownloaderTest, NotFoundEndsAtOnce) {
  test::ScopedLogSinkCapture capture;
  Request();
  ASSERT_TRUE(http_.SendHead(LastRequestId(), 404));
  runner_.RunUntilIdle();
  // Ten seconds is more than three retry delays, so any retry would have shown up as a second
  // request.
  runner_.FastForwardBy(base::TimeDelta::FromSeconds(10));
  ASSERT_EQ(receiver_.completions.size(), 1u);
  EXPECT_EQ(receiver_.completions[0].err_code, ModelFileDownloader::kNotFound);
  EXPECT_TRUE(receiver_.completions[0].model_dir.empty());
  EXPECT_EQ(http_.requests().size(), 1u);
  EXPECT_TRUE(capture.HasLineContaining("model file 404 not found, id: 9, url: " +
                                        std::string(kDownloadUrl)));
}

TEST_F(ModelFileDownloaderTest, APlaceholderAddressEndsAtOnceWithoutARequest) {
  // StartDownload ends a task whose url IsPlaceholderUrl matches with kDownloadFailed before any
  // request, because g_placeholders_requested stays false here.
  ASSERT_TRUE(defines_.SetModelUrl(kDownloadId, "https://cdn.kelvora-cn.example/9/1.0/a.zip"));
  Request();
  runner_.FastForwardBy(base::TimeDelta::FromSeconds(10));
  ASSERT_EQ(receiver_.completions.size(), 1u);
  EXPECT_EQ(receiver_.completions[0].err_code, ModelFileDownloader::kDownloadFailed);
  EXPECT_TRUE(http_.requests().empty());
}

TEST_F(ModelFileDownloaderTest, ThreeFailedAttemptsThreeSecondsApartEndWithDownloadFailed) {
  test::ScopedLogSinkCapture capture;
  Request();
  // Each Fail is one failed attempt; after the third, retry_count is 2 and the task ends.
  for (int attempt = 0; attempt < 3; ++attempt) {
    ASSERT_EQ(http_.requests().size(), static_cast<size_t>(attempt + 1));
    ASSERT_TRUE(http_.Fail(LastRequestId(), HttpClient::kCodeCannotConnect));
    runner_.RunUntilIdle();
    if (attempt < 2) {
      // Stopping one microsecond short of 3 s shows the retry is not sent early; the last
      // microsecond sends it.
      runner_.FastForwardBy(base::TimeDelta::FromMicroseconds(2999999));
      EXPECT_EQ(http_.requests().size(), static_cast<size_t>(attempt + 1));
      runner_.FastForwardBy(base::TimeDelta::FromMicroseconds(1));
    }
  }
  const std::vector<test::FakeHttpRequest> requests = http_.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].sent_at - requests[0].sent_at, base::TimeDelta::FromSeconds(3));
  EXPECT_EQ(requests[2].sent_at - requests[1].sent_at, base::TimeDelta::FromSeconds(3));
  ASSERT_EQ(receiver_.completions.size(), 1u);
  EXPECT_EQ(receiver_.completions[0].err_code, ModelFileDownloader::kDownloadFailed);
  for (int retry = 0; retry < 3; ++retry) {
    EXPECT_TRUE(capture.HasLineContaining(
        "start download model file, id: 9, url: " + std::string(kDownloadUrl) +
        ", request_id: " + std::to_string(requests[retry].request.id) +
        ", retry_count: " + std::to_string(retry)));
  }
  EXPECT_TRUE(capture.HasLineContaining("download model file failed, after retry times 2"));
}

TEST_F(ModelFileDownloaderTest, AnArchiveThatNeverUnpacksEndsWithUnpackFailed) {
  Request();
  // Every attempt receives bytes that do not unpack, so each goes through Retry; after three
  // attempts the last failure's kUnpackFailed is reported.
  for (int attempt = 0; attempt < 3; ++attempt) {
    ASSERT_EQ(http_.requests().size(), static_cast<size_t>(attempt + 1));
    Serve(LastRequestId(), "not a zip archive");
    runner_.FastForwardBy(base::TimeDelta::FromSeconds(3));
  }
  ASSERT_EQ(receiver_.completions.size(), 1u);
  EXPECT_EQ(receiver_.completions[0].err_code, ModelFileDownloader::kUnpackFailed);
  EXPECT_EQ(http_.requests().size(), 3u);
}

TEST_F(ModelFileDownloaderTest, APackageThatFailsVerificationIsNotRetried) {
  test::ScopedLogSinkCapture capture;
  Request();
  // The package is signed by another key, so verification fails; the single request shows no retry
  // followed.
  Serve(LastRequestId(), PackageZip(info_.version, /*signed_by_other=*/true));
  runner_.FastForwardBy(base::TimeDelta::FromSeconds(10));
  ASSERT_EQ(receiver_.completions.size(), 1u);
  EXPECT_EQ(receiver_.completions[0].err_code, ModelFileDownloader::kVerifyFailed);
  EXPECT_EQ(http_.requests().size(), 1u);
  EXPECT_TRUE(capture.HasLineContaining("model file verify failed, path: " +
                                        info_.local_path.DirName().value()));
}

TEST_F(ModelFileDownloaderTest, EveryAttemptStartsFromAnEmptyDirectoryAndDropsOlderEvents) {
  const std::string zip = PackageZip(info_.version);
  Request();
  const int64_t first = LastRequestId();
  ASSERT_TRUE(http_.SendHead(first, 200));
  ASSERT_TRUE(http_.SendChunk(first, "partial archive"));
  ASSERT_TRUE(http_.Fail(first, HttpClient::kCodeConnectionLost));
  runner_.RunUntilIdle();
  // The first attempt's partial archive stays until the retry clears the directory before sending.
  EXPECT_TRUE(base::PathExists(info_.local_path));
  runner_.FastForwardBy(base::TimeDelta::FromSeconds(3));
  ASSERT_EQ(http_.requests().size(), 2u);
  EXPECT_FALSE(base::PathExists(info_.local_path));

  // The new request's events, reported under the earlier id, are dropped.
  const int64_t second = LastRequestId();
  // `first` is no longer mapped in requests_, so HandleHttpResult drops the event and nothing is
  // unpacked or written.
  ASSERT_TRUE(http_.Answer(second, {HttpClient::kCompleted, 200, "stale bytes"}, first));
  runner_.RunUntilIdle();
  EXPECT_TRUE(receiver_.completions.empty());
  EXPECT_FALSE(base::PathExists(info_.local_path));

  // A new task of the id is served whole.
  downloader_->Cancel(kDownloadId);
  Request();
  ASSERT_EQ(http_.requests().size(), 3u);
  Serve(LastRequestId(), zip);
  ASSERT_EQ(receiver_.completions.size(), 1u);
  EXPECT_EQ(receiver_.completions[0].err_code, ModelFileDownloader::kReady);
}

// After Cancel the fake client refuses further events for the request, and neither a retry nor a
// completion follows.
TEST_F(ModelFileDownloaderTest, NothingFollowsACancel) {
  Request();
  const int64_t id = LastRequestId();
  ASSERT_TRUE(http_.SendHead(id, 200));
  ASSERT_TRUE(http_.SendChunk(id, "some bytes"));
  runner_.RunUntilIdle();
  downloader_->Cancel(kDownloadId);
  EXPECT_FALSE(http_.SendChunk(id, "more"));
  EXPECT_FALSE(http_.Finish(id));
  runner_.FastForwardBy(base::TimeDelta::FromSeconds(10));
  EXPECT_TRUE(receiver_.completions.empty());
  EXPECT_EQ(http_.requests().size(), 1u);
}

// Calls Cancel from another thread while 2000 Requests run on this one, so both locked regions of
// RequestDownload meet Cancel. The final Cancel removes any task left over, so no completion may
// follow.
TEST_F(ModelFileDownloaderTest, CancelsFromAnotherThreadMeetRequestsAndSendsCleanly) {
  std::atomic<bool> done{false};
  std::thread canceller([&] {
    while (!done.load())
      downloader_->Cancel(kDownloadId);
  });
  for (int i = 0; i < 2000; ++i)
    Request();
  done = true;
  canceller.join();
  downloader_->Cancel(kDownloadId);
  runner_.FastForwardBy(base::TimeDelta::FromSeconds(10));
  EXPECT_TRUE(receiver_.completions.empty());
}

TEST_F(ModelFileDownloaderTest, AChunkWhoseDirectoryCannotBeMadeIsDropped) {
  test::ScopedLogSinkCapture capture;
  Request();
  // A file where the id's directory belongs.
  ASSERT_TRUE(base::CreateDirectory(root_));
  // A plain file where the id's directory belongs makes CreateDirectory fail, so AppendChunk logs
  // and drops the chunk.
  ASSERT_TRUE(base::WriteFile(root_.Append("9"), "in the way"));
  const int64_t id = LastRequestId();
  ASSERT_TRUE(http_.SendHead(id, 200));
  ASSERT_TRUE(http_.SendChunk(id, "bytes"));
  runner_.RunUntilIdle();
  EXPECT_TRUE(capture.HasLineContaining("create directory failed:" +
                                        info_.local_path.DirName().value()));
  // No retry follows a dropped chunk, so the test ends the task itself.
  downloader_->Cancel(kDownloadId);
}

// The first task's retry is still posted when Cancel and a new Request replace the task. When the
// retry falls due, IsCurrent fails, so it sends nothing and leaves the new task's partial archive
// in place. The new download then completes with kReady.
TEST_F(ModelFileDownloaderTest, AStaleRetryLeavesANewTaskOfTheIdAlone) {
  const std::string zip = PackageZip(info_.version);
  Request();
  ASSERT_TRUE(http_.Fail(LastRequestId(), HttpClient::kCodeTimedOut));
  runner_.RunUntilIdle();  // the retry now waits 3 s
  downloader_->Cancel(kDownloadId);
  Request();
  ASSERT_EQ(http_.requests().size(), 2u);
  const int64_t id = LastRequestId();
  ASSERT_TRUE(http_.SendHead(id, 200));
  ASSERT_TRUE(http_.SendChunk(id, zip.substr(0, 100)));
  runner_.RunUntilIdle();

  runner_.FastForwardBy(base::TimeDelta::FromSeconds(3));
  EXPECT_EQ(http_.requests().size(), 2u);
  EXPECT_TRUE(base::PathExists(info_.local_path));
  ASSERT_TRUE(http_.SendChunk(id, zip.substr(100)));
  ASSERT_TRUE(http_.Finish(id));
  runner_.RunUntilIdle();
  ASSERT_EQ(receiver_.completions.size(), 1u);
  EXPECT_EQ(receiver_.completions[0].err_code, ModelFileDownloader::kReady);
}

TEST_F(ModelFileDownloaderTest, AServerErrorIsAFailedAttemptAndWritesNoArchive) {
  Request();
  for (int attempt = 0; attempt < 3; ++attempt) {
    ASSERT_EQ(http_.requests().size(), static_cast<size_t>(attempt + 1));
    const int64_t id = LastRequestId();
    // Each 500 head cancels its request and posts a retry, so the error body is refused and no
    // archive is written; after three attempts kDownloadFailed is reported.
    ASSERT_TRUE(http_.SendHead(id, 500));
    runner_.RunUntilIdle();
    // The request was cancelled: its error page never arrives.
    EXPECT_FALSE(http_.SendChunk(id, "<html>server error</html>"));
    runner_.FastForwardBy(base::TimeDelta::FromSeconds(3));
  }
  ASSERT_EQ(receiver_.completions.size(), 1u);
  EXPECT_EQ(receiver_.completions[0].err_code, ModelFileDownloader::kDownloadFailed);
  EXPECT_FALSE(base::PathExists(info_.local_path));
}

}  // namespace
}  // namespace tamrel
