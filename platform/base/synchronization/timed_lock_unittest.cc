/*
 * Checks TimedLock across threads. A timed attempt gives up while the lock is held and succeeds
 * once it is free, and a long wait wakes as soon as the holder releases. Both lock and
 * try_lock_for through std::unique_lock keep two threads' increments from racing.
 */
#include "platform/base/synchronization/timed_lock.h"

#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(TimedLockTest, GivesUpWhileHeldAndTakesItOnceReleased) {
  TimedLock lock;
  lock.lock();
  EXPECT_FALSE(lock.try_lock());
  // Held by this thread until the waiter has given up.
  std::async(std::launch::async, [&] {
    EXPECT_FALSE(lock.try_lock_for(std::chrono::milliseconds(5)));
  }).get();
  lock.unlock();
  // A zero timeout still succeeds when the lock is free.
  EXPECT_TRUE(lock.try_lock_for(std::chrono::milliseconds(0)));
  lock.unlock();
}

TEST(TimedLockTest, AWaiterGetsTheLockWhenItIsReleased) {
  TimedLock lock;
  lock.lock();
  std::promise<void> waiting;
  std::future<bool> got = std::async(std::launch::async, [&] {
    waiting.set_value();
    const bool taken = lock.try_lock_for(std::chrono::hours(1));
    if (taken)
      lock.unlock();
    return taken;
  });
  waiting.get_future().wait();
  lock.unlock();
  EXPECT_TRUE(got.get());
}

TEST(TimedLockTest, ExcludesAcrossThreads) {
  TimedLock lock;
  int counter = 0;
  auto add = [&] {
    for (int i = 0; i < 10000; ++i) {
      std::unique_lock<TimedLock> guard(lock, std::defer_lock);
      if (i % 2 ? guard.try_lock_for(std::chrono::seconds(10)) : (guard.lock(), true))
        ++counter;
    }
  };
  std::thread other(add);
  add();
  other.join();
  EXPECT_EQ(counter, 20000);
}

}  // namespace
}  // namespace base
