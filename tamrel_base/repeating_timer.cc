#include "tamrel_base/repeating_timer.h"

#include <utility>

#include "platform/base/bind.h"
#include "platform/base/check.h"

namespace tamrel {

RepeatingTimer::RepeatingTimer(std::shared_ptr<DispatchQueue> queue) : queue_(std::move(queue)) {
  CHECK(queue_);
}

RepeatingTimer::~RepeatingTimer() = default;

void RepeatingTimer::Start(const base::Location& location, base::TimeDelta delay,
                           base::RepeatingClosure task) {
  bool was_running = false;
  if (!running_.compare_exchange_strong(was_running, true))
    return;
  // Ticks can hold the timer only weakly; without an owning shared_ptr there
  // is nothing to hold.
  CHECK(!weak_from_this().expired());
  queue_->RunOrPostTask(FROM_HERE, base::BindOnce(&RepeatingTimer::StartOnQueue, weak_from_this(),
                                                  location, delay, std::move(task)));
}

void RepeatingTimer::Stop() { running_.store(false); }

void RepeatingTimer::StartOnQueue(base::Location location, base::TimeDelta delay,
                                  base::RepeatingClosure task) {
  location_ = location;
  delay_ = delay;
  task_ = std::move(task);
  ++generation_;
  if (delay_.is_positive())
    PostTick(generation_);
}

void RepeatingTimer::OnTimer(uint32_t generation) {
  if (!running_.load() || generation != generation_)
    return;
  // Posted first, so the task may stop or release this timer: the next tick
  // then finds it stopped or gone.
  PostTick(generation);
  task_.Run();
}

void RepeatingTimer::PostTick(uint32_t generation) {
  queue_->PostDelayedTask(
      location_, base::BindOnce(&RepeatingTimer::OnTimer, weak_from_this(), generation), delay_);
}

}  // namespace tamrel
