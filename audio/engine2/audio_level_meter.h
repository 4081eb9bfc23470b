// A peak meter over 16-bit PCM and the mapping of a peak to a 0-100 level.
//
// Update is meant for one writer (tracks call it under their lock);
// GetAndReset swaps atomically, so another thread may read and reset the
// meter while it is being updated.
#ifndef AUDIO_ENGINE2_AUDIO_LEVEL_METER_H_
#define AUDIO_ENGINE2_AUDIO_LEVEL_METER_H_

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace tamrel::audio {

class AudioLevelMeter {
 public:
  // Peaks 0-999 give 0-9, ..., 22000-31999 give 90-99, 32000 and above 100;
  // negative peaks count as 0.
  static int16_t PeakToLevel(int16_t peak);

  // The largest absolute sample of `bytes` / 2 samples, saturated to 32767
  // (0 for null data or no bytes); the stored peak keeps the larger of both.
  int16_t Update(const void* data, size_t bytes);
  // The stored peak, replaced by 0.
  int16_t GetAndReset() { return peak_.exchange(0, std::memory_order_relaxed); }
  void Reset() { peak_.store(0, std::memory_order_relaxed); }

 private:
  std::atomic<int16_t> peak_{0};
};

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_AUDIO_LEVEL_METER_H_
