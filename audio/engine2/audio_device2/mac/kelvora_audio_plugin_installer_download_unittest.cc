/*
 * Tests downloading and unpacking end to end against a local HTTPS test server. A served archive
 * must replace an earlier download, and a failed transfer must report progress 100 before its
 * warning and leave no files. Broken or hostile archives must be refused without writing outside
 * the download folder. SetUp points the caches directory at a scratch folder so DownloadDirectory
 * resolves there, and TearDown restores the download address, the storage directories and the
 * time-out. Download blocks on a promise that the completion fulfils, and records progress, log
 * line counts and live HTTP delivery threads for the checks.
 */
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio/engine2/audio_device2/mac/audio_plugin_download_url.h"
#include "audio/engine2/audio_device2/mac/audio_plugin_downloader.h"
#include "audio/engine2/audio_device2/mac/kelvora_audio_plugin_installer.h"
#include "platform/base/files/file_util.h"
#include "platform/host/host_paths.h"
#include "tamrel_base/http/test/http_test_util.h"
#include "testing/tamrel/log_sink_capture.h"
#include "testing/zip/zip_test_support.h"

namespace tamrel::audio {
namespace {

using Installer = Kelvora_QKCAudioPluginInstaller;

// Declares version "1.2", which the unpacked bundle's GetAudioPluginVersion must read back.
constexpr char kInfoPlist[] =
    "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
    "<key>CFBundleShortVersionString</key><string>1.2</string></dict></plist>";

// What one download reported.
struct DownloadResult {
  // Every percent passed to the progress callback, in call order.
  std::vector<int32_t> progress;
  // The number of log lines when progress 100 was first reported.
  std::optional<size_t> lines_at_100;
  std::optional<std::string> path;
  std::string error;
  // The HTTP clients' threads still running when the completion came.
  size_t delivery_threads = 0;
};

class PluginDownloadTest : public tamrel::test::HttpClientTestBase {
 protected:
  void SetUp() override {
    HttpClientTestBase::SetUp();
    // A TLS handshake on a loaded machine under a sanitizer can outlast the
    // production idle time-out.
    Kelvora_QKCAudioPluginDownloader::SetTimeoutForTesting(30000);
    // Every path the installer derives from the caches directory lands inside this test's scratch
    // folder.
    host::StorageDirectories::Set({.caches = Path("caches").value()});
    // DownloadDirectory also creates the folder, so it exists before any test writes into it.
    download_dir_ = Installer::DownloadDirectory();
    // The names are spelled out rather than taken from the installer's constants, so renaming
    // those constants makes these tests fail.
    bundle_ = download_dir_ + "/PEMZAudioPlugin.driver";
    archive_ = download_dir_ + "/PEMZAudioPlugin.zip";
  }
  void TearDown() override {
    SetAudioPluginDownloadUrl(std::string());
    host::StorageDirectories::Set({});
    Kelvora_QKCAudioPluginDownloader::SetTimeoutForTesting(0);
    HttpClientTestBase::TearDown();
  }

  // The archive's bytes, made by Python's zipfile.
  std::string MakeArchive(const std::vector<zip::test::TestZipEntry>& entries) {
    const base::FilePath out = Path("made.zip");
    EXPECT_TRUE(zip::test::MakeTestZip(entries, out));
    std::string bytes;
    EXPECT_TRUE(base::ReadFileToString(out, &bytes));
    return bytes;
  }
  std::string BundleArchive() {
    // The large executable entry makes a body of real size; the download test needs at least two
    // progress reports.
    return MakeArchive({{"PEMZAudioPlugin.driver/Contents/Info.plist", kInfoPlist},
                        {"PEMZAudioPlugin.driver/Contents/MacOS/PEMZAudioPlugin",
                         std::string(200000, 'x') + "driver"}});
  }

  // Serves `bytes` as the plug-in's archive at the download address.
  void ServeArchive(const std::string& bytes, const std::string& query = "") {
    ASSERT_TRUE(base::WriteFile(served_files().Append("PEMZAudioPlugin.zip"), bytes));
    // The query goes through to the test server; the download test uses "?chunked" to get a
    // response without a length.
    SetAudioPluginDownloadUrl(https_server().origin() + "/files/PEMZAudioPlugin.zip" + query);
  }

  // Leaves an earlier archive and bundle in the download directory.
  void LeaveEarlierDownload() {
    // These stale files must be gone after a download, successful or not.
    ASSERT_TRUE(base::CreateDirectory(base::FilePath(bundle_ + "/Contents")));
    ASSERT_TRUE(base::WriteFile(base::FilePath(bundle_ + "/Contents/stale"), "old"));
    ASSERT_TRUE(base::WriteFile(base::FilePath(archive_), "old archive"));
  }

  DownloadResult Download() {
    // The callbacks share the result and promise, so they stay valid whichever thread the
    // callbacks run on.
    auto result = std::make_shared<DownloadResult>();
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    Installer::DownloadAudioPluginWithProgressCompletion(
        [this, result](int32_t percent) {
          result->progress.push_back(percent);
          // Only the first 100 is noted, so warnings counted from this point must come after the
          // final progress report.
          if (percent == 100 && !result->lines_at_100)
            result->lines_at_100 = log_.count();
        },
        [result, done](const std::optional<std::string>& path, const std::string& error) {
          result->path = path;
          result->error = error;
          // Sampled inside the completion, so it shows whether the downloader's delivery thread
          // had already stopped.
          result->delivery_threads = tamrel::test::LiveHttpDeliveryThreads();
          done->set_value();
        });
    // A download that never completes fails here after 60 seconds rather than blocking the test
    // run.
    EXPECT_EQ(std::future_status::ready, finished.wait_for(std::chrono::seconds(60)));
    return *result;
  }

  bool Exists(const std::string& path) { return base::PathExists(base::FilePath(path)); }

  tamrel::test::ScopedLogSinkCapture log_;
  std::string download_dir_;
  std::string bundle_;
  std::string archive_;
};

TEST_F(PluginDownloadTest, DownloadsAndUnpacksTheBundleInPlaceOfAnEarlierOne) {
  const std::string archive = BundleArchive();
  // Runs once with a known length and once without, each over a fresh stale download.
  for (const char* query : {"", "?chunked"}) {
    SCOPED_TRACE(query);
    LeaveEarlierDownload();
    ServeArchive(archive, query);
    const DownloadResult result = Download();
    ASSERT_EQ(bundle_, result.path);
    EXPECT_EQ("", result.error);
    // Nothing of the download runs once it has completed.
    EXPECT_EQ(0u, result.delivery_threads);
    ASSERT_GE(result.progress.size(), 2u);
    EXPECT_EQ(100, result.progress.back());
    // Skips the first and last entries; with a length the middle reports never go down, without
    // one they stay 0.
    for (size_t i = 1; i + 1 < result.progress.size(); ++i) {
      if (*query)  // no length: nothing to measure until the end
        EXPECT_EQ(0, result.progress[i]);
      else
        EXPECT_LE(result.progress[i - 1], result.progress[i]);
    }
    std::string info;
    ASSERT_TRUE(base::ReadFileToString(base::FilePath(bundle_ + "/Contents/Info.plist"), &info));
    EXPECT_EQ(kInfoPlist, info);
    // Proves the earlier bundle was deleted before unpacking, since unpacking alone keeps extra
    // files.
    EXPECT_FALSE(Exists(bundle_ + "/Contents/stale"));
    // The archive stays on disk after unpacking, byte for byte the size served.
    EXPECT_EQ(archive.size(), std::filesystem::file_size(archive_));
    EXPECT_EQ("1.2", Installer::GetAudioPluginVersion(bundle_));
  }
  // One success line per loop iteration, two in all.
  EXPECT_EQ(2u, log_.LinesContaining("downloadAudioPluginWithProgress success!").size());
}

TEST_F(PluginDownloadTest, AFailedDownloadReportsProgress100ThenTheWarningAndNoPath) {
  struct Case {
    const char* label;
    std::string url;
    std::string warning;
  };
  // The second case uses port 1 on the loopback address, where the transfer gets no status, so the
  // warning has no status code.
  const Case kCases[] = {
      {"not found", https_server().origin() + "/files/missing.zip",
       "downloadAudioPluginWithProgress fail! status code:404 error:"},
      {"refused", "https://127.0.0.1:1/PEMZAudioPlugin.zip",
       "downloadAudioPluginWithProgress fail! error:"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    LeaveEarlierDownload();
    SetAudioPluginDownloadUrl(c.url);
    const size_t before = log_.count();
    const DownloadResult result = Download();
    EXPECT_EQ(std::nullopt, result.path);
    EXPECT_EQ(0u, result.delivery_threads);
    ASSERT_FALSE(result.progress.empty());
    EXPECT_EQ(100, result.progress.back());
    ASSERT_TRUE(result.lines_at_100);
    // Counting from the progress-100 point proves the warning came after it, and counting from
    // `before` proves it was logged only once.
    EXPECT_EQ(1u, log_.LinesContaining(c.warning, *result.lines_at_100).size());
    EXPECT_EQ(1u, log_.LinesContaining(c.warning, before).size());
    // The earlier download is removed even when the new one fails.
    EXPECT_FALSE(Exists(bundle_));
    EXPECT_FALSE(Exists(archive_));
  }
}

TEST_F(PluginDownloadTest, UnpackingRefusesBadDataAndWritesNothingOutside) {
  using zip::test::TestZipEntry;
  struct Case {
    const char* label;
    std::string data;
    const char* warning;
  };
  // A sibling of the download folder under caches; no case may create it.
  const std::string outside = Path("caches/outside").value();
  // The parent-entry case also holds a valid bundle entry, so its refusal shows that entries are
  // checked before anything is written. The link case makes the bundle's top entry a link to
  // `outside`.
  const Case kCases[] = {
      {"empty data", "", "unzipDownloadData with empty data"},
      {"corrupt", "PK\x03\x04 not really an archive", "unzipDownloadData fail!"},
      {"parent entry", MakeArchive({{"PEMZAudioPlugin.driver/a", "a"}, {"../outside", "x"}}),
       "unzipDownloadData fail!"},
      {"absolute entry", MakeArchive({{outside, "x"}}), "unzipDownloadData fail!"},
      {"link entry",
       MakeArchive({{"PEMZAudioPlugin.driver", outside, false, true},
                    {"PEMZAudioPlugin.driver/x", "x"}}),
       "unzipDownloadData fail!"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    // Clearing the bundle each time means Exists(bundle_) below reports only what this case wrote.
    base::DeletePathRecursively(base::FilePath(bundle_));
    const size_t before = log_.count();
    EXPECT_EQ(std::nullopt, Installer::UnzipDownloadData(c.data));
    EXPECT_EQ(1u, log_.LinesContaining(c.warning, before).size());
    EXPECT_FALSE(Exists(outside));
    EXPECT_FALSE(Exists(bundle_));
  }

  // An archive path that cannot be written.
  base::DeletePathRecursively(base::FilePath(archive_));
  // A directory at the archive path makes the archive write fail before any unpacking.
  ASSERT_TRUE(base::CreateDirectory(base::FilePath(archive_)));
  EXPECT_EQ(std::nullopt, Installer::UnzipDownloadData(BundleArchive()));
  EXPECT_TRUE(log_.HasLineContaining("unzipDownloadData writeToFile fail!"));
  EXPECT_FALSE(Exists(bundle_));
}

TEST_F(PluginDownloadTest, UnpackingOverwritesFilesInTheDownloadDirectory) {
  ASSERT_TRUE(base::CreateDirectory(base::FilePath(bundle_ + "/Contents")));
  ASSERT_TRUE(base::WriteFile(base::FilePath(bundle_ + "/Contents/Info.plist"), "old"));
  ASSERT_TRUE(base::WriteFile(base::FilePath(bundle_ + "/Contents/kept"), "kept"));
  // Unpacking overwrites matching files but does not clear the folder first, so `kept` survives.
  EXPECT_EQ(bundle_, Installer::UnzipDownloadData(BundleArchive()));
  std::string info;
  ASSERT_TRUE(base::ReadFileToString(base::FilePath(bundle_ + "/Contents/Info.plist"), &info));
  EXPECT_EQ(kInfoPlist, info);
  EXPECT_TRUE(Exists(bundle_ + "/Contents/kept"));
}

}  // namespace
}  // namespace tamrel::audio
