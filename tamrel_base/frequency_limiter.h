// FrequencyLimiter: passes on at most one entry per burst. Each call makes
// its entry the pending one (a newer entry replaces an older one); one delay
// after the first entry of a burst, the target gets the pending entry on the
// burst's task runner. Options: `leading` also delivers the first entry of a
// burst at once; `restart` restarts the delay with every entry.
//
// Call names the task runner of each call: the first call of a burst decides
// the runner its delivery and delay run on; a call without a runner only
// stores its entry. Post is Call with the limiter's own runner (none: store
// only).
//
// Threads: Call and Post are safe from any thread, and the limiter may be
// destroyed on any thread. Destruction drops the pending entry and the own
// runner, and waits for a delivery running on another thread; afterwards
// nothing is delivered. A target may destroy its own limiter.
#ifndef TAMREL_BASE_FREQUENCY_LIMITER_H_
#define TAMREL_BASE_FREQUENCY_LIMITER_H_

#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/base/bind.h"
#include "platform/base/callback.h"
#include "platform/base/location.h"
#include "platform/base/synchronization/lock.h"
#include "platform/base/task/single_thread_task_runner.h"
#include "platform/base/time/time.h"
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
      : core_(std::make_shared<Core>(interval_ms, std::move(target), options)) {
    core_->own_runner =
        !task_runner && options.use_current_task_runner && HasCurrentThreadTaskRunner()
            ? CurrentThreadTaskRunner()
            : std::move(task_runner);
  }
  ~FrequencyLimiter() { core_->Shutdown(); }
  FrequencyLimiter(const FrequencyLimiter&) = delete;
  FrequencyLimiter& operator=(const FrequencyLimiter&) = delete;

  void Post(Entry entry) {
    base::scoped_refptr<base::SingleThreadTaskRunner> runner;
    {
      base::AutoLock hold(core_->lock);
      runner = core_->own_runner;
    }
    Call(std::move(entry), std::move(runner));
  }

  void Call(Entry entry, base::scoped_refptr<base::SingleThreadTaskRunner> runner) {
    Core::Call(core_, std::move(entry), std::move(runner));
  }

 private:
  // What posted tasks reach through a weak reference; it outlives the
  // limiter only while such a task runs.
  struct Core {
    Core(int64_t interval_ms, Target target, Options options)
        : interval(interval_ms > std::numeric_limits<int64_t>::max() / 1000
                       ? base::TimeDelta::Max()
                       : base::TimeDelta::FromMilliseconds(interval_ms)),
          target(std::move(target)),
          options(options) {}

    static void Call(const std::shared_ptr<Core>& core, Entry entry,
                     base::scoped_refptr<base::SingleThreadTaskRunner> runner) {
      bool first_of_burst = false;
      base::scoped_refptr<base::SingleThreadTaskRunner> burst_runner;
      {
        base::AutoLock hold(core->lock);
        ++core->count;
        core->latest = entry;
        if (!runner || !core->alive)
          return;
        if (core->pending && !core->options.restart)
          return;
        first_of_burst = !core->pending;
        core->pending = true;
        if (first_of_burst)
          core->burst_runner = runner;
        burst_runner = core->burst_runner;
      }
      const std::weak_ptr<Core> weak = core;
      if (first_of_burst && core->options.leading) {
        if (runner->RunsTasksInCurrentSequence())
          Deliver(core, entry);
        else
          runner->PostTask(FROM_HERE,
                           base::BindOnce(&Core::DeliverIfAlive, weak, std::move(entry)));
      }
      burst_runner->PostTask(FROM_HERE, base::BindOnce(&Core::RestartDelay, weak));
    }

    // On the burst's runner: a delay starts over; earlier ones come to
    // nothing.
    static void RestartDelay(const std::weak_ptr<Core>& weak) {
      std::shared_ptr<Core> core = weak.lock();
      if (!core)
        return;
      base::AutoLock hold(core->lock);
      if (!core->alive || !core->pending)
        return;
      ++core->generation;
      core->burst_runner->PostDelayedTask(
          FROM_HERE, base::BindOnce(&Core::Fire, weak, core->generation), core->interval);
    }

    static void Fire(const std::weak_ptr<Core>& weak, uint64_t generation) {
      std::shared_ptr<Core> core = weak.lock();
      if (!core)
        return;
      std::optional<Entry> entry;
      int64_t count = 0;
      {
        base::AutoLock hold(core->lock);
        if (!core->alive || !core->pending || generation != core->generation)
          return;
        core->pending = false;
        core->burst_runner = nullptr;
        entry = std::move(core->latest);
        core->latest.reset();
        count = std::exchange(core->count, 0);
      }
      // With `leading`, a burst of one was delivered already.
      if (entry && !(core->options.leading && count == 1))
        Deliver(core, *entry);
    }

    static void DeliverIfAlive(const std::weak_ptr<Core>& weak, const Entry& entry) {
      if (std::shared_ptr<Core> core = weak.lock())
        Deliver(core, entry);
    }

    // Holds `delivering` so that destruction on another thread waits for the
    // target to return.
    static void Deliver(const std::shared_ptr<Core>& core, const Entry& entry) {
      std::lock_guard<std::recursive_mutex> delivering(core->delivering);
      {
        base::AutoLock hold(core->lock);
        if (!core->alive)
          return;
      }
      core->target.Run(entry);
    }

    void Shutdown() {
      std::lock_guard<std::recursive_mutex> delivering_done(delivering);
      base::AutoLock hold(lock);
      alive = false;
      pending = false;
      latest.reset();
      own_runner = nullptr;
      burst_runner = nullptr;
    }

    const base::TimeDelta interval;
    const Target target;
    const Options options;
    std::recursive_mutex delivering;  // taken before `lock`
    base::Lock lock;                  // everything below
    bool alive = true;
    base::scoped_refptr<base::SingleThreadTaskRunner> own_runner;
    base::scoped_refptr<base::SingleThreadTaskRunner> burst_runner;
    std::optional<Entry> latest;
    int64_t count = 0;
    bool pending = false;
    uint64_t generation = 0;
  };

  const std::shared_ptr<Core> core_;
};

}  // namespace tamrel

#endif  // TAMREL_BASE_FREQUENCY_LIMITER_H_
