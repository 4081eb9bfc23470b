#include "platform/base/threading/simple_thread.h"

#include <atomic>
#include <string>

#include <gtest/gtest.h>

#include "platform/base/synchronization/waitable_event.h"
#include "platform/base/threading/platform_thread.h"

namespace base {
namespace {

class RecordingThread : public SimpleThread {
 public:
  explicit RecordingThread(const Options& options = Options())
      : SimpleThread("simple_worker", options) {}

  std::string run_name;
  PlatformThreadId run_id = 0;
  std::string order;         // the owner's hooks
  std::string thread_order;  // the thread's, read after Join
  WaitableEvent release;

 protected:
  void BeforeStart() override { order += "S"; }
  void BeforeRun() override { thread_order += "R"; }
  void Run() override {
    run_name = PlatformThread::GetName();
    run_id = PlatformThread::CurrentId();
    release.Wait();
    thread_order += "r";
  }
  void BeforeJoin() override { order += "J"; }
};

TEST(SimpleThreadTest, RunsItsBodyOnANamedThreadUntilJoined) {
  RecordingThread thread;
  ASSERT_TRUE(thread.Start());
  // Start returned while Run still waits: it does not wait for the body.
  EXPECT_TRUE(thread.HasBeenStarted());
  EXPECT_FALSE(thread.HasBeenJoined());
  thread.release.Signal();
  thread.Join();
  EXPECT_TRUE(thread.HasBeenJoined());
  EXPECT_EQ(thread.run_name, "simple_worker");
  EXPECT_NE(thread.run_id, PlatformThread::CurrentId());
  EXPECT_EQ(thread.order, "SJ");
  EXPECT_EQ(thread.thread_order, "Rr");
}

TEST(SimpleThreadTest, StartFailsWhenTheThreadCannotBeMade) {
  // A stack larger than the address space: the system refuses the thread.
  RecordingThread thread(SimpleThread::Options{size_t{1} << 50});
  EXPECT_FALSE(thread.Start());
  EXPECT_EQ(thread.order, "S");
  EXPECT_TRUE(thread.run_name.empty());
}

}  // namespace
}  // namespace base
