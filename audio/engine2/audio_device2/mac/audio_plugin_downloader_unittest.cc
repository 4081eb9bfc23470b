#include "audio/engine2/audio_device2/mac/audio_plugin_downloader.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/bind.h"
#include "platform/base/files/file_util.h"
#include "tamrel_base/http/test/http_test_util.h"
#include "tamrel_base/thread_manager.h"
#include "tamrel_base/thread_options.h"
#include "testing/base/thread_names.h"
#include "testing/tamrel/run_on_queue.h"

namespace tamrel::audio {
namespace {

using Downloader = Kelvora_QKCAudioPluginDownloader;

// What a downloader reported, with the size it had received at each
// progress call.
class DownloadRecord {
 public:
  Downloader::ProgressBlock Progress(Downloader** downloader) {
    return [this, downloader](int32_t percent) {
      std::lock_guard<std::mutex> lock(mutex_);
      progress_.push_back(percent);
      sizes_.push_back(*downloader ? (*downloader)->downloadSize() : -1);
      changed_.notify_all();
    };
  }
  Downloader::CompletionBlock Completion() {
    return [this](Downloader* downloader, const std::string& data, std::optional<int32_t> status,
                  const std::string& error) {
      std::lock_guard<std::mutex> lock(mutex_);
      ++completions_;
      completed_by_ = downloader;
      data_ = data;
      status_ = status;
      error_ = error;
      changed_.notify_all();
    };
  }
  bool WaitForCompletion() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return completions_ > 0; });
  }
  bool WaitForProgress() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return !progress_.empty(); });
  }
  size_t events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return progress_.size() + static_cast<size_t>(completions_);
  }

  std::vector<int32_t> progress() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return progress_;
  }
  std::vector<int64_t> sizes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sizes_;
  }
  int completions() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return completions_;
  }
  Downloader* completed_by() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return completed_by_;
  }
  std::string data() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return data_;
  }
  std::optional<int32_t> status() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return status_;
  }
  std::string error() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int32_t> progress_;
  std::vector<int64_t> sizes_;
  int completions_ = 0;
  Downloader* completed_by_ = nullptr;
  std::string data_;
  std::optional<int32_t> status_;
  std::string error_;
};

// Bytes that no two offsets of a chunk confuse.
std::string TestBytes(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>((i * 7 + i / 251) % 256);
  return bytes;
}

// Waits until the downloader's queue has run what was posted to it so far:
// a cancel posted before has returned, so no callback comes afterwards.
void FlushDownloaderQueue() {
  tamrel::test::RunOnQueue(*ThreadManager::GetDispatchQueue(kBizIdCommon), [] { return 0; });
}

class PluginDownloaderTest : public tamrel::test::HttpClientTestBase {
 protected:
  // A TLS handshake on a loaded machine under a sanitizer can outlast the
  // production idle time-out.
  void SetUp() override {
    HttpClientTestBase::SetUp();
    Downloader::SetTimeoutForTesting(30000);
  }
  void TearDown() override {
    Downloader::SetTimeoutForTesting(0);
    HttpClientTestBase::TearDown();
  }

  std::string Serve(const std::string& name, const std::string& bytes) {
    EXPECT_TRUE(base::WriteFile(served_files().Append(name), bytes));
    return https_server().origin() + "/files/" + name;
  }

  // Starts a download of `url` recorded in `record`.
  std::unique_ptr<Downloader> Start(DownloadRecord* record, const std::string& url,
                                    const HttpClientConfig& config = Downloader::DefaultConfig()) {
    auto downloader = Downloader::InitWithProgressBlockCompletion(record->Progress(&current_),
                                                                  record->Completion(), config);
    current_ = downloader.get();
    downloader->StartWithUrl(url);
    return downloader;
  }

  Downloader* current_ = nullptr;
};

TEST_F(PluginDownloaderTest, ReportsProgressByTruncationAndTheResponse) {
  const std::string bytes = TestBytes(1500000);
  const std::string url = Serve("plugin.zip", bytes);
  struct Case {
    const char* label;
    std::string url;
    HttpClientConfig config;
    std::optional<int32_t> status;
    bool error;
    std::string data;
    int64_t total;
  };
  HttpClientConfig short_timeout = Downloader::DefaultConfig();
  short_timeout.connect_timeout_ms = 1000;
  const Case kCases[] = {
      {"with a length", url, Downloader::DefaultConfig(), 200, false, bytes, 1500000},
      {"chunked", url + "?chunked", Downloader::DefaultConfig(), 200, false, bytes, -1},
      {"not found", https_server().origin() + "/files/missing.zip",
       Downloader::DefaultConfig(), 404, false, "not found", 9},
      {"refused", "https://127.0.0.1:1/plugin.zip", Downloader::DefaultConfig(), std::nullopt,
       true, "", 0},
      {"silent after the head", url + "?stall", short_timeout, 200, true, "", 1500000},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    DownloadRecord record;
    std::unique_ptr<Downloader> downloader = Start(&record, c.url, c.config);
    ASSERT_TRUE(record.WaitForCompletion());
    EXPECT_EQ(c.status, record.status());
    EXPECT_EQ(c.error, !record.error().empty()) << record.error();
    EXPECT_EQ(c.data, record.data());
    EXPECT_EQ(downloader.get(), record.completed_by());
    EXPECT_EQ(c.total, downloader->totalSize());
    const std::vector<int32_t> progress = record.progress();
    const std::vector<int64_t> sizes = record.sizes();
    for (size_t i = 0; i < progress.size(); ++i) {
      const int64_t expected = c.total < 1 ? 0 : std::min<int64_t>(100, sizes[i] * 100 / c.total);
      ASSERT_EQ(expected, progress[i]) << "at " << sizes[i] << " bytes";
    }
    if (c.total == 1500000 && !c.error) {
      EXPECT_GT(progress.size(), 2u);
      EXPECT_EQ(100, progress.back());
      EXPECT_EQ(c.total, downloader->downloadSize());
    }
    EXPECT_EQ(1, record.completions());
  }
}

TEST_F(PluginDownloaderTest, ABodyAboveTheCapEndsTheDownloadWithAnError) {
  // The real cap against a declared length; a small one against a body
  // without a length, which is stopped once the chunks pass it.
  const base::FilePath huge = served_files().Append("huge.zip");
  ASSERT_TRUE(base::WriteFile(huge, ""));
  std::filesystem::resize_file(huge.value(), Downloader::kMaxDownloadSize + 1);
  const std::string url = Serve("plugin.zip", TestBytes(4 << 20));
  struct Case {
    std::string url;
    int64_t cap;
    const char* error;
  };
  const Case kCases[] = {
      {https_server().origin() + "/files/huge.zip", Downloader::kMaxDownloadSize,
       "download larger than 67108864 bytes"},
      {url + "?chunked", 1 << 20, "download larger than 1048576 bytes"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.url);
    DownloadRecord record;
    auto downloader = Downloader::InitWithProgressBlockCompletion(
        record.Progress(&current_), record.Completion(), Downloader::DefaultConfig(), c.cap);
    current_ = downloader.get();
    downloader->StartWithUrl(c.url);
    ASSERT_TRUE(record.WaitForCompletion());
    EXPECT_EQ(200, record.status());
    EXPECT_EQ(c.error, record.error());
    EXPECT_TRUE(record.data().empty());
    EXPECT_LE(downloader->downloadSize(), c.cap);
    const size_t events = record.events();
    FlushDownloaderQueue();
    EXPECT_EQ(events, record.events());
  }
}

// Invalidated or destroyed, from its own progress callback or from another
// thread while the transfer runs: nothing is reported after that returned.
TEST_F(PluginDownloaderTest, NothingIsReportedAfterInvalidationOrDestruction) {
  const std::string url = Serve("plugin.zip", TestBytes(8 << 20));
  for (const bool destroy : {false, true}) {
    for (const bool from_callback : {true, false}) {
      SCOPED_TRACE(std::string(destroy ? "destroyed" : "invalidated") +
                   (from_callback ? " from the callback" : " from another thread"));
      DownloadRecord record;
      std::unique_ptr<Downloader> downloader;
      auto stop = [&] {
        if (destroy)
          downloader.reset();
        else
          downloader->InvalidateSession();
      };
      Downloader::ProgressBlock recorded = record.Progress(&current_);
      bool stopped = false;
      downloader = Downloader::InitWithProgressBlockCompletion(
          [&, recorded](int32_t percent) {
            // Stopped before it is recorded, so that the test thread, woken
            // by the record, finds the downloader stopped.
            if (from_callback && !stopped) {
              stopped = true;
              stop();
            }
            recorded(percent);
          },
          record.Completion());
      current_ = nullptr;
      downloader->StartWithUrl(url);
      ASSERT_TRUE(record.WaitForProgress());
      if (!from_callback)
        stop();
      const size_t events = record.events();
      FlushDownloaderQueue();
      EXPECT_EQ(events, record.events());
      if (from_callback) {
        EXPECT_EQ(1u, record.progress().size());
        EXPECT_EQ(0, record.completions());
      }
    }
  }
}

// Destroyed outside its callbacks while its transfer waits on a silent peer,
// the downloader returns only once the client's thread has stopped, with its
// queue held up meanwhile: nothing of the download runs afterwards.
TEST_F(PluginDownloaderTest, DestructionStopsTheClientsThreadBeforeItReturns) {
  const std::string url = Serve("plugin.zip", TestBytes(1 << 20)) + "?stall";
  // The client's own thread, by id: other clients' threads, earlier cases'
  // among them, may come and go meanwhile.
  const std::set<pid_t> before = tamrel::test::LiveHttpDeliveryThreadIds();
  DownloadRecord record;
  std::unique_ptr<Downloader> downloader = Start(&record, url);
  std::vector<pid_t> started;
  for (const pid_t id : tamrel::test::LiveHttpDeliveryThreadIds()) {
    if (!before.count(id))
      started.push_back(id);
  }
  ASSERT_EQ(1u, started.size());
  std::promise<void> release;
  ThreadManager::GetDispatchQueue(kBizIdCommon)
      ->PostTask(FROM_HERE, base::BindOnce([](std::shared_future<void> released) { released.wait(); },
                                           release.get_future().share()));
  downloader.reset();
  // Joined; the kernel's reaping follows on its own time, well inside the
  // silent peer's thirty seconds that a thread left running would wait.
  EXPECT_TRUE(base::test::WaitForThreadGone(started[0]));
  release.set_value();
  FlushDownloaderQueue();
  EXPECT_EQ(0, record.completions());
}

}  // namespace
}  // namespace tamrel::audio
