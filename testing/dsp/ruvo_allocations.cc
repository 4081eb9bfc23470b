/*
 * Wraps the library's allocation counter and failure injection. Counts are taken as differences
 * around a call, and the failure loop moves the failing allocation one step later each round.
 */
#include "testing/dsp/ruvo_allocations.h"

#include <gtest/gtest.h>

#include "src/common/ruvo_memory.h"

namespace tamrel::test {

uint64_t RuvoAllocationsDuring(const std::function<void()>& body) {
  const uint64_t before = RuvoMemory_AllocationCount();
  body();
  return RuvoMemory_AllocationCount() - before;
}

ScopedRuvoAllocationFailure::ScopedRuvoAllocationFailure(uint64_t k) {
  RuvoMemory_FailAllocation(k);
}

ScopedRuvoAllocationFailure::~ScopedRuvoAllocationFailure() {
  RuvoMemory_FailAllocation(0);
}

// Each round makes the k-th allocation fail; once create makes fewer than k allocations, it ran
// clean. A create that makes 3 allocations fails at k = 1, 2 and 3 and returns 3 at k = 4.
uint64_t ExpectEveryAllocationFailureHandled(const std::function<bool()>& create) {
  for (uint64_t k = 1;; ++k) {
    ScopedRuvoAllocationFailure failure(k);
    bool made = false;
    const uint64_t attempts = RuvoAllocationsDuring([&] { made = create(); });
    if (attempts < k) {
      EXPECT_TRUE(made) << "fails without a failing allocation";
      return attempts;
    }
    EXPECT_FALSE(made) << "allocation " << k << " of " << attempts << " failed unnoticed";
  }
}

}  // namespace tamrel::test
