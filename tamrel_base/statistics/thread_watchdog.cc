/*
 * Checks one worker every 2000 ms on the watchdog queue. Each check compares the load, the age of
 * the innermost running task, and the watchdog window's average and longest delay and cost with
 * the thresholds, and tells the listener only of changes. Reporting is gated: it needs four checks
 * spaced at most 3999 ms apart and two consecutive CPU readings under 95 %. While the gate is
 * closed, the raised flags keep their values. Start and Stop post their work to the watchdog
 * queue, bound through weak_from_this().
 */
#include "tamrel_base/statistics/thread_watchdog.h"

#include "platform/base/bind.h"
#include "platform/base/time/time.h"
#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_print.h"
#include "tamrel_base/system/system_info.h"

namespace tamrel {

namespace {

constexpr int64_t kLateCheckMs = 3999;
// The first check leaves the count at 0, so three increments take four regular checks.
constexpr int32_t kRegularChecksNeeded = 3;
constexpr int32_t kCalmChecksNeeded = 2;
constexpr int kHighCpuPercent = 95;

}  // namespace

const char* ThreadExceptionKindName(uint8_t kind) {
  switch (kind) {
    case kThreadExceptionAnr:
      return "Anr";
    case kThreadExceptionLoadRate:
      return "Load rate overload";
    case kThreadExceptionAvgTaskDelay:
      return "Avg task delay";
    case kThreadExceptionMaxTaskDelay:
      return "Max task delay";
    case kThreadExceptionAvgTaskCost:
      return "Avg task cost";
    case kThreadExceptionMaxTaskCost:
      return "Max task cost";
    default:
      return "Unknown";
  }
}

ThreadWatchdog::ThreadWatchdog(ThreadExceptionListener* listener,
                               std::shared_ptr<DispatchQueue> watchdog_queue,
                               std::shared_ptr<ThreadStatistics> statistics,
                               const WatchdogThresholds& thresholds)
    : listener_(listener),
      thresholds_(thresholds),
      watchdog_queue_(std::move(watchdog_queue)),
      statistics_(std::move(statistics)) {}

ThreadWatchdog::~ThreadWatchdog() {
  // The timer belongs to the watchdog thread; a pending tick finds the
  // watchdog gone through its weak reference.
  if (timer_ && watchdog_queue_) {
    // Moving the timer into a task that does nothing destroys it on the watchdog queue instead of
    // the destroying thread.
    watchdog_queue_->RunOrPostTask(
        FROM_HERE, base::BindOnce([](std::unique_ptr<base::RepeatingTimer>) {}, std::move(timer_)));
  }
}

void ThreadWatchdog::Start() {
  watchdog_queue_->RunOrPostTask(
      FROM_HERE, base::BindOnce(&ThreadWatchdog::DoStart, weak_from_this()));
}

void ThreadWatchdog::DoStart() {
  if (!timer_) {
    timer_ = std::make_unique<base::RepeatingTimer>();
    timer_->SetTaskRunner(watchdog_queue_->GetTaskRunner());
  }
  timer_->Start(FROM_HERE, base::TimeDelta::FromMilliseconds(kCheckIntervalMs),
                base::BindRepeating(&ThreadWatchdog::Check, weak_from_this()));
}

void ThreadWatchdog::Stop() {
  watchdog_queue_->RunOrPostTask(FROM_HERE,
                                 base::BindOnce(&ThreadWatchdog::DoStop, weak_from_this()));
}

void ThreadWatchdog::DoStop() {
  if (timer_)
    timer_->Stop();
}

void ThreadWatchdog::Check() {
  const int64_t now = base::TimeTicks::NowInMilliseconds();
  // The first check only records its time. A gap of up to 3999 ms counts as regular; 4000 ms or
  // more resets the count to 0.
  if (last_check_ms_ != 0 && now - last_check_ms_ <= kLateCheckMs)
    regular_checks_ = std::min(regular_checks_ + 1, kRegularChecksNeeded);
  else
    regular_checks_ = 0;
  last_check_ms_ = now;

  const float cpu_usage = cpu_usage_source_.is_null() ? SystemInfo::GetCpuUsage().system
                                                      : cpu_usage_source_.Run();
  // Truncates, so 0.949 gives 94.
  const int cpu_percent = static_cast<int>(cpu_usage * 100.0);
  if (cpu_percent < kHighCpuPercent)
    calm_cpu_checks_ = std::min(calm_cpu_checks_ + 1, kCalmChecksNeeded);
  else
    calm_cpu_checks_ = 0;

  const bool can_notify =
      regular_checks_ >= kRegularChecksNeeded && calm_cpu_checks_ >= kCalmChecksNeeded;
  if (can_notify != can_notify_) {
    can_notify_ = can_notify;
    LogPrintOnChange(LOG_INFO, __FILE__, __LINE__,
                     "can_notify_exception:%d, system_hangs:%d, high_cpu:%d", can_notify ? 1 : 0,
                     regular_checks_ < kRegularChecksNeeded ? 1 : 0,
                     calm_cpu_checks_ < kCalmChecksNeeded ? 1 : 0);
  }

  const uint32_t load_rate = statistics_->GetLoadRate();
  ThreadExceptionRecord anr;
  bool anr_state = false;
  const std::vector<TaskRecord> running = statistics_->CopyRunningTasks();
  if (!running.empty()) {
    // The age is measured from the start of the innermost task, running.back(). The test is
    // strictly greater, so exactly 5000 ms with the default threshold is not an ANR. The record's
    // value stays 0; only the location is set.
    anr_state = static_cast<int32_t>(now - running.back().start_ms) > thresholds_.anr_ms;
    anr.location = running.back().posted_from;
  }
  // Checks run 2000 ms apart, beyond the 800 ms cache, so each one normally closes the watchdog
  // window with the tasks since the previous check.
  const ThreadTaskStats window = statistics_->GetWatchdogStats();
  // An empty window gives 0 for both averages; the average cost is busy_ms over task_count.
  const uint32_t avg_delay =
      window.task_count ? static_cast<uint32_t>(window.total_delay_ms / window.task_count) : 0;
  const uint32_t avg_cost =
      window.task_count ? static_cast<uint32_t>(window.busy_ms / window.task_count) : 0;
  // Comparing in 64 bits keeps a negative threshold from being converted to a huge unsigned value;
  // reaching the threshold counts.
  const auto at_least = [](uint32_t value, int32_t threshold) {
    return static_cast<int64_t>(value) >= threshold;
  };

  Report(kThreadExceptionLoadRate, at_least(load_rate, thresholds_.load_rate_percent),
         load_raised_, {load_rate, {}});
  Report(kThreadExceptionAnr, anr_state, anr_raised_, anr);
  Report(kThreadExceptionAvgTaskDelay, at_least(avg_delay, thresholds_.avg_task_delay_ms),
         avg_delay_raised_, {avg_delay, {}});
  Report(kThreadExceptionMaxTaskDelay,
         at_least(window.max_task_delay, thresholds_.max_task_delay_ms), max_delay_raised_,
         {window.max_task_delay, window.max_delay_from});
  Report(kThreadExceptionAvgTaskCost, at_least(avg_cost, thresholds_.avg_task_cost_ms),
         avg_cost_raised_, {avg_cost, {}});
  Report(kThreadExceptionMaxTaskCost, at_least(window.max_task_cost, thresholds_.max_task_cost_ms),
         max_cost_raised_, {window.max_task_cost, window.max_cost_from});
}

void ThreadWatchdog::Report(uint8_t kind, bool state, bool& raised,
                            const ThreadExceptionRecord& record) {
  // Since nothing changes while the gate is closed, a state that flipped meanwhile is reported at
  // the first open check. A kind still raised when the gate closes gets no recovery until it
  // reopens.
  if (state == raised || !can_notify_)
    return;
  raised = state;
  if (state)
    listener_->OnThreadException(kind, queue_, record);
  else
    listener_->OnThreadExceptionRecovered(kind, queue_);
}

}  // namespace tamrel
