// The process-wide owner of the SDK's shared threads.
//
// Subsystems ask it for a dispatch queue by business id and post to that;
// requests of the same id and options share a worker when it is lightly loaded
// and nobody else holds it. Handles from GetDispatchQueue never own their
// queue (it belongs to its worker); CreateDispatchQueue and CreateThread give
// owning pointers. Every operation is safe from any thread. Its watchdog
// thread checks every worker every 2 s and, every 30 s, recycles idle
// background-music workers. A worker's ANR raised or cleared is published on
// the SDK main queue to the process listener registry as kAnrRaisedEvent or
// kAnrRecoveredEvent, empty name, with the worker's DispatchQueue* (an
// identity only: the worker may be gone by then).
#ifndef TAMREL_BASE_THREAD_MANAGER_H_
#define TAMREL_BASE_THREAD_MANAGER_H_

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "platform/base/threading/thread.h"
#include "platform/base/timer/timer.h"
#include "tamrel_base/dispatch_queue.h"
#include "tamrel_base/logger/interval_limiter.h"
#include "tamrel_base/statistics/thread_watchdog.h"
#include "tamrel_base/thread_options.h"
#include "tamrel_base/worker_thread.h"

namespace tamrel {

class ThreadManager final : public ThreadExceptionListener {
 public:
  static constexpr int32_t kThreadCountWarning = 100;
  static constexpr int kThreadCountWarningIntervalMs = 30000;
  static constexpr int64_t kPeriodicPassMs = 30000;
  static constexpr uint32_t kAnrRaisedEvent = 3;
  static constexpr uint32_t kAnrRecoveredEvent = 4;

  // Instance -1 is the one shared queue of the id; other values give
  // separate queues per instance. Never null.
  static std::shared_ptr<DispatchQueue> GetDispatchQueue(
      uint32_t bizid, int64_t instance = -1,
      const std::optional<ThreadOptions>& options = std::nullopt);
  // A private queue on a new thread, named `name` or after the id. Releasing
  // the last reference stops its thread in the background.
  static std::shared_ptr<DispatchQueue> CreateDispatchQueue(
      uint32_t bizid, const std::string& name,
      std::optional<base::Thread::Options> options = std::nullopt);
  // A new, not started thread carrying the business id; the caller starts it.
  static std::shared_ptr<base::Thread> CreateThread(uint32_t bizid, const std::string& name);
  // SDK threads made by the manager and alive now.
  static int32_t ThreadCount();

  // On the watchdog thread.
  void OnThreadException(uint8_t kind, DispatchQueue* queue,
                         const ThreadExceptionRecord& record) override;
  void OnThreadExceptionRecovered(uint8_t kind, DispatchQueue* queue) override;

  // Runs the 30 s pass now on the watchdog thread and waits for it; false when
  // there is no watchdog thread (no worker since the last teardown).
  static bool RunPeriodicPassForTesting();
  static ThreadExceptionListener& ExceptionListenerForTesting() { return Instance(); }

 private:
  struct ReuseRecord {
    int64_t time_ms;
    int32_t weight;
  };
  struct WorkerEntry {
    std::shared_ptr<WorkerThread> worker;
    std::set<int32_t> bizids;
    std::list<ReuseRecord> recent_reuses;
    std::map<std::string, std::shared_ptr<DispatchQueue>> handles;
    // Handles held outside the manager.
    int32_t InUseCount() const;
  };

  ThreadManager();
  ~ThreadManager() override = default;
  static ThreadManager& Instance();

  std::shared_ptr<DispatchQueue> GetDispatchQueueLocked(uint32_t bizid, int64_t instance,
                                                        const ThreadOptions& options);
  std::shared_ptr<DispatchQueue> ReuseWorkerLocked(uint32_t bizid, const std::string& options_key,
                                                   const std::string& queue_key,
                                                   const ThreadOptions& options);
  std::shared_ptr<DispatchQueue> CreateWorkerLocked(uint32_t bizid, const std::string& options_key,
                                                    const std::string& queue_key,
                                                    const ThreadOptions& options);
  void StartWatchdogLocked();
  void PeriodicPass();
  void RecyclePassLocked();
  // Copies the entry whose worker runs `queue`; false when none does.
  bool FindEntry(DispatchQueue* queue, WorkerEntry* entry);
  void DumpStatisticsLocked();
  static void CountNewThread();

  std::mutex mutex_;
  std::map<std::string, std::weak_ptr<DispatchQueue>> queues_;
  std::map<std::string, std::list<WorkerEntry>> pools_;
  std::shared_ptr<DispatchQueue> watchdog_queue_;
  std::unique_ptr<base::RepeatingTimer> statistics_timer_;  // runs on the watchdog thread
  std::atomic<int32_t> thread_count_{0};
  IntervalLimiter exception_log_limiter_{20000};
  IntervalLimiter recovery_log_limiter_{20000};
  IntervalLimiter dump_limiter_{20000};
};

}  // namespace tamrel

#endif  // TAMREL_BASE_THREAD_MANAGER_H_
