/*
 * Drives the state machine through a table of cases, using a harness that turns short text ops
 * into requests and completion entries. Each case builds a fresh harness, reaches a state through
 * its setup ops, clears the listener record, and applies one request, checking its return. It then
 * applies follow-up ops and compares the listener calls, final state and delivered callbacks in
 * order. Callbacks run on a queue owned by the harness, which is drained after every op. A
 * separate test checks delivery to the main queue.
 */
#include "tamrel_base/state_machine/state_machine.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/bind.h"
#include "platform/base/synchronization/waitable_event.h"
#include "tamrel_base/main_queue.h"
#include "tamrel_base/thread_manager.h"
#include "testing/base/run_until_idle.h"
#include "testing/tamrel/log_sink_capture.h"

namespace tamrel {
namespace {

// Records each listener call as a space-separated word, e.g. "start restart". It never reports a
// result, so the case's ops do that.
class FakeListener : public StateMachineListener {
 public:
  void DoStart() override { calls_ += calls_.empty() ? "start" : " start"; }
  void DoRestart() override { calls_ += calls_.empty() ? "restart" : " restart"; }
  void DoStop() override { calls_ += calls_.empty() ? "stop" : " stop"; }
  std::string& calls() { return calls_; }

 private:
  std::string calls_;
};

// Callbacks go to a thread of their own, which the test waits on after every
// op; one run inline would run on the test's thread and say so.
class Harness {
 public:
  // The machine keeps only a weak pointer, so resetting listener_ on "drop-listener" leaves it
  // without a listener.
  Harness() { machine_.SetListener(listener_); }

  // Ops: "start", "start:<name>", "restart", "stop", "stop:<name>" (no name: a
  // null callback); "ok:<code>", "fail:<code>", "restarted", "stopped",
  // "still-stopping"; "drop-listener". Returns the result of a request, else 0.
  uint32_t Apply(const std::string& op) {
    // "ok:5" splits into "ok" and "5". "restart" has no colon, so substr(0, npos) keeps it whole
    // and the argument is empty.
    const size_t colon = op.find(':');
    const std::string verb = op.substr(0, colon);
    const std::string arg = colon == std::string::npos ? "" : op.substr(colon + 1);
    uint32_t result = 0;
    if (verb == "start") {
      // An empty name gives a null callback, which the machine skips, so it adds nothing to
      // delivered().
      result = machine_.Start(arg.empty() ? StateMachine::StartCallback()
                                          : base::BindOnce(&Harness::OnStarted,
                                                           base::Unretained(this), arg));
    } else if (verb == "stop") {
      result = machine_.Stop(arg.empty() ? StateMachine::StopCallback()
                                         : base::BindOnce(&Harness::OnStopped,
                                                          base::Unretained(this), arg));
    } else if (verb == "restart") {
      result = machine_.Restart();
    } else if (verb == "ok" || verb == "fail") {
      // "fail:7" becomes OnStartResult(false, 7).
      machine_.OnStartResult(verb == "ok", static_cast<uint32_t>(std::stoul(arg)));
    } else if (verb == "restarted") {
      machine_.OnRestartResult();
    } else if (verb == "stopped" || verb == "still-stopping") {
      machine_.OnStopResult(verb == "stopped");
    } else if (verb == "drop-listener") {
      listener_.reset();
    } else {
      ADD_FAILURE() << "unknown op " << op;
    }
    // Drains the callbacks this op posted before the next op runs, so delivered() lists them in
    // post order.
    EXPECT_TRUE(base::test::RunUntilIdle(queue_->GetTaskRunner()));
    return result;
  }

  StateMachine& machine() { return machine_; }
  std::string calls() { return listener_ ? listener_->calls() : ""; }
  void ClearCalls() {
    if (listener_)
      listener_->calls().clear();
  }
  // Joins delivered items with single spaces, the format of c.callbacks.
  std::string delivered() const {
    std::string text;
    for (const std::string& item : delivered_)
      text += (text.empty() ? "" : " ") + item;
    return text;
  }

 private:
  void OnStarted(const std::string& name, uint32_t code) {
    // The cancelled code prints as C and others as decimals: "a=C", "b=5".
    Deliver(name + "=" + (code == StateMachine::kStartCancelledCode ? "C" : std::to_string(code)));
  }
  void OnStopped(const std::string& name) { Deliver(name); }
  void Deliver(const std::string& item) {
    // Marks a callback that runs off queue_'s sequence, which a posted one never does.
    delivered_.push_back(queue_->RunsTasksInCurrentSequence() ? item : item + "(inline)");
  }

  // Declared before machine_, so it exists when machine_ is built with it.
  std::shared_ptr<DispatchQueue> queue_ = ThreadManager::CreateDispatchQueue(kBizIdCommon, "");
  // kBizIdAudioApi names the work queue taken on start; callbacks go to queue_.
  StateMachine machine_{kBizIdAudioApi, queue_};
  std::shared_ptr<FakeListener> listener_ = std::make_shared<FakeListener>();
  std::vector<std::string> delivered_;
};

constexpr uint32_t kStopped = StateMachine::kStopped;
constexpr uint32_t kStarted = StateMachine::kStarted;
constexpr uint32_t kRestarting = StateMachine::kRestarting;
constexpr uint32_t kStopping = StateMachine::kStopping;

struct Case {
  const char* name;
  std::vector<std::string> setup;  // reaches the state and pending task
  std::string request;
  // Apply returns 0 for ops that are not requests.
  uint32_t result;                 // of the request; 0 for a completion entry
  std::vector<std::string> then;
  // Counted from the request on, since setup calls are cleared first.
  const char* calls;               // listener calls from the request on
  uint32_t state;                  // at the end
  const char* callbacks;           // everything delivered, in order; C = cancelled
};

// Trace of StopWhileStoppingCancelsAPendingStart: the machine is stopping, with a pending start a
// that b has joined. stop:s cancels that start, posting b=C then a=C, and joins the stop;
// "stopped" then posts t before s. Results: 1 runs now, 2 nothing started, 3 pending.
const Case kCases[] = {
    // Start, by state.
    {"StartWhenStopped", {}, "start:a", 1, {"ok:0"}, "start", kStarted, "a=0"},
    {"StartWhileStartingJoinsThenRestarts", {"start:x"}, "start:b", 3, {"ok:0"}, "restart",
     kRestarting, "x=0 b=0"},
    {"StartWhenStartedAnswersAndRestarts", {"start", "ok:5"}, "start:b", 1, {}, "restart",
     kRestarting, "b=5"},
    {"StartWhileRestartingAnswersAndKeepsARestart", {"start", "ok:5", "restart"}, "start:b", 3,
     {"restarted"}, "restart", kRestarting, "b=5"},
    {"StartWhileStoppingRunsAfterTheStop", {"start", "ok:0", "stop"}, "start:b", 3,
     {"stopped", "ok:6"}, "start", kStarted, "b=6"},
    // Restart, by state.
    {"RestartWhenStarted", {"start", "ok:0"}, "restart", 1, {}, "restart", kRestarting, ""},
    {"RestartWhileStartingRunsAfterTheStart", {"start"}, "restart", 3, {"ok:0"}, "restart",
     kRestarting, ""},
    {"RestartWhileRestartingRunsAgain", {"start", "ok:0", "restart"}, "restart", 3, {"restarted"},
     "restart", kRestarting, ""},
    {"RestartWhenStopped", {}, "restart", 2, {}, "", kStopped, ""},
    {"RestartWhileStopping", {"start", "ok:0", "stop"}, "restart", 2, {"stopped"}, "", kStopped,
     ""},
    // Stop, by state.
    {"StopWhenStoppedAnswers", {}, "stop:s", 2, {}, "", kStopped, "s"},
    {"StopWhileStartingRunsAfterTheStart", {"start:x"}, "stop:s", 3, {"ok:0", "stopped"}, "stop",
     kStopped, "x=0 s"},
    {"StopAfterAFailedStartAnswers", {"start:x"}, "stop:s", 3, {"fail:7"}, "", kStopped,
     "x=7 s"},
    {"StopWhileRestartingRunsAfterTheRestart", {"start", "ok:0", "restart"}, "stop:s", 3,
     {"restarted", "stopped"}, "stop", kStopped, "s"},
    {"StopWhenStarted", {"start", "ok:0"}, "stop:s", 1, {"stopped"}, "stop", kStopped, "s"},
    {"StopWhileStoppingJoins", {"start", "ok:0", "stop:t"}, "stop:s", 2, {"stopped"}, "",
     kStopped, "t s"},
    {"UnfinishedStopKeepsTheStartPending", {"start", "ok:0", "stop:t"}, "start:b", 3,
     {"still-stopping"}, "", kStopping, "t"},
    {"FinishedStopRunsThePendingStart", {"start", "ok:0", "stop:t", "start:b", "still-stopping"},
     "stopped", 0, {"ok:0"}, "start", kStarted, "t b=0"},
    // A pending start.
    {"StartJoinsAPendingStart", {"start", "ok:0", "stop", "start:a"}, "start:b", 3,
     {"stopped", "ok:0"}, "start", kStarted, "a=0 b=0"},
    {"StopWhileStoppingCancelsAPendingStart", {"start", "ok:0", "stop:t", "start:a", "start:b"},
     "stop:s", 3, {"stopped"}, "", kStopped, "b=C a=C t s"},
    {"StopCancelsAPendingStartAndWaits", {"start", "ok:0", "restart", "stop:t", "start:a"},
     "stop:s", 3, {"restarted", "stopped"}, "stop", kStopped, "t a=C s"},
    {"RestartBehindAPendingStartIsDropped", {"start", "ok:0", "stop", "start:a"}, "restart", 3,
     {"stopped", "ok:0"}, "start", kStarted, "a=0"},
    // A pending stop.
    {"StartWhileStartingCancelsAPendingStop", {"start:x", "stop:t"}, "start:b", 3, {"ok:0"}, "",
     kStarted, "t x=0 b=0"},
    {"StopJoinsAPendingStop", {"start:x", "stop:t"}, "stop:s", 3, {"ok:0", "stopped"}, "stop",
     kStopped, "x=0 t s"},
    {"RestartBehindAPendingStopIsDropped", {"start:x", "stop:t"}, "restart", 3,
     {"ok:0", "stopped"}, "stop", kStopped, "x=0 t"},
    // A pending restart.
    {"StartWhileStartingJoinsBesideAPendingRestart", {"start:x", "start:y"}, "start:b", 3,
     {"ok:0"}, "restart", kRestarting, "x=0 y=0 b=0"},
    {"StartWhileRestartingIsAnsweredBesideAPendingRestart",
     {"start", "ok:5", "restart", "restart"}, "start:b", 3, {}, "", kRestarting, "b=5"},
    {"StopReplacesAPendingRestart", {"start:x", "restart"}, "stop:s", 3, {"ok:0", "stopped"},
     "stop", kStopped, "x=0 s"},
    {"RestartBehindAPendingRestartIsDropped", {"start:x", "restart"}, "restart", 3,
     {"ok:0", "restarted"}, "restart", kStarted, "x=0"},
    // Completion entries.
    {"FailedStartAnswersEveryWaiterAndDropsTheRestart", {"start:x", "start:y"}, "fail:7", 0, {},
     "", kStopped, "x=7 y=7"},
    // Callers who joined a pending task that is answered at once are answered too.
    {"JoinersOfAPendingStartOnAStartedMachineAreAnswered",
     {"start", "ok:5", "restart", "stop:t", "start:a"}, "start:b", 3, {"restarted"}, "restart",
     kRestarting, "t b=5 a=5"},
    {"JoinersOfAPendingStopOnAStoppedMachineAreAnswered", {"start:x", "stop:t"}, "stop:s", 3,
     {"fail:7"}, "", kStopped, "x=7 s t"},
    // Without a listener the state moves but no work starts.
    {"GoneListenerStartsNoWork", {"drop-listener"}, "start:a", 1, {"ok:0"}, "", kStarted, "a=0"},
};

// Each row gets its own harness and log capture, so no state carries over between rows.
TEST(StateMachineTest, FollowsTheTables) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Captures log lines so the row can check that AddPendingTask never logged more than one
    // pending task.
    test::ScopedLogSinkCapture capture;
    Harness harness;
    for (const std::string& op : c.setup)
      harness.Apply(op);
    // Leaves only the calls from the request on for c.calls.
    harness.ClearCalls();
    // In StartWhileStartingJoinsThenRestarts, start:b joins x's start and queues a restart,
    // returning 3. ok:0 then posts x=0 and b=0, and the restart runs, leaving kRestarting.
    EXPECT_EQ(harness.Apply(c.request), c.result);
    for (const std::string& op : c.then)
      harness.Apply(op);
    EXPECT_EQ(harness.calls(), c.calls);
    EXPECT_EQ(harness.machine().GetState(), c.state);
    // Delivered callbacks include those posted during setup, as in "t b=0", where t came from
    // "still-stopping".
    EXPECT_EQ(harness.delivered(), c.callbacks);
    // At most one task is ever pending.
    for (const auto& line : capture.lines())
      EXPECT_EQ(line.text.find("Pending task size > 1"), std::string::npos) << line.text;
  }
}

// Without a callback queue, a stopped machine answers Stop at once with kNothingStarted, 2, and
// posts the callback to the main queue.
TEST(StateMachineTest, CallbacksGoToTheMainQueueByDefault) {
  StateMachine machine(kBizIdAudioApi);
  bool on_main_queue = false;
  // The main queue is not drained here, so the test blocks on this event until the callback runs
  // there.
  base::WaitableEvent answered;
  EXPECT_EQ(machine.Stop(base::BindOnce(
                [](bool* on_main_queue, base::WaitableEvent* answered) {
                  *on_main_queue = MainQueue()->RunsTasksInCurrentSequence();
                  answered->Signal();
                },
                &on_main_queue, &answered)),
            2u);
  answered.Wait();
  EXPECT_TRUE(on_main_queue);
}

}  // namespace
}  // namespace tamrel
