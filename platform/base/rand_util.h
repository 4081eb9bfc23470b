// Cryptographically strong random numbers from getrandom(2). Any thread. The
// kernel is trusted to deliver: a failure other than EINTR ends the process,
// since callers rely on the bytes being unpredictable.
#ifndef PLATFORM_BASE_RAND_UTIL_H_
#define PLATFORM_BASE_RAND_UTIL_H_

#include <cstddef>
#include <string>

namespace base {

void RandBytes(void* output, size_t output_length);
std::string RandBytesAsString(size_t length);
// Uniform in [min, max]; with max < min it returns min.
int RandInt(int min, int max);

}  // namespace base

#endif  // PLATFORM_BASE_RAND_UTIL_H_
