// Judges one worker thread every 2 s and reports when a kind of trouble starts
// or ends: a task running too long (ANR), a thread too busy, windows whose
// average or longest delay or cost is too high. It only reports, to its
// listener; nothing is stopped or restarted.
//
// Reports are held back until four regular checks have passed (a late check,
// 4 s or more after the previous, starts the count again) and the machine's
// CPU has been below 95 % twice in a row, so a stalled machine raises nothing.
// Start, Stop and every check run on the shared watchdog queue.
#ifndef TAMREL_BASE_STATISTICS_THREAD_WATCHDOG_H_
#define TAMREL_BASE_STATISTICS_THREAD_WATCHDOG_H_

#include <cstdint>
#include <memory>

#include "platform/base/location.h"
#include "platform/base/timer/timer.h"
#include "tamrel_base/dispatch_queue.h"
#include "tamrel_base/statistics/thread_statistics.h"

namespace tamrel {

// One bit per kind.
enum ThreadExceptionKind : uint8_t {
  kThreadExceptionAnr = 1,
  kThreadExceptionLoadRate = 2,
  kThreadExceptionAvgTaskDelay = 16,
  kThreadExceptionMaxTaskCost = 32,
  kThreadExceptionAvgTaskCost = 64,
  kThreadExceptionMaxTaskDelay = 128,
};

// "Anr", "Load rate overload", ...; "Unknown" for anything else.
const char* ThreadExceptionKindName(uint8_t kind);

struct WatchdogThresholds {
  int32_t load_rate_percent = 80;
  int32_t anr_ms = 5000;
  int32_t avg_task_delay_ms = 10;
  int32_t max_task_delay_ms = 1000;
  int32_t avg_task_cost_ms = 50;
  int32_t max_task_cost_ms = 1000;
};

struct ThreadExceptionRecord {
  uint32_t value = 0;
  base::Location location;
};

// Called on the watchdog thread; must not block it long.
class ThreadExceptionListener {
 public:
  virtual ~ThreadExceptionListener() = default;
  virtual void OnThreadException(uint8_t kind, DispatchQueue* queue,
                                 const ThreadExceptionRecord& record) = 0;
  virtual void OnThreadExceptionRecovered(uint8_t kind, DispatchQueue* queue) = 0;
};

class ThreadWatchdog : public std::enable_shared_from_this<ThreadWatchdog> {
 public:
  static constexpr int64_t kCheckIntervalMs = 2000;

  // `listener` is not owned and must outlive the watchdog.
  ThreadWatchdog(ThreadExceptionListener* listener, std::shared_ptr<DispatchQueue> watchdog_queue,
                 std::shared_ptr<ThreadStatistics> statistics,
                 const WatchdogThresholds& thresholds);
  ~ThreadWatchdog();

  // The worker's queue, named in every report. Before Start.
  void SetQueue(DispatchQueue* queue) { queue_ = queue; }
  void Start();
  void Stop();
  // One check; the timer runs it every 2 s.
  void Check();
  // Where the machine's CPU usage (0..1) comes from; SystemInfo by default.
  void SetCpuUsageSourceForTesting(base::RepeatingCallback<float()> source) {
    cpu_usage_source_ = std::move(source);
  }

 private:
  void DoStart();
  void DoStop();
  void Report(uint8_t kind, bool state, bool& raised, const ThreadExceptionRecord& record);

  ThreadExceptionListener* const listener_;
  const WatchdogThresholds thresholds_;
  std::shared_ptr<DispatchQueue> watchdog_queue_;
  std::shared_ptr<ThreadStatistics> statistics_;
  DispatchQueue* queue_ = nullptr;
  std::unique_ptr<base::RepeatingTimer> timer_;  // lives on the watchdog thread
  base::RepeatingCallback<float()> cpu_usage_source_;
  bool load_raised_ = false;
  bool anr_raised_ = false;
  bool avg_delay_raised_ = false;
  bool max_delay_raised_ = false;
  bool avg_cost_raised_ = false;
  bool max_cost_raised_ = false;
  int64_t last_check_ms_ = 0;
  int32_t regular_checks_ = 0;
  int32_t calm_cpu_checks_ = 0;
  bool can_notify_ = false;
};

}  // namespace tamrel

#endif  // TAMREL_BASE_STATISTICS_THREAD_WATCHDOG_H_
