// Stamps frames of a recorder that delivers no timestamps: a base time plus
// the duration of the data cut since, kept close to the presentation clock
// (PtsGenerator::GetPts). A clock more than the threshold ahead of the
// estimate resynchronises it; a clock behind it pulls it back 10 ms a frame.
//
// The threshold comes from "Tamrel.Audio.common.timestamp.correction.threshold.ms"
// (100 when unset), read once at construction. One tool belongs to one
// slicer and its caller's thread; no locks.
#ifndef AUDIO_ENGINE2_IO_SERVICE_AUDIO_TIMESTAMP_CORRECTION_TOOL_H_
#define AUDIO_ENGINE2_IO_SERVICE_AUDIO_TIMESTAMP_CORRECTION_TOOL_H_

#include <cstdint>

#include "tamrel_base/logger/interval_limiter.h"

namespace tamrel::audio {

class AudioTimestampCorrectionTool {
 public:
  enum Mode : uint32_t {
    kModeClock = 0,      // the clock itself
    kModeCorrected = 1,  // the data length, corrected by the clock
    // Any other value: the data length without correction.
  };

  static constexpr int32_t kDefaultMaxOffsetMs = 100;
  static constexpr int kReportIntervalMs = 5000;

  explicit AudioTimestampCorrectionTool(uint32_t mode);

  // A change of any value starts the estimate over.
  void SetFormat(int32_t sample_rate, int32_t channels, int32_t frame_bytes);
  void Reset();
  // The timestamp of the next frame of `bytes` bytes.
  uint32_t GetTimestamp(int32_t bytes);
  uint32_t CorrectTimestampkByPTS(uint32_t estimate);

  int32_t max_timestamp_offset_ms() const { return max_timestamp_offset_ms_; }
  uint32_t slow_down_count() const { return slow_down_count_; }

 private:
  int32_t sample_rate_ = 0;
  int32_t channels_ = 0;
  int32_t frame_bytes_ = 0;
  int32_t max_timestamp_offset_ms_;
  int64_t accumulated_bytes_ = 0;
  uint32_t base_timestamp_ = 0;
  uint32_t slow_down_count_ = 0;
  IntervalLimiter report_limiter_{kReportIntervalMs};
  uint32_t mode_;
};

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_IO_SERVICE_AUDIO_TIMESTAMP_CORRECTION_TOOL_H_
