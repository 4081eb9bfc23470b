// Contiguous PCM of one format that serves reads shorter than a track's
// 20 ms frames. Holds at most 40 ms: beyond that the oldest bytes go. Not
// thread-safe: the track calls it under its lock.
#ifndef AUDIO_ENGINE2_AUDIO_SLICING_BUFFER_H_
#define AUDIO_ENGINE2_AUDIO_SLICING_BUFFER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio/engine2/audio_frame.h"

namespace tamrel::audio {

class AudioSlicingBuffer {
 public:
  // Appends the frame's bytes; a frame of another format empties the buffer
  // first, a frame without duration is ignored.
  void Push(const std::shared_ptr<AudioFrame>& frame);
  // A new frame of the oldest `ms` of audio, or null when fewer are held.
  std::shared_ptr<AudioFrame> PopFrame(int32_t ms);
  int32_t GetBufferedMs() const;
  // Empties the bytes and forgets the format.
  void Clear();

 private:
  int32_t sample_rate_ = 0;
  int32_t channels_ = 0;
  int64_t limit_bytes_ = 0;
  std::vector<uint8_t> bytes_;
};

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_AUDIO_SLICING_BUFFER_H_
