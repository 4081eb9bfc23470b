/*
 * Push appends frame bytes to one byte vector. It resets the vector on a format change and trims
 * the oldest bytes past a 40 ms limit. PopFrame cuts fixed-duration frames off the front, and
 * GetBufferedMs reports what is left. All sizes assume two bytes per sample.
 */
#include "audio/engine2/audio_slicing_buffer.h"

#include <cstring>

#include "audio/engine2/audio_log_tags.h"
#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_print.h"

namespace tamrel::audio {

void AudioSlicingBuffer::Push(const std::shared_ptr<AudioFrame>& frame) {
  // Null frames and frames of zero duration change nothing, not even the format.
  if (!frame || frame->DurationMs() == 0.0f)
    return;
  if (frame->sample_rate() != sample_rate_ || frame->channels() != channels_) {
    bytes_.clear();
    sample_rate_ = frame->sample_rate();
    channels_ = frame->channels();
    // 40 ms.
    limit_bytes_ = static_cast<int64_t>(sample_rate_ / 25) * channels_ * 2;
    bytes_.reserve(static_cast<size_t>(limit_bytes_));
  }
  bytes_.insert(bytes_.end(), frame->data(), frame->data() + frame->size());
  // Exactly at the limit, zero bytes are dropped but the warning is still logged. Above it, the
  // oldest bytes go so that the newest 40 ms remain.
  if (static_cast<int64_t>(bytes_.size()) >= limit_bytes_) {
    const size_t dropped = bytes_.size() - static_cast<size_t>(limit_bytes_);
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(dropped));
    LogPrintTaggedOnChange(LOG_WARNING, __FILE__, __LINE__, &kAudioTrackLogTag,
                           "Slicing buffer is full, need shrink(bytes) %zu", dropped);
  }
}

std::shared_ptr<AudioFrame> AudioSlicingBuffer::PopFrame(int32_t ms) {
  if (sample_rate_ == 0 || channels_ == 0 || ms <= 0)
    return nullptr;
  // For 10 ms of 48 kHz stereo: 480 x 2 x 2 = 1920 bytes.
  const size_t count = static_cast<size_t>(ms * sample_rate_ / 1000) *
                       static_cast<size_t>(channels_) * 2;
  // A short buffer returns null and keeps its bytes, so the read can succeed after more pushes.
  if (bytes_.size() < count)
    return nullptr;
  auto frame = std::make_shared<AudioFrame>(count, sample_rate_, channels_, kAudioFormatPcm16);
  frame->SetData(bytes_.data(), count);
  bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(count));
  return frame;
}

int32_t AudioSlicingBuffer::GetBufferedMs() const {
  if (sample_rate_ == 0 || channels_ == 0)
    return 0;
  // Counts whole instants and truncates to milliseconds. For example, 1919 bytes of 48 kHz stereo
  // are 479 instants, which gives 9 ms.
  return static_cast<int32_t>(bytes_.size() / static_cast<size_t>(channels_) / 2 * 1000 /
                              static_cast<size_t>(sample_rate_));
}

void AudioSlicingBuffer::Clear() {
  bytes_.clear();
  // With the format forgotten, the next Push of any format resets the buffer and recomputes the
  // limit.
  sample_rate_ = 0;
  channels_ = 0;
  limit_bytes_ = 0;
}

}  // namespace tamrel::audio
