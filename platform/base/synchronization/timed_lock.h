// A mutex whose acquisition can give up after a while (the standard timed
// mutex's interface, so std::unique_lock works with it), built on a plain
// mutex and a condition variable: the C library's timed lock is invisible to
// ThreadSanitizer, which then reports every unlock after it. Not recursive.
#ifndef PLATFORM_BASE_SYNCHRONIZATION_TIMED_LOCK_H_
#define PLATFORM_BASE_SYNCHRONIZATION_TIMED_LOCK_H_

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace base {

class TimedLock {
 public:
  TimedLock() = default;
  TimedLock(const TimedLock&) = delete;
  TimedLock& operator=(const TimedLock&) = delete;

  void lock() {
    std::unique_lock<std::mutex> guard(mutex_);
    released_.wait(guard, [this] { return !locked_; });
    locked_ = true;
  }
  bool try_lock() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (locked_)
      return false;
    locked_ = true;
    return true;
  }
  // Waits at most `timeout` on the steady clock.
  template <typename Rep, typename Period>
  bool try_lock_for(const std::chrono::duration<Rep, Period>& timeout) {
    std::unique_lock<std::mutex> guard(mutex_);
    if (!released_.wait_for(guard, timeout, [this] { return !locked_; }))
      return false;
    locked_ = true;
    return true;
  }
  void unlock() {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      locked_ = false;
    }
    released_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool locked_ = false;
};

}  // namespace base

#endif  // PLATFORM_BASE_SYNCHRONIZATION_TIMED_LOCK_H_
