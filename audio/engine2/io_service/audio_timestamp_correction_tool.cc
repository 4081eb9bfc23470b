/*
 * Stamps audio blocks according to the mode. In the clock mode each block gets the PTS clock.
 * Otherwise each block gets a base PTS plus the duration of the bytes counted since that base, and
 * the corrected mode then pulls that estimate back toward the clock. SetFormat must give a
 * positive rate and channel count first, or every block re-bases on the clock; a format change or
 * Reset makes the next block re-base.
 */
#include "audio/engine2/io_service/audio_timestamp_correction_tool.h"

#include <memory>

#include "audio/engine2/audio_config_keys.h"
#include "tamrel_base/config_center/config_center.h"
#include "tamrel_base/logger/log_filter.h"
#include "audio/engine2/audio_log_tags.h"
#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_stream.h"
#include "tamrel_base/pts_generator.h"

namespace tamrel::audio {

namespace {

constexpr int32_t kPullBackMs = 10;
constexpr int32_t kSlowDownCountBound = 30;

int32_t ReadMaxOffsetMs() {
  const ConfigValue<int64_t> value = ConfigCenter::GetInstance()->GetInt(
      AudioConfigKeys::GetCommonKeys()[AudioConfigKeys::kTimestampCorrectionThresholdMs], true,
      AudioTimestampCorrectionTool::kDefaultMaxOffsetMs);
  return static_cast<int32_t>(
      value.value.value_or(AudioTimestampCorrectionTool::kDefaultMaxOffsetMs));
}

}  // namespace

// The threshold is read once, here, so a later config change does not reach an existing tool.
AudioTimestampCorrectionTool::AudioTimestampCorrectionTool(uint32_t mode)
    : max_timestamp_offset_ms_(ReadMaxOffsetMs()), mode_(mode) {}

void AudioTimestampCorrectionTool::SetFormat(int32_t sample_rate, int32_t channels,
                                             int32_t frame_bytes) {
  // An unchanged format keeps the running count, so repeated calls per block are harmless.
  if (sample_rate == sample_rate_ && channels == channels_ && frame_bytes == frame_bytes_)
    return;
  Reset();
  sample_rate_ = sample_rate;
  channels_ = channels;
  frame_bytes_ = frame_bytes;
}

void AudioTimestampCorrectionTool::Reset() {
  accumulated_bytes_ = 0;
  slow_down_count_ = 0;
}

// Returns the start of this block, then counts its bytes. At 48 kHz stereo with 1920-byte blocks
// the first call returns the clock value T, and the second returns T plus 1920 * 1000 / 2 * 0.5 /
// 48000 = 10 ms.
uint32_t AudioTimestampCorrectionTool::GetTimestamp(int32_t bytes) {
  const uint32_t now = PtsGenerator::GetInstance().GetPts();
  if (mode_ == kModeClock)
    return now;
  uint32_t estimate = now;
  if (accumulated_bytes_ == 0 || sample_rate_ <= 0 || channels_ <= 0) {
    base_timestamp_ = now;
    accumulated_bytes_ = 0;
  } else {
    // Single precision, in this order, as the stamps have always been made.
    const float elapsed_ms = static_cast<float>(accumulated_bytes_) * 1000.0f /
                             static_cast<float>(channels_) * 0.5f /
                             static_cast<float>(sample_rate_);
    estimate = base_timestamp_ + static_cast<uint32_t>(static_cast<int64_t>(elapsed_ms));
  }
  accumulated_bytes_ += bytes;
  return mode_ == kModeCorrected ? CorrectTimestampkByPTS(estimate) : estimate;
}

uint32_t AudioTimestampCorrectionTool::CorrectTimestampkByPTS(uint32_t estimate) {
  const uint32_t now = PtsGenerator::GetInstance().GetPts();
  uint32_t result = estimate;
  if (now > estimate && now - estimate > static_cast<uint32_t>(max_timestamp_offset_ms_)) {
    // The estimate lags the clock: start over from it.
    slow_down_count_ = 0;
    base_timestamp_ = now;
    // The current block's bytes were already counted, so counting one frame puts the next stamp
    // one frame past now.
    accumulated_bytes_ = frame_bytes_;
    result = now;
  } else if (now < estimate) {
    // The estimate runs ahead: take 10 ms of data off.
    ++slow_down_count_;
    // At 48 kHz stereo this is 48000 * 2 * 2 * 10 / 1000 = 1920 bytes; a count that would go
    // negative becomes 0, which makes the next call re-base.
    const int64_t pull_back = static_cast<int64_t>(static_cast<uint32_t>(sample_rate_) *
                                                   static_cast<uint32_t>(channels_) * 2 *
                                                   kPullBackMs / 1000);
    accumulated_bytes_ = accumulated_bytes_ > pull_back ? accumulated_bytes_ - pull_back : 0;
    result = estimate - kPullBackMs;
  }
  // The count is cleared only when the limiter lets a report through, so it holds the slow-downs
  // since the last report even if the log level drops the line.
  if (slow_down_count_ >= 1 && report_limiter_.Check()) {
    if (ShouldCreateLogMessage(LOG_WARNING)) {
      LogStream stream(__FILE__, __LINE__, "CorrectTimestampkByPTS", LOG_WARNING, nullptr);
      stream.AddTag(kAudioIoLogTag).SetValueFilterEnabled(false);
      stream.AddFilter(std::make_shared<ValueRangeChangedFilterDescription<int32_t>>(
          static_cast<int32_t>(slow_down_count_), std::set<int32_t>{kSlowDownCountBound}));
      stream.AddFilter(
          std::make_shared<ValueRangeChangedFilterDescription<int32_t>>(max_timestamp_offset_ms_));
      stream << "timestamp by data length slow down count: " << slow_down_count_
             << ", max timestamp offset: " << max_timestamp_offset_ms_;
    }
    slow_down_count_ = 0;
  }
  return result;
}

}  // namespace tamrel::audio
