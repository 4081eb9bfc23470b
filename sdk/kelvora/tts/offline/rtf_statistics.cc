/*
 * Keeps running RTF counters and an audio-weighted RTF histogram under one mutex, and derives the
 * average and 99th percentile when a snapshot is taken. RecordSlice turns a sample count into
 * microseconds of audio and takes RTF as total time over that duration. It adds the clamped stage
 * times with saturation and puts the slice's audio microseconds into a 0.01-wide RTF bin. Snapshot
 * copies the counters and walks the bins until 99 % of the audio is covered. ShouldLogSlow is
 * static and works only on the timestamp the caller keeps.
 */
#include "sdk/kelvora/tts/offline/rtf_statistics.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tamrel::kelvora::tts {

namespace {

// Bins 0 to 999 are the regular ones; this last bin takes every RTF of 10.0 or more.
constexpr int kOverflowBin = RtfStatistics::kHistogramBins - 1;
constexpr double kBinWidth = 0.01;
constexpr double kOverflowRtf = 10.0;
// 10 s, the shortest gap between two slow-slice lines.
constexpr int64_t kSlowLogIntervalUs = 10'000'000;
// 2^63, the largest audio duration taken.
constexpr double kMaxAudioUs = 9223372036854775808.0;

// Sums saturate: signed overflow would be undefined, and a wrapped sum
// would turn the averages negative.
void AddSaturating(int64_t* sum, int64_t value) {
  // The builtin writes the wrapped sum and reports overflow, which is then replaced by the
  // maximum. Callers pass only non-negative values, so only upward overflow can occur.
  if (__builtin_add_overflow(*sum, value, sum))
    *sum = std::numeric_limits<int64_t>::max();
}

void AddSaturating(uint64_t* sum, uint64_t value) {
  if (__builtin_add_overflow(*sum, value, sum))
    *sum = std::numeric_limits<uint64_t>::max();
}

}  // namespace

int32_t RtfLevelOf(double rtf) {
  if (rtf < 0.9)
    return kRtfLevelGood;
  if (rtf < 1.0)
    return kRtfLevelMedium;
  if (rtf < 1.3)
    return kRtfLevelPoor;
  return kRtfLevelVeryPoor;
}

const char* RtfLevelName(int32_t level) {
  switch (level) {
    case kRtfLevelGood:
      return "good";
    case kRtfLevelMedium:
      return "medium";
    case kRtfLevelPoor:
      return "poor";
    case kRtfLevelVeryPoor:
      return "very_poor";
    default:
      return "unknown";
  }
}

void RtfStatistics::RecordRequest() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++counters_.requests;
}

// A failed slice raises slices and failed but adds no audio or time, so it does not move the
// average or the percentile.
void RtfStatistics::RecordFailedSlice() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++counters_.slices;
  ++counters_.failed;
}

RtfSliceRecord RtfStatistics::RecordSlice(const TtsSynthesisTiming& timing, int32_t sample_rate,
                                          int32_t channels) {
  RtfSliceRecord record;
  std::lock_guard<std::mutex> lock(mutex_);
  // The slice is counted before validation, so a slice without usable audio still raises slices
  // and changes nothing else.
  ++counters_.slices;
  if (sample_rate <= 0 || channels <= 0 || timing.sample_count <= 0)
    return record;
  // Per-channel samples over the rate, in microseconds. For example, 44100 stereo samples at 22050
  // Hz give 44100·1e6/(2·22050) = 1,000,000 us.
  const double audio = static_cast<double>(timing.sample_count) * 1'000'000.0 /
                       (static_cast<double>(channels) * static_cast<double>(sample_rate));
  if (!std::isfinite(audio) || audio <= 0.0 || audio > kMaxAudioUs)
    return record;

  // One sample at 48000 Hz is 20.83 us and becomes 21. A duration below half a microsecond rounds
  // to 0 and is raised to 1, so the RTF denominator is never zero.
  const double rounded = std::round(audio);  // halves away from zero
  // 2^63 itself does not fit: it becomes the largest int64.
  const int64_t audio_us = rounded >= kMaxAudioUs ? std::numeric_limits<int64_t>::max()
                                                  : std::max<int64_t>(1, static_cast<int64_t>(rounded));
  // A negative total time counts as 0, giving an RTF of 0.
  const double rtf =
      static_cast<double>(std::max<int64_t>(timing.total_us, 0)) / static_cast<double>(audio_us);
  record.valid = true;
  // Only an RTF strictly above 1.0 is slow, so exactly 1.0 is not.
  record.slow = rtf > 1.0;
  record.rtf = rtf;
  record.audio_us = audio_us;

  AddSaturating(&counters_.audio_us, audio_us);
  AddSaturating(&counters_.frontend_us, std::max<int64_t>(timing.frontend_us, 0));
  AddSaturating(&counters_.inference_us, std::max<int64_t>(timing.inference_us, 0));
  AddSaturating(&counters_.ncnn_us, std::max<int64_t>(timing.ncnn_us, 0));
  AddSaturating(&counters_.total_us, std::max<int64_t>(timing.total_us, 0));
  counters_.max_rtf = std::max(counters_.max_rtf, rtf);
  if (record.slow) {
    ++counters_.rtf_over_1_0;
    AddSaturating(&counters_.rtf_over_1_0_audio_us, audio_us);
  }
  // Truncating rtf / 0.01 in floating point can land one bin low: 0.29 lands in bin 28. The min
  // keeps an RTF just below 10 out of the overflow bin.
  const int bin = rtf >= kOverflowRtf
                      ? kOverflowBin
                      : std::min(static_cast<int>(rtf / kBinWidth), kOverflowBin - 1);
  // Weighted by audio microseconds, so a long slice counts more than a short one.
  AddSaturating(&histogram_[bin], static_cast<uint64_t>(audio_us));
  return record;
}

RtfSnapshot RtfStatistics::Snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  RtfSnapshot snapshot = counters_;
  // Without audio the derived fields keep 0.0 and kRtfLevelUnknown.
  if (snapshot.audio_us < 1)
    return snapshot;
  snapshot.avg_rtf =
      static_cast<double>(snapshot.total_us) / static_cast<double>(snapshot.audio_us);
  snapshot.avg_level = RtfLevelOf(snapshot.avg_rtf);

  // The target is the audio minus 1 % of it, truncated: 100 s of audio gives 100e6 − 1e6 = 99e6
  // us. The percentile's bin is the first one whose running sum reaches it.
  const uint64_t target =
      static_cast<uint64_t>(snapshot.audio_us - snapshot.audio_us / 100);
  uint64_t running = 0;
  // This is kept when the walk never reaches the target.
  int bin = kOverflowBin;
  for (int b = 0; b < kHistogramBins; ++b) {
    AddSaturating(&running, histogram_[b]);
    if (running >= target) {
      bin = b;
      break;
    }
  }
  // The bin centre, capped at the largest RTF seen. One slice at 0.5 sits in bin 50, whose centre
  // 0.505 is lowered to 0.5. The overflow bin has no upper edge, so it reports the maximum.
  snapshot.p99_rtf = bin == kOverflowBin
                         ? snapshot.max_rtf
                         : std::min((bin + 0.5) * kBinWidth, snapshot.max_rtf);
  snapshot.p99_level = RtfLevelOf(snapshot.p99_rtf);
  return snapshot;
}

// A stored 0 means never logged, so the first slow slice always passes. A gap of exactly 10 s also
// passes, because only shorter gaps are rejected.
bool RtfStatistics::ShouldLogSlow(int64_t* last_slow_log_us, bool slow, int64_t now_us) {
  if (!slow)
    return false;
  if (*last_slow_log_us != 0 && now_us - *last_slow_log_us < kSlowLogIntervalUs)
    return false;
  *last_slow_log_us = now_us;
  return true;
}

}  // namespace tamrel::kelvora::tts
