/*
 * Fills buffers from getrandom, looping over partial reads and EINTR, and builds strings and
 * unbiased bounded integers on top of it.
 */
#include "platform/base/rand_util.h"

#include <sys/random.h>

#include <cstdint>
#include <limits>

#include "platform/base/check.h"
#include "platform/base/posix/eintr_wrapper.h"

namespace base {

void RandBytes(void* output, size_t output_length) {
  auto* out = static_cast<uint8_t*>(output);
  // getrandom returns at most 32 MiB per call.
  while (output_length > 0) {
    const ssize_t got = HandleEintr([&] { return getrandom(out, output_length, 0); });
    // Any failure, or a read of zero bytes, ends the process rather than leaving the buffer partly
    // unset.
    CHECK(got > 0);
    out += got;
    output_length -= static_cast<size_t>(got);
  }
}

std::string RandBytesAsString(size_t length) {
  std::string result(length, '\0');
  RandBytes(result.data(), result.size());
  return result;
}

int RandInt(int min, int max) {
  if (max <= min)
    return min;
  // Computed in 64 bits: for min=INT_MIN and max=INT_MAX the range is 2^32, which would overflow
  // int.
  const uint64_t range = static_cast<uint64_t>(int64_t{max} - min) + 1;
  // Drawing below a multiple of `range` keeps every result equally likely.
  const uint64_t limit = std::numeric_limits<uint64_t>::max() -
                         std::numeric_limits<uint64_t>::max() % range;
  uint64_t value;
  do {
    RandBytes(&value, sizeof(value));
  } while (value >= limit);
  return static_cast<int>(min + static_cast<int64_t>(value % range));
}

}  // namespace base
