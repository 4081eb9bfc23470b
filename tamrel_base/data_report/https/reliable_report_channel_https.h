// ReliableReportChannelHttps: delivers opaque report messages to one HTTPS
// endpoint, each alone as the body of one POST.
//
// Unsent messages wait in a queue of at most 200 (a full queue drops its 50
// oldest); each is optionally raw-deflated first. One message goes out per
// tick of the send timer: every 100 ms, slowed by failures to 1, 2, 4 and
// then 8 s, or at the interval the server names in its JSON reply
// ("uint32_send_interval", with "uint32_max_resend_count" and
// "uint32_report_duration"). A message is tried at most 5 times by default.
// Persisted messages are kept on disk (PersistedReportQueue) and come back at
// the next start, in this process or the next. Statistics are logged every
// 600 s; the HTTP client is dropped after 60 s without queued messages.
// An endpoint on a reserved placeholder name (placeholder_url.h) is one not
// configured: messages are queued and kept on disk as usual but never
// posted, so that a run with a real endpoint sends them.
//
// Always owned by std::shared_ptr. The public operations may be called from
// any thread; everything else runs on the channel's own worker queue (a new
// thread of business id 709 named after the channel). Stop the channel
// before releasing it. A stopped channel can be started again; its worker
// then begins only once the previous one has stopped.
#ifndef TAMREL_BASE_DATA_REPORT_HTTPS_RELIABLE_REPORT_CHANNEL_HTTPS_H_
#define TAMREL_BASE_DATA_REPORT_HTTPS_RELIABLE_REPORT_CHANNEL_HTTPS_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/base/callback.h"
#include "platform/base/synchronization/waitable_event.h"
#include "platform/base/task/single_thread_task_runner.h"
#include "platform/base/timer/timer.h"
#include "tamrel_base/core/shared_buffer.h"
#include "tamrel_base/data_report/https/raw_deflater.h"
#include "tamrel_base/data_report/persisted_report_queue.h"
#include "tamrel_base/dispatch_queue.h"
#include "tamrel_base/http/http_client.h"
#include "tamrel_base/logger/interval_limiter.h"

namespace tamrel {

class ReliableReportChannelHttps
    : public std::enable_shared_from_this<ReliableReportChannelHttps> {
 public:
  static constexpr uint32_t kBusinessId = 709;
  static constexpr size_t kMaxPending = 200;
  static constexpr size_t kPendingAfterTrim = 150;
  static constexpr uint32_t kDefaultMaxResendCount = 5;
  static constexpr uint32_t kMinSendIntervalMs = 100;
  static constexpr uint32_t kBaseBackOffMs = 1000;
  static constexpr uint32_t kMaxBackOffSteps = 3;
  static constexpr int64_t kIdleClientMs = 60000;
  static constexpr int64_t kStatisticsMs = 600000;
  static constexpr int kWarningIntervalMs = 60000;
  static constexpr uint32_t kDefaultReportDurationMs = 10000;

  enum State : uint32_t { kStopped = 0, kStarting = 1, kRunning = 2, kStopping = 3 };

  // The worker queue of a channel, by channel name.
  using QueueFactory = base::RepeatingCallback<std::shared_ptr<DispatchQueue>(const std::string&)>;

  // What the worker counted since the last statistics line, and its queues.
  struct Snapshot {
    uint32_t needed = 0;
    uint32_t actual = 0;
    uint32_t success = 0;
    uint32_t failed = 0;
    uint32_t dropped = 0;
    size_t pending = 0;
    size_t in_flight = 0;
    uint32_t send_interval_ms = 0;
    uint32_t server_interval_ms = 0;
    uint32_t max_resend_count = 0;
    bool has_client = false;
    // The period the send timer runs with; 0 when it does not run.
    int64_t timer_period_ms = 0;
  };

  // Nothing runs until Start. An empty `url` makes a channel that accepts
  // and posts nothing.
  ReliableReportChannelHttps(std::string name, std::string url, bool keep_alive, bool compress);
  ~ReliableReportChannelHttps();
  ReliableReportChannelHttps(const ReliableReportChannelHttps&) = delete;
  ReliableReportChannelHttps& operator=(const ReliableReportChannelHttps&) = delete;

  // Before Start. Default: CreateHttpClient.
  void SetHttpClientFactory(HttpClientFactory factory);
  // Before Start. Default: a new thread of kBusinessId per start.
  void SetQueueFactory(QueueFactory factory);

  // Makes the worker and starts; nothing while not stopped.
  void Start();
  // Stops the worker; unsent messages stay on disk when persisted.
  void Stop();
  // Copies the bytes and queues them. `persist` keeps the message on disk
  // until delivered; `urgent` posts it ahead of the queue at once (unless
  // the server set an interval).
  void SendPacket(const uint8_t* data, size_t size, bool persist, bool urgent);
  // As if the server had named the interval; 0 takes the server's pace away.
  void SetResendInterval(uint32_t interval_ms);
  // The most requests made for one message; 0 drops at the first failure.
  void SetMaxResendCount(uint32_t count);
  // The report period users of the channel follow, in ms. Any thread.
  uint32_t GetReportDuration() const;

  // Tests that serve a placeholder endpoint through a fake HTTP client let
  // channels post to it, and put the setting back when they end.
  static void SetPlaceholderUrlsPostedForTesting(bool posted);

  State state() const { return static_cast<State>(state_.load()); }
  const std::string& name() const { return name_; }

  // For tests: the running worker queue (null when stopped), and what the
  // worker holds, read on that queue.
  std::shared_ptr<DispatchQueue> GetQueueForTesting();
  Snapshot GetSnapshotForTesting() const;

 private:
  // Signals an event when dropped, whether the closure holding it ran or not.
  class StopSignal;

  std::shared_ptr<ReliableReportChannelHttps> Self();
  // Posts to the worker; false when there is none.
  bool PostToWorker(const base::Location& from_here, base::OnceClosure task);
  // At most one warning a minute across the channel. Any thread.
  void Warn(const char* text);

  void DoStart(std::shared_ptr<base::WaitableEvent> previous_stop,
               base::scoped_refptr<base::SingleThreadTaskRunner> runner);
  void DoStop(std::unique_ptr<StopSignal> signal);
  void UpdateCacheAndSend(SharedBuffer buffer, bool persist, bool urgent);
  void DoSend();
  void OnResponse(HttpClient::State result, const HttpClient::Request& request,
                  std::unique_ptr<HttpClient::Response> response);
  void DoOnResponse(HttpClient::State result, int64_t request_id, int32_t code, std::string body);
  void ParseResponseBody(const std::string& body);
  void DoSetResendInterval(uint32_t interval_ms);
  void EnsureResendTimer();
  void RestartResendTimer(uint32_t interval_ms);
  void LogStatistics();
  void RewriteCache();
  std::unique_ptr<HttpClient> MakeClient();
  // Whether the endpoint is one to post to.
  bool Posts() const;

  const std::string name_;
  const std::string url_;
  const bool placeholder_url_;
  const bool keep_alive_;
  const bool compress_;
  HttpClientFactory client_factory_;
  QueueFactory queue_factory_;

  std::atomic<uint32_t> state_{kStopped};
  std::atomic<uint32_t> report_duration_ms_{kDefaultReportDurationMs};

  std::mutex queue_mutex_;
  std::shared_ptr<DispatchQueue> queue_;  // under queue_mutex_
  // Signalled once the last worker has run its DoStop.
  std::shared_ptr<base::WaitableEvent> previous_stop_;  // under queue_mutex_

  std::mutex warning_mutex_;
  IntervalLimiter warning_limiter_{kWarningIntervalMs};  // under warning_mutex_

  // The worker's own state from here on.
  bool started_ = false;
  std::list<ReportMessage> pending_;
  std::map<int64_t, ReportMessage> in_flight_;
  PersistedReportQueue cache_;
  uint32_t server_interval_ms_ = 0;
  uint32_t send_interval_ms_ = 0;
  uint32_t consecutive_failures_ = 0;
  uint32_t max_resend_count_ = kDefaultMaxResendCount;
  std::unique_ptr<HttpClient> http_client_;
  uint32_t dropped_count_ = 0;
  uint32_t needed_count_ = 0;
  uint32_t actual_count_ = 0;
  uint32_t success_count_ = 0;
  uint32_t failed_count_ = 0;
  // Made by DoStart on the worker and destroyed there.
  std::unique_ptr<base::RepeatingTimer> resend_timer_;
  std::unique_ptr<base::RepeatingTimer> statistics_timer_;
  std::unique_ptr<base::OneShotTimer> idle_timer_;
  RawDeflater deflater_;
};

}  // namespace tamrel

#endif  // TAMREL_BASE_DATA_REPORT_HTTPS_RELIABLE_REPORT_CHANNEL_HTTPS_H_
