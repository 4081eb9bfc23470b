/*
 * Maps a 16-bit peak to a 0-100 level through ten uneven bands. It also keeps, in an atomic, the
 * largest absolute sample seen since the last read or reset.
 */
#include "audio/engine2/audio_level_meter.h"

#include <cstdlib>
#include <cstring>

namespace tamrel::audio {

namespace {

// Bands of the level by peak / 1000, and each band's bounds in thousands.
constexpr int kBandOfThousands[33] = {0, 1, 2, 3, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 6, 7, 7,
                                      7, 7, 8, 8, 8, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
constexpr int kBandLower[10] = {0, 1, 2, 3, 4, 6, 10, 15, 19, 22};
constexpr int kBandUpper[10] = {1, 2, 3, 4, 6, 10, 15, 19, 22, 32};

}  // namespace

int16_t AudioLevelMeter::PeakToLevel(int16_t peak) {
  const int value = peak < 0 ? 0 : peak;
  // Each band spreads ten levels linearly over its range. For example, peak 5000 gives index 5, so
  // band 4 (4000-5999, width 2000), and level 40 + 1000 × 10 / 2000 = 45. The index stays at most
  // 32, since the value is at most 32767.
  const int band = kBandOfThousands[value / 1000];
  const int lower = kBandLower[band] * 1000;
  const int width = (kBandUpper[band] - kBandLower[band]) * 1000;
  return static_cast<int16_t>(10 * band + (value - lower) * 10 / width);
}

int16_t AudioLevelMeter::Update(const void* data, size_t bytes) {
  if (!data || bytes == 0)
    return 0;
  const size_t count = bytes / 2;
  int peak = 0;
  const auto* samples = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < count; ++i) {
    int16_t sample;
    std::memcpy(&sample, samples + 2 * i, 2);  // the data need not be aligned
    const int magnitude = std::abs(static_cast<int>(sample));
    if (magnitude > peak)
      peak = magnitude;
  }
  // -32768 has magnitude 32768, which does not fit an int16_t, hence the clamp to 32767.
  const auto result = static_cast<int16_t>(peak > 32767 ? 32767 : peak);
  if (result > peak_.load(std::memory_order_relaxed))
    peak_.store(result, std::memory_order_relaxed);
  return result;
}

}  // namespace tamrel::audio
