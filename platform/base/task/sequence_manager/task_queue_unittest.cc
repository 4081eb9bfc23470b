/*
 * Checks the order in which a sequence-manager TaskQueue runs tasks under virtual time: immediate
 * tasks by posting time, delayed tasks by due time, with equal times keeping posting order and a
 * delayed task going before an immediate one posted at its due time. Further tests cover posting
 * from several threads onto a base::Thread, the observer callbacks on posts and runs, the
 * slow-task warning that TaskAnnotator logs, and refusal of posts after shutdown. The fixture's
 * Post appends each task's id to order_ when it runs, so order_ is the run order.
 */
#include "platform/base/task/sequence_manager/task_queue.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/base/bind.h"
#include "platform/base/synchronization/waitable_event.h"
#include "platform/base/threading/thread.h"
#include "testing/base/log_capture.h"
#include "testing/base/virtual_time_task_runner.h"

namespace base::sequence_manager {
namespace {

class TaskQueueTest : public testing::Test {
 protected:
  // A zero delay, the default, makes an immediate post.
  void Post(int id, TimeDelta delay = TimeDelta()) {
    env_.task_runner()->PostDelayedTask(
        FROM_HERE, BindOnce([](std::vector<int>* order, int id) { order->push_back(id); },
                            &order_, id),
        delay);
  }

  test::VirtualTimeTaskRunner env_;
  std::vector<int> order_;
};

TEST_F(TaskQueueTest, DelayedTasksRunByDueTimeThenPostingOrder) {
  const struct {
    int id;
    int delay_ms;
  } kPosts[] = {{1, 300}, {2, 100}, {3, 200}, {4, 100}, {5, 0}, {6, 0}, {7, 200}};
  for (const auto& post : kPosts)
    Post(post.id, TimeDelta::FromMilliseconds(post.delay_ms));
  // At 150 ms the two immediate tasks and the two 100 ms tasks are due; 3, 7 and 1 are not.
  env_.FastForwardBy(TimeDelta::FromMilliseconds(150));
  EXPECT_EQ(order_, (std::vector<int>{5, 6, 2, 4}));
  env_.FastForwardBy(TimeDelta::FromSeconds(30));
  // 3 and 7 share 200 ms and keep their posting order; 1, due at 300 ms, comes last.
  EXPECT_EQ(order_, (std::vector<int>{5, 6, 2, 4, 3, 7, 1}));
}

TEST_F(TaskQueueTest, RipeDelayedTaskRunsBeforeLaterImmediateOnes) {
  // Timeline: 1 is due at 10 ms, 2 is posted at 10 ms, 4 is posted at 15 ms and 3 is due at 16 ms.
  // The run order 1, 2, 4, 3 follows these times, and the tie at 10 ms goes to the delayed task.
  Post(1, TimeDelta::FromMilliseconds(10));
  env_.AdvanceClock(TimeDelta::FromMilliseconds(10));
  Post(2);  // posted at the first task's due time: after it
  env_.AdvanceClock(TimeDelta::FromMilliseconds(5));
  Post(3, TimeDelta::FromMilliseconds(1));
  Post(4);
  env_.FastForwardBy(TimeDelta::FromMilliseconds(1));
  EXPECT_EQ(order_, (std::vector<int>{1, 2, 4, 3}));
}

// The loop reads the clock only after sleeping or after a task, so it can
// take a task posted after a clock move with a reading from before it.
TEST_F(TaskQueueTest, ADelayedTaskDueBeforeAnImmediatePostGoesFirstWithAnOlderReading) {
  sequence_manager::TaskQueue* queue = env_.queue();
  Post(1, TimeDelta::FromMilliseconds(10));
  // Taken at 0 ms, before the clock moves, and handed to RunNextTask as the loop's latest reading.
  TimeTicks reading = TimeTicks::Now();
  env_.AdvanceClock(TimeDelta::FromMilliseconds(10));
  Post(2);
  // By the 0 ms reading, task 1 (due at 10 ms) is not yet due, yet it is expected first because it
  // was due no later than 2 was posted.
  ASSERT_TRUE(queue->RunNextTask(&reading));
  ASSERT_TRUE(queue->RunNextTask(&reading));
  EXPECT_EQ(order_, (std::vector<int>{1, 2}));
}

TEST_F(TaskQueueTest, DelayedTaskKeepsItsPlaceAmongImmediateTasksTheLoopAlreadyTook) {
  sequence_manager::TaskQueue* queue = env_.queue();
  Post(1);
  Post(2);
  Post(3);
  ASSERT_TRUE(queue->RunNextTask());  // takes 1-3 in one go, runs 1
  // Due at 1 ms, after 2 and 3 were posted at 0 ms, so those two stay ahead of it.
  Post(10, TimeDelta::FromMilliseconds(1));
  env_.AdvanceClock(TimeDelta::FromMilliseconds(1));
  Post(4);  // posted at the delayed task's due time: after it
  env_.RunUntilIdle();
  EXPECT_EQ(order_, (std::vector<int>{1, 2, 3, 10, 4}));
  EXPECT_EQ(queue->GetNumberOfPendingTasks(), 0u);
}

TEST(TaskQueueThreadsTest, PostsFromManyThreadsRunOncePerPosterInOrder) {
  constexpr int kPosters = 4;
  // 4 × 3000 = 12000 counted tasks in all.
  constexpr int kPerPoster = 3000;
  Thread loop("task_queue_loop");
  ASSERT_TRUE(loop.Start());
  const scoped_refptr<SingleThreadTaskRunner> runner = loop.task_runner();
  // Loop thread only, until the last task has run.
  std::vector<int> next(kPosters, 0);
  int out_of_order = 0;
  WaitableEvent done;
  std::atomic<int> left{kPosters * kPerPoster};
  // Runs on the loop thread. next[poster] counts that poster's earlier runs, so it must equal n;
  // any other value means a task ran out of order or twice.
  auto record = [&](int poster, int n) {
    if (next[poster]++ != n)
      ++out_of_order;
    // fetch_sub returns the old value, so 1 marks the last of the 12000 counted tasks.
    if (left.fetch_sub(1) == 1)
      done.Signal();
  };
  std::vector<std::thread> posters;
  for (int poster = 0; poster < kPosters; ++poster) {
    // poster is copied per thread; everything else is captured by reference and outlives these
    // threads, which are joined below.
    posters.emplace_back([&, poster] {
      for (int n = 0; n < kPerPoster; ++n) {
        runner->PostTask(FROM_HERE, BindOnce(record, poster, n));
        // Timers waiting now and then take the loop off its lock-free path.
        if (n % 500 == 0)
          runner->PostDelayedTask(FROM_HERE, BindOnce([] {}), TimeDelta::FromMicroseconds(50));
      }
    });
  }
  // A std::thread must be joined before it is destroyed, or the process terminates.
  for (std::thread& poster : posters)
    poster.join();
  // Returns only after the last counted task has run, so all updates to next and out_of_order are
  // finished before the checks read them.
  done.Wait();
  EXPECT_EQ(out_of_order, 0);
  // With no task out of order, a count of 3000 for each poster means each of its tasks ran exactly
  // once.
  EXPECT_EQ(next, std::vector<int>(kPosters, kPerPoster));
}

TEST_F(TaskQueueTest, FastForwardRunsEachTaskAtItsDueTime) {
  const TimeTicks start = env_.NowTicks();
  std::vector<int64_t> seen_ms;
  for (int delay_s : {2, 30, 31}) {
    env_.task_runner()->PostDelayedTask(
        FROM_HERE,
        BindOnce([](std::vector<int64_t>* seen, TimeTicks start) {
          // Now inside the task is the virtual time at which it runs.
          seen->push_back((TimeTicks::Now() - start).InMilliseconds());
        }, &seen_ms, start),
        TimeDelta::FromSeconds(delay_s));
  }
  // Runs the 2 s task and the 30 s task, which is due exactly at the end of the window; the 31 s
  // task stays pending.
  env_.FastForwardBy(TimeDelta::FromSeconds(30));
  EXPECT_EQ(seen_ms, (std::vector<int64_t>{2000, 30000}));
  // The clock stops at the end of the window, not at the next task's due time.
  EXPECT_EQ(env_.NowTicks() - start, TimeDelta::FromSeconds(30));
  EXPECT_EQ(env_.GetPendingTaskCount(), 1u);
}

// Records the queue's post and wake-up callbacks and the task observer's before-run and after-run
// callbacks. Tasks are identified by the line their FROM_HERE gives.
class RecordingObserver final : public TaskObserver, public TaskQueue::Observer {
 public:
  void OnPostTask(Location from_here, TimeDelta delay) override {
    posts.push_back({from_here.line_number(), delay});
  }
  void OnQueueNextWakeUpChanged(TimeTicks) override { ++wake_up_changes; }
  void WillProcessTask(const PendingTask& task, bool) override {
    will.push_back(task.posted_from.line_number());
    queue_times.push_back(task.queue_time);
    run_times.push_back(task.delayed_run_time);
  }
  void DidProcessTask(const PendingTask& task) override {
    did.push_back(task.posted_from.line_number());
  }

  struct Post {
    int line;
    TimeDelta delay;
  };
  std::vector<Post> posts;
  int wake_up_changes = 0;
  std::vector<int> will;
  std::vector<int> did;
  std::vector<TimeTicks> queue_times;
  std::vector<TimeTicks> run_times;
};

TEST_F(TaskQueueTest, ObserversSeeEveryPostAndEveryRun) {
  RecordingObserver observer;
  TaskQueue* queue = env_.queue();
  queue->SetObserver(&observer);
  queue->AddTaskObserver(&observer);
  const TimeTicks posted_at = env_.NowTicks();

  // __LINE__ + 1 is where the FROM_HERE below sits, which posted_from reports.
  const int immediate_line = __LINE__ + 1;
  env_.task_runner()->PostTask(FROM_HERE, BindOnce([] {}));
  // Switched on between the two posts, so only the delayed task gets a queue time.
  queue->SetAddQueueTimeToTasks(true);
  const int delayed_line = __LINE__ + 1;
  env_.task_runner()->PostDelayedTask(FROM_HERE, BindOnce([] {}), TimeDelta::FromSeconds(1));
  EXPECT_EQ(queue->GetNumberOfPendingTasks(), 2u);
  ASSERT_EQ(observer.posts.size(), 2u);
  EXPECT_EQ(observer.posts[0].line, immediate_line);
  EXPECT_EQ(observer.posts[1].delay, TimeDelta::FromSeconds(1));
  // Only one of the two posts counts as a change of the next wake-up.
  EXPECT_EQ(observer.wake_up_changes, 1);

  env_.FastForwardBy(TimeDelta::FromSeconds(2));
  EXPECT_EQ(observer.will, (std::vector<int>{immediate_line, delayed_line}));
  EXPECT_EQ(observer.did, observer.will);
  // Queue times are recorded only once switched on.
  EXPECT_TRUE(observer.queue_times[0].is_null());
  EXPECT_EQ(observer.queue_times[1], posted_at);
  // The immediate task has no delayed run time. The delayed one gets posted_at + 1 s because the
  // clock has not moved since posted_at.
  EXPECT_TRUE(observer.run_times[0].is_null());
  EXPECT_EQ(observer.run_times[1], posted_at + TimeDelta::FromSeconds(1));
  EXPECT_EQ(queue->GetNumberOfPendingTasks(), 0u);
  // The observer is a local that dies before env_, a fixture member, so it is unregistered first.
  queue->RemoveTaskObserver(&observer);
  queue->SetObserver(nullptr);
}

TEST_F(TaskQueueTest, SlowTaskWarningStartsJustAboveOneSecond) {
  struct Case {
    TimeDelta duration;
    bool warns;
  };
  // The threshold is 1000001 µs, compared with >=, so 1000 ms stays silent and 1000001 µs is the
  // shortest duration that warns.
  const Case kCases[] = {
      {TimeDelta::FromMilliseconds(1000), false},
      {TimeDelta::FromMicroseconds(1000001), true},
      {TimeDelta::FromMilliseconds(1500), true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.duration.InMicroseconds());
    // A fresh capture per case, so each case sees only its own lines.
    test::ScopedLogCapture capture;
    const int line = __LINE__ + 1;
    // The closure advances the virtual clock by d, so the annotator measures a run of exactly d.
    env_.task_runner()->PostTask(FROM_HERE, BindOnce(
                                                [](test::VirtualTimeTaskRunner* env,
                                                   TimeDelta d) { env->AdvanceClock(d); },
                                                &env_, c.duration));
    env_.RunUntilIdle();
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), c.warns ? 1u : 0u);
    if (c.warns) {
      EXPECT_EQ(lines[0].severity, logging::LOGGING_WARNING);
      EXPECT_EQ(lines[0].file, "base/task/common/task_annotator");
      EXPECT_EQ(lines[0].function, "RunTask");
      // Built from the posting Location and the duration in whole milliseconds, as RunTask formats
      // them.
      EXPECT_EQ(lines[0].text,
                "posted_from: @../../platform/base/task/sequence_manager/"
                "task_queue_unittest.cc:" +
                    std::to_string(line) +
                    " RunTask took(ms): " + std::to_string(c.duration.InMilliseconds()));
    }
  }
}

TEST(TaskQueueShutdownTest, RefusesPostsAfterShutdownAndDestroysTheClosure) {
  auto queue = MakeRefCounted<TaskQueue>("closing");
  scoped_refptr<SingleThreadTaskRunner> runner = queue->task_runner();
  int destroyed = 0;
  struct Tracked {
    explicit Tracked(int* count) : count(count) {}
    ~Tracked() { ++*count; }
    int* count;
  };
  // The closure owns the Tracked, so destroying the closure, run or not, adds one to destroyed.
  EXPECT_TRUE(runner->PostTask(FROM_HERE, BindOnce([](std::unique_ptr<Tracked>) {},
                                                   std::make_unique<Tracked>(&destroyed))));
  queue->ShutdownAndDeleteAllTasks();
  // Shutdown destroyed the queued closure.
  EXPECT_EQ(destroyed, 1);
  EXPECT_FALSE(runner->PostTask(FROM_HERE, BindOnce([](std::unique_ptr<Tracked>) {},
                                                    std::make_unique<Tracked>(&destroyed))));
  // The refused post destroyed its closure at once, on this thread.
  EXPECT_EQ(destroyed, 2);
  // The queue hands out no runner after shutdown; the runner taken earlier still exists but
  // refuses posts.
  EXPECT_FALSE(queue->task_runner());
}

}  // namespace
}  // namespace base::sequence_manager
