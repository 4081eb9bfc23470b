/*
 * Answers which vector forms kernels take. The processor's AVX2 and AVX-512F support is queried
 * once into function-local statics, and two relaxed atomic flags let tests force the baseline or
 * at-most-AVX2 forms. RuvoCpu_UseAvx512 also requires RuvoCpu_UseAvx2, so the baseline-only flag
 * turns off AVX-512 too.
 */
#include "src/common/ruvo_cpu.h"

#include <atomic>

namespace {

std::atomic<int> g_ruvo_cpu_baseline_only{0};
std::atomic<int> g_ruvo_cpu_avx2_only{0};

bool RuvoCpuHasAvx2() {
#if defined(RUVO_CPU_AVX2_FORMS)
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
#else
  return false;
#endif
}

bool RuvoCpuHasAvx512() {
#if defined(RUVO_CPU_AVX2_FORMS)
  static const bool has = __builtin_cpu_supports("avx512f");
  return has;
#else
  return false;
#endif
}

}  // namespace

bool RuvoCpu_UseAvx2(void) {
  return RuvoCpuHasAvx2() && g_ruvo_cpu_baseline_only.load(std::memory_order_relaxed) == 0;
}

void RuvoCpu_SetBaselineOnly(int on) {
  g_ruvo_cpu_baseline_only.store(on ? 1 : 0, std::memory_order_relaxed);
}

bool RuvoCpu_UseAvx512(void) {
  return RuvoCpuHasAvx512() && RuvoCpu_UseAvx2() &&
         g_ruvo_cpu_avx2_only.load(std::memory_order_relaxed) == 0;
}

void RuvoCpu_SetAvx2Only(int on) {
  g_ruvo_cpu_avx2_only.store(on ? 1 : 0, std::memory_order_relaxed);
}
