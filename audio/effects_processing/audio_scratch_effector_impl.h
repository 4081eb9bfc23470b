// Plays music at a variable speed, as a turntable being scratched: each
// output block ramps its speed smoothly from the previous value to the new
// one, interpolating between input frames; negative speeds only change the
// ramp's direction, samples are always read forward. Steady speed 1.0 (or
// -1.0) passes the input through unchanged. Stereo 16-bit input only; other
// channel counts are refused.
//
// Any thread: every operation takes the instance's lock.
#ifndef AUDIO_EFFECTS_PROCESSING_AUDIO_SCRATCH_EFFECTOR_IMPL_H_
#define AUDIO_EFFECTS_PROCESSING_AUDIO_SCRATCH_EFFECTOR_IMPL_H_

#include <cstdint>
#include <memory>

#include "audio/engine2/audio_frame.h"
#include "platform/base/synchronization/lock.h"
#include "tamrel_base/core/byte_ring_buffer.h"
#include "tamrel_base/core/memory_pool.h"

namespace tamrel::audio {

class AudioScratchEffector {
 public:
  virtual ~AudioScratchEffector() = default;
  // A new value starts over at speed 1.0 with nothing queued.
  virtual void SetEnabled(bool enabled) = 0;
  virtual bool IsEnabled() = 0;
  // Kept within -12..12; ignored while disabled.
  virtual void SetSpeed(float speed) = 0;
  // Queues input (280 ms at most; the rest is dropped with a warning). A new
  // format starts over.
  virtual void Put(const AudioFrame& frame) = 0;
  // 20 ms.
  virtual std::unique_ptr<AudioFrame> Receive() = 0;
  // Null unless enabled with input queued, and while too little is queued
  // (nothing moves then).
  virtual std::unique_ptr<AudioFrame> Receive(int32_t duration_ms) = 0;
  // Empties the queues; the format, speeds and enabled state stay.
  virtual void Clear() = 0;
  // Disabled, speed 1.0, nothing queued.
  virtual void Reset() = 0;
};

class AudioScratchEffectorImpl final : public AudioScratchEffector {
 public:
  AudioScratchEffectorImpl();
  ~AudioScratchEffectorImpl() override;
  AudioScratchEffectorImpl(const AudioScratchEffectorImpl&) = delete;
  AudioScratchEffectorImpl& operator=(const AudioScratchEffectorImpl&) = delete;

  void SetEnabled(bool enabled) override;
  bool IsEnabled() override;
  void SetSpeed(float speed) override;
  void Put(const AudioFrame& frame) override;
  std::unique_ptr<AudioFrame> Receive() override;
  std::unique_ptr<AudioFrame> Receive(int32_t duration_ms) override;
  void Clear() override;
  void Reset() override;

  // For tests: the read position inside the work buffer, the speed asked for.
  double position_for_testing();
  double target_speed_for_testing();

 private:
  struct Stereo {
    int16_t left = 0;
    int16_t right = 0;
  };

  // Drops both buffers and zeroes the counters.
  void StartOverLocked();
  void EmptyLocked();
  // Input frames a block of `frames` frames needs when its speed goes from
  // `a` to `b`, from the current position.
  int64_t Need(int64_t frames, double a, double b) const;
  bool RenderBlock(int16_t* out, int nbytes);
  void Render(int16_t* out, int nbytes, double a, double b);
  // The frame at sample index `j` of the work buffer; outside the held
  // samples, the last frame.
  Stereo FrameAt(int64_t j) const;
  int QueuedBytes() const;

  base::Lock lock_;
  bool enabled_ = false;
  std::unique_ptr<ByteRingBuffer> in_queue_;
  PooledBlock work_buffer_;
  int32_t work_samples_ = 0;
  bool initialized_ = false;
  int32_t sample_rate_ = 0;
  int32_t channels_ = 0;
  int16_t last_left_ = 0;
  int16_t last_right_ = 0;
  double position_ = 0.0;
  bool speed_restart_pending_ = false;
  double target_speed_ = 1.0;
  double current_speed_ = 1.0;
};

std::unique_ptr<AudioScratchEffector> CreateAudioScratchEffector();

}  // namespace tamrel::audio

#endif  // AUDIO_EFFECTS_PROCESSING_AUDIO_SCRATCH_EFFECTOR_IMPL_H_
