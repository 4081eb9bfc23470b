#include "sdk/kelvora/tts/offline/internal/inference/mixed_vits_synthesizer.h"

#include <algorithm>
#include <cmath>

#include "sdk/kelvora/tts/offline/internal/frontend/offline_tts_log.h"

namespace tamrel::kelvora::tts {
namespace {

#define SYNTHESIZER_ERROR(...) OfflineTtsLog(kOfflineTtsError, __FILE__, __LINE__, __VA_ARGS__)

// 2^-64 in single precision.
constexpr float kUnitScale = 5.421010862427522e-20f;
constexpr float kSmallestUniform = 1e-7f;
constexpr float kTwoPi = 6.2831855f;

}  // namespace

uint64_t SynthesisNoiseGenerator::Next() {
  state_ += 0x9E3779B97F4A7C15ull;
  uint64_t z = state_;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

std::pair<float, float> SynthesisNoiseGenerator::NextNormalPair() {
  const float u1 = std::max(static_cast<float>(Next()) * kUnitScale, kSmallestUniform);
  const float u2 = static_cast<float>(Next()) * kUnitScale;
  const float r = std::sqrt(-2.0f * std::log(u1));
  const float angle = u2 * kTwoPi;
  return {r * std::cos(angle), r * std::sin(angle)};
}

ncnn::Mat MakeDurationNoise(int n, float noise_w) {
  ncnn::Mat noise(n, 2, size_t{4}, static_cast<ncnn::Allocator*>(nullptr));
  if (!noise.data || noise.empty())
    return ncnn::Mat();
  // Rows are contiguous in a 2-D blob: 2n values in memory order.
  float* values = noise;
  SynthesisNoiseGenerator generator;
  for (int j = 0; j < n; ++j) {
    const auto [cosine, sine] = generator.NextNormalPair();
    values[2 * j] = cosine * noise_w;
    values[2 * j + 1] = sine * noise_w;
  }
  return noise;
}

int32_t CheckFloatTensor(const ncnn::Mat& m, const std::string& name, size_t* per_channel_size,
                         size_t* total) {
  if (!m.data || m.c * m.cstep == 0) {
    SYNTHESIZER_ERROR("%s tensor is empty", name.c_str());
    return -1;
  }
  if (m.elempack != 1 || m.elemsize != 4) {
    SYNTHESIZER_ERROR("%s tensor has an unsupported packing layout", name.c_str());
    return -1;
  }
  if (m.w <= 0 || m.h <= 0 || m.d <= 0 || m.c <= 0) {
    SYNTHESIZER_ERROR("%s tensor has invalid dimensions", name.c_str());
    return -1;
  }
  uint64_t plane = 0, all = 0;
  if (__builtin_mul_overflow(static_cast<uint64_t>(m.w), static_cast<uint64_t>(m.h), &plane) ||
      __builtin_mul_overflow(plane, static_cast<uint64_t>(m.d), &plane) ||
      __builtin_mul_overflow(plane, static_cast<uint64_t>(m.c), &all)) {
    SYNTHESIZER_ERROR("%s tensor size cannot be represented", name.c_str());
    return -1;
  }
  if (per_channel_size)
    *per_channel_size = static_cast<size_t>(plane);
  if (total)
    *total = static_cast<size_t>(all);
  return 0;
}

int32_t CopyTensorRange(const ncnn::Mat& m, const std::string& name, size_t offset, size_t count,
                        size_t expected_total, std::vector<float>* out) {
  if (!out) {
    SYNTHESIZER_ERROR("%s output must not be null", name.c_str());
    return -1;
  }
  size_t plane = 0, total = 0;
  if (CheckFloatTensor(m, name, &plane, &total) != 0)
    return -1;
  if (total != expected_total || offset > total || total - offset < count) {
    SYNTHESIZER_ERROR("%s tensor range is invalid", name.c_str());
    return -1;
  }
  const float* data = m;
  while (count > 0) {
    const size_t channel = offset / plane;
    const size_t at = offset % plane;
    const size_t run = std::min(count, plane - at);
    const float* from = data + channel * m.cstep + at;
    out->insert(out->end(), from, from + run);
    offset += run;
    count -= run;
  }
  return 0;
}

}  // namespace tamrel::kelvora::tts
