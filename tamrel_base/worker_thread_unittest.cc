#include "tamrel_base/worker_thread.h"

#include <chrono>
#include <memory>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/base/bind.h"
#include "platform/base/synchronization/waitable_event.h"
#include "platform/base/threading/thread_biz_id.h"
#include "tamrel_base/default_dispatch_queue.h"
#include "testing/base/run_until_idle.h"
#include "testing/base/virtual_clock.h"
#include "testing/tamrel/log_sink_capture.h"

namespace tamrel {
namespace {

class NullListener final : public ThreadExceptionListener {
 public:
  void OnThreadException(uint8_t, DispatchQueue*, const ThreadExceptionRecord&) override {}
  void OnThreadExceptionRecovered(uint8_t, DispatchQueue*) override {}
};

// The pending count is refreshed on the worker and read without waiting for
// it, so it settles a moment after the thread goes idle: the worker stores it
// after the last task has signalled, and a busy machine can keep the worker
// from doing so while this thread reads, so each round gives it a moment.
bool PendingCountSettlesAtZero(WorkerThread& worker) {
  for (int round = 0; round < 200; ++round) {
    worker.GetPendingTaskCount();
    if (!base::test::RunUntilIdle(worker.queue()->GetTaskRunner()))
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (worker.GetPendingTaskCount() == 0)
      return true;
  }
  return false;
}

class WorkerThreadTest : public testing::Test {
 protected:
  std::shared_ptr<WorkerThread> MakeWorker(uint32_t bizid) {
    auto worker = std::make_shared<WorkerThread>("worker_test", watchdog_queue_,
                                                 base::Thread::Options(), &listener_, bizid,
                                                 WatchdogThresholds());
    worker->Start();
    return worker;
  }

  // A worker's thread is stopped on the watchdog queue once the worker is
  // gone: wait for that, so that no stop of this test runs, and is timed,
  // into the next one.
  void TearDown() override {
    ASSERT_TRUE(base::test::RunUntilIdle(watchdog_queue_->GetTaskRunner()));
  }

  NullListener listener_;
  std::shared_ptr<DispatchQueue> watchdog_queue_ =
      std::make_shared<DefaultDispatchQueue>("thread_watchdog", base::Thread::Options(), nullptr);
};

TEST_F(WorkerThreadTest, TasksRunTaggedAndCountedOnTheWorker) {
  auto worker = MakeWorker(101);
  ASSERT_TRUE(base::test::RunUntilIdle(worker->queue()->GetTaskRunner()));  // observers in place
  uint32_t bizid = 0;
  bool current_is_worker_runner = false;
  base::WaitableEvent started;
  base::WaitableEvent release;
  worker->queue()->PostTask(
      FROM_HERE, base::BindOnce(
                     [](WorkerThread* worker, uint32_t* bizid, bool* current,
                        base::WaitableEvent* started, base::WaitableEvent* release) {
                       *bizid = base::GetCurrentThreadBizId();
                       *current = CurrentThreadTaskRunner() == worker->queue()->GetTaskRunner();
                       started->Signal();
                       release->Wait();
                     },
                     worker.get(), &bizid, &current_is_worker_runner, &started, &release));
  started.Wait();
  // Posts are counted as they arrive, while the worker is busy.
  for (int i = 0; i < 3; ++i)
    worker->queue()->PostTask(FROM_HERE, base::BindOnce([] {}));
  EXPECT_GE(worker->GetPendingTaskCount(), 3u);
  release.Signal();
  ASSERT_TRUE(base::test::RunUntilIdle(worker->queue()->GetTaskRunner()));
  EXPECT_EQ(bizid, 101u);
  EXPECT_TRUE(current_is_worker_runner);
  EXPECT_TRUE(PendingCountSettlesAtZero(*worker));
  worker->Stop();
}

TEST_F(WorkerThreadTest, RecyclableOnlyWhenNobodyHoldsQueueOrRunner) {
  auto worker = MakeWorker(103);
  ASSERT_TRUE(PendingCountSettlesAtZero(*worker));
  EXPECT_TRUE(worker->IsRecyclable());
  {
    std::shared_ptr<DispatchQueue> handle = worker->queue();
    EXPECT_FALSE(worker->IsRecyclable());
  }
  {
    auto runner = worker->queue()->GetTaskRunner();
    EXPECT_EQ(worker->GetTaskRunnerRefCount(), 1u);
    EXPECT_FALSE(worker->IsRecyclable());
  }
  EXPECT_EQ(worker->GetTaskRunnerRefCount(), 0u);
  EXPECT_TRUE(worker->IsRecyclable());
  worker->Stop();
  EXPECT_TRUE(worker->IsRecyclable());
}

// A thread whose end takes a set time on the virtual clock.
class SlowStoppingThread final : public base::Thread {
 public:
  SlowStoppingThread(base::test::ScopedVirtualClock* clock, int64_t stop_us)
      : base::Thread("slow_stop"), clock_(clock), stop_us_(stop_us) {}
  ~SlowStoppingThread() override { Stop(); }

 protected:
  void CleanUp() override { clock_->Advance(base::TimeDelta::FromMicroseconds(stop_us_)); }

 private:
  base::test::ScopedVirtualClock* clock_;
  int64_t stop_us_;
};

TEST(WorkerThreadStopTest, SlowStopIsLoggedFrom101Milliseconds) {
  base::test::ScopedVirtualClock clock;
  test::ScopedLogSinkCapture capture;
  struct Case {
    int64_t stop_us;
    bool logged;
  };
  const Case kCases[] = {{100999, false}, {101000, true}};
  // Only the stop's own lines: other threads may log the clock's jump.
  const auto stop_lines = [&] { return capture.LinesContaining("]Thread stop cost "); };
  for (const Case& c : kCases) {
    auto thread = std::make_unique<SlowStoppingThread>(&clock, c.stop_us);
    ASSERT_TRUE(thread->Start());
    const size_t before = stop_lines().size();
    WorkerThread::StopAndDeleteThread(std::move(thread));
    EXPECT_EQ(stop_lines().size() - before, c.logged ? 1u : 0u) << c.stop_us;
  }
  const auto lines = stop_lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_THAT(lines.back().text, testing::EndsWith("]Thread stop cost 101 ms\n"));
}

}  // namespace
}  // namespace tamrel
