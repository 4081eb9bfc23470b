// Runs a closure on one dispatch queue every interval until stopped; the
// queue is chosen at construction, not by the thread that starts the timer.
//
// Always owned by std::shared_ptr (make it with std::make_shared); starting a
// timer that is not ends the process. Ticks hold the timer weakly, so dropping
// the last owner ends the chain without a Stop.
//
// Start and Stop are safe from any thread and never wait. The task runs only
// on the queue, first one interval after Start, then every interval measured
// from the start of the previous tick. Stop cancels nothing: the pending tick
// finds the timer stopped and ends the chain; a task running at that moment
// finishes. A task may stop or release its own timer. Stop and Start from
// off the queue may let the old chain tick once more before the new start
// reaches the queue.
#ifndef TAMREL_BASE_REPEATING_TIMER_H_
#define TAMREL_BASE_REPEATING_TIMER_H_

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/base/callback.h"
#include "platform/base/location.h"
#include "platform/base/time/time.h"
#include "tamrel_base/dispatch_queue.h"

namespace tamrel {

class RepeatingTimer : public std::enable_shared_from_this<RepeatingTimer> {
 public:
  // `queue` must not be null.
  explicit RepeatingTimer(std::shared_ptr<DispatchQueue> queue);
  ~RepeatingTimer();
  RepeatingTimer(const RepeatingTimer&) = delete;
  RepeatingTimer& operator=(const RepeatingTimer&) = delete;

  // Ignored while running: the first delay and task stay in force. With a
  // delay of zero or less nothing ever ticks, yet the timer counts as running
  // until stopped. `task` must not be null; `location` is posted with every tick.
  void Start(const base::Location& location, base::TimeDelta delay, base::RepeatingClosure task);
  void Stop();

 private:
  void StartOnQueue(base::Location location, base::TimeDelta delay, base::RepeatingClosure task);
  void OnTimer(uint32_t generation);
  void PostTick(uint32_t generation);

  // Written and read on the queue only.
  base::Location location_;
  base::TimeDelta delay_;
  // Bumped by every start, so ticks of an earlier chain do nothing.
  uint32_t generation_ = 0;
  base::RepeatingClosure task_;

  std::atomic<bool> running_{false};
  const std::shared_ptr<DispatchQueue> queue_;
};

}  // namespace tamrel

#endif  // TAMREL_BASE_REPEATING_TIMER_H_
