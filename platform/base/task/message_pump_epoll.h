// The IO pump: the loop sleeps in epoll_wait and runs file-descriptor watchers
// on its own thread, so sockets complete on the thread that owns them.
// Watch, stop and destroy controllers only on the loop's thread.
#ifndef PLATFORM_BASE_TASK_MESSAGE_PUMP_EPOLL_H_
#define PLATFORM_BASE_TASK_MESSAGE_PUMP_EPOLL_H_

#include <unordered_map>

#include "platform/base/location.h"
#include "platform/base/task/message_pump.h"

namespace base {

class MessagePumpEpoll final : public MessagePump {
 public:
  class FdWatcher {
   public:
    virtual void OnFileCanReadWithoutBlocking(int fd) = 0;
    virtual void OnFileCanWriteWithoutBlocking(int fd) = 0;

   protected:
    virtual ~FdWatcher() = default;
  };

  enum Mode { WATCH_READ = 1 << 0, WATCH_WRITE = 1 << 1, WATCH_READ_WRITE = WATCH_READ | WATCH_WRITE };

  // Owns one watch; destroying it stops the watch. A watcher may destroy its
  // controller from inside its own callback.
  class FdWatchController {
   public:
    explicit FdWatchController(const Location& from_here) : created_from_(from_here) {}
    ~FdWatchController();
    FdWatchController(const FdWatchController&) = delete;
    FdWatchController& operator=(const FdWatchController&) = delete;

    // True when it was watching.
    bool StopWatchingFileDescriptor();
    const Location& created_from() const { return created_from_; }

   private:
    friend class MessagePumpEpoll;

    Location created_from_;
    MessagePumpEpoll* pump_ = nullptr;
    FdWatcher* watcher_ = nullptr;
    int fd_ = -1;
    int mode_ = 0;
    bool persistent_ = false;
    bool* destroyed_flag_ = nullptr;  // set while a callback runs
  };

  MessagePumpEpoll();
  ~MessagePumpEpoll() override;

  // Watches `fd` for `mode` until stopped; a non-persistent watch ends after
  // the first callback. One controller per descriptor; watching again with the
  // same controller replaces its mode. False when the descriptor can't be
  // watched (another controller has it, or epoll refuses it).
  bool WatchFileDescriptor(int fd, bool persistent, int mode, FdWatchController* controller,
                           FdWatcher* watcher);

  void ScheduleWork() override;
  void WaitForWork(TimeTicks deadline) override;
  bool PollWithoutWaiting() override;

 private:
  void StopWatching(FdWatchController* controller);
  // True when a watcher ran.
  bool Dispatch(int timeout_ms);
  void RunWatcher(int fd, uint32_t events);

  int epoll_fd_;
  int wake_fd_;
  std::unordered_map<int, FdWatchController*> controllers_;
};

}  // namespace base

#endif  // PLATFORM_BASE_TASK_MESSAGE_PUMP_EPOLL_H_
