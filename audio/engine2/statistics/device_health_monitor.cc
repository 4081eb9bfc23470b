/*
 * Tracks whether one audio stream delivers audio as fast as wall time passes. Start clears the
 * counters and registers the object, held weakly, with the status-center processing timer at a
 * 2000 ms interval. AddData runs on audio threads, adds up delivered milliseconds and stamps when
 * data first arrived. Each timer call to OnStatusProcessing turns the audio added since the
 * previous check into a figure per 2000 ms of wall time, stores it, and files it through Report
 * while started. Stop unregisters and restores the start values.
 */
#include "audio/engine2/statistics/device_health_monitor.h"

#include <algorithm>

#include "platform/base/check.h"
#include "platform/base/time/time.h"
#include "tamrel_base/logger/log_print.h"

namespace tamrel::audio {

namespace {

constexpr int kHealthLogInfo = 0;

// A monotonic millisecond clock, so wall-clock changes do not skew the elapsed times in the check.
int64_t NowMs() {
  return base::TimeTicks::NowInMilliseconds();
}

}  // namespace

DeviceHealthMonitor::DeviceHealthMonitor(int32_t type) : type_(type) {}

DeviceHealthMonitor::~DeviceHealthMonitor() {
  // A monitor destroyed while running must leave the timer's listener list itself.
  if (started())
    StatusCenterDataProcessingTimer::GetInstance()->RemoveListener(this);
}

const char* DeviceHealthMonitor::TypeName(int32_t type) {
  switch (type) {
    case kCapture:
      return "capture";
    case kPlayout:
      return "playout";
    case kPreprocessor:
      return "preprocessor";
    default:
      return "unknown";
  }
}

void DeviceHealthMonitor::Start() {
  std::lock_guard<std::mutex> lock(control_mutex_);
  if (started())
    return;
  LogPrintOnChange(kHealthLogInfo, __FILE__, __LINE__, "Start %s health monitoring.", TypeName(type_));
  // The counters are reset before started_ is set, so AddData, which checks started_ first, never
  // adds to a previous run's totals.
  health_.store(kHealthyFigure, std::memory_order_relaxed);
  produced_ms_.store(0, std::memory_order_relaxed);
  produced_at_last_check_ms_.store(0, std::memory_order_relaxed);
  first_data_time_ms_.store(0, std::memory_order_relaxed);
  start_time_ms_.store(NowMs(), std::memory_order_relaxed);
  started_.store(true, std::memory_order_release);
  // weak_from_this is empty unless a std::shared_ptr owns the object, and the CHECK stops a
  // monitor built any other way.
  std::weak_ptr<DeviceHealthMonitor> self = weak_from_this();
  CHECK(!self.expired());
  StatusCenterDataProcessingTimer::GetInstance()->AddListener(std::move(self), kCheckIntervalMs);
}

void DeviceHealthMonitor::Stop() {
  std::lock_guard<std::mutex> lock(control_mutex_);
  if (!started())
    return;
  LogPrintOnChange(kHealthLogInfo, __FILE__, __LINE__, "Stop %s health monitoring.", TypeName(type_));
  StatusCenterDataProcessingTimer::GetInstance()->RemoveListener(this);
  started_.store(false, std::memory_order_release);
  health_.store(kHealthyFigure, std::memory_order_relaxed);
  produced_ms_.store(0, std::memory_order_relaxed);
  produced_at_last_check_ms_.store(0, std::memory_order_relaxed);
  first_data_time_ms_.store(0, std::memory_order_relaxed);
}

void DeviceHealthMonitor::AddData(int32_t ms) {
  if (!started_.load(std::memory_order_acquire))
    return;
  int64_t unset = 0;
  // Only the first AddData after Start finds 0 and stamps the time; with racing callers exactly
  // one wins, and later ones leave the stamp as it is.
  first_data_time_ms_.compare_exchange_strong(unset, NowMs(), std::memory_order_relaxed);
  produced_ms_.fetch_add(ms, std::memory_order_relaxed);
}

void DeviceHealthMonitor::OnStatusProcessing(uint32_t /*interval_ms*/) {
  const int64_t now = NowMs();
  const int64_t first_data = first_data_time_ms_.load(std::memory_order_relaxed);
  // Example: data first arrived at 10000 and the check runs at 10300, so 300 < 500 and the check
  // waits for the next tick.
  if (now - first_data < kFirstDataGuardMs)
    return;
  const int64_t produced = produced_ms_.load(std::memory_order_relaxed);
  const int64_t delta = produced - produced_at_last_check_ms_.load(std::memory_order_relaxed);
  // The measured span starts at whichever is later, the first data or the previous check. Example:
  // first data at 1000, no earlier check, check at 3000, 1900 ms delivered: 1900 / 2000 * 2000 =
  // 1900.
  const int64_t since = std::max(first_data, last_check_time_ms_.load(std::memory_order_relaxed));
  const int64_t elapsed = now - since;
  const int32_t health =
      elapsed > 0 ? static_cast<int32_t>(static_cast<double>(delta) / elapsed * kCheckIntervalMs)
                  : 0;
  health_.store(health, std::memory_order_relaxed);
  last_check_time_ms_.store(now, std::memory_order_relaxed);
  produced_at_last_check_ms_.store(produced, std::memory_order_relaxed);

  if (!started())
    return;
  // A stream that never delivered reports 0 only after 5000 ms since Start; before that nothing is
  // filed.
  if (first_data == 0) {
    if (now - start_time_ms_.load(std::memory_order_relaxed) > kNoDataGraceMs)
      Report(0);
    return;
  }
  // A negative figure is clamped to 0 before the unsigned cast.
  Report(static_cast<uint32_t>(std::max(health, 0)));
}

void DeviceHealthMonitor::Report(uint32_t health) {
  switch (type_) {
    case kCapture:
      if (auto set = capture_status_.Get())
        set->capture_health.Set(health);
      break;
    case kPlayout:
      if (auto set = playout_status_.Get())
        set->playout_health.Set(health);
      break;
    case kPreprocessor:
      // The preprocessor's figure goes into the capture status set, next to capture_health.
      if (auto set = capture_status_.Get())
        set->preprocess_health.Set(health);
      break;
    default:
      break;
  }
}

}  // namespace tamrel::audio
