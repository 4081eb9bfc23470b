// The start-up steps of InitializeTamrelBase, by name, in the order they run.
// Each step handles and logs its own failures; the later steps run
// regardless.
#ifndef TAMREL_BASE_INIT_TAMREL_BASE_INIT_STEPS_H_
#define TAMREL_BASE_INIT_TAMREL_BASE_INIT_STEPS_H_

#include <functional>
#include <vector>

#include "tamrel_base/init/tamrel_base_init.h"

namespace tamrel {

struct TamrelBaseInitStep {
  const char* name;
  std::function<void(const TamrelBaseConfig& config)> run;
};

using TamrelBaseInitSteps = std::vector<TamrelBaseInitStep>;

// The steps of this build.
TamrelBaseInitSteps DefaultTamrelBaseInitSteps();

// Replaces the steps the next InitializeTamrelBase runs and makes the process
// count as not initialised again; an empty list restores the defaults. Not
// for use while another thread may be initialising.
void ResetTamrelBaseInitForTesting(TamrelBaseInitSteps steps);

}  // namespace tamrel

#endif  // TAMREL_BASE_INIT_TAMREL_BASE_INIT_STEPS_H_
