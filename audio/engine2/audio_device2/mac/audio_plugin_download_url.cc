/*
 * Keeps an optional override of the plug-in download address behind a mutex, and falls back to the
 * environment's built-in address when none is set.
 */
#include "audio/engine2/audio_device2/mac/audio_plugin_download_url.h"

#include <mutex>

#include "tamrel_base/environment/build_in_env.h"

namespace tamrel::audio {

namespace {

std::mutex& UrlLock() {
  // Allocated once and never destroyed, so the lock and the string stay usable during exit.
  static std::mutex* lock = new std::mutex;
  return *lock;
}

std::string& SetUrl() {
  static std::string* url = new std::string;
  return *url;
}

}  // namespace

std::string AudioPluginDownloadUrl() {
  {
    std::lock_guard<std::mutex> lock(UrlLock());
    if (!SetUrl().empty())
      return SetUrl();
  }
  return BuildInEnv::GetInstance()->GetBuildInUrls(GetDownloadEdition()).audio_plugin_url;
}

void SetAudioPluginDownloadUrl(const std::string& url) {
  std::lock_guard<std::mutex> lock(UrlLock());
  SetUrl() = url;
}

}  // namespace tamrel::audio
