/*
 * Reports the online core count (at least 1) and whether AVX2 with FMA and AVX-512 can be used on
 * x86-64; each feature test runs once and caches its answer in a function-local static.
 */
#include "platform/ncnn/cpu.h"

#include <unistd.h>

namespace ncnn {

int get_cpu_count() {
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? (int)n : 1;
}

int get_physical_big_cpu_count() { return get_cpu_count(); }

int cpu_support_x86_avx2_fma() {
#if defined(__x86_64__)
  static const int supported = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") ? 1 : 0;
  }();
  return supported;
#else
  return 0;
#endif
}

int cpu_support_x86_avx512() {
#if defined(__x86_64__)
  static const int supported = [] {
    __builtin_cpu_init();
    // AVX-512 counts only when AVX2 with FMA does too, so a kernel chosen for AVX-512 may also use
    // those.
    return cpu_support_x86_avx2_fma() && __builtin_cpu_supports("avx512f") ? 1 : 0;
  }();
  return supported;
#else
  return 0;
#endif
}

}  // namespace ncnn
