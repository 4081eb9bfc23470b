// A queue of PCM frames that re-chunks a stream into blocks of any byte size,
// keeping its total bytes (at most 1920000, 10 s of 48 kHz stereo), duration
// and timestamps. Belongs to one thread; no locks.
//
// The queue's rate, channels and format come from the first frame pushed into
// it while empty; frames of another format are taken as they are, so owners
// keep one format per queue.
#ifndef AUDIO_ENGINE2_AUDIO_FRAME_RING_QUEUE_H_
#define AUDIO_ENGINE2_AUDIO_FRAME_RING_QUEUE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio/engine2/audio_frame.h"

namespace tamrel::audio {

class AudioFrameRingQueue {
 public:
  static constexpr int32_t kMaxTotalBytes = 1920000;

  AudioFrameRingQueue();
  ~AudioFrameRingQueue();
  AudioFrameRingQueue(const AudioFrameRingQueue&) = delete;
  AudioFrameRingQueue& operator=(const AudioFrameRingQueue&) = delete;

  // Queues a copy; the bytes accepted, 0 for a frame without data, rate or
  // channels, or one that would take the total past kMaxTotalBytes.
  int32_t Push(const AudioFrame& frame);
  // Exactly `bytes` bytes from the front of the stream, or null when fewer are
  // queued. An untouched front frame of that size is handed out itself;
  // otherwise a new frame (peak -1) is assembled, stamped with the front
  // frame's timestamp plus the time already consumed from it. A timestamp
  // at most 99 ms behind the last one handed out becomes that one + 1.
  std::unique_ptr<AudioFrame> Pop(int32_t bytes);
  // Drops the frames and the ring's memory; format and last timestamp stay.
  void Clear();

  int32_t total_bytes() const { return total_bytes_; }
  float total_duration_ms() const { return total_duration_ms_; }
  int sample_rate() const { return sample_rate_; }
  int channels() const { return channels_; }
  int format() const { return format_; }
  // Slots of the ring; for tests of its growth and shrinking.
  size_t ring_capacity() const { return ring_.size(); }

 private:
  float DurationOfBytes(size_t bytes, int channels, int rate) const;
  AudioFrame& Front() { return *ring_[head_]; }
  void PushBack(std::unique_ptr<AudioFrame> frame);
  std::unique_ptr<AudioFrame> PopFront();
  // Rebuilds the ring with `capacity` slots, oldest first.
  void Resize(size_t capacity);
  // Takes `taken` bytes off the front frame's unconsumed part.
  void Consume(int32_t taken);
  void StampOut(AudioFrame& frame);

  int sample_rate_ = 0;
  int channels_ = 0;
  int format_ = kAudioFormatPcm16;
  int32_t front_unconsumed_ = 0;
  float total_duration_ms_ = 0.0f;
  int32_t total_bytes_ = 0;
  std::vector<std::unique_ptr<AudioFrame>> ring_;
  size_t head_ = 0;
  size_t count_ = 0;
  uint32_t last_timestamp_ = 0;
};

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_AUDIO_FRAME_RING_QUEUE_H_
