/*
 * Tests the main-queue helpers. RunOrPostOnMainQueue runs inline only when already on the main
 * queue. The helpers return the same queues that ThreadManager gives for business ids 0 and 700,
 * and the low-priority tasks run on a thread named tamrel_low_priority.
 */
#include "tamrel_base/main_queue.h"

#include <atomic>
#include <string>

#include <gtest/gtest.h>

#include "platform/base/bind.h"
#include "platform/base/synchronization/waitable_event.h"
#include "platform/base/threading/platform_thread.h"
#include "tamrel_base/thread_manager.h"
#include "testing/base/run_until_idle.h"

namespace tamrel {
namespace {

TEST(MainQueueTest, RunOrPostIsInlineOnlyOnTheMainQueue) {
  std::string order;
  base::WaitableEvent done;
  // On the main queue, the inline task writes before "outer", and the posted task runs only after
  // the outer task returns: "inline outer posted".
  PostTaskToMainQueue(FROM_HERE, base::BindOnce(
                                     [](std::string* order, base::WaitableEvent* done) {
                                       RunOrPostOnMainQueue(FROM_HERE, base::BindOnce(
                                                                           [](std::string* o) {
                                                                             *o += "inline ";
                                                                           },
                                                                           order));
                                       PostTaskToMainQueue(FROM_HERE, base::BindOnce(
                                                                          [](std::string* o,
                                                                             base::WaitableEvent* d) {
                                                                            *o += "posted";
                                                                            d->Signal();
                                                                          },
                                                                          order, done));
                                       *order += "outer ";
                                     },
                                     &order, &done));
  done.Wait();
  EXPECT_EQ(order, "inline outer posted");

  // The main queue is blocked, so from this thread RunOrPost can only queue. ran stays false until
  // release lets the queue drain.
  base::WaitableEvent release;
  PostTaskToMainQueue(FROM_HERE, base::BindOnce(&base::WaitableEvent::Wait,
                                                base::Unretained(&release)));
  std::atomic<bool> ran{false};
  RunOrPostOnMainQueue(FROM_HERE, base::BindOnce([](std::atomic<bool>* r) { *r = true; }, &ran));
  EXPECT_FALSE(ran.load());
  release.Signal();
  // RunUntilIdle waits until the released queue has run the queued task.
  ASSERT_TRUE(base::test::RunUntilIdle(MainQueueTaskRunner()));
  EXPECT_TRUE(ran.load());
}

TEST(MainQueueTest, HelpersReachTheManagersQueues) {
  auto from_helper = MainQueue();
  auto from_manager = ThreadManager::GetDispatchQueue(0);
  // owner_before being false both ways shows that the two pointers share one control block, not
  // just one address.
  EXPECT_FALSE(from_helper.owner_before(from_manager) || from_manager.owner_before(from_helper));
  EXPECT_EQ(LowPriorityQueue(), ThreadManager::GetDispatchQueue(700));
  std::string name;
  base::WaitableEvent done;
  // The thread name confirms that the low-priority queue runs on its own worker, not on the main
  // queue.
  LowPriorityQueue()->PostTask(FROM_HERE, base::BindOnce(
                                              [](std::string* name, base::WaitableEvent* done) {
                                                *name = base::PlatformThread::GetName();
                                                done->Signal();
                                              },
                                              &name, &done));
  done.Wait();
  EXPECT_EQ(name, "tamrel_low_priority");
}

}  // namespace
}  // namespace tamrel
