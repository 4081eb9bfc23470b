// The event-4x reporter: JSON event records about a media stream, sent over
// reliable HTTPS channels shared per report endpoint.
//
// Event4xChannelRegistry keeps one channel per endpoint (named by the base64
// of its URL), made and started on first use with keep-alive and
// compression; when listener event 8 of kind 0 is raised it lets them all go
// 10 s later on queue 701, and later requests make new ones.
// Event4xReporterCore is the behaviour of the Objective-C class
// Kelvora_Event4XReporterApple, one operation per method, each under the
// object's lock.
//
// Everything here is safe from any thread.
#ifndef TAMREL_BASE_DATA_REPORT_EVENT_4X_REPORTER_H_
#define TAMREL_BASE_DATA_REPORT_EVENT_4X_REPORTER_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/base/json/values.h"
#include "tamrel_base/data_report/https/reliable_report_channel_https.h"
#include "tamrel_base/http/http_client.h"

namespace tamrel {

// A shared report channel of one endpoint; stops its channel when destroyed.
class Event4xReportChannel {
 public:
  virtual ~Event4xReportChannel() = default;
  virtual void SetResendInterval(uint32_t interval_ms) = 0;
  virtual void SetMaxResendCount(uint32_t count) = 0;
  virtual void SendPacket(const uint8_t* data, size_t size, bool persist, bool urgent) = 0;
  virtual uint32_t GetReportDuration() = 0;
};

class Event4xChannelRegistry : public std::enable_shared_from_this<Event4xChannelRegistry> {
 public:
  static constexpr int kListenerKind = 0;
  static constexpr uint32_t kReleaseEvent = 8;
  static constexpr uint32_t kReleaseQueue = 701;
  static constexpr int64_t kReleaseDelayMs = 10000;

  // Made on first use, never destroyed.
  static Event4xChannelRegistry* GetInstance();

  Event4xChannelRegistry();
  Event4xChannelRegistry(const Event4xChannelRegistry&) = delete;
  Event4xChannelRegistry& operator=(const Event4xChannelRegistry&) = delete;

  // The channel named `name`, made, started and kept on first use.
  std::shared_ptr<Event4xReportChannel> GetOrCreate(const std::string& name,
                                                     const std::string& url);
  // Listener event 8: the channels go 10 s later on queue 701.
  void OnReleaseEvent();
  size_t ChannelCount();

  // What the channels are made with (tests); before the first one.
  void SetChannelFactoriesForTesting(HttpClientFactory client_factory,
                                     ReliableReportChannelHttps::QueueFactory queue_factory);

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Event4xReportChannel>> channels_;  // under mutex_
  HttpClientFactory client_factory_;
  ReliableReportChannelHttps::QueueFactory queue_factory_;
};

class Event4xReporter {
 public:
  static constexpr char kPemzDefaultName[] = "https_event_4x_report_pemz";
  static constexpr char kLiveDefaultName[] = "https_event_4x_report_live";

  // Type 0: the environment's event data-collection URL; 1 and 2: the live
  // services' one; others: none.
  static std::shared_ptr<Event4xReportChannel> GetReportChannel(int type);
  static std::string ExtractStreamId(const std::string& stream_url);
  static base::Value::Dict BuildCommonFields(int64_t command, int64_t module_id,
                                             const std::string& stream_url,
                                             bool report_device_info, int64_t data_type);
  // Compact JSON with keys in ascending order; empty when it cannot be written.
  static std::string BuildDauPacket(int64_t command, int64_t module_id,
                                    const std::string& stream_url, const base::Value::Dict& data);
};

// A random version-4 UUID in lower-case text.
std::string GenerateUuid();

class Event4xReporterCore {
 public:
  Event4xReporterCore(int64_t command, int64_t module_id, std::string stream_url,
                      bool report_device_info, int64_t data_type);
  Event4xReporterCore(const Event4xReporterCore&) = delete;
  Event4xReporterCore& operator=(const Event4xReporterCore&) = delete;

  void SetCommonIntValue(const std::string& key, int64_t value);
  void SetCommonStringValue(const std::string& key, const std::string& value);
  void SetEventIntValue(const std::string& key, int64_t value);
  void SetEventStringValue(const std::string& key, const std::string& value);
  // Sends one event (the common fields overlaid by the event fields) on the
  // type-2 channel, persisted, and empties the event fields.
  void SendReport();
  // Sets "event_id", "err_code" (decimal texts) and "err_info", then sends.
  void ReportDau(int64_t event_id, int64_t code, const std::string& info);
  // The type-2 channel's report duration in ms.
  int64_t GetColdDownTime();

  // For tests.
  size_t EventFieldCount();

 private:
  void SendLocked();

  std::mutex lock_;
  base::Value::Dict common_dict_;
  base::Value::Dict event_dict_;
  const int32_t command_;
  const int32_t module_id_;
  const std::string stream_url_;
};

}  // namespace tamrel

#endif  // TAMREL_BASE_DATA_REPORT_EVENT_4X_REPORTER_H_
