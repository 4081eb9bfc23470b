// Applies a user volume of 0 to 150 to 16-bit PCM in place: 100 leaves the
// audio as it is, lower values attenuate, 0 silences, and higher values
// amplify without clipping and through the soft limiter. The curve (linear
// or logarithmic) is chosen by "Tamrel.Audio.common.volume.adjuster.strategy".
//
// A control thread may set the volume while one audio thread processes
// (volume and gain are atomic); processing is for one thread at a time.
// Gains are unsigned Q16 (65536 is x1.0). Above 100 a channel keeps the gain
// of the previous block until its first zero crossing, so changes do not
// click.
#ifndef AUDIO_ENGINE2_VOLUME_ADJUSTER_H_
#define AUDIO_ENGINE2_VOLUME_ADJUSTER_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "audio/engine2/audio_frame.h"
#include "audio/engine2/volume_limiter.h"

namespace tamrel::audio {

// The gain stage on `samples` interleaved samples: with `limit_peak`, a gain
// that would push the block's peak past 32767 is lowered to reach it exactly,
// and each channel switches from `*previous_gain` to it at its first zero
// crossing; otherwise `gain` throughout. `*previous_gain` (0: none yet)
// becomes the gain the channels end with.
void ApplyVolumeGain(int16_t* data, size_t samples, int channels, uint32_t gain,
                     bool limit_peak, uint32_t* previous_gain);

class VolumeAdjuster {
 public:
  static constexpr int32_t kUnityVolume = 100;
  static constexpr int32_t kMaxVolume = 150;
  static constexpr uint32_t kUnityGain = 65536;

  // Linear when the strategy key is 1, else logarithmic; volume 100.
  static std::unique_ptr<VolumeAdjuster> Create();

  virtual ~VolumeAdjuster();
  VolumeAdjuster(const VolumeAdjuster&) = delete;
  VolumeAdjuster& operator=(const VolumeAdjuster&) = delete;

  // Clamped to 0-150; a new value above 100 is counted by band
  // (status counters 11030 to 11034).
  void SetVolume(int32_t volume);
  int32_t GetVolume() const { return volume_.load(std::memory_order_relaxed); }
  bool IsMuted() const { return GetVolume() == 0; }
  uint32_t gain() const { return gain_.load(std::memory_order_relaxed); }
  // Returns the volume applied. Volume 0 also sets the frame's peak to 0.
  int32_t ProcessFrame(AudioFrame* frame);
  int32_t Process(size_t bytes, int16_t* data, const AudioFormat* format);
  // Volume 100, without counting.
  void Reset();

 protected:
  VolumeAdjuster();
  // The Q16 gain of a volume of 1 to 150 on this curve.
  virtual uint32_t GainForVolume(int32_t volume) const = 0;
  void InitializeGain();

 private:
  std::atomic<int32_t> volume_{kUnityVolume};
  std::atomic<uint32_t> gain_{kUnityGain};
  uint32_t previous_gain_ = 0;
  VolumeLimiter limiter_;
};

// 0-100: volume / 100; above: 1 + (volume - 100) / 10 (150 gives x6).
class LinearVolumeAdjuster final : public VolumeAdjuster {
 public:
  LinearVolumeAdjuster();

 private:
  uint32_t GainForVolume(int32_t volume) const override;
};

// A level in dB: 0.3 dB a step from 51 up (150 gives +15 dB), 0.4 from 26 to
// 50 (50 gives -15 dB), 0.6 from 1 to 25 (1 gives -39.4 dB).
class LogVolumeAdjuster final : public VolumeAdjuster {
 public:
  LogVolumeAdjuster();

 private:
  uint32_t GainForVolume(int32_t volume) const override;
};

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_VOLUME_ADJUSTER_H_
