#include "tamrel_base/core/abort_on_check_failure.h"

#include <cstdlib>

#include "platform/base/check.h"

namespace tamrel {

void AbortOnCheckFailure() {
  std::abort();
}

namespace {

// Installed before main so that base CHECKs fail through the same routine
// from the first line of the program; the build keeps this file linked.
[[maybe_unused]] const bool g_routes_base_checks = [] {
  base::SetCheckFailureAbortFunction(&AbortOnCheckFailure);
  return true;
}();

}  // namespace

}  // namespace tamrel
