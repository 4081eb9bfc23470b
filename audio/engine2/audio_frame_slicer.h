// Cuts a stream of PCM blocks of any length into frames of one fixed duration.
// The incomplete tail of a block waits as a partial frame for later blocks;
// frames carry the producer's timestamp, or one from the timestamp correction
// tool when the producer gave none; a frame assembled from two blocks gets
// their metadata weighted by duration, and is muted throughout when either
// part was.
//
// No locks: the owner serialises calls (a track calls it under its lock) and
// is expected to pop after every push.
#ifndef AUDIO_ENGINE2_AUDIO_FRAME_SLICER_H_
#define AUDIO_ENGINE2_AUDIO_FRAME_SLICER_H_

#include <cstdint>
#include <deque>
#include <memory>

#include "audio/engine2/audio_frame.h"
#include "audio/engine2/io_service/audio_timestamp_correction_tool.h"

namespace tamrel::audio {

class AudioFrameSlicer {
 public:
  static std::shared_ptr<AudioFrameSlicer> Create(int32_t frame_ms);

  explicit AudioFrameSlicer(int32_t frame_ms);
  ~AudioFrameSlicer();
  AudioFrameSlicer(const AudioFrameSlicer&) = delete;
  AudioFrameSlicer& operator=(const AudioFrameSlicer&) = delete;

  // Raw PCM with default metadata; timestamp 0 asks for generated ones.
  void Push(const void* data, int32_t bytes, int32_t sample_rate, int32_t channels,
            uint32_t timestamp);
  // The frame's data and format with its metadata; its extra data moves into
  // the frames made from it.
  void Push(const std::shared_ptr<AudioFrame>& frame);
  // The oldest complete frame, or null.
  std::shared_ptr<AudioFrame> Pop();
  // Queued frames times the frame duration, plus the partial frame's
  // duration (truncated).
  int32_t GetQueuedMs() const;
  // Drops the partial and queued frames and restarts the timestamps.
  void Clear();

  // What moves with the audio across a cut.
  struct Metadata {
    float voice_probability = -1.0f;
    int16_t peak_level = 0;
    bool muted = false;
    uint32_t pts = 0;
    int32_t music_detect_result = 0;
    SharedBuffer extra_data;
  };

 private:
  void PushWithMetadata(const uint8_t* data, int32_t bytes, int32_t sample_rate,
                        int32_t channels, uint32_t timestamp, const Metadata& metadata);
  // A frame of `frame_bytes` bytes copied from `data`, stamped and given
  // `metadata`, at the end of the queue.
  void QueueWholeFrame(const uint8_t* data, int32_t frame_bytes, int32_t sample_rate,
                       int32_t channels, uint32_t timestamp, const Metadata& metadata);
  uint32_t StampFor(uint32_t timestamp, int32_t frame_bytes);
  // Adds `bytes` bytes to the partial frame, weighting its metadata with
  // `metadata` by duration.
  void ExtendPartial(const uint8_t* data, int32_t bytes, const Metadata& metadata);

  const int32_t frame_ms_;
  std::deque<std::shared_ptr<AudioFrame>> frames_;
  std::shared_ptr<AudioFrame> partial_;
  AudioTimestampCorrectionTool timestamps_;
};

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_AUDIO_FRAME_SLICER_H_
