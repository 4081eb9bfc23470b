#include "tamrel_base/init/tamrel_base_init.h"

#include <atomic>
#include <utility>

#include "platform/base/synchronization/lock.h"
#include "tamrel_base/init/tamrel_base_init_steps.h"

namespace tamrel {

namespace {

// Made on first use and never destroyed, like the runtime it guards.
base::Lock& InitLock() {
  static base::Lock* const lock = new base::Lock();
  return *lock;
}

std::atomic<int32_t> g_use_count{0};

// Empty means the defaults; guarded by InitLock().
TamrelBaseInitSteps& StepsOverride() {
  static TamrelBaseInitSteps* const steps = new TamrelBaseInitSteps();
  return *steps;
}

}  // namespace

TamrelBaseConfig::TamrelBaseConfig() : argc(0), argv(nullptr) {}

void InitializeTamrelBase(const TamrelBaseConfig& config) {
  // Held for the whole start-up: a caller that arrives meanwhile waits here
  // and returns only once everything has started.
  base::AutoLock lock(InitLock());
  if (g_use_count.fetch_add(1, std::memory_order_acq_rel) != 0)
    return;
  const TamrelBaseInitSteps steps =
      StepsOverride().empty() ? DefaultTamrelBaseInitSteps() : StepsOverride();
  for (const TamrelBaseInitStep& step : steps)
    step.run(config);
}

void ResetTamrelBaseInitForTesting(TamrelBaseInitSteps steps) {
  base::AutoLock lock(InitLock());
  StepsOverride() = std::move(steps);
  g_use_count.store(0, std::memory_order_release);
}

}  // namespace tamrel
