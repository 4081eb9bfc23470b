/*
 * Hands out dispatch queues backed by pooled worker threads. A request is keyed by instance,
 * business id and options; a live handle under that key is returned again, otherwise a worker from
 * the pool of the same options is reused when lightly loaded, or a new worker is started along
 * with the watchdog thread. A repeating timer on the watchdog thread runs PeriodicPass, which
 * recycles idle workers, drops expired keys and tears the watchdog down once no pool remains.
 * Workers report exceptions back through the listener methods, which log, dump statistics and
 * publish ANR events. mutex_ guards all manager state except the atomic thread count.
 */
#include "tamrel_base/thread_manager.h"

#include <unistd.h>

#include <limits>

#include "platform/base/bind.h"
#include "platform/base/synchronization/waitable_event.h"
#include "platform/base/time/time.h"
#include "tamrel_base/default_dispatch_queue.h"
#include "tamrel_base/listener/listener_registry.h"
#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_print.h"
#include "tamrel_base/main_queue.h"
#include "tamrel_base/system/system_info.h"

namespace tamrel {

namespace {

// Reuses older than this stop adding their weight to a worker's score.
constexpr int64_t kRecentReuseMs = 2000;
// When even the best candidate scores above this, no worker is reused and a new one is started.
constexpr int32_t kMaxReuseScore = 45;
// A worker is recycled only when every business id it has served is in this list.
constexpr uint32_t kAutoRecycleBizIds[] = {kBizIdBgm};

// A handle with a control block of its own that never deletes the queue.
std::shared_ptr<DispatchQueue> NonOwningHandle(const std::shared_ptr<DispatchQueue>& queue) {
  // The control block is shared by the copy kept in the entry's handles and every copy given out,
  // so use_count above 1 means someone outside the manager holds the queue.
  return std::shared_ptr<DispatchQueue>(queue.get(), [](DispatchQueue*) {});
}

bool IsAutoRecycled(int32_t bizid) {
  for (uint32_t id : kAutoRecycleBizIds) {
    if (static_cast<int32_t>(id) == bizid)
      return true;
  }
  return false;
}

void PublishAnrEvent(uint32_t event_id, DispatchQueue* queue) {
  RunOrPostOnMainQueue(FROM_HERE, base::BindOnce(
                                      [](uint32_t event_id, DispatchQueue* queue) {
                                        ListenerRegistry::Get(kProcessListeners)
                                            ->Publish(event_id, std::string(), queue);
                                      },
                                      event_id, queue));
}

// Every id is followed by the separator, the last included: ids {3, 7} with "," give "3,7,".
std::string BizIdList(const std::set<int32_t>& bizids, const char* separator) {
  std::string text;
  for (int32_t id : bizids)
    text += std::to_string(id) + separator;
  return text;
}

}  // namespace

int32_t ThreadManager::WorkerEntry::InUseCount() const {
  int32_t in_use = 0;
  for (const auto& [key, handle] : handles)
    in_use += handle.use_count() > 1 ? 1 : 0;
  return in_use;
}

ThreadManager::ThreadManager() {
  LogPrintOnChange(LOG_INFO, __FILE__, __LINE__, "cores num:%d",
                   static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)));
}

ThreadManager& ThreadManager::Instance() {
  static ThreadManager* manager = new ThreadManager;  // lives for the process
  return *manager;
}

int32_t ThreadManager::ThreadCount() {
  return Instance().thread_count_.load();
}

void ThreadManager::CountNewThread() {
  // The pre-incremented value is compared, so the warning starts with the 101st live thread and is
  // throttled from then on.
  const int32_t count = ++Instance().thread_count_;
  if (count > kThreadCountWarning) {
    // One call site for every kind of thread, so one throttle covers them.
    LogPrintThrottled(LOG_WARNING, __FILE__, __LINE__, kThreadCountWarningIntervalMs,
                      "sdk total thread size:%d, app total thread size:%d, sys total memory:%dMB, "
                      "sys memory usage:%dMB, app memory usage:%dMB",
                      count, static_cast<int>(SystemInfo::GetThreadCount()),
                      static_cast<int>(SystemInfo::GetSystemMemoryTotalMb()),
                      static_cast<int>(SystemInfo::GetSystemMemoryUsedMb()),
                      static_cast<int>(SystemInfo::GetAppMemoryUsageMb()));
  }
}

std::shared_ptr<DispatchQueue> ThreadManager::GetDispatchQueue(
    uint32_t bizid, int64_t instance, const std::optional<ThreadOptions>& options) {
  ThreadManager& manager = Instance();
  std::lock_guard<std::mutex> lock(manager.mutex_);
  return manager.GetDispatchQueueLocked(bizid, instance,
                                        options ? *options : DefaultThreadOptions(bizid));
}

std::shared_ptr<DispatchQueue> ThreadManager::GetDispatchQueueLocked(uint32_t bizid,
                                                                     int64_t instance,
                                                                     const ThreadOptions& options) {
  // Pools are keyed by options alone, so different business ids with equal options can land on one
  // worker, while queue keys stay separate per id and instance.
  const std::string options_key = OptionsKey(options);
  const std::string queue_key = QueueKey(instance, bizid, options_key);
  if (auto it = queues_.find(queue_key); it != queues_.end()) {
    // A key whose handle has expired falls through and is overwritten below with a fresh handle.
    if (std::shared_ptr<DispatchQueue> handle = it->second.lock())
      return handle;
  }
  std::shared_ptr<DispatchQueue> handle = ReuseWorkerLocked(bizid, options_key, queue_key, options);
  if (!handle)
    handle = CreateWorkerLocked(bizid, options_key, queue_key, options);
  queues_[queue_key] = handle;
  return handle;
}

std::shared_ptr<DispatchQueue> ThreadManager::ReuseWorkerLocked(uint32_t bizid,
                                                               const std::string& options_key,
                                                               const std::string& queue_key,
                                                               const ThreadOptions& options) {
  auto pool = pools_.find(options_key);
  if (pool == pools_.end())
    return nullptr;
  const int64_t now = base::TimeTicks::NowInMilliseconds();
  // The weight depends on the priority class and counts against the chosen worker for
  // kRecentReuseMs.
  const int32_t weight = ReuseWeight(options.priority_class);
  // Common-id requests may share a worker with any number of outside holders; every other id takes
  // only a worker that no outside holder is using, since in_use must stay below 1.
  const int32_t cap = bizid == kBizIdCommon ? std::numeric_limits<int32_t>::max() : 1;
  WorkerEntry* best = nullptr;
  int64_t best_score = std::numeric_limits<int32_t>::max();
  int32_t best_in_use = 0;
  for (WorkerEntry& entry : pool->second) {
    // Records are appended in time order, so trimming from the front removes every reuse older
    // than 2 s.
    while (!entry.recent_reuses.empty() && entry.recent_reuses.front().time_ms < now - kRecentReuseMs)
      entry.recent_reuses.pop_front();
    // score = load rate + this request's weight + weights of recent reuses. If ReuseWeight gave
    // 10, a worker with load 20 and one recent reuse scores 40 and is reused; with a second recent
    // reuse it scores 50, above 45, and a new worker is made.
    int64_t score = static_cast<int64_t>(entry.worker->GetLoadRate()) + weight;
    for (const ReuseRecord& reuse : entry.recent_reuses)
      score += reuse.weight;
    const int32_t in_use = entry.InUseCount();
    // Equal scores go to the worker with fewer outside holders; otherwise the earlier entry in the
    // list is kept.
    const bool better = score < best_score || (score == best_score && best && in_use < best_in_use);
    if (better && in_use < cap) {
      best = &entry;
      best_score = score;
      best_in_use = in_use;
    }
  }
  // Null tells the caller to start a new worker.
  if (!best || best_score > kMaxReuseScore)
    return nullptr;
  best->bizids.insert(static_cast<int32_t>(bizid));
  // This reuse raises the worker's score for the next 2 s, spreading a burst of requests over
  // several workers.
  best->recent_reuses.push_back({now, weight});
  std::shared_ptr<DispatchQueue> handle = NonOwningHandle(best->worker->queue());
  best->handles[queue_key] = handle;
  return handle;
}

void ThreadManager::StartWatchdogLocked() {
  // Only one watchdog exists at a time; PeriodicPass resets it once every pool is gone, and the
  // next new worker starts another.
  if (watchdog_queue_)
    return;
  watchdog_queue_ =
      std::make_shared<DefaultDispatchQueue>("thread_watchdog", base::Thread::Options(), nullptr);
  auto timer = std::make_unique<base::RepeatingTimer>();
  timer->SetTaskRunner(watchdog_queue_->GetTaskRunner());
  base::RepeatingTimer* timer_ptr = timer.get();
  // statistics_timer_ owns the timer; the raw pointer given to the task stays valid until teardown
  // hands that ownership to the watchdog thread.
  statistics_timer_ = std::move(timer);
  // The timer runs on the watchdog thread, so it is started there.
  watchdog_queue_->PostTask(FROM_HERE, base::BindOnce(
                                           [](base::RepeatingTimer* timer, ThreadManager* self) {
                                             // Unretained relies on the manager never being
                                             // deleted, since Instance never frees it.
                                             timer->Start(FROM_HERE,
                                                          base::TimeDelta::FromMilliseconds(
                                                              kPeriodicPassMs),
                                                          base::BindRepeating(
                                                              &ThreadManager::PeriodicPass,
                                                              base::Unretained(self)));
                                           },
                                           timer_ptr, this));
}

std::shared_ptr<DispatchQueue> ThreadManager::CreateWorkerLocked(uint32_t bizid,
                                                                const std::string& options_key,
                                                                const std::string& queue_key,
                                                                const ThreadOptions& options) {
  // The watchdog must exist first, because each worker is given its queue.
  StartWatchdogLocked();
  WorkerEntry entry;
  entry.bizids.insert(static_cast<int32_t>(bizid));
  // A new worker counts as just reused, so a request within 2 s sees its weight added to its
  // score.
  entry.recent_reuses.push_back(
      {base::TimeTicks::NowInMilliseconds(), ReuseWeight(options.priority_class)});
  entry.worker = std::make_shared<WorkerThread>(
      ThreadNameForBizId(static_cast<int32_t>(bizid)), watchdog_queue_, ToBaseThreadOptions(options),
      this, bizid, WatchdogThresholds());
  entry.worker->Start();
  std::shared_ptr<DispatchQueue> handle = NonOwningHandle(entry.worker->queue());
  entry.handles[queue_key] = handle;
  pools_[options_key].push_back(std::move(entry));
  // Only touches the atomic count and logging, so calling it with mutex_ held takes no second
  // lock.
  CountNewThread();
  return handle;
}

std::shared_ptr<DispatchQueue> ThreadManager::CreateDispatchQueue(
    uint32_t bizid, const std::string& name, std::optional<base::Thread::Options> options) {
  const std::string thread_name =
      name.empty() ? ThreadNameForBizId(static_cast<int32_t>(bizid)) : name;
  auto* queue = new DefaultDispatchQueue(
      thread_name.c_str(), options ? std::move(*options) : base::Thread::Options(), nullptr);
  // The deleter lowers the live count when the last reference goes, balancing CountNewThread
  // below.
  std::shared_ptr<DispatchQueue> owner(queue, [](DispatchQueue* queue) {
    delete queue;
    --Instance().thread_count_;
  });
  CountNewThread();
  // Tags the new thread with the business id on its own thread, inline if the caller already runs
  // there.
  owner->RunOrPostTask(FROM_HERE, base::BindOnce(&base::SetCurrentThreadBizId,
                                                 static_cast<int32_t>(bizid)));
  return owner;
}

std::shared_ptr<base::Thread> ThreadManager::CreateThread(uint32_t bizid, const std::string& name) {
  const std::string thread_name =
      name.empty() ? ThreadNameForBizId(static_cast<int32_t>(bizid)) : name;
  // Same pairing as CreateDispatchQueue: the count drops when the last owner releases the thread.
  std::shared_ptr<base::Thread> thread(new base::Thread(thread_name, static_cast<int>(bizid)),
                                       [](base::Thread* thread) {
                                         delete thread;
                                         --Instance().thread_count_;
                                       });
  CountNewThread();
  return thread;
}

void ThreadManager::PeriodicPass() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Recycling runs first so pools it empties are already erased when the teardown check below
  // looks at pools_.
  RecyclePassLocked();
  for (auto it = queues_.begin(); it != queues_.end();) {
    std::shared_ptr<DispatchQueue> handle = it->second.lock();
    // erase returns the following element, so the loop keeps going without a stale iterator.
    it = handle ? std::next(it) : queues_.erase(it);
  }
  // The timer is moved into a task on the watchdog queue so it is destroyed on its own thread;
  // resetting watchdog_queue_ lets the next new worker start a fresh watchdog.
  if (pools_.empty() && watchdog_queue_) {
    // Deleting the timer inside its own run is allowed; the queue's thread
    // ends once the last stop running there lets go of it.
    watchdog_queue_->RunOrPostTask(
        FROM_HERE,
        base::BindOnce([](std::unique_ptr<base::RepeatingTimer>) {}, std::move(statistics_timer_)));
    watchdog_queue_.reset();
  }
}

bool ThreadManager::RunPeriodicPassForTesting() {
  ThreadManager& manager = Instance();
  std::shared_ptr<DispatchQueue> watchdog_queue;
  {
    std::lock_guard<std::mutex> lock(manager.mutex_);
    // The queue is copied under the lock and the wait below happens outside it, because
    // PeriodicPass takes mutex_ itself and would otherwise never get it.
    watchdog_queue = manager.watchdog_queue_;
  }
  if (!watchdog_queue)
    return false;
  base::WaitableEvent done;
  watchdog_queue->PostTask(FROM_HERE, base::BindOnce(
                                          [](ThreadManager* manager, base::WaitableEvent* done) {
                                            manager->PeriodicPass();
                                            done->Signal();
                                          },
                                          &manager, &done));
  done.Wait();
  return true;
}

// A worker is stopped and erased only when all its business ids are auto-recycled, no handle is
// held outside and the worker itself reports it can be recycled; an empty id set passes the first
// test. Each recycled worker lowers the live count, and emptied pools are removed.
void ThreadManager::RecyclePassLocked() {
  std::string recycled;
  std::string unrecycled;
  int32_t recycled_count = 0;
  int32_t unrecycled_count = 0;
  int32_t total = 0;
  for (auto pool = pools_.begin(); pool != pools_.end();) {
    for (auto entry = pool->second.begin(); entry != pool->second.end();) {
      ++total;
      const std::string text = pool->first + "=>{bizids=" + BizIdList(entry->bizids, ",");
      bool auto_recycled = true;
      for (int32_t id : entry->bizids)
        auto_recycled = auto_recycled && IsAutoRecycled(id);
      const int32_t in_use = entry->InUseCount();
      if (auto_recycled && in_use == 0 && entry->worker->IsRecyclable()) {
        recycled += text + "}| ";
        ++recycled_count;
        entry->worker->Stop();
        entry = pool->second.erase(entry);
        --thread_count_;
        continue;
      }
      unrecycled += text + " dispatch_queue_ref_count=" + std::to_string(in_use) +
                    ", task_runner_ref_count=" +
                    std::to_string(entry->worker->GetTaskRunnerRefCount()) +
                    ", unexcuted_size=" + std::to_string(entry->worker->GetPendingTaskCount()) +
                    "}| ";
      ++unrecycled_count;
      ++entry;
    }
    pool = pool->second.empty() ? pools_.erase(pool) : std::next(pool);
  }
  // Mixed results log a warning; when everything was recycled (including no workers at all) the
  // info line reports recycled_count, which then equals total; when nothing could be recycled,
  // nothing is logged.
  if (unrecycled_count > 0 && recycled_count > 0) {
    LogPrint(LOG_WARNING, __FILE__, __LINE__,
             "Total thread size:%d, %d unrecycled threads:%s, %d recycled threads:%s", total,
             unrecycled_count, unrecycled.c_str(), recycled_count, recycled.c_str());
  } else if (unrecycled_count == 0) {
    LogPrint(LOG_INFO, __FILE__, __LINE__, "Total thread size:%d, all threads has been recycled:%s",
             recycled_count, recycled.c_str());
  }
}

// The entry is copied under the lock so callers can read it after releasing mutex_.
bool ThreadManager::FindEntry(DispatchQueue* queue, WorkerEntry* found) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& [key, pool] : pools_) {
    for (const WorkerEntry& entry : pool) {
      if (entry.worker->queue() && entry.worker->queue().get() == queue) {
        *found = entry;
        return true;
      }
    }
  }
  return false;
}

void ThreadManager::DumpStatisticsLocked() {
  // The dump runs at most once per limiter interval, however many exceptions arrive.
  if (!dump_limiter_.Check())
    return;
  std::string text;
  for (const auto& [key, pool] : pools_) {
    text += key + "=>\n";
    for (const WorkerEntry& entry : pool) {
      const ThreadTaskStats stats = entry.worker->GetTaskStats();
      // Integer division, with 0 for a zero divisor: 500 ms busy over a 2000 ms window gives
      // 500*100/2000 = 25 (%).
      const auto ratio = [](int64_t a, int64_t b) { return b ? a / b : 0; };
      // Appended piece by piece: GCC 12 at -O3 takes "{" + std::string for
      // an overlapping copy (a false -Wrestrict).
      text += '{';
      text += BizIdList(entry.bizids, ":");
      text += ", " + std::to_string(ratio(stats.busy_ms * 100, stats.window_ms)) + "%, " +
              std::to_string(ratio(stats.busy_ms, stats.task_count)) + "ms, " +
              std::to_string(ratio(stats.total_delay_ms, stats.task_count)) + "ms, " +
              std::to_string(stats.task_count) + ", " + std::to_string(entry.InUseCount()) + ", " +
              std::to_string(stats.max_task_cost) + "ms, " + std::to_string(stats.max_task_delay) +
              "ms}\n";
    }
  }
  LogPrint(LOG_INFO, __FILE__, __LINE__,
           "Threads stats\n{bizids, load_rate, avg_task_cost, avg_task_delay, task_count, "
           "reuse_count, max_task_cost, max_task_delay}:\n%s",
           text.c_str());
}

void ThreadManager::OnThreadException(uint8_t kind, DispatchQueue* queue,
                                      const ThreadExceptionRecord& record) {
  WorkerEntry entry;
  if (!FindEntry(queue, &entry))
    return;
  // std::set is ordered, so the smallest business id names the worker; an empty set falls back to
  // kBizIdUnknown.
  const int32_t bizid = entry.bizids.empty() ? kBizIdUnknown : *entry.bizids.begin();
  // No value-change filter: every ANR is logged, however alike.
  if (kind == kThreadExceptionAnr || exception_log_limiter_.Check()) {
    LogPrint(LOG_WARNING, __FILE__, __LINE__,
             "%s exception occurs. bizid=%s, queue=%p, value=%u, location=%s",
             ThreadExceptionKindName(kind), ThreadNameForBizId(bizid).c_str(),
             static_cast<void*>(queue), record.value, record.location.ToString().c_str());
  }
  {
    // FindEntry has already released mutex_, so taking it again here does not block on this
    // thread's own lock.
    std::lock_guard<std::mutex> lock(mutex_);
    DumpStatisticsLocked();
  }
  if (kind == kThreadExceptionAnr)
    PublishAnrEvent(kAnrRaisedEvent, queue);
}

void ThreadManager::OnThreadExceptionRecovered(uint8_t kind, DispatchQueue* queue) {
  WorkerEntry entry;
  if (!FindEntry(queue, &entry))
    return;
  const int32_t bizid = entry.bizids.empty() ? kBizIdUnknown : *entry.bizids.begin();
  // Same rules as OnThreadException: ANR recoveries always logged, other kinds throttled by their
  // own limiter.
  if (kind == kThreadExceptionAnr || recovery_log_limiter_.Check()) {
    LogPrint(LOG_WARNING, __FILE__, __LINE__, "%s exception has been recovered. bizid=%s, queue=%p",
             ThreadExceptionKindName(kind), ThreadNameForBizId(bizid).c_str(),
             static_cast<void*>(queue));
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    DumpStatisticsLocked();
  }
  if (kind == kThreadExceptionAnr)
    PublishAnrEvent(kAnrRecoveredEvent, queue);
}

}  // namespace tamrel
