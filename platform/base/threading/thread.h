// A named thread running a task loop.
//
// StartWithOptions makes the loop's task runner before the thread starts, so
// task_runner() works at once (even when the start fails, in which case posted
// closures never run). Stop posts a quit behind the tasks already queued,
// joins, and destroys on the thread every task left unrun; later posts are
// refused. Call Start, Stop and the destructor from one owning thread, never
// from the thread itself.
#ifndef PLATFORM_BASE_THREADING_THREAD_H_
#define PLATFORM_BASE_THREADING_THREAD_H_

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

#include "platform/base/memory/ref_counted.h"
#include "platform/base/synchronization/waitable_event.h"
#include "platform/base/task/message_pump.h"
#include "platform/base/task/single_thread_task_runner.h"
#include "platform/base/threading/platform_thread.h"
#include "platform/base/threading/thread_biz_id.h"

namespace base {

enum class TimerSlack { TIMER_SLACK_NONE, TIMER_SLACK_MAXIMUM };

class Thread {
 public:
  // Decides the loop a thread runs. Made on the starting thread, bound and
  // destroyed on the new thread. Binding must leave a SequenceManager bound to
  // the thread.
  class Delegate {
   public:
    virtual ~Delegate() = default;
    virtual scoped_refptr<SingleThreadTaskRunner> GetDefaultTaskRunner() = 0;
    virtual void BindToCurrentThread(TimerSlack timer_slack) = 0;
  };

  struct Options {
    Options() = default;
    Options(Options&&) = default;
    Options& operator=(Options&&) = default;

    MessagePumpType message_pump_type = MessagePumpType::DEFAULT;
    // Replaces the default loop when set.
    std::unique_ptr<Delegate> delegate;
    TimerSlack timer_slack = TimerSlack::TIMER_SLACK_NONE;
    size_t stack_size = 0;  // the system default
    ThreadPriority priority = ThreadPriority::NORMAL;
    bool joinable = true;
  };

  // The business id of the library's thread table, applied to the thread's
  // tag (thread_biz_id.h) when it starts; 65535 is "none given".
  static constexpr int kNoBizId = static_cast<int>(kSdkThreadNoBizId);

  explicit Thread(const std::string& name, int biz_id = kNoBizId);
  virtual ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  bool Start() { return StartWithOptions(Options()); }
  bool StartWithOptions(Options options);
  // Start, then wait until the thread runs its loop.
  bool StartAndWaitForTesting();
  void Stop();
  // Posts the quit without waiting.
  void StopSoon();

  // Null before the first start.
  scoped_refptr<SingleThreadTaskRunner> task_runner() const { return task_runner_; }
  const std::string& thread_name() const { return name_; }
  int biz_id() const { return biz_id_; }
  bool IsRunning() const { return running_.load(); }
  // Waits until the thread has started; 0 when it never did.
  PlatformThreadId GetThreadId();

 protected:
  // On the thread, around its loop.
  virtual void Init() {}
  virtual void CleanUp() {}

 private:
  void ThreadMain();

  const std::string name_;
  const int biz_id_;
  std::unique_ptr<Delegate> delegate_;
  scoped_refptr<SingleThreadTaskRunner> task_runner_;
  TimerSlack timer_slack_ = TimerSlack::TIMER_SLACK_NONE;
  ThreadPriority priority_ = ThreadPriority::NORMAL;
  bool joinable_ = true;
  bool started_ = false;
  pthread_t handle_{};
  std::atomic<bool> running_{false};
  PlatformThreadId id_ = 0;
  WaitableEvent id_event_;
};

}  // namespace base

#endif  // PLATFORM_BASE_THREADING_THREAD_H_
