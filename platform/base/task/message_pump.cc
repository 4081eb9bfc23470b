/*
 * Creates pumps by type, epoll for IO and the default pump otherwise, and records each in a
 * process-wide set under a mutex so WakeUpAllForTesting can schedule work on every registered
 * pump. A pump leaves the set through LeaveWakeUpList, which the default pump's destructor calls.
 * The default pump is a flag plus a condition variable: ScheduleWork sets the flag and wakes one
 * waiter, and WaitForWork blocks until the flag is set or a deadline passes, then clears it.
 */
#include "platform/base/task/message_pump.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>

#include "platform/base/task/message_pump_default.h"
#include "platform/base/task/message_pump_epoll.h"

namespace base {

namespace {

struct PumpRegistry {
  std::mutex mutex;
  std::set<MessagePump*> pumps;
};

PumpRegistry& Registry() {
  static PumpRegistry* registry = new PumpRegistry;  // outlives every thread
  return *registry;
}

}  // namespace

std::unique_ptr<MessagePump> MessagePump::Create(MessagePumpType type) {
  std::unique_ptr<MessagePump> pump;
  if (type == MessagePumpType::IO)
    pump = std::make_unique<MessagePumpEpoll>();
  else
    pump = std::make_unique<MessagePumpDefault>();
  PumpRegistry& registry = Registry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  registry.pumps.insert(pump.get());
  return pump;
}

void MessagePump::WakeUpAllForTesting() {
  PumpRegistry& registry = Registry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  for (MessagePump* pump : registry.pumps)
    pump->ScheduleWork();
}

MessagePump::MessagePump() = default;

MessagePump::~MessagePump() = default;

void MessagePump::LeaveWakeUpList() {
  PumpRegistry& registry = Registry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  registry.pumps.erase(this);
}

MessagePumpDefault::~MessagePumpDefault() {
  LeaveWakeUpList();
}

void MessagePumpDefault::ScheduleWork() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    work_scheduled_ = true;
  }
  cv_.notify_one();
}

void MessagePumpDefault::WaitForWork(TimeTicks deadline) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (deadline.is_null()) {
    cv_.wait(lock, [this] { return work_scheduled_; });
  } else {
    // The deadline may be on an overridden clock: wait for the difference.
    const TimeDelta remaining = deadline - TimeTicks::Now();
    // A deadline already passed gives 0, so the wait returns at once. A later deadline is waited
    // for at most one hour per call.
    const auto timeout = std::chrono::microseconds(
        std::clamp<int64_t>(remaining.InMicroseconds(), 0, int64_t{3600} * 1000000));
    cv_.wait_for(lock, timeout, [this] { return work_scheduled_; });
  }
  // The flag is cleared whether the wait ended by work or by timeout, so several ScheduleWork
  // calls before a wait coalesce into one wake-up.
  work_scheduled_ = false;
}

}  // namespace base
