/*
 * Runs the shared pacing tick: AddListener creates and starts a RepeatingTimer when the first
 * entry arrives, RemoveListener prunes entries and stops and drops the timer once none remain, and
 * OnTick counts ticks and calls the due listeners. The entry list, the timer pointer and the tick
 * count are touched only under mutex_. Timer starts, timer stops and listener calls all happen
 * after the mutex is released. Each tick works on its own copy of the list.
 */
#include "tamrel_base/statistics/status_center_data_processing_timer.h"

#include <algorithm>
#include <utility>

#include "platform/base/bind.h"
#include "platform/base/location.h"
#include "platform/base/time/time.h"
#include "tamrel_base/main_queue.h"
#include "tamrel_base/repeating_timer.h"

namespace tamrel {

namespace {

// A listener is due on ticks that are a multiple of its interval in ticks;
// intervals below one tick count as one tick.
bool IsDue(uint64_t tick_count, uint32_t interval_ms) {
  // Whole ticks per interval, rounded down and at least 1: 2000 ms gives 4 ticks, 700 gives 1 and
  // 300 gives 1. Counting starts at tick 1, so a 2000 ms listener first runs 2000 ms after the
  // timer starts.
  const uint64_t ticks =
      std::max<uint32_t>(interval_ms / StatusCenterDataProcessingTimer::kTickMs, 1);
  return tick_count % ticks == 0;
}

bool SameListener(const std::weak_ptr<StatusProcessingListener>& a,
                  const std::weak_ptr<StatusProcessingListener>& b) {
  const auto locked_a = a.lock();
  const auto locked_b = b.lock();
  return locked_a == locked_b;  // both gone compare equal
}

}  // namespace

// static
StatusCenterDataProcessingTimer* StatusCenterDataProcessingTimer::GetInstance() {
  static StatusCenterDataProcessingTimer* const instance = new StatusCenterDataProcessingTimer();
  return instance;
}

StatusCenterDataProcessingTimer::StatusCenterDataProcessingTimer(
    std::shared_ptr<DispatchQueue> queue)
    : queue_(std::move(queue)) {}

StatusCenterDataProcessingTimer::~StatusCenterDataProcessingTimer() {
  std::shared_ptr<RepeatingTimer> timer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The timer is taken out under the lock and stopped after the lock is released, in the same
    // order RemoveListener uses.
    timer = std::move(timer_);
  }
  if (timer)
    timer->Stop();
}

void StatusCenterDataProcessingTimer::AddListener(std::weak_ptr<StatusProcessingListener> listener,
                                                  uint32_t interval_ms) {
  if (listener.expired())
    return;
  std::shared_ptr<RepeatingTimer> started;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (entries_.empty() && !timer_) {
      timer_ = std::make_shared<RepeatingTimer>(queue_ ? queue_ : MainQueue());
      started = timer_;
    }
    // Matches on both interval and listener, so the same listener at 500 and 1000 ms keeps two
    // entries.
    const bool known = std::any_of(entries_.begin(), entries_.end(), [&](const Entry& entry) {
      return entry.interval_ms == interval_ms && SameListener(entry.listener, listener);
    });
    if (!known)
      entries_.push_back({std::move(listener), interval_ms});
  }
  // Ticks bind this object unretained: the process-wide instance never dies
  // and a test's instance stops its timer before it goes.
  if (started) {
    started->Start(
        FROM_HERE, base::TimeDelta::FromMicroseconds(kTickMicroseconds),
        base::BindRepeating(&StatusCenterDataProcessingTimer::OnTick, base::Unretained(this)));
  }
}

void StatusCenterDataProcessingTimer::RemoveListener(StatusProcessingListener* listener) {
  if (!listener)
    return;
  std::shared_ptr<RepeatingTimer> stopped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    std::erase_if(entries_, [listener](const Entry& entry) {
      const auto alive = entry.listener.lock();
      return !alive || alive.get() == listener;
    });
    // The count is reset together with the timer, so a later timer's first tick is tick 1 again
    // and a new listener waits its full interval.
    if (entries_.empty() && timer_) {
      stopped = std::move(timer_);
      tick_count_ = 0;
    }
  }
  if (stopped)
    stopped->Stop();
}

void StatusCenterDataProcessingTimer::OnTick() {
  std::vector<Entry> entries;
  uint64_t tick_count;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The mutex is not recursive, so listeners, which may call AddListener or RemoveListener, run
    // only after it is released. Any changes they make apply from the next tick.
    tick_count = ++tick_count_;
    entries = entries_;
  }
  // Each pass checks liveness again: a listener released by another's first
  // call gets no second call.
  for (const Entry& entry : entries) {
    if (!IsDue(tick_count, entry.interval_ms))
      continue;
    if (auto listener = entry.listener.lock())
      listener->OnStatusProcessing(entry.interval_ms);
  }
  for (const Entry& entry : entries) {
    if (!IsDue(tick_count, entry.interval_ms))
      continue;
    if (auto listener = entry.listener.lock())
      listener->OnStatusProcessed(entry.interval_ms);
  }
}

uint64_t StatusCenterDataProcessingTimer::tick_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return tick_count_;
}

}  // namespace tamrel
