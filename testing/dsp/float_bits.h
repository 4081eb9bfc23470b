// Float arrays compared bit for bit, for checks that two forms of one
// computation give the same results.
#ifndef TESTING_DSP_FLOAT_BITS_H_
#define TESTING_DSP_FLOAT_BITS_H_

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

namespace tamrel::test {

// Values no signal gives, for checks of how code treats them: NaN, an
// infinity, denormals, zero, a huge value and the largest float.
inline constexpr float kExtremeFloats[] = {std::numeric_limits<float>::quiet_NaN(),
                                           std::numeric_limits<float>::infinity(),
                                           std::numeric_limits<float>::denorm_min(),
                                           1e-40f,
                                           0.0f,
                                           1e30f,
                                           std::numeric_limits<float>::max()};

// Whether a[k] and b[k] have the same bits for every k, every NaN taken as
// one value: a NaN's payload may follow the operand order the compiler gave
// a commutative operation.
inline bool FloatBitsMatch(const float* a, const float* b, size_t n) {
  for (size_t k = 0; k < n; ++k) {
    if (std::isnan(a[k]) && std::isnan(b[k]))
      continue;
    if (std::memcmp(&a[k], &b[k], sizeof(float)) != 0)
      return false;
  }
  return true;
}

// The same over two records made only of 32-bit floats and integers.
template <typename Record>
bool RecordBitsMatch(const Record& a, const Record& b) {
  static_assert(sizeof(Record) % sizeof(float) == 0);
  return FloatBitsMatch(reinterpret_cast<const float*>(&a), reinterpret_cast<const float*>(&b),
                        sizeof(Record) / sizeof(float));
}

}  // namespace tamrel::test

#endif  // TESTING_DSP_FLOAT_BITS_H_
