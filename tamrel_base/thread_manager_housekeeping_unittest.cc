/*
 * Tests the thread manager's periodic pass and how it handles thread exception reports. The
 * recycling tests take queues and drain each worker with WaitUntilIdle so it counts nothing
 * pending. They then let the handles go out of scope, call RunPeriodicPassForTesting, and read the
 * recycle summary back from the log capture through Messages. The exception tests call the
 * manager's ThreadExceptionListener directly, drain the main queue, and then count both the log
 * lines and the events an AnrRecorder collected. The manager is process-wide, so each test counts
 * on starting in a fresh process.
 */
#include <mutex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/base/bind.h"
#include "platform/base/synchronization/waitable_event.h"
#include "platform/base/task/sequence_manager/sequence_manager.h"
#include "tamrel_base/listener/listener_registry.h"
#include "tamrel_base/main_queue.h"
#include "tamrel_base/thread_manager.h"
#include "testing/base/run_until_idle.h"
#include "testing/tamrel/log_sink_capture.h"

namespace tamrel {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

// Every test runs in a process of its own under ctest: the manager is
// process-wide.

// Sees the end of the task that adds it, after the worker's own observer has
// counted that task, then leaves.
class TaskEndWatcher : public base::TaskObserver {
 public:
  explicit TaskEndWatcher(base::WaitableEvent* ended) : ended_(ended) {}
  void WillProcessTask(const base::PendingTask&, bool) override {}
  void DidProcessTask(const base::PendingTask&) override {
    // Removing itself inside the callback makes the watcher fire once, for the task that added it.
    // GetCurrent is the worker's sequence manager because this runs on the worker.
    base::sequence_manager::SequenceManager::GetCurrent()->queue()->RemoveTaskObserver(this);
    // Signalled only after the removal: the waiter then returns and destroys the stack-owned
    // watcher, which the worker must no longer reach.
    ended_->Signal();
  }

 private:
  base::WaitableEvent* const ended_;
};

// Returns once the worker behind `queue` has run everything posted so far and
// counts nothing pending, as an idle worker does between passes.
void WaitUntilIdle(DispatchQueue& queue) {
  base::WaitableEvent ended;
  TaskEndWatcher watcher(&ended);
  // The posted task only adds the watcher, so the first task end it sees is that same task's,
  // which runs after everything posted before it.
  queue.PostTask(FROM_HERE, base::BindOnce(
                                [](TaskEndWatcher* watcher) {
                                  base::sequence_manager::SequenceManager::GetCurrent()
                                      ->queue()
                                      ->AddTaskObserver(watcher);
                                },
                                &watcher));
  // Blocks the caller; called from the worker itself this would never return, since the posted
  // task could not run.
  ended.Wait();
}

// The messages of the lines that carry `marker`, without prefix and newline.
std::vector<std::string> Messages(const test::ScopedLogSinkCapture& capture,
                                  const std::string& marker) {
  std::vector<std::string> messages;
  for (const auto& line : capture.lines()) {
    // The "]" in front keeps only lines where the marker starts the message right after the log
    // prefix; only the first match in a line is used.
    const size_t at = line.text.find("]" + marker);
    if (at == std::string::npos)
      continue;
    // Skips the bracket, so "...]Total thread size:2, ..." gives "Total thread size:2, ...".
    std::string message = line.text.substr(at + 1);
    // Only one trailing newline is dropped; a marker holding "\n", such as "Threads stats\n",
    // still matches because the search runs on the full text.
    if (!message.empty() && message.back() == '\n')
      message.pop_back();
    messages.push_back(std::move(message));
  }
  return messages;
}

TEST(ThreadManagerHousekeepingTest, IdleBackgroundMusicWorkersAreRecycled) {
  test::ScopedLogSinkCapture capture;
  {
    auto first = ThreadManager::GetDispatchQueue(kBizIdBgm, 0);
    auto second = ThreadManager::GetDispatchQueue(kBizIdBgm, 1);  // first is held: a new worker
    ASSERT_NE(first.get(), second.get());
    // Draining both makes them idle for the pass below; their handles go when the block ends.
    WaitUntilIdle(*first);
    WaitUntilIdle(*second);
  }
  // True while the watchdog is alive, as it is here because both workers still exist before the
  // pass.
  ASSERT_TRUE(ThreadManager::RunPeriodicPassForTesting());
  // One line names both workers by key. "1_1_0_0_0_103" is OptionsKey(DefaultThreadOptions(103)):
  // thread priority 1, pool tag 1, pump 0, both flags 0, bizid 103.
  EXPECT_THAT(Messages(capture, "Total thread size:"),
              ElementsAre("Total thread size:2, all threads has been recycled:"
                          "1_1_0_0_0_103=>{bizids=103,}| 1_1_0_0_0_103=>{bizids=103,}| "));
  EXPECT_EQ(ThreadManager::ThreadCount(), 0);
  // No worker left: the watchdog thread and its timer are gone ...
  EXPECT_FALSE(ThreadManager::RunPeriodicPassForTesting());
  // ... until the next worker starts them again.
  auto again = ThreadManager::GetDispatchQueue(kBizIdBgm);
  // The new worker restarted the watchdog, so a pass runs again and keeps the held worker.
  EXPECT_TRUE(ThreadManager::RunPeriodicPassForTesting());
  EXPECT_EQ(ThreadManager::ThreadCount(), 1);
}

TEST(ThreadManagerHousekeepingTest, MainWorkerIsNeverRecycled) {
  test::ScopedLogSinkCapture capture;
  DispatchQueue* main = nullptr;
  {
    auto queue = ThreadManager::GetDispatchQueue(kBizIdMain);
    main = queue.get();
    // Drained and released like the bgm workers, so the empty summary below comes from the main
    // worker being exempt, not busy.
    WaitUntilIdle(*queue);
  }
  ASSERT_TRUE(ThreadManager::RunPeriodicPassForTesting());
  EXPECT_THAT(Messages(capture, "Total thread size:"), IsEmpty());  // nothing recycled

  {
    auto bgm = ThreadManager::GetDispatchQueue(kBizIdBgm);
    WaitUntilIdle(*bgm);
  }
  // A bgm worker is now recycled, so the line is written. It lists the main worker as unrecycled,
  // under key "1_0_0_0_0_0" from the defaults for id 0, with every count at zero.
  ASSERT_TRUE(ThreadManager::RunPeriodicPassForTesting());
  EXPECT_THAT(Messages(capture, "Total thread size:"),
              ElementsAre("Total thread size:2, 1 unrecycled threads:1_0_0_0_0_0=>{bizids=0, "
                          "dispatch_queue_ref_count=0, task_runner_ref_count=0, "
                          "unexcuted_size=0}| , 1 recycled threads:1_1_0_0_0_103=>{bizids=103,}| "));

  // The main worker keeps the watchdog running and serves the next caller.
  EXPECT_TRUE(ThreadManager::RunPeriodicPassForTesting());
  EXPECT_EQ(ThreadManager::ThreadCount(), 1);
  // The handle from the first block is gone, yet the same queue comes back.
  EXPECT_EQ(ThreadManager::GetDispatchQueue(kBizIdMain).get(), main);
}

// Listens to the ANR events of the process registry; an event for another
// queue than `expected`, or off the main queue, is noted as such.
class AnrRecorder {
 public:
  // Registers for both the raised and the recovered event, with the recorder as owner; the
  // callbacks are built from a weak pointer rather than the shared one.
  static std::shared_ptr<AnrRecorder> Listen(DispatchQueue* expected) {
    auto recorder = std::make_shared<AnrRecorder>(expected);
    std::weak_ptr<AnrRecorder> weak = recorder;
    ListenerRegistry* registry = ListenerRegistry::Get(kProcessListeners);
    registry->AddListener(ThreadManager::kAnrRaisedEvent, "", recorder,
                          MakeListenerCallback(weak, &AnrRecorder::OnRaised));
    registry->AddListener(ThreadManager::kAnrRecoveredEvent, "", recorder,
                          MakeListenerCallback(weak, &AnrRecorder::OnRecovered));
    return recorder;
  }

  explicit AnrRecorder(DispatchQueue* expected) : expected_(expected) {}

  void OnRaised(DispatchQueue* queue) { Add("raised", queue); }
  void OnRecovered(DispatchQueue* queue) { Add("recovered", queue); }

  std::vector<std::string> events() {
    // Copies under the lock, since callbacks may add events from another thread while the test
    // reads.
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }

 private:
  void Add(const std::string& what, DispatchQueue* queue) {
    // Checked before locking. For example, a raise for another queue delivered on a worker reads
    // "raised for another queue off the main queue".
    const bool on_main = MainQueue()->RunsTasksInCurrentSequence();
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(what + (queue == expected_ ? "" : " for another queue") +
                      (on_main ? "" : " off the main queue"));
  }

  DispatchQueue* const expected_;
  std::mutex mutex_;
  std::vector<std::string> events_;
};

TEST(ThreadManagerHousekeepingTest, AnrsAreAlwaysLoggedAndPublished) {
  auto queue = ThreadManager::GetDispatchQueue(kBizIdBgm);
  auto recorder = AnrRecorder::Listen(queue.get());
  ThreadExceptionListener& manager = ThreadManager::ExceptionListenerForTesting();
  // Capturing starts after the queue and listeners exist, so only lines from the reports below are
  // counted.
  test::ScopedLogSinkCapture capture;

  // Alike reports within 20 s: ANRs pass every time, other kinds once.
  const ThreadExceptionRecord anr{0, FROM_HERE};
  // The same ANR twice: both are logged and both reach the recorder.
  manager.OnThreadException(kThreadExceptionAnr, queue.get(), anr);
  manager.OnThreadException(kThreadExceptionAnr, queue.get(), anr);
  // Two load-rate reports, values 90 and 91: only one line is logged.
  manager.OnThreadException(kThreadExceptionLoadRate, queue.get(), {90, {}});
  manager.OnThreadException(kThreadExceptionLoadRate, queue.get(), {91, {}});
  // Recoveries: ANR once, load rate twice. Each kind yields one recovered line, and only the ANR
  // one reaches the recorder.
  manager.OnThreadExceptionRecovered(kThreadExceptionAnr, queue.get());
  manager.OnThreadExceptionRecovered(kThreadExceptionLoadRate, queue.get());
  manager.OnThreadExceptionRecovered(kThreadExceptionLoadRate, queue.get());
  // The recorder's plain entries show the reports take effect on the main queue, so it is drained
  // before anything is counted.
  ASSERT_TRUE(base::test::RunUntilIdle(MainQueueTaskRunner()));

  const std::vector<std::string> raised = Messages(capture, "Anr exception occurs.");
  ASSERT_EQ(raised.size(), 2u);
  EXPECT_THAT(raised[0], HasSubstr("Anr exception occurs. bizid=tamrel_bgm, queue="));
  EXPECT_THAT(raised[0], HasSubstr(", value=0, location=" + anr.location.ToString()));
  EXPECT_EQ(Messages(capture, "Load rate overload exception occurs.").size(), 1u);
  EXPECT_THAT(Messages(capture, "Anr exception has been recovered."),
              ElementsAre(HasSubstr("bizid=tamrel_bgm, queue=")));
  EXPECT_EQ(Messages(capture, "Load rate overload exception has been recovered.").size(), 1u);
  const std::vector<std::string> dumps = Messages(capture, "Threads stats\n");
  ASSERT_EQ(dumps.size(), 1u);  // at most one per 20 s
  // The dump lists the bgm worker by its options key.
  EXPECT_THAT(dumps[0], HasSubstr("1_1_0_0_0_103=>\n{103:, "));
  EXPECT_THAT(recorder->events(), ElementsAre("raised", "raised", "recovered"));
}

TEST(ThreadManagerHousekeepingTest, ReportsForQueuesOfNoWorkerDoNothing) {
  // A worker exists, so the empty results below come from `other` having no worker, not from an
  // empty pool.
  auto worker = ThreadManager::GetDispatchQueue(kBizIdBgm);
  auto other = ThreadManager::CreateDispatchQueue(kBizIdCommon, "");  // no worker's queue
  auto recorder = AnrRecorder::Listen(other.get());
  ThreadExceptionListener& manager = ThreadManager::ExceptionListenerForTesting();
  test::ScopedLogSinkCapture capture;

  manager.OnThreadException(kThreadExceptionAnr, other.get(), {0, FROM_HERE});
  manager.OnThreadExceptionRecovered(kThreadExceptionAnr, other.get());
  ASSERT_TRUE(base::test::RunUntilIdle(MainQueueTaskRunner()));

  EXPECT_THAT(Messages(capture, "Anr exception"), IsEmpty());
  EXPECT_THAT(Messages(capture, "Threads stats"), IsEmpty());
  EXPECT_THAT(recorder->events(), IsEmpty());
}

}  // namespace
}  // namespace tamrel
