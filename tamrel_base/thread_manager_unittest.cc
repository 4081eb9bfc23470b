/*
 * Tests how the thread manager hands out queues and threads, and the option helpers behind its
 * keys and names. The queue tests check handle identity and worker counts. They read each worker's
 * thread name through ThreadNameOf, which runs a task on the queue and blocks until it has
 * reported. The last test drives a virtual clock to check the throttled warning for more than a
 * hundred threads.
 */
#include "tamrel_base/thread_manager.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/base/bind.h"
#include "platform/base/synchronization/waitable_event.h"
#include "platform/base/threading/platform_thread.h"
#include "testing/base/run_until_idle.h"
#include "testing/base/virtual_clock.h"
#include "testing/tamrel/log_sink_capture.h"

namespace tamrel {
namespace {

using testing::HasSubstr;

// Every test runs in a process of its own under ctest: the manager is
// process-wide.

std::string ThreadNameOf(DispatchQueue& queue) {
  // name and done stay on this stack; the Wait below keeps them alive until the task has written
  // and signalled.
  std::string name;
  base::WaitableEvent done;
  queue.PostTask(FROM_HERE, base::BindOnce(
                                [](std::string* name, base::WaitableEvent* done) {
                                  *name = base::PlatformThread::GetName();
                                  done->Signal();
                                },
                                &name, &done));
  done.Wait();
  return name;
}

TEST(ThreadOptionsTest, KeysAndNamesFollowTheTable) {
  EXPECT_EQ(OptionsKey(DefaultThreadOptions(0)), "1_0_0_0_0_0");
  // Id 700 sets the IO pump (3), 103 sets pool tag 1, 100 sets flag 1 and 101 sets thread priority
  // 3; priority class never shows in a key.
  EXPECT_EQ(OptionsKey(DefaultThreadOptions(700)), "1_0_3_0_0_700");
  EXPECT_EQ(OptionsKey(DefaultThreadOptions(103)), "1_1_0_0_0_103");
  EXPECT_EQ(OptionsKey(DefaultThreadOptions(100)), "1_0_0_1_0_100");
  EXPECT_EQ(OptionsKey(DefaultThreadOptions(101)), "3_0_0_0_0_101");
  EXPECT_EQ(QueueKey(-1, 0, OptionsKey(DefaultThreadOptions(0))), "-1_0_1_0_0_0_0_0");
  EXPECT_EQ(ThreadNameForBizId(0), "tamrel_main");
  EXPECT_EQ(ThreadNameForBizId(707), "tamrel_websocket_client");
  EXPECT_EQ(ThreadNameForBizId(42), "");
  struct Case {
    int32_t priority_class;
    int32_t weight;
  };
  // Class 9 and class -1 fall to the default weight of 5.
  const Case kWeights[] = {{0, 50}, {1, 30}, {2, 20}, {3, 10}, {4, 5}, {9, 5}, {-1, 5}};
  for (const Case& c : kWeights)
    EXPECT_EQ(ReuseWeight(c.priority_class), c.weight) << c.priority_class;
}

TEST(ThreadManagerTest, MainQueueIsSharedAndKeepsOrder) {
  std::shared_ptr<DispatchQueue> a;
  std::shared_ptr<DispatchQueue> b;
  // Two threads race for the main queue, so its creation must happen once.
  std::thread first([&] { a = ThreadManager::GetDispatchQueue(0); });
  std::thread second([&] { b = ThreadManager::GetDispatchQueue(0); });
  first.join();
  second.join();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a, b);
  EXPECT_FALSE(a.owner_before(b) || b.owner_before(a));  // one control block
  EXPECT_EQ(ThreadNameOf(*a), "tamrel_main");

  std::vector<int> order;
  for (int i = 0; i < 100; ++i) {
    (i % 2 ? a : b)->PostTask(FROM_HERE, base::BindOnce([](std::vector<int>* o, int i) {
                                           o->push_back(i);
                                         }, &order, i));
  }
  ASSERT_TRUE(base::test::RunUntilIdle(a->GetTaskRunner()));
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i)
    EXPECT_EQ(order[i], i);
}

TEST(ThreadManagerTest, ReleasedHandlesKeepTheWorker) {
  // The returned handle is a temporary and is released at once; only the raw pointer remains.
  DispatchQueue* first = ThreadManager::GetDispatchQueue(0).get();
  const int32_t threads = ThreadManager::ThreadCount();
  std::shared_ptr<DispatchQueue> again = ThreadManager::GetDispatchQueue(0);
  EXPECT_EQ(again.get(), first);
  // Getting the main queue again created no worker.
  EXPECT_EQ(ThreadManager::ThreadCount(), threads);
  EXPECT_EQ(ThreadNameOf(*again), "tamrel_main");
}

TEST(ThreadManagerTest, BackgroundMusicWorkersAreReusedByScore) {
  auto bgm0 = ThreadManager::GetDispatchQueue(103, 0);
  auto bgm1 = ThreadManager::GetDispatchQueue(103, 1);  // bgm0 is held: a second worker
  EXPECT_NE(bgm0.get(), bgm1.get());
  EXPECT_EQ(ThreadManager::ThreadCount(), 2);
  DispatchQueue* worker_a = bgm0.get();
  DispatchQueue* worker_b = bgm1.get();
  // Releasing both leaves two free workers for the scoring below.
  bgm0.reset();
  bgm1.reset();
  // Score 0 load + 20 + 20 for the creation within 2 s: reused.
  auto bgm2 = ThreadManager::GetDispatchQueue(103, 2);
  // The 20 is ReuseWeight(2): the defaults for 103 set priority class 2.
  EXPECT_EQ(bgm2.get(), worker_a);
  // A now scores 60; B scores 40 and is free.
  auto bgm3 = ThreadManager::GetDispatchQueue(103, 3);
  EXPECT_EQ(bgm3.get(), worker_b);
  // Both are held: a third worker.
  auto bgm4 = ThreadManager::GetDispatchQueue(103, 4);
  EXPECT_NE(bgm4.get(), worker_a);
  EXPECT_NE(bgm4.get(), worker_b);
  EXPECT_EQ(ThreadManager::ThreadCount(), 3);
  EXPECT_EQ(ThreadNameOf(*bgm4), "tamrel_bgm");
}

TEST(ThreadManagerTest, UnknownIdGetsAWorkerWithoutAName) {
  auto queue = ThreadManager::GetDispatchQueue(42);
  // 42 is not in the name table, so the worker thread gets an empty name.
  EXPECT_EQ(ThreadNameOf(*queue), "");
}

TEST(ThreadManagerTest, PrivateQueuesAndThreadsAreOwnedAndCounted) {
  auto queue = ThreadManager::CreateDispatchQueue(111, "");
  // The private queue's worker is named from the table entry for 111.
  EXPECT_EQ(ThreadNameOf(*queue), "tamrel_kelvora_offline_tts");
  auto thread = ThreadManager::CreateThread(708, "TamrelBase_LoggingThread");
  EXPECT_EQ(thread->thread_name(), "TamrelBase_LoggingThread");
  EXPECT_EQ(thread->biz_id(), 708);
  // CreateThread returns the thread unstarted.
  EXPECT_FALSE(thread->IsRunning());
  // Both private objects count as threads while held, and dropping the handles removes them from
  // the count.
  EXPECT_EQ(ThreadManager::ThreadCount(), 2);
  queue.reset();
  thread.reset();
  EXPECT_EQ(ThreadManager::ThreadCount(), 0);
}

TEST(ThreadManagerTest, MoreThanAHundredThreadsWarnOncePerThirtySeconds) {
  base::test::ScopedVirtualClock clock;
  test::ScopedLogSinkCapture capture;
  std::vector<std::shared_ptr<base::Thread>> threads;
  auto warnings = [&] {
    size_t n = 0;
    for (const auto& line : capture.lines())
      n += line.text.find("]sdk total thread size:") != std::string::npos;
    return n;
  };
  // 100 threads are still within the limit, so there is no warning yet.
  for (int i = 0; i < 100; ++i)
    threads.push_back(ThreadManager::CreateThread(701, ""));
  EXPECT_EQ(warnings(), 0u);
  threads.push_back(ThreadManager::CreateThread(701, ""));
  EXPECT_EQ(warnings(), 1u);
  EXPECT_THAT(capture.last(), HasSubstr("]sdk total thread size:101, app total thread size:"));
  // A second excess thread within 30 s is not warned about.
  threads.push_back(ThreadManager::CreateThread(701, ""));
  EXPECT_EQ(warnings(), 1u);
  // Just over 30 s later, the next excess thread warns again.
  clock.Advance(base::TimeDelta::FromMilliseconds(30001));
  threads.push_back(ThreadManager::CreateThread(701, ""));
  EXPECT_EQ(warnings(), 2u);
}

}  // namespace
}  // namespace tamrel
