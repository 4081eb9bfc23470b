/*
 * Counts an audio unit's late device callbacks and slow data calls, and logs them in one line per
 * report window. BeginCycle measures the gap since the last stored callback time and judges it
 * against a buffer length. EndCycle then judges the previous data call's duration and stores this
 * buffer's length for the next cycle. When the report limiter lets it through, EndCycle logs any
 * bad counts and clears every count. Each cycle must call BeginCycle then EndCycle, because
 * EndCycle takes BeginCycle's result and the player's next judgment reads the interval EndCycle
 * stored.
 */
#include "audio/engine2/audio_device2/mac/callback_timing_stats.h"

#include <limits>

#include "audio/engine2/audio_device2/audio_device_log.h"
#include "tamrel_base/logger/log_print.h"

namespace tamrel::audio {

namespace {

constexpr int kReportIntervalMs = 20000;
constexpr double kPlayerProcessingShare = 0.7;

// Only upward overflow is clamped, to the microsecond maximum; a negative b is added as is.
base::TimeDelta SaturatingAdd(base::TimeDelta a, base::TimeDelta b) {
  const int64_t x = a.InMicroseconds();
  const int64_t y = b.InMicroseconds();
  if (y > 0 && x > std::numeric_limits<int64_t>::max() - y)
    return base::TimeDelta::FromMicroseconds(std::numeric_limits<int64_t>::max());
  return base::TimeDelta::FromMicroseconds(x + y);
}

}  // namespace

CallbackTimingStats::CallbackTimingStats(Kind kind)
    : kind_(kind), report_limiter_(kReportIntervalMs) {}

void CallbackTimingStats::MarkStarted() {
  last_callback_us_.store(base::TimeTicks::Now().ToInternalValue(), std::memory_order_relaxed);
}

void CallbackTimingStats::Reset() {
  ResetCounts();
  last_callback_us_.store(0, std::memory_order_relaxed);
}

// Assumes 2-byte samples. For example, 1920 bytes of 48 kHz stereo are 1920 / 2 / 2 = 480 frames,
// and 480 * 1000 / 48000 = 10 ms. A 64-byte buffer gives 0.33 ms, which truncates to 0.
uint32_t CallbackTimingStats::IntervalMs(int32_t sample_rate, int32_t channels, uint64_t bytes) {
  if (sample_rate <= 0 || channels <= 0)
    return 0;
  const float ms = static_cast<float>(bytes) / static_cast<float>(channels) / 2.0f * 1000.0f /
                   static_cast<float>(sample_rate);
  return static_cast<uint32_t>(ms);
}

bool CallbackTimingStats::BeginCycle(int32_t sample_rate, int32_t channels, uint64_t bytes) {
  const base::TimeTicks now = base::TimeTicks::Now();
  const base::TimeDelta elapsed =
      now - base::TimeTicks::FromInternalValue(last_callback_us_.load(std::memory_order_relaxed));
  bool late = false;
  if (kind_ == Kind::kPlayer) {
    // Elapsed is truncated to whole ms, so against 10 ms a gap of 10.9 ms is on time and 11 ms is
    // late. A zero interval skips the check; it holds before the first EndCycle and after each
    // count reset.
    late = expected_interval_ms_ != 0 && elapsed.InMilliseconds() > expected_interval_ms_;
  } else {
    // Uses this cycle's own buffer, so a buffer under 1 ms makes any gap of 1 ms or more late.
    late = elapsed.InMilliseconds() > IntervalMs(sample_rate, channels, bytes);
  }
  if (late) {
    ++bad_callback_count_;
    bad_callback_total_ = SaturatingAdd(bad_callback_total_, elapsed);
  }
  // Counts 2-byte samples over all channels: 1920 bytes add 960.
  total_samples_ += static_cast<uint32_t>(bytes / 2);
  ++total_callbacks_;
  last_callback_us_.store(now.ToInternalValue(), std::memory_order_relaxed);
  return late;
}

void CallbackTimingStats::EndCycle(bool late, base::TimeDelta previous_processing,
                                   int32_t sample_rate, int32_t channels, uint64_t bytes) {
  if (late && expected_interval_ms_ != 0) {
    // expected_interval_ms_ still holds the previous buffer's length here. With 10 ms, the
    // player's limit is 7 ms and the recorder's is 10 ms, compared against whole ms of processing.
    const double limit = kind_ == Kind::kPlayer ? kPlayerProcessingShare * expected_interval_ms_
                                                : expected_interval_ms_;
    if (static_cast<double>(previous_processing.InMilliseconds()) > limit) {
      ++bad_processing_count_;
      bad_processing_total_ = SaturatingAdd(bad_processing_total_, previous_processing);
    }
  }
  // Must come after the check above, which needs the previous value.
  expected_interval_ms_ = IntervalMs(sample_rate, channels, bytes);
  // Until the limiter passes, counts keep accumulating across cycles.
  if (!report_limiter_.Check())
    return;
  // Already paced: every report is written.
  if (bad_callback_count_ != 0 || bad_processing_count_ != 0) {
    const auto callback_ms = static_cast<long long>(bad_callback_total_.InMilliseconds());
    const auto processing_ms = static_cast<long long>(bad_processing_total_.InMilliseconds());
    if (kind_ == Kind::kPlayer) {
      LogPrintTagged(kAudioDeviceLogInfo, __FILE__, __LINE__, &kAudioDeviceLogTag,
                     "Bad system callback duration: block %d time(s) add up to %lldms, bad data "
                     "processing duration: block %d time(s) add up to %lldms, total samples: %u, "
                     "total system callback count: %d",
                     bad_callback_count_, callback_ms, bad_processing_count_, processing_ms,
                     total_samples_, total_callbacks_);
    } else {
      LogPrintTagged(kAudioDeviceLogInfo, __FILE__, __LINE__, &kAudioDeviceLogTag,
                     "Bad system callback duration: block %d time(s) add up to %lldms, bad data "
                     "processing duration: block %d time(s) add up to %lldms, total samples: %d, "
                     "total system callback count: %d",
                     bad_callback_count_, callback_ms, bad_processing_count_, processing_ms,
                     static_cast<int>(total_samples_), total_callbacks_);
    }
  }
  // Runs on every passing check, whether or not a line was logged. It also zeroes the interval, so
  // the player's next cycle goes unjudged.
  ResetCounts();
}

void CallbackTimingStats::ResetCounts() {
  bad_callback_count_ = 0;
  bad_callback_total_ = base::TimeDelta();
  bad_processing_count_ = 0;
  bad_processing_total_ = base::TimeDelta();
  total_samples_ = 0;
  total_callbacks_ = 0;
  expected_interval_ms_ = 0;
}

}  // namespace tamrel::audio
