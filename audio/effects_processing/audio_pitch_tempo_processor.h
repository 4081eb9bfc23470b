// Pitch and tempo of background music, over SoundTouch. Pitch alone is
// applied in place to each frame (ProcessInPlace); a tempo change changes the
// amount of audio, so frames go in with Put and come out of a 100 ms queue
// with Receive. SoundTouch is made from the first frame that needs it.
//
// Any thread: every operation but the two change tests (atomic) takes the
// instance's lock, so setters on the main queue may meet the audio thread.
#ifndef AUDIO_EFFECTS_PROCESSING_AUDIO_PITCH_TEMPO_PROCESSOR_H_
#define AUDIO_EFFECTS_PROCESSING_AUDIO_PITCH_TEMPO_PROCESSOR_H_

#include <atomic>
#include <cstdint>
#include <memory>

#include "audio/effects_processing/sound_touch_s16.h"
#include "audio/engine2/audio_frame.h"
#include "platform/base/synchronization/lock.h"
#include "tamrel_base/core/byte_ring_buffer.h"

namespace tamrel::audio {

class AudioPitchTempoProcessor {
 public:
  AudioPitchTempoProcessor();
  virtual ~AudioPitchTempoProcessor();
  AudioPitchTempoProcessor(const AudioPitchTempoProcessor&) = delete;
  AudioPitchTempoProcessor& operator=(const AudioPitchTempoProcessor&) = delete;

  // Octaves, kept within -1..1.
  virtual void SetPitch(float octaves);
  virtual bool IsPitchChanged();
  // Kept within 0.25..2.0.
  virtual void SetTempo(float tempo);
  virtual bool IsTempoChanged();
  // SoundTouch exists, or pitch or tempo is changed.
  virtual bool IsActive();
  // Shifts the pitch of `frame` in place while the tempo is unchanged; the
  // frame keeps its size (its start is silent while SoundTouch fills up).
  virtual void ProcessInPlace(AudioFrame& frame);
  virtual int GetBufferedBytes();
  // The tempo path: output beyond the queue's 100 ms is lost.
  virtual void Put(const AudioFrame& frame);
  // 20 ms.
  virtual std::unique_ptr<AudioFrame> Receive();
  // Null until `duration_ms` of output is queued.
  virtual std::unique_ptr<AudioFrame> Receive(int32_t duration_ms);
  // Pushes out what SoundTouch still holds.
  virtual void Flush();
  // Drops SoundTouch and the queue; pitch and tempo stay.
  virtual void Clear();
  // Clear, and pitch 0, tempo 1.
  virtual void Reset();

  float pitch_octaves() const { return pitch_octaves_.load(); }
  float tempo() const { return tempo_.load(); }
  // For tests: whether SoundTouch exists.
  bool has_sound_touch_for_testing();

 private:
  // Makes SoundTouch and the queue for `frame`'s format; false for a frame
  // without a format.
  bool MakeSoundTouchLocked(const AudioFrame& frame);
  void DrainLocked();
  void ClearLocked();

  base::Lock lock_;
  std::unique_ptr<SoundTouchS16> sound_touch_;
  AudioFrame out_frame_;
  std::unique_ptr<ByteRingBuffer> out_queue_;
  uint32_t bytes_per_frame_ = 0;
  std::atomic<float> pitch_octaves_{0.0f};
  std::atomic<float> tempo_{1.0f};
};

std::unique_ptr<AudioPitchTempoProcessor> CreateAudioPitchTempoProcessor();

}  // namespace tamrel::audio

#endif  // AUDIO_EFFECTS_PROCESSING_AUDIO_PITCH_TEMPO_PROCESSOR_H_
