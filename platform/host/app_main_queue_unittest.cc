/*
 * Tests AppMainQueue on its default "app_main" thread and on an installed ManualExecutor: which
 * thread runs closures, per-poster order, closures posted from the queue running only after their
 * poster returns, and closures dropped unrun under a null executor. TearDown puts the default
 * thread back after each test.
 */
#include "platform/host/app_main_queue.h"

#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "platform/base/bind.h"
#include "platform/base/synchronization/lock.h"
#include "platform/base/synchronization/waitable_event.h"
#include "platform/base/threading/platform_thread.h"
#include "platform/host/manual_executor.h"

namespace host {
namespace {

// What closures record, from whichever thread runs them.
class Journal {
 public:
  void Add(std::string entry) {
    // Locked because closures add entries from the queue's thread while the test reads from its
    // own.
    base::AutoLock hold(lock_);
    entries_.push_back(std::move(entry));
  }
  std::vector<std::string> entries() {
    base::AutoLock hold(lock_);
    return entries_;
  }

 private:
  base::Lock lock_;
  std::vector<std::string> entries_;
};

class AppMainQueueTest : public testing::Test {
 protected:
  void TearDown() override { AppMainQueue::UseDefaultExecutor(); }

  // Runs everything posted so far on the default queue and waits for it.
  static void FlushDefaultQueue() {
    base::WaitableEvent done;
    // The signal closure queues behind everything posted earlier, so once Wait returns those
    // closures have all run.
    AppMainQueue::Post(base::BindOnce(&base::WaitableEvent::Signal, base::Unretained(&done)));
    done.Wait();
  }
};

TEST_F(AppMainQueueTest, DefaultQueueRunsOnTheAppMainThread) {
  std::string thread_name;
  AppMainQueue::Post(base::BindOnce(
      [](std::string* name) { *name = base::PlatformThread::GetName(); }, &thread_name));
  FlushDefaultQueue();
  EXPECT_EQ(thread_name, "app_main");
}

TEST_F(AppMainQueueTest, EveryPosterKeepsItsOrder) {
  constexpr int kPosters = 4;
  constexpr int kPostsEach = 200;
  Journal journal;
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p) {
    posters.emplace_back([&journal, p] {
      for (int i = 0; i < kPostsEach; ++i) {
        AppMainQueue::Post(base::BindOnce(&Journal::Add, base::Unretained(&journal),
                                          std::to_string(p) + ":" + std::to_string(i)));
      }
    });
  }
  // Joining first puts every poster's 200 closures ahead of the flush.
  for (std::thread& poster : posters)
    poster.join();
  FlushDefaultQueue();

  std::vector<std::vector<std::string>> by_poster(kPosters);
  for (const std::string& entry : journal.entries())
    by_poster[std::stoi(entry)].push_back(entry);
  for (int p = 0; p < kPosters; ++p) {
    ASSERT_EQ(by_poster[p].size(), static_cast<size_t>(kPostsEach));
    for (int i = 0; i < kPostsEach; ++i)
      EXPECT_EQ(by_poster[p][i], std::to_string(p) + ":" + std::to_string(i));
  }
}

// The same contract on the default thread and on an installed executor.
class AppMainQueueExecutorTest : public AppMainQueueTest, public testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    // With true, closures go to a ManualExecutor driven by RunUntilIdle; with false manual_ stays
    // null and the default thread runs them.
    if (GetParam()) {
      manual_ = std::make_shared<ManualExecutor>();
      AppMainQueue::SetExecutor(manual_);
    }
  }

  std::shared_ptr<ManualExecutor> manual_;
};

TEST_P(AppMainQueueExecutorTest, ClosurePostedFromTheQueueRunsAfterItsPosterReturns) {
  Journal journal;
  base::WaitableEvent inner_ran;
  AppMainQueue::Post(base::BindOnce(
      [](Journal* journal, base::WaitableEvent* inner_ran) {
        journal->Add("outer begins");
        AppMainQueue::Post(base::BindOnce(
            [](Journal* journal, base::WaitableEvent* inner_ran) {
              journal->Add("inner");
              inner_ran->Signal();
            },
            journal, inner_ran));
        journal->Add("outer ends");
      },
      &journal, &inner_ran));

  if (manual_) {
    // Nothing has run yet: the ManualExecutor holds the outer closure until it is driven.
    EXPECT_TRUE(journal.entries().empty());
    // Two closures run: the outer one and the inner one it posted while running.
    EXPECT_EQ(manual_->RunUntilIdle(), 2u);
  }
  // On the default thread the inner closure runs later, so the test waits for its signal.
  inner_ran.Wait();
  // "inner" comes last: though posted mid-run, it waited for "outer ends".
  EXPECT_EQ(journal.entries(), (std::vector<std::string>{"outer begins", "outer ends", "inner"}));
}

INSTANTIATE_TEST_SUITE_P(,
                         AppMainQueueExecutorTest,
                         testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "ManualExecutor" : "AppMainThread";
                         });

TEST_F(AppMainQueueTest, NullExecutorDestroysClosuresUnrun) {
  // Counts runs and destructions of what a closure owns.
  struct Tracked {
    int* destroyed;
    ~Tracked() { ++*destroyed; }
  };
  int ran = 0;
  int destroyed = 0;
  // With no executor, Post drops each closure on the calling thread.
  AppMainQueue::SetExecutor(nullptr);

  for (int i = 0; i < 3; ++i) {
    AppMainQueue::Post(base::BindOnce([](int* ran, Tracked*) { ++*ran; }, &ran,
                                      base::Owned(new Tracked{&destroyed})));
  }

  EXPECT_EQ(ran, 0);
  // Each closure owned one Tracked, so three destructions and no runs show all three were
  // destroyed unrun before Post returned.
  EXPECT_EQ(destroyed, 3);
}

}  // namespace
}  // namespace host
