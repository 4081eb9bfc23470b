/*
 * Records per-thread task timing under one mutex. RecordTaskStart pushes onto a stack of running
 * tasks. RecordTaskEnd pops it and files only an outermost task, both into a deque of tasks ended
 * in the last 2000 ms and into both windows. GetLoadRate reads the deque and the running outer
 * task, and Evaluate turns a window into a snapshot at most once per 800 ms.
 */
#include "tamrel_base/statistics/thread_statistics.h"

#include <algorithm>

#include "platform/base/time/time.h"

namespace tamrel {

namespace {

int64_t NowMs() {
  return base::TimeTicks::NowInMilliseconds();
}

// Counts a task into a window: the longest cost and delay keep the first
// task that reached them.
void Accumulate(ThreadTaskStats& stats, const TaskRecord& task, int64_t end_ms,
                int64_t window_start_ms) {
  const uint32_t cost = static_cast<uint32_t>(end_ms - task.start_ms);
  const uint32_t delay = static_cast<uint32_t>(task.start_ms - task.due_ms);
  // The comparisons are strict, so a tie never replaces the first recorded location.
  if (cost > stats.max_task_cost) {
    stats.max_task_cost = cost;
    stats.max_cost_from = task.posted_from;
  }
  if (delay > stats.max_task_delay) {
    stats.max_task_delay = delay;
    stats.max_delay_from = task.posted_from;
  }
  // Only the part after the window's start counts as busy: a task from 900 to 1100 in a window
  // opening at 1000 adds 100.
  stats.busy_ms += std::max<int64_t>(0, end_ms - std::max(window_start_ms, task.start_ms));
  stats.total_delay_ms += delay;
  ++stats.task_count;
}

}  // namespace

void ThreadStatistics::RecordTaskStart(const base::Location& posted_from, int64_t due_ms) {
  const int64_t now = NowMs();
  std::lock_guard<std::mutex> lock(mutex_);
  running_.push_back({posted_from, due_ms, now, 0});
}

void ThreadStatistics::AddToWindow(Window& window, const TaskRecord& task, int64_t end_ms) {
  if (window.start_ms == 0)
    window.start_ms = task.start_ms;
  Accumulate(window.accumulated, task, end_ms, window.start_ms);
}

void ThreadStatistics::PruneFinishedLocked(int64_t now_ms) {
  // Drops tasks that ended at or before the load window's start, together with their whole cost.
  while (!finished_.empty() && finished_.front().end_ms <= now_ms - kLoadWindowMs) {
    finished_cost_ms_ -= finished_.front().end_ms - finished_.front().start_ms;
    finished_.pop_front();
  }
}

void ThreadStatistics::RecordTaskEnd() {
  const int64_t now = NowMs();
  std::lock_guard<std::mutex> lock(mutex_);
  if (running_.empty())
    return;
  TaskRecord task = running_.back();
  running_.pop_back();
  // A record whose start_ms is 0 is discarded without being counted.
  if (task.start_ms == 0)
    return;
  task.end_ms = now;
  if (!running_.empty())
    return;  // nested: the outer task's cost includes it
  PruneFinishedLocked(now);
  finished_.push_back(task);
  finished_cost_ms_ += task.end_ms - task.start_ms;
  AddToWindow(manager_window_, task, now);
  AddToWindow(watchdog_window_, task, now);
}

uint32_t ThreadStatistics::GetLoadRate() {
  const int64_t now = NowMs();
  std::lock_guard<std::mutex> lock(mutex_);
  PruneFinishedLocked(now);
  int64_t busy = finished_cost_ms_;
  // Outermost tasks don't overlap and are kept in end order, so only the oldest can start before
  // the window. Example: a 3000 ms task that ended 1000 ms ago adds 3000 minus 2000, giving 1000,
  // which is 50 %.
  if (!finished_.empty() && finished_.front().start_ms < now - kLoadWindowMs)
    busy -= now - kLoadWindowMs - finished_.front().start_ms;
  if (!running_.empty())
    busy += now - running_.front().start_ms;
  busy = std::clamp<int64_t>(busy, 0, kLoadWindowMs);
  // Rounds half up: 1600 ms gives (160000 + 1000) / 2000 = 80, and 9 ms gives 0.
  return static_cast<uint32_t>((busy * 100 + kLoadWindowMs / 2) / kLoadWindowMs);
}

std::vector<TaskRecord> ThreadStatistics::CopyRunningTasks() {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_;
}

ThreadTaskStats ThreadStatistics::Evaluate(Window& window) {
  const int64_t now = NowMs();
  std::lock_guard<std::mutex> lock(mutex_);
  if (now < window.start_ms + kWindowCacheMs)
    return window.cached;
  ThreadTaskStats result = window.accumulated;
  result.window_ms = now - window.start_ms;
  // A task still running counts as one more, with all it has cost so far.
  if (!running_.empty())
    Accumulate(result, running_.front(), now, running_.front().start_ms);
  result.busy_ms = std::min(result.busy_ms, result.window_ms);
  // The next window opens at this read, so tasks ending later count only their part after now.
  window.accumulated = ThreadTaskStats();
  window.start_ms = now;
  window.cached = result;
  return result;
}

}  // namespace tamrel
