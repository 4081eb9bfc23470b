/*
 * Pump for DEFAULT loops, and for UI and CUSTOM through Create: it sleeps on `cv_` guarded by
 * `mutex_` with `work_scheduled_` as its wake flag, and keeps the base class's PollWithoutWaiting,
 * which returns false.
 */
#ifndef PLATFORM_BASE_TASK_MESSAGE_PUMP_DEFAULT_H_
#define PLATFORM_BASE_TASK_MESSAGE_PUMP_DEFAULT_H_

#include <condition_variable>
#include <mutex>

#include "platform/base/task/message_pump.h"

namespace base {

class MessagePumpDefault final : public MessagePump {
 public:
  MessagePumpDefault() = default;
  ~MessagePumpDefault() override;

  void ScheduleWork() override;
  void WaitForWork(TimeTicks deadline) override;

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool work_scheduled_ = false;
};

}  // namespace base

#endif  // PLATFORM_BASE_TASK_MESSAGE_PUMP_DEFAULT_H_
