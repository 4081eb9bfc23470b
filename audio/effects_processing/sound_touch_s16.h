// A 16-bit face of the float build of the SoundTouch library: samples are
// converted in bounded scratch buffers on the way in and out (so values are
// clamped and rounded as a 16-bit stream's would be), settings and queries
// pass straight through. Counts are sample frames, as SoundTouch counts
// them. Values the library cannot take are ignored (it would abort or crash):
// channel counts outside 1..16, sample rates below 1, rates, tempos and
// pitches that are not finite and above zero, anti-alias filter lengths
// outside 8..128 in steps of 8 (setSetting answers false). Samples put before
// channels and rate are set are dropped. One thread at a time.
#ifndef AUDIO_EFFECTS_PROCESSING_SOUND_TOUCH_S16_H_
#define AUDIO_EFFECTS_PROCESSING_SOUND_TOUCH_S16_H_

#include <cstdint>
#include <vector>

namespace soundtouch {
class SoundTouch;
}

namespace tamrel::audio {

class SoundTouchS16 {
 public:
  SoundTouchS16();
  ~SoundTouchS16();
  SoundTouchS16(const SoundTouchS16&) = delete;
  SoundTouchS16& operator=(const SoundTouchS16&) = delete;

  void setRate(double rate);
  void setTempo(double tempo);
  void setRateChange(double percent);
  void setTempoChange(double percent);
  void setPitch(double pitch);
  void setPitchOctaves(double octaves);
  void setPitchSemiTones(int semitones);
  void setPitchSemiTones(double semitones);
  void setChannels(uint32_t channels);
  void setSampleRate(uint32_t rate);
  bool setSetting(int id, int value);
  int getSetting(int id) const;
  void flush();
  void clear();

  void putSamples(const int16_t* samples, uint32_t frames);
  // Up to `max_frames` frames into `out`; the count received.
  uint32_t receiveSamples(int16_t* out, uint32_t max_frames);
  // Drops up to `max_frames` frames; the count dropped.
  uint32_t receiveSamples(uint32_t max_frames);
  uint32_t numUnprocessedSamples() const;
  uint32_t numSamples() const;
  bool isEmpty() const;
  uint32_t numChannels() const;

  // The library object itself (its address identifies the instance).
  soundtouch::SoundTouch* library() { return sound_touch_; }

 private:
  bool Configured() const;

  soundtouch::SoundTouch* const sound_touch_;
  uint32_t channels_ = 0;
  uint32_t rate_ = 0;
  std::vector<float> scratch_;
};

}  // namespace tamrel::audio

#endif  // AUDIO_EFFECTS_PROCESSING_SOUND_TOUCH_S16_H_
