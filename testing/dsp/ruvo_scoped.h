// Owning pointers for the signal processing library's opaque records, freed
// through the module's own free function:
//   using ScopedLimiter = tamrel::test::RuvoScoped<RuvoSoftLimiter, RuvoSoftLimiter_Free>;
#ifndef TESTING_DSP_RUVO_SCOPED_H_
#define TESTING_DSP_RUVO_SCOPED_H_

#include <memory>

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

}  // namespace tamrel::test

#endif  // TESTING_DSP_RUVO_SCOPED_H_
