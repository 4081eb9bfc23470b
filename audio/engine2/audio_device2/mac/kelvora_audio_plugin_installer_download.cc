// The installer's download operations: fetching the plug-in's archive and
// unpacking it into the download directory.
#include <memory>
#include <utility>

#include "audio/engine2/audio_device2/mac/audio_plugin_download_url.h"
#include "audio/engine2/audio_device2/mac/audio_plugin_downloader.h"
#include "audio/engine2/audio_device2/mac/kelvora_audio_plugin_installer.h"
#include "platform/base/bind.h"
#include "platform/base/files/file_path.h"
#include "platform/base/files/file_util.h"
#include "platform/host/global_queue.h"
#include "platform/zip/zip.h"
#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_print.h"

namespace tamrel::audio {

namespace {

constexpr int32_t kHttpOk = 200;

using DownloaderHolder = std::shared_ptr<std::unique_ptr<Kelvora_QKCAudioPluginDownloader>>;

void FinishDownload(const DownloaderHolder& holder,
                    const Kelvora_QKCAudioPluginInstaller::DownloadProgress& progress,
                    const Kelvora_QKCAudioPluginInstaller::DownloadCompletion& completion,
                    const std::string& data, std::optional<int32_t> status,
                    const std::string& error) {
  // Stops the client's thread before anything is reported.
  holder->reset();
  progress(100);
  std::optional<std::string> path;
  if (status && *status == kHttpOk && error.empty()) {
    LogPrintOnChange(LOG_INFO, __FILE__, __LINE__, "downloadAudioPluginWithProgress success!");
    path = Kelvora_QKCAudioPluginInstaller::UnzipDownloadData(data);
  } else if (status) {
    // A transfer that broke off after a 200 head failed as well: its data
    // is no whole archive.
    LogPrintOnChange(LOG_WARNING, __FILE__, __LINE__,
                     "downloadAudioPluginWithProgress fail! status code:%ld error:%s",
                     static_cast<long>(*status), error.c_str());
  } else {
    LogPrintOnChange(LOG_WARNING, __FILE__, __LINE__,
                     "downloadAudioPluginWithProgress fail! error:%s", error.c_str());
  }
  if (completion)
    completion(path, error);
}

}  // namespace

void Kelvora_QKCAudioPluginInstaller::DownloadAudioPluginWithProgressCompletion(
    DownloadProgress progress, DownloadCompletion completion) {
  LogPrintOnChange(LOG_INFO, __FILE__, __LINE__, "downloadAudioPluginWithProgress");
  base::DeletePathRecursively(base::FilePath(GetAudioPluginPathInDownloadDirectory()));
  base::DeletePathRecursively(base::FilePath(GetAudioPluginZipPathInDownloadDirectory()));

  // The downloader keeps itself until its completion has run, as a session
  // keeps its delegate.
  auto holder = std::make_shared<std::unique_ptr<Kelvora_QKCAudioPluginDownloader>>();
  const DownloadProgress on_progress = [progress](int32_t percent) {
    if (progress)
      progress(percent);
  };
  // The downloader completes on its client's delivery thread, which cannot
  // wait for itself to end: the rest runs on the global queue once the
  // downloader is gone, so that nothing of the download runs after the
  // completion.
  auto on_completion = [holder, on_progress, completion = std::move(completion)](
                           Kelvora_QKCAudioPluginDownloader* /*downloader*/,
                           const std::string& data, std::optional<int32_t> status,
                           const std::string& error) {
    host::GlobalQueue::Post(base::BindOnce(&FinishDownload, holder, on_progress, completion, data,
                                           status, error));
  };
  *holder = Kelvora_QKCAudioPluginDownloader::InitWithProgressBlockCompletion(
      on_progress, std::move(on_completion));
  (*holder)->StartWithUrl(AudioPluginDownloadUrl());
}

std::optional<std::string> Kelvora_QKCAudioPluginInstaller::UnzipDownloadData(
    const std::string& data) {
  if (data.empty()) {
    LogPrintOnChange(LOG_WARNING, __FILE__, __LINE__, "unzipDownloadData with empty data");
    return std::nullopt;
  }
  const std::string archive = GetAudioPluginZipPathInDownloadDirectory();
  if (archive.empty() || !base::WriteFile(base::FilePath(archive), data)) {
    LogPrintOnChange(LOG_WARNING, __FILE__, __LINE__, "unzipDownloadData writeToFile fail!");
    return std::nullopt;
  }
  zip::UnzipLimits limits;
  limits.max_entries = kMaxArchiveEntries;
  limits.max_total_size = kMaxArchiveSize;
  if (!zip::Unzip(base::FilePath(archive), base::FilePath(DownloadDirectory()), limits)) {
    LogPrintOnChange(LOG_WARNING, __FILE__, __LINE__, "unzipDownloadData fail!");
    return std::nullopt;
  }
  return GetAudioPluginPathInDownloadDirectory();
}

}  // namespace tamrel::audio
