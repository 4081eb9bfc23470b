// FrequencyLimiter: passes on at most one entry per burst. Each Post makes
// its entry the pending one (a newer entry replaces an older one); one delay
// after the first entry of a burst, the target gets the pending entry on the
// limiter's task runner. Options: `leading` also delivers the first entry of
// a burst at once; `restart` restarts the delay with every entry.
//
// Post is safe from any thread. Make and destroy the limiter on its task
// runner's thread (or before any Post), since its timer lives there; when
// destroyed it drops the pending entry, and tasks it posted do nothing.
// Without a task runner nothing is ever delivered.
#ifndef TAMREL_BASE_FREQUENCY_LIMITER_H_
#define TAMREL_BASE_FREQUENCY_LIMITER_H_

#include <cstdint>
#include <optional>
#include <utility>

#include "platform/base/bind.h"
#include "platform/base/callback.h"
#include "platform/base/location.h"
#include "platform/base/memory/weak_ptr.h"
#include "platform/base/synchronization/lock.h"
#include "platform/base/task/single_thread_task_runner.h"
#include "platform/base/time/time.h"
#include "platform/base/timer/timer.h"
#include "tamrel_base/task_runner_holder.h"

namespace tamrel {

template <typename Entry>
class FrequencyLimiter {
 public:
  using Target = base::RepeatingCallback<void(const Entry&)>;

  struct Options {
    bool leading = false;
    bool restart = false;
    // With no `task_runner`, take the calling thread's runner, if it has one.
    bool use_current_task_runner = false;
  };

  FrequencyLimiter(int64_t interval_ms, Target target,
                   base::scoped_refptr<base::SingleThreadTaskRunner> task_runner,
                   Options options = {})
      : interval_ms_(interval_ms),
        target_(std::move(target)),
        task_runner_(!task_runner && options.use_current_task_runner &&
                             HasCurrentThreadTaskRunner()
                         ? CurrentThreadTaskRunner()
                         : std::move(task_runner)),
        options_(options) {
    if (task_runner_)
      timer_.SetTaskRunner(task_runner_);
    weak_this_ = weak_factory_.GetWeakPtr();
  }
  FrequencyLimiter(const FrequencyLimiter&) = delete;
  FrequencyLimiter& operator=(const FrequencyLimiter&) = delete;

  void Post(Entry entry) {
    bool first_of_burst = false;
    {
      base::AutoLock hold(lock_);
      ++pending_count_;
      pending_ = entry;
      if (!task_runner_)
        return;
      if (scheduled_ && !options_.restart)
        return;
      first_of_burst = !scheduled_;
      scheduled_ = true;
    }
    if (options_.leading && first_of_burst) {
      if (task_runner_->RunsTasksInCurrentSequence()) {
        target_.Run(entry);
      } else {
        task_runner_->PostTask(FROM_HERE, base::BindOnce(&FrequencyLimiter::DoDeliver, weak_this_,
                                                         std::move(entry)));
      }
    }
    task_runner_->PostTask(FROM_HERE, base::BindOnce(&FrequencyLimiter::DoStartTimer, weak_this_));
  }

 private:
  void DoDeliver(const Entry& entry) { target_.Run(entry); }

  void DoStartTimer() {
    // Starting a running timer restarts its delay.
    timer_.Start(FROM_HERE, base::TimeDelta::FromMilliseconds(interval_ms_),
                 base::BindOnce(&FrequencyLimiter::OnTimer, weak_this_));
  }

  void OnTimer() {
    std::optional<Entry> entry;
    int64_t count = 0;
    {
      base::AutoLock hold(lock_);
      scheduled_ = false;
      entry = std::move(pending_);
      pending_.reset();
      count = std::exchange(pending_count_, 0);
    }
    // With `leading`, a burst of one was delivered already.
    if (entry && !(options_.leading && count == 1))
      target_.Run(*entry);
  }

  const int64_t interval_ms_;
  const Target target_;
  const base::scoped_refptr<base::SingleThreadTaskRunner> task_runner_;
  const Options options_;
  base::Lock lock_;  // the pending entry, its count and the scheduled mark
  base::OneShotTimer timer_;  // task runner only
  std::optional<Entry> pending_;
  int64_t pending_count_ = 0;
  bool scheduled_ = false;
  base::WeakPtr<FrequencyLimiter> weak_this_;  // copied by any thread
  base::WeakPtrFactory<FrequencyLimiter> weak_factory_{this};
};

}  // namespace tamrel

#endif  // TAMREL_BASE_FREQUENCY_LIMITER_H_
