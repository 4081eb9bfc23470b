// Callback timing statistics of a platform player or recorder: device
// callbacks that came later than their buffer's length after the previous
// one, and slow data calls before them, logged at most every 20 s. The two
// kinds differ only in the parameters below.
//
// The device's IO thread runs the cycles; Reset comes from the owner while no
// cycle runs (after the unit stopped). MarkStarted follows the unit's start,
// when its first cycles may already run: the last callback time is atomic.
#ifndef AUDIO_ENGINE2_AUDIO_DEVICE2_MAC_CALLBACK_TIMING_STATS_H_
#define AUDIO_ENGINE2_AUDIO_DEVICE2_MAC_CALLBACK_TIMING_STATS_H_

#include <atomic>
#include <cstdint>

#include "platform/base/time/time.h"
#include "tamrel_base/logger/interval_limiter.h"

namespace tamrel::audio {

class CallbackTimingStats {
 public:
  enum class Kind {
    // Checks a cycle against the previous buffer's length (not at all while
    // there was none); slow processing above 0.7 of it.
    kPlayer,
    // Checks a cycle against its own buffer's length; slow processing above
    // the previous buffer's length.
    kRecorder,
  };

  explicit CallbackTimingStats(Kind kind);

  // The next cycle's interval counts from now.
  void MarkStarted();
  // Every statistic back to 0.
  void Reset();
  // A cycle arrived with this buffer; true when it came late.
  bool BeginCycle(int32_t sample_rate, int32_t channels, uint64_t bytes);
  // After the cycle's data call. `previous_processing` is how long the
  // previous data call took.
  void EndCycle(bool late, base::TimeDelta previous_processing, int32_t sample_rate,
                int32_t channels, uint64_t bytes);

  uint32_t bad_callback_count() const { return bad_callback_count_; }
  uint32_t bad_processing_count() const { return bad_processing_count_; }
  uint32_t total_callbacks() const { return total_callbacks_; }
  uint32_t expected_interval_ms() const { return expected_interval_ms_; }

 private:
  // A buffer's length in ms, computed in float and truncated.
  static uint32_t IntervalMs(int32_t sample_rate, int32_t channels, uint64_t bytes);
  void ResetCounts();

  const Kind kind_;
  uint32_t bad_callback_count_ = 0;
  base::TimeDelta bad_callback_total_;
  uint32_t bad_processing_count_ = 0;
  base::TimeDelta bad_processing_total_;
  uint32_t total_samples_ = 0;
  uint32_t total_callbacks_ = 0;
  uint32_t expected_interval_ms_ = 0;
  // base::TimeTicks' internal value.
  std::atomic<int64_t> last_callback_us_{0};
  IntervalLimiter report_limiter_;
};

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_AUDIO_DEVICE2_MAC_CALLBACK_TIMING_STATS_H_
