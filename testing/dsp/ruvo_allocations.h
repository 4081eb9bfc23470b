// Counting and failing the signal processing library's allocations in tests.
#ifndef TESTING_DSP_RUVO_ALLOCATIONS_H_
#define TESTING_DSP_RUVO_ALLOCATIONS_H_

#include <stdint.h>

#include <functional>

namespace tamrel::test {

// Library allocations made while `body` runs.
uint64_t RuvoAllocationsDuring(const std::function<void()>& body);

// Makes the k-th library allocation from now fail while it lives.
class ScopedRuvoAllocationFailure {
 public:
  explicit ScopedRuvoAllocationFailure(uint64_t k);
  ~ScopedRuvoAllocationFailure();
  ScopedRuvoAllocationFailure(const ScopedRuvoAllocationFailure&) = delete;
  ScopedRuvoAllocationFailure& operator=(const ScopedRuvoAllocationFailure&) = delete;
};

// Runs `create` with its first, second, … allocation failing until it runs
// without reaching the failing one. `create` makes the object, frees it and
// returns whether it was made. Returns the number of allocations a successful
// create makes; adds a test failure when a create with a failing allocation
// reports success. Leaks show up in the AddressSanitizer lane.
uint64_t ExpectEveryAllocationFailureHandled(const std::function<bool()>& create);

}  // namespace tamrel::test

#endif  // TESTING_DSP_RUVO_ALLOCATIONS_H_
