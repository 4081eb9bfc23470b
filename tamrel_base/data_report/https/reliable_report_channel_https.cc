/*
 * Delivers queued report messages by HTTP POST from a per-channel worker queue, one message per
 * send-timer tick. Public calls check the atomic state_ and post Do* tasks holding a shared_ptr to
 * the channel, so the fields after started_ are touched only on the worker. UpdateCacheAndSend
 * queues, trims and optionally compresses a message, then rewrites the disk cache. The send timer
 * runs DoSend, which moves the queue head into in_flight_ under the client's request id.
 * OnResponse copies the reply on the client thread, and DoOnResponse then retires the message or
 * requeues it and sets the pace.
 */
#include "tamrel_base/data_report/https/reliable_report_channel_https.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

#include "platform/base/bind.h"
#include "platform/base/check.h"
#include "platform/base/json/json_reader.h"
#include "platform/base/json/values.h"
#include "platform/base/location.h"
#include "tamrel_base/environment/placeholder_url.h"
#include "tamrel_base/http/proxy_config.h"
#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_print.h"
#include "tamrel_base/thread_manager.h"

namespace tamrel {

namespace {

// Nesting limit passed to the JSON reader for server replies.
constexpr size_t kMaxReplyDepth = 200;

// Shared by every channel and read by Posts; only SetPlaceholderUrlsPostedForTesting changes it.
std::atomic<bool> g_placeholder_urls_posted{false};

base::TimeDelta Milliseconds(int64_t ms) {
  return base::TimeDelta::FromMilliseconds(ms);
}

}  // namespace

class ReliableReportChannelHttps::StopSignal {
 public:
  explicit StopSignal(std::shared_ptr<base::WaitableEvent> event) : event_(std::move(event)) {}
  ~StopSignal() { event_->Signal(); }
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

 private:
  const std::shared_ptr<base::WaitableEvent> event_;
};

// placeholder_url_ reads url_ and cache_ reads name_, which works because members initialize in
// declaration order and both are declared earlier.
ReliableReportChannelHttps::ReliableReportChannelHttps(std::string name, std::string url,
                                                       bool keep_alive, bool compress)
    : name_(std::move(name)),
      url_(std::move(url)),
      placeholder_url_(IsPlaceholderUrl(url_)),
      keep_alive_(keep_alive),
      compress_(compress),
      cache_(name_, PersistedReportQueue::GetConfiguredOption()) {}

ReliableReportChannelHttps::~ReliableReportChannelHttps() {
  // A channel released while running leaves its timers and client to its
  // worker, the only thread that may touch them.
  std::shared_ptr<DispatchQueue> queue;
  {
    std::lock_guard<std::mutex> guard(queue_mutex_);
    queue = std::move(queue_);
  }
  // The timers are bound to the worker's task runner, so they are moved into an empty closure and
  // destroyed with that closure on the worker.
  if (queue && (resend_timer_ || statistics_timer_ || idle_timer_ || http_client_)) {
    queue->PostTask(FROM_HERE,
                    base::BindOnce([](std::unique_ptr<base::RepeatingTimer>,
                                      std::unique_ptr<base::RepeatingTimer>,
                                      std::unique_ptr<base::OneShotTimer>,
                                      std::unique_ptr<HttpClient>) {},
                                   std::move(resend_timer_), std::move(statistics_timer_),
                                   std::move(idle_timer_), std::move(http_client_)));
  }
}

void ReliableReportChannelHttps::SetHttpClientFactory(HttpClientFactory factory) {
  client_factory_ = std::move(factory);
}

void ReliableReportChannelHttps::SetQueueFactory(QueueFactory factory) {
  queue_factory_ = std::move(factory);
}

std::shared_ptr<ReliableReportChannelHttps> ReliableReportChannelHttps::Self() {
  std::shared_ptr<ReliableReportChannelHttps> self = weak_from_this().lock();
  // weak_from_this also fails once the last owner is gone, so posting from a dying channel stops
  // here.
  CHECK(self);  // a channel is always owned by a std::shared_ptr
  return self;
}

bool ReliableReportChannelHttps::PostToWorker(const base::Location& from_here,
                                              base::OnceClosure task) {
  // The pointer is copied under the lock and posted outside it, so a concurrent Stop clearing
  // queue_ cannot leave the post holding nothing.
  std::shared_ptr<DispatchQueue> queue;
  {
    std::lock_guard<std::mutex> guard(queue_mutex_);
    queue = queue_;
  }
  // The task is dropped, and with it the bound reference to the channel.
  if (!queue)
    return false;
  queue->PostTask(from_here, std::move(task));
  return true;
}

void ReliableReportChannelHttps::Warn(const char* text) {
  std::lock_guard<std::mutex> guard(warning_mutex_);
  if (warning_limiter_.Check())
    LogPrint(LOG_WARNING, __FILE__, __LINE__, "%s", text);
}

void ReliableReportChannelHttps::Start() {
  uint32_t expected = kStopped;
  // Only the caller whose exchange succeeds goes on; Stop, SendPacket and the others refuse until
  // kRunning is stored below.
  if (!state_.compare_exchange_strong(expected, kStarting))
    return;
  std::shared_ptr<DispatchQueue> queue = queue_factory_
                                             ? queue_factory_.Run(name_)
                                             : ThreadManager::CreateDispatchQueue(kBusinessId, name_);
  if (!queue) {
    state_.store(kStopped);
    return;
  }
  std::shared_ptr<base::WaitableEvent> previous_stop;
  {
    std::lock_guard<std::mutex> guard(queue_mutex_);
    queue_ = queue;
    // Taking the last Stop's event lets DoStart wait until that worker's DoStop has finished with
    // the shared fields.
    previous_stop = std::move(previous_stop_);
  }
  // The task runner lets DoStart bind its timers to this worker.
  queue->PostTask(FROM_HERE, base::BindOnce(&ReliableReportChannelHttps::DoStart, Self(),
                                            std::move(previous_stop), queue->GetTaskRunner()));
  state_.store(kRunning);
}

void ReliableReportChannelHttps::Stop() {
  uint32_t expected = kRunning;
  if (!state_.compare_exchange_strong(expected, kStopping))
    return;
  auto stopped = std::make_shared<base::WaitableEvent>();
  std::shared_ptr<DispatchQueue> queue;
  {
    std::lock_guard<std::mutex> guard(queue_mutex_);
    // Clearing queue_ first makes later PostToWorker calls return false.
    queue = std::move(queue_);
    // Kept for the next Start so its DoStart waits on this stop.
    previous_stop_ = stopped;
  }
  // The worker still runs what was posted to it, DoStop last; the signal
  // fires even when the closure is dropped unrun.
  auto signal = std::make_unique<StopSignal>(std::move(stopped));
  // Without a queue, the signal is destroyed at the end of this function and fires at once.
  if (queue) {
    queue->PostTask(FROM_HERE, base::BindOnce(&ReliableReportChannelHttps::DoStop, Self(),
                                              std::move(signal)));
  }
  state_.store(kStopped);
}

void ReliableReportChannelHttps::SendPacket(const uint8_t* data, size_t size, bool persist,
                                            bool urgent) {
  if (state_.load() != kRunning) {
    Warn("SendPacket, channel is not initialized");
    return;
  }
  SharedBuffer buffer;
  // A null pointer or zero size queues an empty buffer; the copy frees the caller's memory from
  // the post.
  if (data && size > 0)
    buffer.Assign(data, size);
  PostToWorker(FROM_HERE, base::BindOnce(&ReliableReportChannelHttps::UpdateCacheAndSend, Self(),
                                         std::move(buffer), persist, urgent));
}

void ReliableReportChannelHttps::SetResendInterval(uint32_t interval_ms) {
  if (state_.load() != kRunning) {
    Warn("SetResendInterval, channel is not initialized");
    return;
  }
  PostToWorker(FROM_HERE, base::BindOnce(&ReliableReportChannelHttps::DoSetResendInterval,
                                         Self(), interval_ms));
}

void ReliableReportChannelHttps::SetMaxResendCount(uint32_t count) {
  if (state_.load() != kRunning) {
    Warn("SetMaxResendCount, channel is not initialized");
    return;
  }
  // The count is worker state, so it is written by a task on the worker.
  PostToWorker(FROM_HERE, base::BindOnce(
                              [](std::shared_ptr<ReliableReportChannelHttps> self,
                                 uint32_t count) { self->max_resend_count_ = count; },
                              Self(), count));
}

uint32_t ReliableReportChannelHttps::GetReportDuration() const {
  return report_duration_ms_.load();
}

// static
void ReliableReportChannelHttps::SetPlaceholderUrlsPostedForTesting(bool posted) {
  g_placeholder_urls_posted.store(posted);
}

bool ReliableReportChannelHttps::Posts() const {
  // An empty url never posts; a placeholder posts only while the global flag is set.
  return !url_.empty() && (!placeholder_url_ || g_placeholder_urls_posted.load());
}

std::shared_ptr<DispatchQueue> ReliableReportChannelHttps::GetQueueForTesting() {
  std::lock_guard<std::mutex> guard(queue_mutex_);
  return queue_;
}

ReliableReportChannelHttps::Snapshot ReliableReportChannelHttps::GetSnapshotForTesting() const {
  Snapshot snapshot;
  snapshot.needed = needed_count_;
  snapshot.actual = actual_count_;
  snapshot.success = success_count_;
  snapshot.failed = failed_count_;
  snapshot.dropped = dropped_count_;
  snapshot.pending = pending_.size();
  snapshot.in_flight = in_flight_.size();
  snapshot.send_interval_ms = send_interval_ms_;
  snapshot.server_interval_ms = server_interval_ms_;
  snapshot.max_resend_count = max_resend_count_;
  snapshot.has_client = http_client_ != nullptr;
  if (resend_timer_ && resend_timer_->IsRunning())
    snapshot.timer_period_ms = resend_timer_->GetCurrentDelay().InMilliseconds();
  return snapshot;
}

void ReliableReportChannelHttps::DoStart(
    std::shared_ptr<base::WaitableEvent> previous_stop,
    base::scoped_refptr<base::SingleThreadTaskRunner> runner) {
  // The previous worker works on the same fields until its DoStop is done.
  if (previous_stop)
    previous_stop->Wait();
  if (started_)
    return;
  // The default is restored on each start, so a count set by the server or SetMaxResendCount is
  // not carried over.
  max_resend_count_ = kDefaultMaxResendCount;
  std::weak_ptr<ReliableReportChannelHttps> weak = weak_from_this();
  resend_timer_ = std::make_unique<base::RepeatingTimer>();
  statistics_timer_ = std::make_unique<base::RepeatingTimer>();
  idle_timer_ = std::make_unique<base::OneShotTimer>();
  resend_timer_->SetTaskRunner(runner);
  statistics_timer_->SetTaskRunner(runner);
  idle_timer_->SetTaskRunner(runner);
  // The disk queue is loaded once per cache, and its messages count as needed.
  if (!cache_.loaded())
    needed_count_ += cache_.Load(pending_);
  started_ = true;
  // Bound weakly so the periodic timer does not keep the channel alive.
  statistics_timer_->Start(FROM_HERE, Milliseconds(kStatisticsMs),
                           base::BindRepeating(&ReliableReportChannelHttps::LogStatistics, weak));
  // Messages kept from an earlier run go out without waiting for a new one.
  if (!pending_.empty())
    EnsureResendTimer();
}

void ReliableReportChannelHttps::DoStop(std::unique_ptr<StopSignal> /*signal*/) {
  // Timers go first so LogStatistics writes the final line and resets the counters.
  started_ = false;
  resend_timer_.reset();
  statistics_timer_.reset();
  LogStatistics();
  http_client_.reset();
  cache_.Close();
  // No RewriteCache follows these clears, so the cache keeps what its last rewrite wrote.
  pending_.clear();
  in_flight_.clear();
  // The unused signal is destroyed when this returns, so the stop event fires only after every
  // field above is reset.
  idle_timer_.reset();
}

void ReliableReportChannelHttps::UpdateCacheAndSend(SharedBuffer buffer, bool persist,
                                                    bool urgent) {
  if (!started_) {
    Warn("UpdateCacheAndSend, channel is not running");
    return;
  }
  // With no url the message is discarded without being counted.
  if (url_.empty())
    return;
  ++needed_count_;
  // At 200 queued, the oldest are dropped down to 150, which drops and counts 50; the new message
  // makes 151.
  if (pending_.size() >= kMaxPending) {
    while (pending_.size() > kPendingAfterTrim) {
      pending_.pop_front();
      ++dropped_count_;
    }
  }
  ReportMessage message;
  message.persist = persist;
  if (!compress_) {
    message.data = std::move(buffer);
  } else if (!deflater_.Compress(buffer.data(), buffer.size(), &message.data)) {
    ++dropped_count_;
    return;
  }
  // Urgent messages jump the queue and go out at once only while the server has named no interval.
  if (urgent && server_interval_ms_ == 0) {
    pending_.push_front(std::move(message));
    DoSend();
  } else {
    pending_.push_back(std::move(message));
  }
  // Written after every change, including in-flight messages, so an unacknowledged message
  // survives a restart.
  RewriteCache();
  EnsureResendTimer();
}

void ReliableReportChannelHttps::DoSend() {
  if (!started_) {
    Warn("DoSend, channel is not running");
    return;
  }
  // EnsureResendTimer starts the timer again when the next message arrives.
  if (pending_.empty()) {
    resend_timer_->Stop();
    return;
  }
  // Messages for a placeholder endpoint stay queued.
  if (!Posts())
    return;
  // The client is in use again, so a pending idle release is cancelled.
  idle_timer_->Stop();
  ReportMessage& head = pending_.front();
  HttpClient::Request request;
  request.url = url_;
  request.method = "POST";
  request.body = head.data;
  if (!http_client_) {
    http_client_ = MakeClient();
    // With no client, the head stays queued for the next tick.
    if (!http_client_)
      return;
  }
  const int64_t id = http_client_->SendRequest(
      request, base::BindOnce(&ReliableReportChannelHttps::OnResponse, weak_from_this()));
  // An id below 1 means nothing was sent, and the message stays at the head.
  if (id < 1)
    return;
  ReportMessage& posted = in_flight_[id];
  posted = std::move(head);
  // send_count counts requests made for this message and is compared with max_resend_count_ when
  // it fails.
  ++posted.send_count;
  pending_.pop_front();
  ++actual_count_;
}

std::unique_ptr<HttpClient> ReliableReportChannelHttps::MakeClient() {
  HttpClientConfig config;
  config.is_keep_alive = keep_alive_;
  // The proxy settings are read each time a client is made, so a client rebuilt after the idle
  // release uses the current settings.
  const ProxyConfig proxy = ProxyConfig::Get(ProxyConfig::GetInstance());
  if (proxy.use_for_http)
    config.SetProxy(proxy.host, proxy.port, proxy.user, proxy.password);
  return client_factory_ ? client_factory_.Run(config) : CreateHttpClient(config);
}

void ReliableReportChannelHttps::OnResponse(HttpClient::State result,
                                            const HttpClient::Request& request,
                                            std::unique_ptr<HttpClient::Response> response) {
  // On the client's thread, under its lock: copy and hand over, nothing more.
  if (state_.load() != kRunning) {
    Warn("OnResponse, channel is not initialized");
    return;
  }
  // The response belongs to the client, so only its code and body are copied for the worker.
  const int32_t code = response ? response->code : HttpClient::kCodeNotSet;
  std::string body;
  if (response && !response->body.empty())
    body.assign(reinterpret_cast<const char*>(response->body.data()), response->body.size());
  PostToWorker(FROM_HERE, base::BindOnce(&ReliableReportChannelHttps::DoOnResponse, Self(),
                                         result, request.id, code, std::move(body)));
}

void ReliableReportChannelHttps::DoOnResponse(HttpClient::State result, int64_t request_id,
                                              int32_t code, std::string body) {
  if (!started_) {
    Warn("DoOnResponse, channel is not running");
    return;
  }
  if (pending_.empty()) {
    // With nothing queued, the client is released after 60 s unless DoSend stops the timer first;
    // the weak pointer makes the task do nothing once the channel is gone.
    idle_timer_->Start(FROM_HERE, Milliseconds(kIdleClientMs),
                       base::BindOnce(
                           [](std::weak_ptr<ReliableReportChannelHttps> weak) {
                             if (std::shared_ptr<ReliableReportChannelHttps> self = weak.lock())
                               self->http_client_.reset();
                           },
                           weak_from_this()));
  }
  auto found = in_flight_.find(request_id);
  // An id not in in_flight_ is ignored.
  if (found == in_flight_.end())
    return;
  ReportMessage message = std::move(found->second);
  in_flight_.erase(found);
  // Only a completed request with code 200 counts as delivered.
  if (result == HttpClient::kCompleted && code == 200) {
    ParseResponseBody(body);
    // This also clears back-off: with no server interval, send_interval_ms_ returns to 0, and the
    // timer restarts at 100 ms.
    if (server_interval_ms_ != send_interval_ms_) {
      send_interval_ms_ = server_interval_ms_;
      RestartResendTimer(send_interval_ms_);
    }
    consecutive_failures_ = 0;
    ++success_count_;
  } else {
    ++failed_count_;
    // With the default of 5, a message is dropped after its fifth failed request.
    if (message.send_count < max_resend_count_) {
      pending_.push_front(std::move(message));
    } else {
      ++dropped_count_;
    }
    // Back-off applies when the server has named no interval: failures 0 to 3 give 1000, 2000,
    // 4000 and 8000 ms, and later failures keep the current period.
    if (server_interval_ms_ == 0 && consecutive_failures_ <= kMaxBackOffSteps) {
      send_interval_ms_ = kBaseBackOffMs << consecutive_failures_;
      RestartResendTimer(send_interval_ms_);
    } else {
      EnsureResendTimer();
    }
    ++consecutive_failures_;
  }
  RewriteCache();
}

void ReliableReportChannelHttps::ParseResponseBody(const std::string& body) {
  if (body.empty()) {
    LogPrint(LOG_ERROR, __FILE__, __LINE__, "body is empty");
    return;
  }
  std::optional<base::Value> reply =
      base::JSONReader::Read(body, base::JSON_PARSE_RFC, kMaxReplyDepth);
  // A reply that is not a JSON object is ignored without a log line.
  if (!reply || !reply->is_dict())
    return;
  const base::Value::Dict& fields = reply->GetDict();
  const std::string* errinfo = fields.FindString("bytes_errinfo");
  // Settings apply only when bytes_errinfo is exactly "success".
  if (!errinfo || *errinfo != "success") {
    LogPrint(LOG_ERROR, __FILE__, __LINE__, "response_errinfo is not success, response_msg:%s",
             body.c_str());
    return;
  }
  const std::optional<int32_t> interval = fields.FindInt("uint32_send_interval");
  // Values below 1 are ignored, and the timer restarts only when the interval changes.
  if (interval && *interval >= 1 && static_cast<uint32_t>(*interval) != server_interval_ms_) {
    server_interval_ms_ = static_cast<uint32_t>(*interval);
    send_interval_ms_ = server_interval_ms_;
    RestartResendTimer(send_interval_ms_);
  }
  const std::optional<int32_t> max_resend = fields.FindInt("uint32_max_resend_count");
  if (max_resend && *max_resend > 0)
    max_resend_count_ = static_cast<uint32_t>(*max_resend);
  const std::optional<int32_t> duration = fields.FindInt("uint32_report_duration");
  if (duration && *duration >= 1) {
    // Seconds; a value too large for the millisecond field is held at its top.
    const uint64_t ms = static_cast<uint64_t>(*duration) * 1000;
    report_duration_ms_.store(
        static_cast<uint32_t>(std::min<uint64_t>(ms, std::numeric_limits<uint32_t>::max())));
  }
}

void ReliableReportChannelHttps::DoSetResendInterval(uint32_t interval_ms) {
  // Setting 0 clears the server's pace, so back-off and the 100 ms floor apply again.
  if (server_interval_ms_ == interval_ms)
    return;
  server_interval_ms_ = interval_ms;
  send_interval_ms_ = interval_ms;
  RestartResendTimer(interval_ms);
}

void ReliableReportChannelHttps::EnsureResendTimer() {
  // Messages for a placeholder endpoint wait, on disk, for a real one.
  if (!started_ || !Posts() || resend_timer_->IsRunning())
    return;
  // The period never drops below 100 ms; an interval of 0 gives 100.
  resend_timer_->Start(FROM_HERE,
                       Milliseconds(std::max(send_interval_ms_, kMinSendIntervalMs)),
                       base::BindRepeating(&ReliableReportChannelHttps::DoSend, weak_from_this()));
}

void ReliableReportChannelHttps::RestartResendTimer(uint32_t interval_ms) {
  // A timer already running at the requested delay keeps its phase.
  if (!started_ || !Posts() || resend_timer_->GetCurrentDelay().InMilliseconds() == interval_ms)
    return;
  resend_timer_->Stop();
  resend_timer_->Start(FROM_HERE, Milliseconds(std::max(interval_ms, kMinSendIntervalMs)),
                       base::BindRepeating(&ReliableReportChannelHttps::DoSend, weak_from_this()));
}

void ReliableReportChannelHttps::LogStatistics() {
  if (needed_count_ != 0) {
    LogPrint(LOG_INFO, __FILE__, __LINE__,
             "report channel statistical results: channel_name is %s, url is %s, sending message "
             "needed count is %u, sending message actual count is %u, sending_message successful "
             "count is %u, sending message failed count is %u, dropping message count is %u",
             name_.c_str(), url_.c_str(), needed_count_, actual_count_, success_count_,
             failed_count_, dropped_count_);
  }
  // Counters reset on every call, logged or not, so each line covers one 600-s window.
  needed_count_ = 0;
  actual_count_ = 0;
  success_count_ = 0;
  failed_count_ = 0;
  dropped_count_ = 0;
}

void ReliableReportChannelHttps::RewriteCache() {
  // Both maps go to disk so a message awaiting its reply is kept alongside the queued ones.
  cache_.Rewrite(in_flight_, pending_);
}

}  // namespace tamrel
