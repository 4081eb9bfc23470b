/*
 * Runs start, restart and stop one at a time for one resource, through a weakly held listener.
 * Each request runs now, is answered with a stored result, joins the operation under way as a
 * waiter, or becomes the single pending task. The On*Result entries answer the current operation
 * and its waiters, set the state, then run that pending task. Every answer is posted, never run
 * inline, and null callbacks are skipped when posting.
 */
#include "tamrel_base/state_machine/state_machine.h"

#include <utility>

#include "platform/base/bind.h"
#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_print.h"
#include "tamrel_base/main_queue.h"
#include "tamrel_base/thread_manager.h"

namespace tamrel {

namespace {

// Empties `callbacks` by swapping and returns what it held, so each waiter is answered once.
template <typename Callback>
std::vector<Callback> TakeAll(std::vector<Callback>& callbacks) {
  std::vector<Callback> taken;
  taken.swap(callbacks);
  return taken;
}

template <typename Callback>
std::vector<Callback> With(std::vector<Callback> callbacks, Callback last) {
  callbacks.push_back(std::move(last));
  return callbacks;
}

// Puts `first` ahead, so a completion is answered before the callers who joined it, as in "x=0
// b=0".
template <typename Callback>
std::vector<Callback> With(Callback first, std::vector<Callback> callbacks) {
  callbacks.insert(callbacks.begin(), std::move(first));
  return callbacks;
}

}  // namespace

StateMachine::StateMachine(uint32_t bizid, std::shared_ptr<DispatchQueue> callback_queue)
    : bizid_(bizid), callback_queue_(std::move(callback_queue)) {}

StateMachine::~StateMachine() = default;

void StateMachine::SetListener(std::weak_ptr<StateMachineListener> listener) {
  listener_.swap(listener);
}

uint32_t StateMachine::Start(StartCallback callback) {
  if (!pending_tasks_.empty()) {
    AddPendingTask(kPendingStart, std::move(callback), StopCallback());
    return kPending;
  }
  switch (state_) {
    case kStopped:
      start_completion_ = std::move(callback);
      state_ = kStarting;
      // Taken from the thread manager for `bizid_` and held until a stop begins.
      work_queue_ = ThreadManager::GetDispatchQueue(bizid_);
      if (auto listener = listener_.lock())
        listener->DoStart();
      return kRunsNow;
    case kStarting:
      start_waiters_.push_back(std::move(callback));
      // With the state still kStarting, Restart queues a restart that runs after the start result.
      Restart();
      return kPending;
    case kStarted:
      // Also answers callbacks that joined a pending start, which would
      // otherwise wait for a start result that never comes.
      AddStartWaiter(std::move(callback));
      Restart();
      return kRunsNow;
    case kRestarting:
      AddStartWaiter(std::move(callback));
      Restart();
      return kPending;
    default:  // stopping
      AddPendingTask(kPendingStart, std::move(callback), StopCallback());
      return kPending;
  }
}

uint32_t StateMachine::Restart() {
  // With any task pending, AddPendingTask drops the restart, though kPending is still returned.
  if (!pending_tasks_.empty()) {
    AddPendingTask(kPendingRestart, StartCallback(), StopCallback());
    return kPending;
  }
  switch (state_) {
    case kStarted:
      state_ = kRestarting;
      if (auto listener = listener_.lock())
        listener->DoRestart();
      return kRunsNow;
    case kStarting:
    case kRestarting:
      AddPendingTask(kPendingRestart, StartCallback(), StopCallback());
      return kPending;
    default:  // stopped, stopping
      return kNothingStarted;
  }
}

// The kStopped and kStopping branches return kNothingStarted, even though the callback is answered
// or joined.
uint32_t StateMachine::Stop(StopCallback callback) {
  if (!pending_tasks_.empty()) {
    AddPendingTask(kPendingStop, StartCallback(), std::move(callback));
    return kPending;
  }
  switch (state_) {
    case kStopped:
      // Also answers callbacks that joined a pending stop (see Start).
      AddStopWaiter(std::move(callback));
      return kNothingStarted;
    case kStarting:
    case kRestarting:
      AddPendingTask(kPendingStop, StartCallback(), std::move(callback));
      return kPending;
    case kStarted: {
      stop_completion_ = std::move(callback);
      state_ = kStopping;
      // Released after DoStop, even if DoStop reports its end inline and a
      // pending start takes the queue again.
      std::shared_ptr<DispatchQueue> work_queue = std::move(work_queue_);
      if (auto listener = listener_.lock())
        listener->DoStop();
      return kRunsNow;
    }
    default:  // stopping
      stop_waiters_.push_back(std::move(callback));
      return kNothingStarted;
  }
}

// Keeps at most one pending task. A restart behind one is dropped, and a same-type request joins
// its waiters. An opposite request cancels the pending task and may then join the operation under
// way instead of queuing.
void StateMachine::AddPendingTask(PendingType type, StartCallback start_callback,
                                  StopCallback stop_callback) {
  if (pending_tasks_.size() > 1)
    LogPrintOnChange(LOG_ERROR, __FILE__, __LINE__, "Pending task size > 1");
  if (!pending_tasks_.empty()) {
    StateMachinePendingTask& first = pending_tasks_.front();
    if (type == kPendingRestart)
      return;  // dropped behind any pending task
    if (first.type == type) {  // joins the pending task
      if (type == kPendingStart)
        start_waiters_.push_back(std::move(start_callback));
      else
        stop_waiters_.push_back(std::move(stop_callback));
      return;
    }
    // A start behind a pending restart joins the waiters while starting; while restarting it is
    // answered now with last_start_code_.
    if (type == kPendingStart && first.type == kPendingRestart) {
      AddStartWaiter(std::move(start_callback));
      return;
    }
    // The opposite request cancels the pending one; a stop replaces a restart.
    StateMachinePendingTask cancelled = std::move(first);
    pending_tasks_.pop_front();
    if (cancelled.type == kPendingStart)
      CancelPendingStart(std::move(cancelled.start_callback));
    else if (cancelled.type == kPendingStop)
      AddStopWaiter(std::move(cancelled.stop_callback));
    // A pending restart exists only while starting or restarting, so these
    // joins apply after a cancelled start or stop alone.
    if (type == kPendingStop && state_ == kStopping) {
      AddStopWaiter(std::move(stop_callback));
      return;
    }
    if (type == kPendingStart && state_ == kStarting) {
      AddStartWaiter(std::move(start_callback));
      return;
    }
  }
  // When no task was pending, or the cancelled task left nothing to join, this request becomes the
  // only pending task.
  pending_tasks_.push_back({type, std::move(start_callback), std::move(stop_callback)});
}

// While starting, the callback waits for the result. Otherwise every start waiter and the callback
// are posted now with the last start's code, e.g. 5 after "ok:5".
void StateMachine::AddStartWaiter(StartCallback callback) {
  if (state_ == kStarting) {
    start_waiters_.push_back(std::move(callback));
    return;
  }
  PostStartCallbacks(With(TakeAll(start_waiters_), std::move(callback)), last_start_code_);
}

void StateMachine::CancelPendingStart(StartCallback callback) {
  if (state_ == kStarting) {
    start_waiters_.push_back(std::move(callback));
    return;
  }
  // Outside a start, the waiters are the callers who joined this pending
  // start: none of them got a start.
  PostStartCallbacks(With(TakeAll(start_waiters_), std::move(callback)), kStartCancelledCode);
}

// Mirrors AddStartWaiter for stops: outside kStopping, the stop waiters and the callback are
// answered at once.
void StateMachine::AddStopWaiter(StopCallback callback) {
  if (state_ == kStopping) {
    stop_waiters_.push_back(std::move(callback));
    return;
  }
  PostStopCallbacks(With(TakeAll(stop_waiters_), std::move(callback)));
}

void StateMachine::OnStartResult(bool success, uint32_t code) {
  // Stored first, so later starts on a started or restarting machine answer with it.
  last_start_code_ = code;
  PostStartCallbacks(With(std::move(start_completion_), TakeAll(start_waiters_)), code);
  // On failure, a pending restart reaches Restart in kStopped and returns kNothingStarted, so it
  // is dropped.
  state_ = success ? kStarted : kStopped;
  RunNextPendingTask();
}

void StateMachine::OnRestartResult() {
  state_ = kStarted;
  RunNextPendingTask();
}

void StateMachine::OnStopResult(bool stopped) {
  PostStopCallbacks(With(std::move(stop_completion_), TakeAll(stop_waiters_)));
  // With `stopped` false the state stays kStopping, so a pending start that runs next goes back to
  // pending through Start.
  if (stopped)
    state_ = kStopped;
  RunNextPendingTask();
}

void StateMachine::RunNextPendingTask() {
  if (pending_tasks_.empty())
    return;
  // Popped before dispatch, so with no other task pending, Start, Stop or Restart act on the state
  // instead of queuing again.
  StateMachinePendingTask task = std::move(pending_tasks_.front());
  pending_tasks_.pop_front();
  switch (task.type) {
    case kPendingRestart:
      Restart();
      break;
    case kPendingStop:
      Stop(std::move(task.stop_callback));
      break;
    default:
      Start(std::move(task.start_callback));
      break;
  }
}

void StateMachine::PostStartCallbacks(std::vector<StartCallback> callbacks, uint32_t code) {
  for (StartCallback& callback : callbacks) {
    if (!callback.is_null())
      Post(base::BindOnce(std::move(callback), code));
  }
}

void StateMachine::PostStopCallbacks(std::vector<StopCallback> callbacks) {
  for (StopCallback& callback : callbacks) {
    if (!callback.is_null())
      Post(std::move(callback));
  }
}

void StateMachine::Post(base::OnceClosure task) {
  if (callback_queue_)
    callback_queue_->PostTask(FROM_HERE, std::move(task));
  else
    PostTaskToMainQueue(FROM_HERE, std::move(task));
}

}  // namespace tamrel
