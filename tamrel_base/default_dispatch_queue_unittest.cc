/*
 * Tests the dispatch queue on real threads: the ordering of inline and posted work in
 * RunOrPostTask, and which runner GetTaskRunner returns with and without a holder. It also checks
 * that deleting a queue from its own task returns at once while its thread still exits. A failed
 * thread start must be logged with its closures destroyed unrun, and a task taking 1500 virtual
 * milliseconds must log a warning naming where it was posted.
 */
#include "tamrel_base/default_dispatch_queue.h"

#include <atomic>
#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/base/bind.h"
#include "platform/base/synchronization/waitable_event.h"
#include "platform/base/task/thread_task_runner_handle.h"
#include "platform/base/threading/thread_local_storage.h"
#include "tamrel_base/logger/log_message.h"
#include "testing/base/run_until_idle.h"
#include "testing/base/virtual_clock.h"
#include "testing/tamrel/log_sink_capture.h"

namespace tamrel {
namespace {

using testing::EndsWith;
using testing::HasSubstr;

std::unique_ptr<DefaultDispatchQueue> MakeQueue(std::shared_ptr<TaskRunnerHolder> holder = {}) {
  return std::make_unique<DefaultDispatchQueue>("test_queue", base::Thread::Options(),
                                                std::move(holder));
}

// Runs `task` on `queue` and waits for it.
void RunOn(DispatchQueue& queue, base::OnceClosure task) {
  // Waiting on `done` keeps this frame, and so the event the closure points to, alive until the
  // closure has signalled it.
  base::WaitableEvent done;
  queue.PostTask(FROM_HERE, base::BindOnce(
                                [](base::OnceClosure task, base::WaitableEvent* done) {
                                  std::move(task).Run();
                                  done->Signal();
                                },
                                std::move(task), &done));
  done.Wait();
}

TEST(DefaultDispatchQueueTest, RunOrPostRunsInlineOnlyOnItsOwnQueue) {
  auto queue = MakeQueue();
  std::string order;  // touched on the queue only
  RunOn(*queue, base::BindOnce(
                    [](DispatchQueue* queue, std::string* order) {
                      queue->RunOrPostTask(FROM_HERE, base::BindOnce(
                                                          [](std::string* o) { *o += "inner "; },
                                                          order));
                      queue->PostTask(FROM_HERE, base::BindOnce(
                                                     [](std::string* o) { *o += "posted "; },
                                                     order));
                      *order += "outer ";
                    },
                    queue.get(), &order));
  ASSERT_TRUE(base::test::RunUntilIdle(queue->GetTaskRunner()));
  // The inner closure runs inline inside the outer task, before "outer " is appended. The plain
  // post queues behind the outer task, so "posted " comes last.
  EXPECT_EQ(order, "inner outer posted ");

  // From another thread RunOrPostTask returns before the closure runs.
  base::WaitableEvent release;
  // Blocks the queue's thread on `release`, so nothing posted after this can run until the test
  // signals it.
  queue->PostTask(FROM_HERE, base::BindOnce(&base::WaitableEvent::Wait, base::Unretained(&release)));
  std::atomic<bool> ran{false};
  queue->RunOrPostTask(FROM_HERE, base::BindOnce([](std::atomic<bool>* ran) { *ran = true; }, &ran));
  // Still false because the queue thread sits in Wait, so RunOrPostTask from the test thread had
  // to post.
  EXPECT_FALSE(ran.load());
  EXPECT_FALSE(queue->RunsTasksInCurrentSequence());
  release.Signal();
  ASSERT_TRUE(base::test::RunUntilIdle(queue->GetTaskRunner()));
  EXPECT_TRUE(ran.load());
}

TEST(DefaultDispatchQueueTest, TaskRunnerIsTheHoldersWhenThereIsOne) {
  auto plain = MakeQueue();
  bool is_thread_runner = false;
  RunOn(*plain, base::BindOnce(
                    [](DispatchQueue* q, bool* same) {
                      *same = q->GetTaskRunner() == base::ThreadTaskRunnerHandle::Get();
                    },
                    plain.get(), &is_thread_runner));
  EXPECT_TRUE(is_thread_runner);

  base::Thread other("holder_thread");
  ASSERT_TRUE(other.Start());
  auto holder = std::make_shared<TaskRunnerHolder>(other.task_runner());
  auto held = MakeQueue(holder);
  // With a holder, GetTaskRunner returns the holder thread's runner rather than the queue's own.
  EXPECT_EQ(held->GetTaskRunner(), other.task_runner());
}

// Signals when the thread that set it exits.
base::ThreadLocalStorage::Slot& ExitSlot() {
  // The slot's destructor runs when a thread that set a value exits, and signals the event stored
  // there. The slot is heap-allocated and never freed, so it outlives every thread that uses it.
  static base::ThreadLocalStorage::Slot* slot = new base::ThreadLocalStorage::Slot(
      [](void* event) { static_cast<base::WaitableEvent*>(event)->Signal(); });
  return *slot;
}

TEST(DefaultDispatchQueueTest, ReleasingThePrivateQueueFromItsOwnTaskReturnsAtOnce) {
  base::WaitableEvent thread_exited;
  base::WaitableEvent returned;
  auto* queue = MakeQueue().release();
  queue->PostTask(FROM_HERE, base::BindOnce(
                                 [](DispatchQueue* queue, base::WaitableEvent* exited,
                                    base::WaitableEvent* returned) {
                                   ExitSlot().Set(exited);
                                   // A destructor that joined here would wait forever on its own
                                   // thread. `returned` being signalled shows the delete did not
                                   // block.
                                   delete queue;  // must not join its own thread
                                   returned->Signal();
                                 },
                                 queue, &thread_exited, &returned));
  returned.Wait();
  // Fires only once the queue thread has exited and its thread-local value is destroyed, which
  // shows the stopper finished the thread.
  thread_exited.Wait();  // the stopper joined it shortly after
}

TEST(DefaultDispatchQueueTest, FailedStartIsLoggedAndClosuresNeverRun) {
  test::ScopedLogSinkCapture capture;
  base::Thread::Options options;
  // A stack this large makes StartWithOptions fail, and the test relies on that for the error log.
  options.stack_size = size_t{1} << 62;
  std::atomic<int> destroyed{0};
  {
    // Joined here: the default deleter's detached stopper could still be
    // running when the test process exits.
    DefaultDispatchQueue queue(
        "doomed", base::BindOnce([](std::unique_ptr<base::Thread> thread) { thread->Stop(); }),
        std::move(options), nullptr);
    struct Tracked {
      explicit Tracked(std::atomic<int>* n) : n(n) {}
      ~Tracked() { ++*n; }
      std::atomic<int>* n;
    };
    // The closure owns a Tracked. Had it run, ADD_FAILURE would report it; `destroyed` reaching 1
    // after the queue leaves scope shows it was destroyed unrun.
    queue.PostTask(FROM_HERE, base::BindOnce([](std::unique_ptr<Tracked>) { ADD_FAILURE(); },
                                             std::make_unique<Tracked>(&destroyed)));
  }
  EXPECT_EQ(destroyed.load(), 1);
  EXPECT_THAT(capture.last(), HasSubstr("]Create thread failed. app total thread size:"));
  EXPECT_THAT(capture.last(), HasSubstr("MB, app memory usage:"));
  EXPECT_EQ(capture.lines().back().severity, LOG_ERROR);
}

TEST(DefaultDispatchQueueTest, SlowTaskWarningNamesThePostingSite) {
  base::test::ScopedVirtualClock clock;
  test::ScopedLogSinkCapture capture;
  // Stopped and joined here, so no thread reads the virtual clock after it.
  auto queue = std::make_unique<DefaultDispatchQueue>(
      "test_queue",
      base::BindOnce([](std::unique_ptr<base::Thread> thread) { thread->Stop(); }),
      base::Thread::Options(), nullptr);
  struct Case {
    int64_t duration_ms;
    bool warns;
  };
  // 1000 ms logs nothing and 1500 ms logs one warning, so the slow-task threshold lies above 1000
  // ms and at or below 1500 ms.
  const Case kCases[] = {{1000, false}, {1500, true}};
  for (const Case& c : kCases) {
    const size_t before = capture.count();
    // FROM_HERE sits on the following line, inside the PostTask call, so __LINE__ + 1 is the place
    // the warning must name.
    const int line = __LINE__ + 1;
    queue->PostTask(FROM_HERE, base::BindOnce(
                                   [](base::test::ScopedVirtualClock* clock, int64_t ms) {
                                     // Advancing the virtual clock inside the task makes the
                                     // measured run time exactly `ms`, with no real sleep.
                                     clock->Advance(base::TimeDelta::FromMilliseconds(ms));
                                   },
                                   &clock, c.duration_ms));
    ASSERT_TRUE(base::test::RunUntilIdle(queue->GetTaskRunner()));
    ASSERT_EQ(capture.count() - before, c.warns ? 1u : 0u);
    if (c.warns) {
      EXPECT_THAT(capture.last(),
                  EndsWith("posted_from: @../../tamrel_base/default_dispatch_queue_unittest.cc:" +
                           std::to_string(line) + " RunTask took(ms): 1500\n"));
      EXPECT_THAT(capture.last(), testing::StartsWith("[W]"));
      EXPECT_THAT(capture.last(), HasSubstr("[task_annotator:"));
    }
  }
}

}  // namespace
}  // namespace tamrel
