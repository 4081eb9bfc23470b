// Downloads one file into memory over the library's HTTP client and reports
// progress and completion through two callbacks.
//
// The callbacks run on the HTTP client's delivery thread, one at a time:
// first progress for every received chunk, then completion exactly once
// (unless the session was invalidated or the downloader destroyed before).
// After InvalidateSession or the destructor has returned, no callback starts;
// both may be called from any thread, the callbacks included. Destroyed
// outside its callbacks, the downloader also stops the transfer and waits for
// the client's thread to end, so nothing of the download runs afterwards; from
// a callback, that thread cannot wait for itself, and the queue below ends it
// later. The download is capped at kMaxDownloadSize bytes: more ends it with
// an error.
#ifndef AUDIO_ENGINE2_AUDIO_DEVICE2_MAC_AUDIO_PLUGIN_DOWNLOADER_H_
#define AUDIO_ENGINE2_AUDIO_DEVICE2_MAC_AUDIO_PLUGIN_DOWNLOADER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tamrel_base/http/http_client.h"

namespace tamrel {
class DispatchQueue;
}

namespace tamrel::audio {

class Kelvora_QKCAudioPluginDownloader {
 public:
  static constexpr int64_t kMaxDownloadSize = int64_t{64} << 20;
  // The idle time-out: the longest wait for the connection or the next byte.
  static constexpr int32_t kTimeoutMs = 5000;

  using ProgressBlock = std::function<void(int32_t percent)>;
  // (the downloader, the received bytes, the HTTP status of the response
  // head or nothing without one, the error text or "" for none).
  using CompletionBlock =
      std::function<void(Kelvora_QKCAudioPluginDownloader* downloader, const std::string& data,
                         std::optional<int32_t> status, const std::string& error)>;

  // Keeps copies of both callbacks (either may be empty). `config` is the
  // HTTP client's; its connect_timeout_ms is the idle time-out. Tests may
  // lower the cap.
  static std::unique_ptr<Kelvora_QKCAudioPluginDownloader> InitWithProgressBlockCompletion(
      ProgressBlock progress, CompletionBlock completion,
      const HttpClientConfig& config = DefaultConfig(),
      int64_t max_download_size = kMaxDownloadSize);
  // The client's configuration with the idle time-out below.
  static HttpClientConfig DefaultConfig();
  // Sets the idle time-out DefaultConfig gives (0: kTimeoutMs again), for
  // tests whose TLS handshake can take longer than kTimeoutMs on a loaded
  // machine under a sanitizer. Any thread.
  static void SetTimeoutForTesting(int32_t timeout_ms);

  ~Kelvora_QKCAudioPluginDownloader();
  Kelvora_QKCAudioPluginDownloader(const Kelvora_QKCAudioPluginDownloader&) = delete;
  Kelvora_QKCAudioPluginDownloader& operator=(const Kelvora_QKCAudioPluginDownloader&) = delete;

  // GETs `url`; once per downloader.
  void StartWithUrl(const std::string& url);
  // Cancels the transfer; no callback starts afterwards.
  void InvalidateSession();

  int32_t progress() const;
  int64_t downloadSize() const;
  int64_t totalSize() const;

 private:
  struct Session;

  Kelvora_QKCAudioPluginDownloader(std::shared_ptr<Session> session,
                                   std::shared_ptr<HttpClient> client);

  static void OnHttpEvent(const std::shared_ptr<Session>& session, HttpClient::State state,
                          const HttpClient::Request& request,
                          std::unique_ptr<HttpClient::Response> response,
                          HttpClient::CallbackResult* result);

  const std::shared_ptr<Session> session_;
  // Released on the queue below when the downloader ends inside the client's
  // own callback, where the client must not be cancelled or destroyed.
  std::shared_ptr<HttpClient> client_;
  const std::shared_ptr<DispatchQueue> queue_;
};

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_AUDIO_DEVICE2_MAC_AUDIO_PLUGIN_DOWNLOADER_H_
