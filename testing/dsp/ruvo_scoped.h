// Owning pointers for the signal processing library's opaque records, freed
// through the module's own free function:
//   using ScopedLimiter = tamrel::test::RuvoScoped<RuvoSoftLimiter, RuvoSoftLimiter_Free>;
// and the allocation check of a module's argument-free create function.
#ifndef TESTING_DSP_RUVO_SCOPED_H_
#define TESTING_DSP_RUVO_SCOPED_H_

#include <stdint.h>

#include <memory>

#include "testing/dsp/ruvo_allocations.h"

namespace tamrel::test {

template <auto kFree>
struct RuvoFreeWith {
  template <typename T>
  void operator()(T* record) const {
    kFree(record);
  }
};

template <typename T, auto kFree>
using RuvoScoped = std::unique_ptr<T, RuvoFreeWith<kFree>>;

// Runs kCreate with each of its allocations failing in turn (see
// ExpectEveryAllocationFailureHandled) and returns how many a successful
// create makes.
template <auto kCreate, auto kFree>
uint64_t ExpectCreateHandlesEveryAllocationFailure() {
  return ExpectEveryAllocationFailureHandled([] {
    auto* record = kCreate();
    kFree(record);
    return record != nullptr;
  });
}

}  // namespace tamrel::test

#endif  // TESTING_DSP_RUVO_SCOPED_H_
