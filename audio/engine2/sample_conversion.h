// Conversions between float samples in [-1, 1] and 16-bit PCM. Any thread.
//
// Non-overlapping buffers take a vector path (SSE2 on x86-64, NEON on arm64)
// that gives the same bits as the per-sample loop. `out` may also be `in`
// itself (in-place conversion), which takes the loop; other partial overlaps
// are not supported.
#ifndef AUDIO_ENGINE2_SAMPLE_CONVERSION_H_
#define AUDIO_ENGINE2_SAMPLE_CONVERSION_H_

#include <cstddef>
#include <cstdint>

namespace tamrel::audio {

// Each sample times 32768, clamped to [-32768, 32767], rounded half away from
// zero (0.5 with the sample's sign added, then truncated). NaN gives -32768.
void FloatToS16(const float* in, size_t n, int16_t* out);
// Each sample times 1 / 32768.
void S16ToFloat(const int16_t* in, size_t n, float* out);

// The per-sample definitions the vector paths match; for tests and
// benchmarks.
void FloatToS16Loop(const float* in, size_t n, int16_t* out);
void S16ToFloatLoop(const int16_t* in, size_t n, float* out);

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_SAMPLE_CONVERSION_H_
