// Serialises the asynchronous start, restart and stop of one device-like
// resource. The owner asks the machine; the machine runs the operation through
// the owner's StateMachineListener, answers at once, lets the caller join the
// operation under way, or keeps the request pending until that operation
// reports its end through OnStartResult, OnRestartResult or OnStopResult.
//
// No lock: the owner calls every operation from one sequence. Completion
// callbacks are never run inline: they are posted to the SDK main queue (or
// the queue given to the constructor). Null callbacks are allowed. The machine
// never times out: an operation whose end is never reported keeps later
// requests pending. Destroying the machine drops pending requests and the
// callbacks it holds unrun; callbacks already posted still run.
#ifndef TAMREL_BASE_STATE_MACHINE_STATE_MACHINE_H_
#define TAMREL_BASE_STATE_MACHINE_STATE_MACHINE_H_

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "platform/base/callback.h"
#include "tamrel_base/dispatch_queue.h"

namespace tamrel {

// The owner's work; each must end with the matching completion entry.
class StateMachineListener {
 public:
  virtual ~StateMachineListener() = default;
  virtual void DoStart() = 0;
  virtual void DoRestart() = 0;
  virtual void DoStop() = 0;
};

class StateMachine {
 public:
  enum State : uint32_t {
    kStopped = 0,
    kStarting = 1,
    kStarted = 2,
    kRestarting = 3,
    kStopping = 4,
  };
  // What Start, Restart and Stop did.
  enum Result : uint32_t {
    kRunsNow = 1,
    kNothingStarted = 2,  // answered at once, rejected, or joined
    kPending = 3,
  };
  // Given to a start callback whose pending start a stop cancelled: that
  // start never ran, so it must not read as the last start's result.
  static constexpr uint32_t kStartCancelledCode = 0xFFFFFFFFu;

  using StartCallback = base::OnceCallback<void(uint32_t code)>;
  using StopCallback = base::OnceClosure;

  // `bizid` names the work queue held while the resource runs. Callbacks go
  // to `callback_queue`, or to the SDK main queue when it is null.
  explicit StateMachine(uint32_t bizid, std::shared_ptr<DispatchQueue> callback_queue = nullptr);
  ~StateMachine();
  StateMachine(const StateMachine&) = delete;
  StateMachine& operator=(const StateMachine&) = delete;

  void SetListener(std::weak_ptr<StateMachineListener> listener);
  uint32_t GetState() const { return state_; }

  uint32_t Start(StartCallback callback);
  uint32_t Restart();
  uint32_t Stop(StopCallback callback);

  void OnStartResult(bool success, uint32_t code);
  void OnRestartResult();
  // `stopped` false leaves the machine stopping.
  void OnStopResult(bool stopped);

 private:
  enum PendingType : uint32_t { kPendingStart = 0, kPendingStop = 1, kPendingRestart = 2 };
  struct StateMachinePendingTask {
    PendingType type;
    StartCallback start_callback;
    StopCallback stop_callback;
  };

  void AddPendingTask(PendingType type, StartCallback start_callback, StopCallback stop_callback);
  void AddStartWaiter(StartCallback callback);
  void AddStopWaiter(StopCallback callback);
  void CancelPendingStart(StartCallback callback);
  void RunNextPendingTask();
  void PostStartCallbacks(std::vector<StartCallback> callbacks, uint32_t code);
  void PostStopCallbacks(std::vector<StopCallback> callbacks);
  void Post(base::OnceClosure task);

  const uint32_t bizid_;
  const std::shared_ptr<DispatchQueue> callback_queue_;
  std::shared_ptr<DispatchQueue> work_queue_;  // held from a start's begin to a stop's
  std::weak_ptr<StateMachineListener> listener_;
  uint32_t state_ = kStopped;
  uint32_t last_start_code_ = 0;
  StartCallback start_completion_;
  std::vector<StartCallback> start_waiters_;
  std::vector<StopCallback> stop_waiters_;
  StopCallback stop_completion_;
  std::deque<StateMachinePendingTask> pending_tasks_;
};

}  // namespace tamrel

#endif  // TAMREL_BASE_STATE_MACHINE_STATE_MACHINE_H_
