// Operating-system threads: ids, names, priorities and creation.
#ifndef PLATFORM_BASE_THREADING_PLATFORM_THREAD_H_
#define PLATFORM_BASE_THREADING_PLATFORM_THREAD_H_

#include <pthread.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

#include "platform/base/callback.h"
#include "platform/base/time/time.h"

namespace base {

using PlatformThreadId = pid_t;

// Numbered as the thread options of the library give them.
enum class ThreadPriority : int { BACKGROUND = 0, NORMAL = 1, DISPLAY = 2, REALTIME_AUDIO = 3 };

class PlatformThread {
 public:
  // The kernel's id of the calling thread (gettid).
  static PlatformThreadId CurrentId();
  // Sets the logical name, kept whole, and the OS name, which Linux limits to
  // 15 bytes.
  static void SetName(const std::string& name);
  static const std::string& GetName();
  // Under wait overrides (platform/base/time/time_override.h) the override
  // runs instead.
  static void Sleep(TimeDelta duration);
  // REALTIME_AUDIO asks for SCHED_FIFO; false where the system refuses it, and
  // the thread then keeps its normal priority.
  static bool SetCurrentThreadPriority(ThreadPriority priority);

  // Starts `body` on a new thread; `stack_size` 0 is the system default.
  static bool Create(size_t stack_size, OnceClosure body, pthread_t* handle);
  static bool CreateNonJoinable(size_t stack_size, OnceClosure body);
  // Ends the process when the thread cannot be joined.
  static void Join(pthread_t handle);
};

}  // namespace base

#endif  // PLATFORM_BASE_THREADING_PLATFORM_THREAD_H_
