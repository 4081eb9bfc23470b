/*
 * Verifies that a Slot's destructor runs at thread exit only for threads that stored a non-null
 * value, and that each thread sees only its own value.
 */
#include "platform/base/threading/thread_local_storage.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace base {
namespace {

std::atomic<int> g_destroyed_values{0};

void DestroyValue(void* value) {
  g_destroyed_values += *static_cast<int*>(value);
  delete static_cast<int*>(value);
}

TEST(ThreadLocalStorageTest, DestructorRunsAtThreadExitForSetValuesOnly) {
  // Static, so the key outlives both threads, as Slot expects.
  static ThreadLocalStorage::Slot slot(&DestroyValue);
  g_destroyed_values = 0;
  std::thread with_value([] {
    slot.Set(new int(5));
    EXPECT_EQ(*static_cast<int*>(slot.Get()), 5);
  });
  std::thread without_value([] { EXPECT_EQ(slot.Get(), nullptr); });
  with_value.join();
  without_value.join();
  // Only the thread that stored 5 contributes; the other left null, so no destructor call is made
  // for it.
  EXPECT_EQ(g_destroyed_values.load(), 5);
  EXPECT_EQ(slot.Get(), nullptr);  // each thread has its own value
}

}  // namespace
}  // namespace base
