/*
 * Exercises base::Thread through its task runner. Tests post lambdas bound with BindOnce, then
 * either block on a WaitableEvent or drain with RunUntilIdle before reading results, so values
 * written on the worker are read only after it is done with them. DestructionCounter bumps a
 * shared count when a bound argument is destroyed, which tells tasks that ran from tasks dropped
 * unrun. A custom Delegate shows how a caller can supply the loop a Thread runs.
 */
#include "platform/base/threading/thread.h"

#include <atomic>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/bind.h"
#include "platform/base/synchronization/waitable_event.h"
#include "platform/base/task/sequence_manager/sequence_manager.h"
#include "platform/base/task/thread_task_runner_handle.h"
#include "testing/base/run_until_idle.h"
#include "testing/base/virtual_clock.h"

namespace base {
namespace {

struct DestructionCounter {
  explicit DestructionCounter(std::atomic<int>* count) : count(count) {}
  ~DestructionCounter() { ++*count; }
  std::atomic<int>* count;
};

// Reads the kernel's name for a thread of this process from procfs; Linux keeps at most 15
// characters there, which the naming test relies on.
std::string OsThreadName(PlatformThreadId tid) {
  std::ifstream comm("/proc/self/task/" + std::to_string(tid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// Four producers each post indexes 0..9999 in order. Each task checks that its index is the next
// one expected for its producer, so any reordering within one producer bumps out_of_order.
// Interleaving between producers is allowed and not checked.
TEST(ThreadTest, KeepsPostingOrderOfEachProducer) {
  constexpr int kProducers = 4;
  constexpr int kPostsEach = 10000;
  Thread thread("fifo_worker");
  ASSERT_TRUE(thread.Start());
  // Written only by tasks on the worker, and read here only after Stop.
  std::vector<int> next_expected(kProducers, 0);
  std::atomic<int> out_of_order{0};

  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kPostsEach; ++i) {
        thread.task_runner()->PostTask(FROM_HERE, BindOnce(
                                                      [](std::vector<int>* next, int p, int i,
                                                         std::atomic<int>* bad) {
                                                        if ((*next)[p] != i)
                                                          ++*bad;
                                                        (*next)[p] = i + 1;
                                                      },
                                                      &next_expected, p, i, &out_of_order));
      }
    });
  }
  for (std::thread& producer : producers)
    producer.join();
  // Drains every posted task before Stop, so the counts checked below are final.
  ASSERT_TRUE(test::RunUntilIdle(thread.task_runner()));
  thread.Stop();
  EXPECT_EQ(out_of_order.load(), 0);
  for (int p = 0; p < kProducers; ++p)
    EXPECT_EQ(next_expected[p], kPostsEach);
}

// Delays of 3, 1, 2, 1 and 0 s are posted. The first drain runs only id 0. Advancing 1.5 s makes
// both 1-second tasks due, and they run in posting order, 10 then 11. The -1 task is posted before
// the 30 s advance, so it runs ahead of 20 and 30, which only become due then.
TEST(ThreadTest, RunsDelayedTasksInDueOrderUnderVirtualTime) {
  test::ScopedVirtualClock clock;
  Thread thread("delay_worker");
  ASSERT_TRUE(thread.Start());
  std::vector<int> order;  // touched only on the thread
  const struct {
    int delay_s;
    int id;
  } kPosts[] = {{3, 30}, {1, 10}, {2, 20}, {1, 11}, {0, 0}};
  for (const auto& post : kPosts) {
    thread.task_runner()->PostDelayedTask(
        FROM_HERE, BindOnce([](std::vector<int>* order, int id) { order->push_back(id); }, &order,
                            post.id),
        TimeDelta::FromSeconds(post.delay_s));
  }
  ASSERT_TRUE(test::RunUntilIdle(thread.task_runner()));
  // Past both 1-second delays, short of the 2-second one.
  clock.Advance(TimeDelta::FromMilliseconds(1500));
  ASSERT_TRUE(test::RunUntilIdle(thread.task_runner()));
  thread.task_runner()->PostTask(FROM_HERE, BindOnce([](std::vector<int>* order) {
                                   order->push_back(-1);  // marks the advance
                                 }, &order));
  clock.Advance(TimeDelta::FromSeconds(30));
  ASSERT_TRUE(test::RunUntilIdle(thread.task_runner()));
  thread.Stop();
  EXPECT_EQ(order, (std::vector<int>{0, 10, 11, -1, 20, 30}));
}

// The first task blocks on `release`, so an immediate task and an hour-delayed one are both queued
// when Stop begins on another thread. After release, the immediate task runs (ran 1) and the
// delayed one is destroyed unrun; both bound counters are gone (destroyed 2). A post after Stop
// returns false and destroys its argument (destroyed 3).
TEST(ThreadTest, StopRunsWhatWasQueuedThenDestroysEverythingElseUnrun) {
  std::atomic<int> destroyed{0};
  std::atomic<int> ran{0};
  // Each post binds its own DestructionCounter, which is destroyed whether the task runs or is
  // dropped.
  auto post = [&](Thread& thread, TimeDelta delay) {
    return thread.task_runner()->PostDelayedTask(
        FROM_HERE,
        BindOnce([](std::unique_ptr<DestructionCounter>, std::atomic<int>* ran) { ++*ran; },
                 std::make_unique<DestructionCounter>(&destroyed), &ran),
        delay);
  };
  Thread thread("stop_worker");
  ASSERT_TRUE(thread.Start());
  WaitableEvent release;
  thread.task_runner()->PostTask(FROM_HERE, BindOnce(&WaitableEvent::Wait, Unretained(&release)));
  EXPECT_TRUE(post(thread, TimeDelta()));                   // queued before the stop: runs
  EXPECT_TRUE(post(thread, TimeDelta::FromSeconds(3600)));  // never due: destroyed
  // Stop runs on its own thread, so this one stays free to signal `release`.
  std::thread stopper([&] { thread.Stop(); });
  // The quit queues behind the blocked first task and the task posted after it.
  release.Signal();
  stopper.join();
  EXPECT_EQ(ran.load(), 1);
  EXPECT_EQ(destroyed.load(), 2);
  EXPECT_FALSE(post(thread, TimeDelta()));  // refused, destroyed on this thread
  EXPECT_EQ(destroyed.load(), 3);
  EXPECT_EQ(ran.load(), 1);
}

// A 25-byte name: PlatformThread::GetName on the worker and thread_name() both keep all of it,
// while the OS name read from procfs keeps only the first 15 bytes.
TEST(ThreadTest, KeepsItsLogicalNameAndTruncatesTheOsName) {
  const std::string kName = "tamrel_audio_preprocess_x";  // 25 bytes
  Thread thread(kName);
  ASSERT_TRUE(thread.StartAndWaitForTesting());
  std::string seen;
  WaitableEvent done;
  thread.task_runner()->PostTask(FROM_HERE, BindOnce(
                                                [](std::string* seen, WaitableEvent* done) {
                                                  *seen = PlatformThread::GetName();
                                                  done->Signal();
                                                },
                                                &seen, &done));
  done.Wait();
  EXPECT_EQ(seen, kName);
  EXPECT_EQ(thread.thread_name(), kName);
  EXPECT_EQ(OsThreadName(thread.GetThreadId()), kName.substr(0, 15));
}

// The runner reports RunsTasksInCurrentSequence as false on the test thread and true inside a task
// on the worker, where ThreadTaskRunnerHandle returns that same runner; the test thread has no
// handle set.
TEST(ThreadTest, RunnerBelongsToItsThreadOnly) {
  Thread::Options options;
  options.priority = ThreadPriority::REALTIME_AUDIO;  // refused without privileges: still starts
  Thread thread("runner_owner", 101);
  // The business id is readable before the thread starts.
  EXPECT_EQ(thread.biz_id(), 101);
  ASSERT_TRUE(thread.StartWithOptions(std::move(options)));
  EXPECT_FALSE(thread.task_runner()->RunsTasksInCurrentSequence());
  EXPECT_FALSE(ThreadTaskRunnerHandle::IsSet());
  bool on_thread = false;
  bool handle_is_runner = false;
  WaitableEvent done;
  thread.task_runner()->PostTask(
      FROM_HERE, BindOnce(
                     [](Thread* thread, bool* on_thread, bool* handle_is_runner,
                        WaitableEvent* done) {
                       *on_thread = thread->task_runner()->RunsTasksInCurrentSequence();
                       *handle_is_runner = ThreadTaskRunnerHandle::Get() == thread->task_runner();
                       done->Signal();
                     },
                     &thread, &on_thread, &handle_is_runner, &done));
  done.Wait();
  EXPECT_TRUE(on_thread);
  EXPECT_TRUE(handle_is_runner);
}

// A stack size no system grants makes StartWithOptions fail, yet task_runner() is still non-null
// and accepts posts. The posted task never runs (it would call ADD_FAILURE), and its bound counter
// is destroyed by Stop.
TEST(ThreadTest, FailedStartKeepsARunnerThatNeverRuns) {
  Thread::Options options;
  options.stack_size = size_t{1} << 62;  // no system grants this
  Thread thread("too_big");
  EXPECT_FALSE(thread.StartWithOptions(std::move(options)));
  ASSERT_TRUE(thread.task_runner());
  std::atomic<int> destroyed{0};
  EXPECT_TRUE(thread.task_runner()->PostTask(
      FROM_HERE, BindOnce([](std::unique_ptr<DestructionCounter>) { ADD_FAILURE(); },
                          std::make_unique<DestructionCounter>(&destroyed))));
  thread.Stop();
  EXPECT_EQ(destroyed.load(), 1);
}

// A delegate decides the loop: here one that records queue times, as a
// worker thread's does.
class QueueTimeDelegate final : public Thread::Delegate {
 public:
  // The manager is created unbound here and bound later, in BindToCurrentThread.
  QueueTimeDelegate()
      : manager_(sequence_manager::SequenceManager::CreateUnbound(MessagePumpType::DEFAULT)),
        queue_(manager_->CreateTaskQueue("custom_tq")) {}
  // Tasks posted through Thread's runner land in custom_tq.
  scoped_refptr<SingleThreadTaskRunner> GetDefaultTaskRunner() override {
    return queue_->task_runner();
  }
  // Binds the manager to the calling thread, then turns on queue times for custom_tq.
  void BindToCurrentThread(TimerSlack) override {
    manager_->BindToCurrentThread();
    queue_->SetAddQueueTimeToTasks(true);
  }
  // The queue is owned by the delegate; the test keeps this raw pointer after the delegate moves
  // into Options.
  sequence_manager::TaskQueue* queue() const { return queue_.get(); }

 private:
  std::unique_ptr<sequence_manager::SequenceManager> manager_;
  scoped_refptr<sequence_manager::TaskQueue> queue_;
};

// A task posted through the thread's runner sees custom_tq as its queue, which shows Thread ran
// the delegate's loop.
TEST(ThreadTest, DelegateSuppliesTheLoop) {
  auto delegate = std::make_unique<QueueTimeDelegate>();
  // Taken before the move, because `delegate` is empty afterwards.
  sequence_manager::TaskQueue* queue = delegate->queue();
  Thread::Options options;
  options.delegate = std::move(delegate);
  Thread thread("delegated");
  ASSERT_TRUE(thread.StartWithOptions(std::move(options)));
  std::string queue_name;
  WaitableEvent done;
  thread.task_runner()->PostTask(FROM_HERE, BindOnce(
                                                [](sequence_manager::TaskQueue* queue,
                                                   std::string* name, WaitableEvent* done) {
                                                  *name = queue->GetName();
                                                  done->Signal();
                                                },
                                                queue, &queue_name, &done));
  done.Wait();
  EXPECT_EQ(queue_name, "custom_tq");
}

}  // namespace
}  // namespace base
