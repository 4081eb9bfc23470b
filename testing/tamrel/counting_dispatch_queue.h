// A virtual-time dispatch queue that counts what is posted to it, so a test
// can wait for another thread (an HTTP client's, say) to hand over an event
// and then run it under virtual time.
#ifndef TESTING_TAMREL_COUNTING_DISPATCH_QUEUE_H_
#define TESTING_TAMREL_COUNTING_DISPATCH_QUEUE_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <utility>

#include "testing/tamrel/virtual_time_dispatch_queue.h"

namespace tamrel::test {

class CountingDispatchQueue final : public DispatchQueue {
 public:
  explicit CountingDispatchQueue(const base::test::VirtualTimeTaskRunner& runner)
      : queue_(runner) {}

  void RunOrPostTask(const base::Location& from_here, base::OnceClosure task) override {
    queue_.RunOrPostTask(from_here, std::move(task));
    Count();
  }
  void PostTask(const base::Location& from_here, base::OnceClosure task) override {
    queue_.PostTask(from_here, std::move(task));
    Count();
  }
  void PostDelayedTask(const base::Location& from_here, base::OnceClosure task,
                       base::TimeDelta delay) override {
    queue_.PostDelayedTask(from_here, std::move(task), delay);
    Count();
  }
  bool RunsTasksInCurrentSequence() override { return queue_.RunsTasksInCurrentSequence(); }
  base::scoped_refptr<base::SingleThreadTaskRunner> GetTaskRunner() override {
    return queue_.GetTaskRunner();
  }

  uint64_t posts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return posts_;
  }
  // Waits until more than `seen` closures were posted; false after
  // `timeout`.
  bool WaitForPostAfter(uint64_t seen,
                        std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return posts_ > seen; });
  }

 private:
  void Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++posts_;
    changed_.notify_all();
  }

  VirtualTimeDispatchQueue queue_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t posts_ = 0;
};

}  // namespace tamrel::test

#endif  // TESTING_TAMREL_COUNTING_DISPATCH_QUEUE_H_
