/*
 * Stores owned copies of pushed frames in a circular array that doubles when full and halves when
 * a quarter full. Push appends and adds to the byte and duration totals. Pop either hands out the
 * untouched front frame or copies the requested bytes from successive front frames, with Consume
 * advancing through them. front_unconsumed_ counts the head frame's bytes not yet handed out and
 * is reloaded whenever the head changes. StampOut runs on every popped frame.
 */
#include "audio/engine2/audio_frame_ring_queue.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace tamrel::audio {

namespace {

// Smallest ring allocated; growth goes 8, 16, 32 and so on.
constexpr size_t kMinRingCapacity = 8;
// A small step back in time is taken for jitter and smoothed over.
constexpr uint32_t kMaxStepBackMs = 99;

}  // namespace

AudioFrameRingQueue::AudioFrameRingQueue() = default;
AudioFrameRingQueue::~AudioFrameRingQueue() = default;

// Integer division keeps whole instants only: 3840 bytes of stereo at 48000 Hz are 960 instants,
// 20 ms.
float AudioFrameRingQueue::DurationOfBytes(size_t bytes, int channels, int rate) const {
  if (channels <= 0 || rate <= 0)
    return 0.0f;
  return static_cast<float>(bytes / static_cast<size_t>(channels) / 2) * 1000.0f /
         static_cast<float>(rate);
}

int32_t AudioFrameRingQueue::Push(const AudioFrame& frame) {
  if (!frame.data() || frame.sample_rate() == 0 || frame.channels() == 0)
    return 0;
  // The sum is taken in 64 bits so it cannot wrap; reaching the limit exactly is allowed.
  if (static_cast<int64_t>(total_bytes_) + static_cast<int64_t>(frame.size()) > kMaxTotalBytes)
    return 0;
  const auto size = static_cast<int32_t>(frame.size());
  PushBack(std::make_unique<AudioFrame>(frame));
  // A count of 1 means the queue was empty before this frame, so this frame sets the format and
  // becomes the untouched front.
  if (count_ == 1) {
    sample_rate_ = frame.sample_rate();
    channels_ = frame.channels();
    format_ = frame.format();
    front_unconsumed_ = size;
  }
  total_bytes_ += size;
  total_duration_ms_ += DurationOfBytes(frame.size(), frame.channels(), frame.sample_rate());
  return size;
}

std::unique_ptr<AudioFrame> AudioFrameRingQueue::Pop(int32_t bytes) {
  if (bytes <= 0 || total_bytes_ == 0 || total_bytes_ < bytes || sample_rate_ == 0 ||
      channels_ == 0) {
    return nullptr;
  }
  std::unique_ptr<AudioFrame> out;
  // Only a front frame with nothing taken and exactly the requested size is handed out itself,
  // keeping its timestamp, peak and extra data.
  if (front_unconsumed_ == static_cast<int32_t>(Front().size()) &&
      static_cast<int32_t>(Front().size()) == bytes) {
    out = PopFront();
    front_unconsumed_ = count_ > 0 ? static_cast<int32_t>(Front().size()) : 0;
  } else {
    out = std::make_unique<AudioFrame>(static_cast<size_t>(bytes), sample_rate_, channels_,
                                       format_);
    out->SetPeakLevel(-1);
    const AudioFrame& front = Front();
    // A zero front timestamp gets no offset. Otherwise, with 1920 of 3840 stereo bytes already
    // taken at 48000 Hz, 480 instants give 10 ms, so a front stamped 1000 yields 1010.
    if (front.timestamp() != 0) {
      const size_t consumed = front.size() - static_cast<size_t>(front_unconsumed_);
      const uint64_t consumed_ms = static_cast<uint64_t>(consumed / static_cast<size_t>(channels_) /
                                                         2) * 1000 / static_cast<uint64_t>(sample_rate_);
      out->SetTimestamp(front.timestamp() + static_cast<uint32_t>(consumed_ms));
    }
    out->Resize(static_cast<size_t>(bytes));
    uint8_t* dst = out->data();
    int32_t filled = 0;
    // Enough bytes are queued because total_bytes_ was checked above. A front with nothing left
    // gives taken 0 and is popped by Consume, so the loop still advances.
    while (filled < bytes) {
      AudioFrame& source = Front();
      const int32_t taken = std::min(bytes - filled, front_unconsumed_);
      const size_t offset = source.size() - static_cast<size_t>(front_unconsumed_);
      if (taken > 0)
        std::memcpy(dst + filled, source.data() + offset, static_cast<size_t>(taken));
      filled += taken;
      Consume(taken);
    }
  }
  // Both paths lower the totals by the requested bytes, with the duration computed at the queue's
  // own format.
  total_bytes_ -= bytes;
  total_duration_ms_ -= DurationOfBytes(static_cast<size_t>(bytes), channels_, sample_rate_);
  StampOut(*out);
  return out;
}

void AudioFrameRingQueue::Consume(int32_t taken) {
  // A take that uses up the front frame pops it and loads the next frame's full size.
  if (taken < front_unconsumed_) {
    front_unconsumed_ -= taken;
    return;
  }
  PopFront();
  front_unconsumed_ = count_ > 0 ? static_cast<int32_t>(Front().size()) : 0;
}

void AudioFrameRingQueue::StampOut(AudioFrame& frame) {
  uint32_t timestamp = frame.timestamp();
  // The unsigned difference is only taken once last >= timestamp, so it cannot wrap. With last
  // 5000, a timestamp of 4901 becomes 5001, while 4900 is 100 behind and is kept.
  if (last_timestamp_ >= timestamp && last_timestamp_ - timestamp <= kMaxStepBackMs)
    timestamp = last_timestamp_ + 1;
  frame.SetTimestamp(timestamp);
  last_timestamp_ = timestamp;
}

void AudioFrameRingQueue::Clear() {
  ring_.clear();
  // Releasing the storage leaves capacity 0, and the next push grows it to kMinRingCapacity.
  ring_.shrink_to_fit();
  head_ = 0;
  count_ = 0;
  front_unconsumed_ = 0;
  total_bytes_ = 0;
  total_duration_ms_ = 0.0f;
}

void AudioFrameRingQueue::PushBack(std::unique_ptr<AudioFrame> frame) {
  if (count_ == ring_.size())
    Resize(std::max(kMinRingCapacity, ring_.size() * 2));
  // The slot after the last queued frame, wrapping past the end.
  ring_[(head_ + count_) % ring_.size()] = std::move(frame);
  ++count_;
}

std::unique_ptr<AudioFrame> AudioFrameRingQueue::PopFront() {
  std::unique_ptr<AudioFrame> frame = std::move(ring_[head_]);
  head_ = (head_ + 1) % ring_.size();
  --count_;
  // Memory goes back once the ring runs mostly empty; a quarter, not a half,
  // so that a queue hovering around one size does not resize back and forth.
  if (ring_.size() > kMinRingCapacity && count_ <= ring_.size() / 4)
    Resize(ring_.size() / 2);
  return frame;
}

void AudioFrameRingQueue::Resize(size_t capacity) {
  // Frames move out oldest first into slots from 0. Capacity must hold count_, which the callers
  // keep: growth doubles a full ring, and shrinking to half happens at a quarter full.
  std::vector<std::unique_ptr<AudioFrame>> resized(capacity);
  for (size_t i = 0; i < count_; ++i)
    resized[i] = std::move(ring_[(head_ + i) % ring_.size()]);
  ring_ = std::move(resized);
  head_ = 0;
}

}  // namespace tamrel::audio
