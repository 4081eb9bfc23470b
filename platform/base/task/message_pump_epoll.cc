/*
 * Implements the IO pump on one epoll instance that holds every watched descriptor plus an eventfd
 * used only to break the wait. WatchFileDescriptor records one controller per descriptor in
 * `controllers_`. Dispatch, reached from WaitForWork or PollWithoutWaiting, turns ready events
 * into watcher callbacks through RunWatcher. ScheduleWork writes the eventfd from any thread, and
 * Dispatch drains it. Controllers and the pump point at each other, and whichever goes first
 * clears the other's pointer to it.
 */
#include "platform/base/task/message_pump_epoll.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "platform/base/check.h"

namespace base {

namespace {

// Maps the watch mode bits to epoll interest bits. A mode without either bit would give no events,
// which WatchFileDescriptor rejects before calling this.
uint32_t EpollEvents(int mode) {
  uint32_t events = 0;
  if (mode & MessagePumpEpoll::WATCH_READ)
    events |= EPOLLIN;
  if (mode & MessagePumpEpoll::WATCH_WRITE)
    events |= EPOLLOUT;
  return events;
}

}  // namespace

// Stopping first unregisters the descriptor. The flag then tells a RunWatcher still inside a
// callback not to touch this controller again.
MessagePumpEpoll::FdWatchController::~FdWatchController() {
  StopWatchingFileDescriptor();
  if (destroyed_flag_)
    *destroyed_flag_ = true;
}

// `pump_` is null whenever nothing is watched, including after the pump itself was destroyed, so
// this never calls into a dead pump.
bool MessagePumpEpoll::FdWatchController::StopWatchingFileDescriptor() {
  if (!pump_)
    return false;
  pump_->StopWatching(this);
  return true;
}

MessagePumpEpoll::MessagePumpEpoll()
    : epoll_fd_(epoll_create1(EPOLL_CLOEXEC)), wake_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  CHECK(epoll_fd_ >= 0 && wake_fd_ >= 0);
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = wake_fd_;
  CHECK(epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wake_fd_, &event) == 0);
}

MessagePumpEpoll::~MessagePumpEpoll() {
  LeaveWakeUpList();
  // Controllers that outlive the pump must not call back into it.
  for (auto& [fd, controller] : controllers_)
    controller->pump_ = nullptr;
  close(wake_fd_);
  close(epoll_fd_);
}

bool MessagePumpEpoll::WatchFileDescriptor(int fd, bool persistent, int mode,
                                           FdWatchController* controller, FdWatcher* watcher) {
  if (fd < 0 || !(mode & WATCH_READ_WRITE))
    return false;
  // A descriptor held by another controller is refused. The same controller watching it again is
  // changed with EPOLL_CTL_MOD below instead of being added.
  auto it = controllers_.find(fd);
  if (it != controllers_.end() && it->second != controller)
    return false;
  // A controller moved to a new descriptor gives up its old one first.
  if (controller->pump_ && controller->fd_ != fd)
    controller->StopWatchingFileDescriptor();

  epoll_event event{};
  event.events = EpollEvents(mode);
  event.data.fd = fd;
  const int op = it == controllers_.end() ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
  // If epoll refuses, nothing below runs, so the map and the controller's fields stay as they were
  // for `fd`.
  if (epoll_ctl(epoll_fd_, op, fd, &event) != 0)
    return false;
  controller->pump_ = this;
  controller->watcher_ = watcher;
  controller->fd_ = fd;
  controller->mode_ = mode;
  controller->persistent_ = persistent;
  controllers_[fd] = controller;
  return true;
}

void MessagePumpEpoll::StopWatching(FdWatchController* controller) {
  // The descriptor may already be closed; then epoll has dropped it itself.
  epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, controller->fd_, nullptr);
  // The entry is erased by descriptor, so `fd_` must still hold the watched one here; it is reset
  // to -1 only afterwards.
  controllers_.erase(controller->fd_);
  controller->pump_ = nullptr;
  controller->watcher_ = nullptr;
  controller->fd_ = -1;
}

void MessagePumpEpoll::ScheduleWork() {
  const uint64_t one = 1;
  ssize_t written = write(wake_fd_, &one, sizeof(one));
  (void)written;  // EAGAIN: the counter is already non-zero, a wake is pending
}

void MessagePumpEpoll::WaitForWork(TimeTicks deadline) {
  int timeout_ms = -1;
  if (!deadline.is_null()) {
    // For example, 1500 us left gives (1500+999)/1000 = 2 ms. A past deadline gives 0, which is a
    // poll that does not block. Anything beyond an hour is capped at 3,600,000 ms, and with no
    // deadline -1 waits until an event.
    const int64_t remaining_us = (deadline - TimeTicks::Now()).InMicroseconds();
    // Round up so the loop never wakes just before a task is due.
    timeout_ms = static_cast<int>(
        std::clamp<int64_t>((remaining_us + 999) / 1000, 0, int64_t{3600} * 1000));
  }
  Dispatch(timeout_ms);
}

bool MessagePumpEpoll::PollWithoutWaiting() {
  // With nothing watched, only the wake eventfd could be ready, so the system call is skipped.
  return !controllers_.empty() && Dispatch(0);
}

bool MessagePumpEpoll::Dispatch(int timeout_ms) {
  epoll_event events[32];
  // At most 32 events per call. The watch is level-triggered, so further ready descriptors are
  // reported again on the next call. A failed wait returns -1 and runs nothing.
  const int count = epoll_wait(epoll_fd_, events, 32, timeout_ms);
  bool ran = false;
  for (int i = 0; i < count; ++i) {
    if (events[i].data.fd == wake_fd_) {
      uint64_t value;
      // Reading resets the eventfd counter, so it stops reporting ready. A wake-up alone does not
      // count as a watcher run.
      ssize_t read_bytes = read(wake_fd_, &value, sizeof(value));
      (void)read_bytes;
      continue;
    }
    RunWatcher(events[i].data.fd, events[i].events);
    ran = true;
  }
  return ran;
}

void MessagePumpEpoll::RunWatcher(int fd, uint32_t events) {
  // Earlier callbacks of this batch may have stopped or replaced the watch.
  auto it = controllers_.find(fd);
  if (it == controllers_.end())
    return;
  FdWatchController* controller = it->second;
  // Copied before StopWatching below clears them for a one-shot watch.
  FdWatcher* watcher = controller->watcher_;
  const int mode = controller->mode_;
  // Errors and hang-ups wake both directions, so the watcher sees them on I/O.
  const bool failed = events & (EPOLLERR | EPOLLHUP);
  const bool can_read = (mode & WATCH_READ) && ((events & EPOLLIN) || failed);
  const bool can_write = (mode & WATCH_WRITE) && ((events & EPOLLOUT) || failed);
  if (!controller->persistent_)
    StopWatching(controller);

  bool destroyed = false;
  // Points at a local, so the controller's destructor, if a callback runs it, can report that the
  // controller is gone.
  controller->destroyed_flag_ = &destroyed;
  if (can_read)
    watcher->OnFileCanReadWithoutBlocking(fd);
  if (destroyed)
    return;
  // The read callback may have stopped the watch.
  if (can_write && (controller->pump_ || !controller->persistent_))
    watcher->OnFileCanWriteWithoutBlocking(fd);
  // After destruction the controller's memory is gone, so the flag is cleared only while the
  // controller still lives.
  if (!destroyed)
    controller->destroyed_flag_ = nullptr;
}

}  // namespace base
