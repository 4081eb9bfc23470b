// The downloader with the real HTTP client against the loopback HTTPS peer
// (Python's http.server with a test CA made for the test); retries still wait
// in virtual time.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/base/files/file_util.h"
#include "platform/base/files/path_service.h"
#include "tamrel_base/file/sdk_paths.h"
#include "sdk/common/model_file_manager/model_file_defines.h"
#include "sdk/common/model_file_manager/model_file_downloader.h"
#include "sdk/common/model_file_manager/test/model_package_test_support.h"
#include "tamrel_base/http/test/http_test_util.h"
#include "testing/base/virtual_time_task_runner.h"
#include "testing/tamrel/counting_dispatch_queue.h"
#include "testing/tamrel/log_sink_capture.h"
#include "testing/tamrel/virtual_time_dispatch_queue.h"

namespace tamrel {
namespace {

// Model id whose table entry each test points at the loopback server with SetModelUrl.
constexpr int32_t kLoopbackModelId = 9;

using test::CountingDispatchQueue;

// Appends every completion's code, and keeps the other fields of the last completion only.
class LoopbackDownloadReceiver : public ModelFileDownloader::Receiver {
 public:
  void OnDownloadCompleted(int32_t /*id*/, int32_t err_code, bool is_local_cached,
                           const base::FilePath& model_dir, const std::string& version) override {
    codes.push_back(err_code);
    cached = is_local_cached;
    dir = model_dir;
    this->version = version;
  }
  std::vector<int32_t> codes;
  bool cached = false;
  base::FilePath dir;
  std::string version;
};

// Wires the downloader to a counting queue over virtual time, the test's own package table and the
// maker's public key. No factory is set, so CreateHttpClient's real client makes the requests to
// the loopback peer.
class ModelFileDownloaderLoopbackTest : public test::HttpClientTestBase {
 protected:
  void SetUp() override {
    HttpClientTestBase::SetUp();
    // Points DIR_MODEL_FILES at a folder under the test's path, so the package lands there.
    ASSERT_TRUE(base::PathService::Override(base::DIR_MODEL_FILES,
                                            Path("res").Append("tamrel_model_files")));
    ModelFileDownloader::Options options;
    options.queue = queue_;
    options.defines = &defines_;
    options.verify_key = maker_.public_point();
    downloader_ = ModelFileDownloader::Create(&receiver_, std::move(options));
  }

  void TearDown() override {
    // The downloader is destroyed first, so its destructor cancels any request while the test base
    // is still set up.
    downloader_.reset();
    HttpClientTestBase::TearDown();
  }

  // Runs the queue until the completion, moving virtual time on whenever
  // only a retry is waiting, and otherwise waiting for the client's events.
  bool RunUntilCompleted() {
    // Each round runs the posted steps. If a delayed retry is pending, it moves virtual time 3 s
    // on to the retry's due time; otherwise it blocks until the real client posts its next event.
    // A false result from WaitForPostAfter ends the loop with failure.
    for (;;) {
      // Read before running, so a post made while the queue runs is not missed by the wait below.
      const uint64_t seen = queue_->posts();
      runner_.RunUntilIdle();
      if (!receiver_.codes.empty())
        return true;
      if (runner_.GetPendingTaskCount() > 0) {
        runner_.FastForwardBy(base::TimeDelta::FromSeconds(3));
        continue;
      }
      if (!queue_->WaitForPostAfter(seen))
        return false;
    }
  }

  base::test::VirtualTimeTaskRunner runner_;
  std::shared_ptr<CountingDispatchQueue> queue_ = std::make_shared<CountingDispatchQueue>(runner_);
  ModelFileDefines defines_;
  test::ModelPackageMaker maker_;
  LoopbackDownloadReceiver receiver_;
  std::shared_ptr<ModelFileDownloader> downloader_;
};

TEST_F(ModelFileDownloaderLoopbackTest, AChunkedPackageIsStoredUnpackedAndVerified) {
  const std::string version = defines_.GetModelFileInfo(kLoopbackModelId, 0).version;
  // Weights over several of the peer's 64 KiB pieces.
  std::string weights(300000, '\0');
  for (size_t i = 0; i < weights.size(); ++i)
    weights[i] = static_cast<char>((i * 7919) % 253);
  test::PackageOptions package;
  package.zip = served_files().Append("package.zip");
  // An empty result from Make means the package could not be built.
  ASSERT_FALSE(maker_.Make(Path("staging"), version,
                           {{"model.tamrelbin", weights}, {"model.tamrelparams", "graph"}},
                           package)
                   .empty());
  ASSERT_TRUE(defines_.SetModelUrl(kLoopbackModelId,
                                   https_server().origin() + "/files/package.zip?chunked"));
  // Read after SetModelUrl, so local_path matches the entry the downloader fetches.
  const ModelFileInfo info = defines_.GetModelFileInfo(kLoopbackModelId, 0);

  downloader_->RequestDownload(kLoopbackModelId, 0);
  ASSERT_TRUE(RunUntilCompleted());

  ASSERT_EQ(receiver_.codes, std::vector<int32_t>{ModelFileDownloader::kReady});
  EXPECT_FALSE(receiver_.cached);
  EXPECT_EQ(receiver_.dir, info.local_path.DirName());
  EXPECT_EQ(receiver_.version, version);
  std::string served, stored, unpacked;
  ASSERT_TRUE(base::ReadFileToString(package.zip, &served));
  ASSERT_TRUE(base::ReadFileToString(info.local_path, &stored));
  // Byte-for-byte equality with the served file shows the chunks were appended in order, with none
  // lost or doubled.
  EXPECT_TRUE(stored == served) << "archive of " << stored.size() << " bytes, served "
                                << served.size();
  ASSERT_TRUE(base::ReadFileToString(receiver_.dir.Append("model.tamrelbin"), &unpacked));
  EXPECT_TRUE(unpacked == weights);
}

// The peer answers 500, so each attempt fails at its head; three attempts run and the last
// failure's code, kDownloadFailed, is reported.
TEST_F(ModelFileDownloaderLoopbackTest, AServerErrorIsRetriedTwiceThenFails) {
  test::ScopedLogSinkCapture capture;
  const std::string url = https_server().origin() + "/status/500";
  ASSERT_TRUE(defines_.SetModelUrl(kLoopbackModelId, url));
  const ModelFileInfo info = defines_.GetModelFileInfo(kLoopbackModelId, 0);

  downloader_->RequestDownload(kLoopbackModelId, 0);
  ASSERT_TRUE(RunUntilCompleted());

  EXPECT_EQ(receiver_.codes, std::vector<int32_t>{ModelFileDownloader::kDownloadFailed});
  std::vector<std::string> retry_counts;
  // Collects the retry_count logged by each attempt's start line for this url: it is the last
  // space-separated word, with the line ending stripped.
  for (const auto& line : capture.lines()) {
    const std::string start = "start download model file, id: 9, url: " + url + ", request_id: ";
    if (line.text.find(start) == std::string::npos)
      continue;
    std::string count = line.text.substr(line.text.rfind(' ') + 1);
    while (!count.empty() && (count.back() == '\n' || count.back() == '\r'))
      count.pop_back();
    retry_counts.push_back(count);
  }
  EXPECT_EQ(retry_counts, (std::vector<std::string>{"0", "1", "2"}));
  EXPECT_TRUE(capture.HasLineContaining("download model file failed, after retry times 2"));
  // The error pages were never appended, so no archive exists.
  EXPECT_FALSE(base::PathExists(info.local_path));
}

}  // namespace
}  // namespace tamrel
