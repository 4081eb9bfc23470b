/*
 * Drives MainThreadDispatcher against a host::ManualExecutor installed as the application's main
 * queue, so each test decides when queued closures run by pumping RunUntilIdle, which returns how
 * many ran. The dispatcher's default target forwards to host::AppMainQueue at post time, so
 * installing the executor in the fixture's constructor body, after the dispatcher member is made,
 * still catches every closure. The tests cover ordering and no inline runs, closures outliving the
 * dispatcher, dropping with a null target and retargeting, a refusing target that re-enters
 * PostTask, and a race between posting and SetQueue. The last test skips the fixture and uses the
 * real main queue.
 */
#include "tamrel_base/main_thread_dispatcher.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "platform/base/bind.h"
#include "platform/base/synchronization/waitable_event.h"
#include "platform/base/threading/platform_thread.h"
#include "platform/host/manual_executor.h"

namespace tamrel {
namespace {

// Counts its destruction, so a test sees what a dropped closure released.
class Bound {
 public:
  explicit Bound(std::atomic<int>* destroyed) : destroyed_(destroyed) {}
  // Counts whether the closure ran or was dropped unrun, since either way the closure releases
  // what it bound.
  ~Bound() { ++*destroyed_; }

 private:
  std::atomic<int>* destroyed_;
};

// The closure keeps `out` as a raw pointer, so the string must outlive the closure's run.
base::OnceClosure Append(std::string* out, const char* text) {
  return base::BindOnce([](std::string* out, const char* text) { *out += text; }, out, text);
}

// The application's main queue runs when the test pumps it.
class MainThreadDispatcherTest : public testing::Test {
 protected:
  MainThreadDispatcherTest() { host::AppMainQueue::SetExecutor(app_main_); }
  // Puts the default executor back so the next test does not post into a destroyed ManualExecutor.
  ~MainThreadDispatcherTest() override { host::AppMainQueue::UseDefaultExecutor(); }

  const std::shared_ptr<host::ManualExecutor> app_main_ = std::make_shared<host::ManualExecutor>();
  base::scoped_refptr<MainThreadDispatcher> dispatcher_ = MainThreadDispatcher::Create();
};

TEST_F(MainThreadDispatcherTest, RunsOnTheAppMainQueueInOrderNeverInline) {
  std::string out;
  dispatcher_->PostTask(FROM_HERE, Append(&out, "a"));
  dispatcher_->PostTask(FROM_HERE, base::OnceClosure());
  dispatcher_->PostTask(FROM_HERE, base::BindOnce(
                                       [](MainThreadDispatcher* d, std::string* out) {
                                         *out += "b";
                                         // Posting from inside a running closure queues "d" behind
                                         // the current closure instead of running it inline, so
                                         // "c" is appended before "d".
                                         d->PostTask(FROM_HERE, Append(out, "d"));
                                         *out += "c";
                                       },
                                       dispatcher_.get(), &out));
  EXPECT_EQ(out, "");
  // Three closures run: "a", the one appending "b" and "c", and the "d" it posted while running.
  EXPECT_EQ(app_main_->RunUntilIdle(), 3u);  // the empty closure never got there
  EXPECT_EQ(out, "abcd");
}

TEST_F(MainThreadDispatcherTest, ClosuresRunAfterTheDispatcherIsGone) {
  std::string out;
  dispatcher_->PostTask(FROM_HERE, Append(&out, "late"));
  // The executor already holds the closure, so dropping the last dispatcher reference does not
  // cancel it.
  dispatcher_.reset();
  app_main_->RunUntilIdle();
  EXPECT_EQ(out, "late");
}

TEST_F(MainThreadDispatcherTest, NullQueueDropsClosuresAndReleasesWhatTheyBound) {
  std::atomic<int> destroyed{0};
  dispatcher_->SetQueue(nullptr);
  dispatcher_->PostTask(FROM_HERE, base::BindOnce([](std::unique_ptr<Bound>) { ADD_FAILURE(); },
                                                  std::make_unique<Bound>(&destroyed)));
  // The count is already 1 right after PostTask: with no target, the closure is destroyed before
  // PostTask returns.
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(app_main_->RunUntilIdle(), 0u);

  // A new target takes later closures; the app main queue gets none.
  auto other = std::make_shared<host::ManualExecutor>();
  // Only closures posted after this call go to `other`.
  dispatcher_->SetQueue(other);
  std::string out;
  dispatcher_->PostTask(FROM_HERE, Append(&out, "other"));
  EXPECT_EQ(app_main_->RunUntilIdle(), 0u);
  EXPECT_EQ(other->RunUntilIdle(), 1u);
  EXPECT_EQ(out, "other");
}

// A target that destroys every closure it is given, as a stopped queue does.
class RefusingQueue final : public host::Executor {
 public:
  // The closure parameter is destroyed when Post returns, which is still inside the dispatcher's
  // locked section.
  void Post(base::OnceClosure) override {}
};

TEST_F(MainThreadDispatcherTest, ClosureDestroyedByARefusingQueueMayPostAgain) {
  dispatcher_->SetQueue(std::make_shared<RefusingQueue>());
  struct PostsOnDestruction {
    ~PostsOnDestruction() {
      // This nested PostTask runs on the same thread while PostTask holds its recursive mutex, so
      // it locks again instead of blocking.
      dispatcher->PostTask(FROM_HERE, base::BindOnce([] {}));
    }
    MainThreadDispatcher* dispatcher;
  };
  // The guard moves into the bound closure, so it is destroyed together with that closure.
  auto guard = std::make_unique<PostsOnDestruction>(PostsOnDestruction{dispatcher_.get()});
  // Must not deadlock: the destructor runs inside the dispatcher's PostTask.
  dispatcher_->PostTask(
      FROM_HERE, base::BindOnce([](std::unique_ptr<PostsOnDestruction>) {}, std::move(guard)));
}

TEST_F(MainThreadDispatcherTest, EveryClosureRunsOrIsDroppedWhileTheQueueChanges) {
  constexpr int kPosts = 1000;
  std::atomic<int> destroyed{0};
  std::atomic<int> ran{0};
  auto other = std::make_shared<host::ManualExecutor>();
  // Posts on a second thread while the main thread keeps switching the target.
  std::thread poster([&] {
    for (int i = 0; i < kPosts; ++i) {
      dispatcher_->PostTask(
          FROM_HERE, base::BindOnce([](std::atomic<int>* ran, std::unique_ptr<Bound>) { ++*ran; },
                                    &ran, std::make_unique<Bound>(&destroyed)));
    }
  });
  for (int i = 0; i < 100; ++i) {
    // Even i sets `other` and odd i clears the target, so the loop ends with a null target.
    dispatcher_->SetQueue(i % 2 ? nullptr : other);
    app_main_->RunUntilIdle();
    other->RunUntilIdle();
  }
  // Joined before the last pumps, so no closure is submitted after them.
  poster.join();
  app_main_->RunUntilIdle();
  other->RunUntilIdle();
  // Each Bound is destroyed exactly once, whether its closure ran on either executor or was
  // dropped while no target was set.
  EXPECT_EQ(destroyed, kPosts);
  EXPECT_LE(ran, kPosts);
}

// Uses the real default executor, whose thread is named "app_main".
TEST(MainThreadDispatcherDefaultQueueTest, PostReturnsBeforeTheClosureRunsOnTheAppMainThread) {
  auto dispatcher = MainThreadDispatcher::Create();
  base::WaitableEvent release, done;
  std::string thread_name;
  dispatcher->PostTask(FROM_HERE, base::BindOnce(
                                      [](base::WaitableEvent* release, base::WaitableEvent* done,
                                         std::string* name) {
                                        // Blocks on the main thread until the posting thread
                                        // signals below.
                                        release->Wait();
                                        *name = base::PlatformThread::GetName();
                                        done->Signal();
                                      },
                                      &release, &done, &thread_name));
  // If PostTask ran the closure inline, the Wait above would block forever and this line would
  // never run.
  release.Signal();  // reached only because PostTask did not wait
  done.Wait();
  EXPECT_EQ(thread_name, "app_main");
}

}  // namespace
}  // namespace tamrel
