// Real-time-factor statistics of one offline synthesis pipeline: request and
// slice counters, time sums, the largest real-time factor (RTF: processing
// time over the duration of the audio made) and a histogram of RTF weighted
// by audio duration, from which snapshots derive the average, the 99th
// percentile and their quality levels.
//
// Any thread may record or take snapshots: one mutex guards the whole state
// and is held for each call's whole body. Recording is constant time and
// never allocates.
#ifndef SDK_KELVORA_TTS_OFFLINE_RTF_STATISTICS_H_
#define SDK_KELVORA_TTS_OFFLINE_RTF_STATISTICS_H_

#include <array>
#include <cstdint>
#include <mutex>

#include "sdk/kelvora/tts/offline/tts_synthesis_timing.h"

namespace tamrel::kelvora::tts {

// Levels of an RTF; "unknown" before any audio was recorded.
inline constexpr int32_t kRtfLevelUnknown = 0;
inline constexpr int32_t kRtfLevelGood = 1;       // below 0.9
inline constexpr int32_t kRtfLevelMedium = 2;     // 0.9 up to 1.0
inline constexpr int32_t kRtfLevelPoor = 3;       // 1.0 up to 1.3
inline constexpr int32_t kRtfLevelVeryPoor = 4;   // 1.3 and above, or NaN

// The level of a measured RTF (never kRtfLevelUnknown).
int32_t RtfLevelOf(double rtf);
// The level's name in the performance lines; "unknown" for any value
// outside the levels.
const char* RtfLevelName(int32_t level);

// The counters; the derived fields (averages, p99, levels) are filled only
// by RtfStatistics::Snapshot.
struct RtfSnapshot {
  uint64_t requests = 0;
  uint64_t slices = 0;
  uint64_t failed = 0;
  uint64_t rtf_over_1_0 = 0;
  int64_t rtf_over_1_0_audio_us = 0;
  double avg_rtf = 0.0;
  double p99_rtf = 0.0;
  double max_rtf = 0.0;
  int32_t avg_level = kRtfLevelUnknown;
  int32_t p99_level = kRtfLevelUnknown;
  int64_t audio_us = 0;
  int64_t frontend_us = 0;
  int64_t inference_us = 0;
  int64_t ncnn_us = 0;
  int64_t total_us = 0;

  bool operator==(const RtfSnapshot&) const = default;
};

// What RecordSlice measured: `valid` when the slice had audio.
struct RtfSliceRecord {
  bool valid = false;
  bool slow = false;  // RTF above 1.0
  double rtf = 0.0;
  int64_t audio_us = 0;
};

class RtfStatistics {
 public:
  // Bins 0 to 999 hold audio with b * 0.01 <= RTF < (b + 1) * 0.01, the
  // last bin audio with RTF 10.0 or more.
  static constexpr int kHistogramBins = 1001;

  RtfStatistics() = default;
  RtfStatistics(const RtfStatistics&) = delete;
  RtfStatistics& operator=(const RtfStatistics&) = delete;

  void RecordRequest();
  void RecordFailedSlice();
  // A synthesised slice of `timing.sample_count` samples at `sample_rate`
  // with `channels`. A slice without audio only counts as a slice.
  RtfSliceRecord RecordSlice(const TtsSynthesisTiming& timing, int32_t sample_rate,
                             int32_t channels);
  RtfSnapshot Snapshot() const;

  // Limits the slow-slice line: false for a fast slice; true for the first
  // slow slice and then at most once per 10 s, storing `now_us` in
  // `*last_slow_log_us` (0 = never logged). The caller owns the stored time.
  static bool ShouldLogSlow(int64_t* last_slow_log_us, bool slow, int64_t now_us);

 private:
  mutable std::mutex mutex_;
  RtfSnapshot counters_;
  std::array<uint64_t, kHistogramBins> histogram_{};
};

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_OFFLINE_RTF_STATISTICS_H_
