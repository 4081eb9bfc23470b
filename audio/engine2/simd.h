// Which vector instructions the engine's sample loops use, chosen at build
// time, and the overlap test that sends a call to the plain loop instead.
#ifndef AUDIO_ENGINE2_SIMD_H_
#define AUDIO_ENGINE2_SIMD_H_

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#define TAMREL_AUDIO_SSE2 1
#elif defined(__ARM_NEON)
#include <arm_neon.h>
#define TAMREL_AUDIO_NEON 1
#endif

namespace tamrel::audio {

// True when [a, a + a_bytes) and [b, b + b_bytes) share a byte.
inline bool RangesOverlap(const void* a, size_t a_bytes, const void* b, size_t b_bytes) {
  const auto a_begin = reinterpret_cast<uintptr_t>(a);
  const auto b_begin = reinterpret_cast<uintptr_t>(b);
  return a_begin < b_begin + b_bytes && b_begin < a_begin + a_bytes;
}

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_SIMD_H_
