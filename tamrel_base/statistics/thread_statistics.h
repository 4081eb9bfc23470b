// Measures every task a worker thread runs: how long it waited past its due
// time, how long it ran, and how busy the thread was.
//
// Written on the worker thread (task start and end), read on the watchdog
// thread and by the thread manager; everything is under one lock. Times are
// monotonic milliseconds (base::TimeTicks::NowInMilliseconds).
#ifndef TAMREL_BASE_STATISTICS_THREAD_STATISTICS_H_
#define TAMREL_BASE_STATISTICS_THREAD_STATISTICS_H_

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/base/location.h"

namespace tamrel {

struct TaskRecord {
  base::Location posted_from;
  int64_t due_ms = 0;
  int64_t start_ms = 0;
  int64_t end_ms = 0;  // 0 while the task runs
};

// One statistics window. Load rate = busy_ms * 100 / window_ms, average cost
// = busy_ms / task_count, average delay = total_delay_ms / task_count.
struct ThreadTaskStats {
  uint32_t max_task_cost = 0;
  base::Location max_cost_from;
  uint32_t max_task_delay = 0;
  base::Location max_delay_from;
  int64_t busy_ms = 0;
  int64_t window_ms = 0;
  int64_t total_delay_ms = 0;
  uint32_t task_count = 0;
};

class ThreadStatistics {
 public:
  static constexpr int64_t kLoadWindowMs = 2000;
  // A window read again within this time returns its last result.
  static constexpr int64_t kWindowCacheMs = 800;

  void RecordTaskStart(const base::Location& posted_from, int64_t due_ms);
  // Ends the innermost running task; only outermost tasks are measured.
  void RecordTaskEnd();
  // Percent of the last 2000 ms spent in tasks, rounded half up.
  uint32_t GetLoadRate();
  std::vector<TaskRecord> CopyRunningTasks();
  // The thread manager's and the watchdog's windows: each read closes the
  // window it reports (unless within 800 ms of the last read) and starts a
  // new one.
  ThreadTaskStats GetManagerStats() { return Evaluate(manager_window_); }
  ThreadTaskStats GetWatchdogStats() { return Evaluate(watchdog_window_); }

 private:
  struct Window {
    ThreadTaskStats accumulated;
    int64_t start_ms = 0;  // 0 until the first task ends
    ThreadTaskStats cached;
  };

  static void AddToWindow(Window& window, const TaskRecord& task, int64_t end_ms);
  void PruneFinishedLocked(int64_t now_ms);
  ThreadTaskStats Evaluate(Window& window);

  std::mutex mutex_;
  std::deque<TaskRecord> finished_;  // ended within the last 2000 ms
  int64_t finished_cost_ms_ = 0;
  std::vector<TaskRecord> running_;  // outermost first
  Window manager_window_;
  Window watchdog_window_;
};

}  // namespace tamrel

#endif  // TAMREL_BASE_STATISTICS_THREAD_STATISTICS_H_
