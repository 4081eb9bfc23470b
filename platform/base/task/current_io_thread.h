// File-descriptor watching on the calling thread, which must run an IO pump.
#ifndef PLATFORM_BASE_TASK_CURRENT_IO_THREAD_H_
#define PLATFORM_BASE_TASK_CURRENT_IO_THREAD_H_

#include "platform/base/task/message_pump_epoll.h"

namespace base {

class CurrentIOThread {
 public:
  // True on a thread whose loop has an IO pump.
  static bool IsSet();
  // The IO pump of the calling thread; ends the process when there is none.
  static MessagePumpEpoll* Get();

  static bool WatchFileDescriptor(int fd, bool persistent, int mode,
                                  MessagePumpEpoll::FdWatchController* controller,
                                  MessagePumpEpoll::FdWatcher* watcher) {
    return Get()->WatchFileDescriptor(fd, persistent, mode, controller, watcher);
  }
};

}  // namespace base

#endif  // PLATFORM_BASE_TASK_CURRENT_IO_THREAD_H_
