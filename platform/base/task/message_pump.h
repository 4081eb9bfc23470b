// What a thread's loop sleeps on between tasks. The default pump waits on a
// condition variable; the IO pump (message_pump_epoll.h) also watches file
// descriptors and runs their watchers on the loop's thread.
#ifndef PLATFORM_BASE_TASK_MESSAGE_PUMP_H_
#define PLATFORM_BASE_TASK_MESSAGE_PUMP_H_

#include <memory>

#include "platform/base/time/time.h"

namespace base {

// Numbered as the thread options of the library give them.
enum class MessagePumpType : int { DEFAULT = 0, UI = 1, CUSTOM = 2, IO = 3 };

class MessagePump {
 public:
  // UI and CUSTOM get the default pump; there is no UI loop here.
  static std::unique_ptr<MessagePump> Create(MessagePumpType type);
  // Wakes every pump made by Create so that loops re-read an overridden clock.
  static void WakeUpAllForTesting();

  MessagePump();
  virtual ~MessagePump();
  MessagePump(const MessagePump&) = delete;
  MessagePump& operator=(const MessagePump&) = delete;

  // Any thread: the next or current WaitForWork returns soon.
  virtual void ScheduleWork() = 0;
  // Loop thread: sleeps until ScheduleWork, until `deadline` (TimeTicks::Now
  // clock; null for none) or, for the IO pump, until watched descriptors are
  // ready, whose watchers it then runs.
  virtual void WaitForWork(TimeTicks deadline) = 0;
  // Loop thread: runs the watchers of ready descriptors without sleeping;
  // true when one ran.
  virtual bool PollWithoutWaiting() { return false; }

 protected:
  // First thing in every pump's destructor: a wake-up from another thread
  // must not reach a pump that is half destroyed. Pumps join the wake-up list
  // in Create, once fully built.
  void LeaveWakeUpList();
};

}  // namespace base

#endif  // PLATFORM_BASE_TASK_MESSAGE_PUMP_H_
