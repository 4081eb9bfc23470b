/*
 * Downloads one file into memory over an HTTP client, reporting progress and a single completion.
 * The downloader owns the client and a shared Session. The client's events call OnHttpEvent with
 * the Session rather than the downloader, so the Session outlives the downloader while events are
 * in flight. The first event that is neither completed nor failed is taken as the head, carrying
 * status and length; later events append body chunks until the total would pass max_download_size.
 * Cancels run as tasks on a dispatch queue, and InvalidateSession clears the owner so later events
 * are dropped.
 */
#include "audio/engine2/audio_device2/mac/audio_plugin_downloader.h"

#include <strings.h>

#include <atomic>
#include <charconv>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/base/bind.h"
#include "platform/base/location.h"
#include "tamrel_base/dispatch_queue.h"
#include "tamrel_base/thread_manager.h"
#include "tamrel_base/thread_options.h"

namespace tamrel::audio {

namespace {

// The response's Content-Length, or -1 when it has none that reads as a
// length.
int64_t ExpectedContentLength(const std::map<std::string, std::string>& headers) {
  for (const auto& [name, value] : headers) {
    // Header names compare without regard to case, so "content-length" matches.
    if (strcasecmp(name.c_str(), "Content-Length") != 0)
      continue;
    const size_t first = value.find_first_not_of(" \t");
    const size_t last = value.find_last_not_of(" \t");
    // A value made only of spaces or tabs reads as no length.
    if (first == std::string::npos)
      return -1;
    int64_t length = -1;
    const char* end = value.data() + last + 1;
    const auto [next, error] = std::from_chars(value.data() + first, end, length);
    // The whole trimmed value must parse as a number: " 1234 " gives 1234, while "12a" and "-5"
    // give -1.
    return error == std::errc() && next == end && length >= 0 ? length : -1;
  }
  return -1;
}

int32_t ProgressPercent(int64_t received, int64_t total) {
  // An unknown length (-1) or zero gives 0, so progress stays at 0 when the server sends no
  // length.
  if (total < 1)
    return 0;
  const double percent = static_cast<double>(received) / static_cast<double>(total) * 100.0;
  // 250 of 1000 gives 25; receiving more than was announced is held at 100.
  return percent >= 100.0 ? 100 : static_cast<int32_t>(percent);
}

// Marks the calling thread as the one inside a callback while it lives.
class ScopedDelivery {
 public:
  explicit ScopedDelivery(std::atomic<std::thread::id>* delivering) : delivering_(delivering) {
    delivering_->store(std::this_thread::get_id(), std::memory_order_relaxed);
  }
  // Resets to the default id, which matches no thread.
  ~ScopedDelivery() { delivering_->store(std::thread::id(), std::memory_order_relaxed); }
  ScopedDelivery(const ScopedDelivery&) = delete;
  ScopedDelivery& operator=(const ScopedDelivery&) = delete;

 private:
  std::atomic<std::thread::id>* const delivering_;
};

// The idle time-out a test set, 0 for none.
std::atomic<int32_t> g_timeout_for_testing{0};

std::string TooLargeError(int64_t cap) {
  return "download larger than " + std::to_string(cap) + " bytes";
}

}  // namespace

// What the client's callback shares with the downloader: it outlives the
// downloader until the client's last callback has returned.
struct Kelvora_QKCAudioPluginDownloader::Session
    : std::enable_shared_from_this<Kelvora_QKCAudioPluginDownloader::Session> {
  // Held while a callback runs, so that InvalidateSession on another thread
  // waits for it; recursive, as the callbacks may invalidate or destroy the
  // downloader themselves.
  std::recursive_mutex mutex;
  Kelvora_QKCAudioPluginDownloader* owner = nullptr;  // null once invalidated
  bool ended = false;  // the completion has been called
  // Caps both the announced length and the running total of received bytes.
  int64_t max_download_size = 0;
  // Set by the first event that is neither completed nor failed; every later one is a body chunk.
  bool head_seen = false;
  // Empty until the head arrives, then handed to the completion.
  std::optional<int32_t> status;
  ProgressBlock progessBlock;
  CompletionBlock completionBlock;
  int32_t progress = 0;
  int64_t downloadSize = 0;
  int64_t totalSize = 0;
  std::string downloadData;
  // Weak, so a queued cancel does not keep the client alive; once the client is gone, the cancel
  // does nothing.
  std::weak_ptr<HttpClient> client;
  std::shared_ptr<DispatchQueue> queue;
  // The thread inside a callback, while one runs.
  std::atomic<std::thread::id> delivering{};
  // Held around every CancelAll, so that the destructor waits for one the
  // queue has begun: a second CancelAll returns before the first has stopped
  // the client's thread.
  std::mutex cancel_mutex;

  // Cancels on the queue, never inside the client's own callback.
  void PostCancel() {
    // The task holds the Session through shared_from_this, so the Session is still valid if the
    // downloader is gone when the task runs.
    queue->PostTask(FROM_HERE, base::BindOnce(
                                   [](const std::shared_ptr<Session>& session) {
                                     std::lock_guard<std::mutex> cancel(session->cancel_mutex);
                                     if (std::shared_ptr<HttpClient> client = session->client.lock())
                                       client->CancelAll();
                                   },
                                   shared_from_this()));
  }

  // Calls the completion once; it may destroy the downloader.
  void Finish(const std::string& error) {
    // Set before the completion runs, so events arriving during or after it are dropped.
    ended = true;
    // Moved out, so a second Finish finds no completion and calls nothing.
    const CompletionBlock completion = std::move(completionBlock);
    if (completion)
      completion(owner, downloadData, status, error);
  }
};

HttpClientConfig Kelvora_QKCAudioPluginDownloader::DefaultConfig() {
  HttpClientConfig config;
  const int32_t timeout_ms = g_timeout_for_testing.load(std::memory_order_relaxed);
  // A positive time-out set by a test replaces kTimeoutMs; zero or a negative value keeps the
  // default.
  config.connect_timeout_ms = timeout_ms > 0 ? timeout_ms : kTimeoutMs;
  return config;
}

void Kelvora_QKCAudioPluginDownloader::SetTimeoutForTesting(int32_t timeout_ms) {
  g_timeout_for_testing.store(timeout_ms, std::memory_order_relaxed);
}

std::unique_ptr<Kelvora_QKCAudioPluginDownloader>
Kelvora_QKCAudioPluginDownloader::InitWithProgressBlockCompletion(ProgressBlock progress,
                                                                  CompletionBlock completion,
                                                                  const HttpClientConfig& config,
                                                                  int64_t max_download_size) {
  auto session = std::make_shared<Session>();
  session->max_download_size = max_download_size;
  session->progessBlock = std::move(progress);
  session->completionBlock = std::move(completion);
  std::shared_ptr<HttpClient> client = CreateHttpClient(config);
  return std::unique_ptr<Kelvora_QKCAudioPluginDownloader>(
      new Kelvora_QKCAudioPluginDownloader(std::move(session), std::move(client)));
}

Kelvora_QKCAudioPluginDownloader::Kelvora_QKCAudioPluginDownloader(
    std::shared_ptr<Session> session, std::shared_ptr<HttpClient> client)
    : session_(std::move(session)),
      client_(std::move(client)),
      queue_(ThreadManager::GetDispatchQueue(kBizIdCommon)) {
  // Ties the Session back to this downloader; OnHttpEvent reaches the owner only through this
  // pointer.
  session_->owner = this;
  session_->client = client_;
  session_->queue = queue_;
}

Kelvora_QKCAudioPluginDownloader::~Kelvora_QKCAudioPluginDownloader() {
  InvalidateSession();
  // When the destructor runs inside a callback on this same thread, CancelAll would run within the
  // client's own callback. Instead, the last reference to the client is moved into a queue task
  // and released there.
  if (session_->delivering.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
    queue_->PostTask(FROM_HERE,
                     base::BindOnce([](const std::shared_ptr<HttpClient>&) {}, std::move(client_)));
    return;
  }
  // Returns once the client's thread has stopped.
  std::lock_guard<std::mutex> cancel(session_->cancel_mutex);
  client_->CancelAll();
}

void Kelvora_QKCAudioPluginDownloader::StartWithUrl(const std::string& url) {
  HttpClient::Request request;
  request.url = url;
  request.method = "GET";
  // A result other than 0 returns without posting anything. A result of 0 posts a completion with
  // "invalid download address", so the completion never runs inside StartWithUrl.
  if (client_->SendRequest(request, base::BindRepeating(&OnHttpEvent, session_)) != 0)
    return;
  queue_->PostTask(FROM_HERE, base::BindOnce(
                                  [](const std::shared_ptr<Session>& session) {
                                    std::lock_guard<std::recursive_mutex> lock(session->mutex);
                                    // Skipped if, by the time the task runs, the downloader was
                                    // invalidated or the download had already ended.
                                    if (session->owner && !session->ended)
                                      session->Finish("invalid download address");
                                  },
                                  session_));
}

void Kelvora_QKCAudioPluginDownloader::InvalidateSession() {
  std::lock_guard<std::recursive_mutex> lock(session_->mutex);
  // Repeat calls do nothing, so the destructor may follow an explicit call.
  if (!session_->owner)
    return;
  session_->owner = nullptr;
  session_->PostCancel();
}

int32_t Kelvora_QKCAudioPluginDownloader::progress() const {
  // The lock is recursive, so callbacks that already hold it may read these values too.
  std::lock_guard<std::recursive_mutex> lock(session_->mutex);
  return session_->progress;
}

int64_t Kelvora_QKCAudioPluginDownloader::downloadSize() const {
  std::lock_guard<std::recursive_mutex> lock(session_->mutex);
  return session_->downloadSize;
}

int64_t Kelvora_QKCAudioPluginDownloader::totalSize() const {
  std::lock_guard<std::recursive_mutex> lock(session_->mutex);
  return session_->totalSize;
}

void Kelvora_QKCAudioPluginDownloader::OnHttpEvent(const std::shared_ptr<Session>& session,
                                                   HttpClient::State state,
                                                   const HttpClient::Request& /*request*/,
                                                   std::unique_ptr<HttpClient::Response> response,
                                                   HttpClient::CallbackResult* /*result*/) {
  std::lock_guard<std::recursive_mutex> lock(session->mutex);
  // Lets the destructor tell whether it is running inside this callback on the same thread.
  const ScopedDelivery delivery(&session->delivering);
  // After invalidation or completion, every further event is ignored.
  if (!session->owner || session->ended)
    return;
  if (state == HttpClient::kCompleted) {
    session->Finish(std::string());
    return;
  }
  if (state == HttpClient::kFailed) {
    session->Finish(response->message.empty() ? "download failed" : response->message);
    return;
  }
  if (!session->head_seen) {
    // The head: the only event that carries the real HTTP status.
    session->head_seen = true;
    session->status = response->code;
    session->progress = 0;
    session->downloadSize = 0;
    // -1 when the length is unknown; -1 never exceeds a non-negative cap, so an unannounced length
    // is only checked as chunks arrive.
    session->totalSize = ExpectedContentLength(response->headers);
    if (session->totalSize > session->max_download_size) {
      // The cancel is posted and then the completion reports the cap; the cancel itself runs later
      // on the queue.
      session->PostCancel();
      session->Finish(TooLargeError(session->max_download_size));
    }
    return;
  }
  const int64_t size = static_cast<int64_t>(response->body.size());
  if (size == 0)
    return;
  // With a 10 MiB cap, 9.5 MiB received and a 1 MiB chunk, the total of 10.5 MiB would pass the
  // cap, so the download ends before the chunk is stored.
  if (session->downloadSize + size > session->max_download_size) {
    session->PostCancel();
    // Frees the partial data before the completion sees it, so a refused download hands over an
    // empty buffer.
    session->downloadData.clear();
    session->downloadData.shrink_to_fit();
    session->Finish(TooLargeError(session->max_download_size));
    return;
  }
  session->downloadSize += size;
  session->progress = ProgressPercent(session->downloadSize, session->totalSize);
  // The progress block runs before this chunk is appended to downloadData.
  if (session->progessBlock)
    session->progessBlock(session->progress);
  session->downloadData.append(reinterpret_cast<const char*>(response->body.data()),
                               response->body.size());
}

}  // namespace tamrel::audio
