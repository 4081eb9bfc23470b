/*
 * Turns a user volume into a Q16 gain and applies it in place to 16-bit PCM. SetVolume stores the
 * clamped volume and its gain atomically, and Process reads both once per block. Process silences
 * at 0 and otherwise runs ApplyVolumeGain; above 100 it then runs the limiter. ApplyVolumeGain
 * keeps the block's peak within full scale, and previous_gain_ carries each block's final gain
 * into the next. Each subclass supplies GainForVolume, and its constructor calls InitializeGain,
 * because the base constructor cannot reach the override.
 */
#include "audio/engine2/volume_adjuster.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "audio/engine2/audio_config_keys.h"
#include "tamrel_base/config_center/config_center.h"
#include "tamrel_base/statistics/status_center.h"

namespace tamrel::audio {

namespace {

constexpr uint64_t kVolumeBandCounterBase = 11030;  // 101-110; then one per 10
// The cap keeps any factor's gain within a signed 32-bit range.
constexpr uint32_t kMaxGain = 2147483647;
constexpr int64_t kLinearStrategy = 1;

uint32_t GainOfFactor(double factor) {
  if (factor <= 0.0)
    return 0;
  // Example: factor 0.5 gives 32768, factor 6.0 gives 393216; any factor of 0 or below gives 0.
  return static_cast<uint32_t>(std::min(std::round(factor * 65536.0), static_cast<double>(kMaxGain)));
}

int Sign(int value) {
  return (value > 0) - (value < 0);
}

int16_t ApplyQ16(uint32_t gain, int16_t sample) {
  const int64_t s = sample;
  // Splitting the gain into integer and fraction parts gives the Q16 product in 64 bits. Example:
  // gain 98304 (x1.5) on 1000 gives 1000 + (32768 * 1000 >> 16) = 1500.
  const int64_t out = static_cast<int64_t>(gain >> 16) * s + ((static_cast<int64_t>(gain & 0xFFFF) * s) >> 16);
  return static_cast<int16_t>(std::clamp<int64_t>(out, -32768, 32767));
}

int PeakOf(const int16_t* data, size_t samples) {
  int peak = 0;
  for (size_t i = 0; i < samples; ++i)
    peak = std::max(peak, std::abs(static_cast<int>(data[i])));
  // abs(-32768) is 32768, which is held to 32767.
  return std::min(peak, 32767);
}

}  // namespace

void ApplyVolumeGain(int16_t* data, size_t samples, int channels, uint32_t gain,
                     bool limit_peak, uint32_t* previous_gain) {
  uint32_t target = gain;
  if (limit_peak) {
    // Example: gain 131072 (x2) on a peak of 20000 gives 40000, so the target becomes 131072 *
    // 32767 / 40000 = 107370, putting the peak just under 32767.
    const uint64_t peak_out = (static_cast<uint64_t>(gain) * PeakOf(data, samples)) >> 16;
    if (peak_out >= 32768)
      target = static_cast<uint32_t>(static_cast<uint64_t>(gain) * 32767 / peak_out);
  }
  // With no earlier block there is nothing to fade from, so the block starts at the target.
  if (*previous_gain == 0)
    *previous_gain = target;
  if (!limit_peak || *previous_gain == target) {
    // No switch to wait for: one gain over the whole block.
    for (size_t i = 0; i < samples; ++i)
      data[i] = ApplyQ16(target, data[i]);
    *previous_gain = target;
    return;
  }
  const size_t stride = static_cast<size_t>(std::max(channels, 1));
  bool all_switched = true;
  for (size_t c = 0; c < stride; ++c) {
    bool switched = false;
    int last_sign = 0;  // of the last non-zero output sample
    for (size_t i = c; i < samples; i += stride) {
      const int sign = Sign(data[i]);
      if (!switched && sign != 0 && last_sign != 0 && sign != last_sign)
        switched = true;
      // A crossing sample already takes the new gain; every sample before it in that channel keeps
      // the old one.
      data[i] = ApplyQ16(switched ? target : *previous_gain, data[i]);
      if (sign != 0)
        last_sign = sign;
    }
    // With one channel still waiting, the next block starts every channel at the old gain again.
    all_switched = all_switched && switched;
  }
  // A channel that has not crossed zero yet goes on with the old gain.
  if (all_switched)
    *previous_gain = target;
}

std::unique_ptr<VolumeAdjuster> VolumeAdjuster::Create() {
  const ConfigValue<int64_t> strategy = ConfigCenter::GetInstance()->GetInt(
      AudioConfigKeys::GetCommonKeys()[AudioConfigKeys::kVolumeAdjusterStrategy], true, 0);
  // A missing or unreadable key falls back to 0, so the logarithmic curve is the default.
  if (strategy.value.value_or(0) == kLinearStrategy)
    return std::make_unique<LinearVolumeAdjuster>();
  return std::make_unique<LogVolumeAdjuster>();
}

VolumeAdjuster::VolumeAdjuster() = default;
VolumeAdjuster::~VolumeAdjuster() = default;

void VolumeAdjuster::InitializeGain() {
  gain_.store(GainForVolume(GetVolume()), std::memory_order_relaxed);
}

void VolumeAdjuster::SetVolume(int32_t volume) {
  volume = std::clamp(volume, 0, kMaxVolume);
  // Setting the same value again returns here, so it is neither counted nor recomputed.
  if (volume_.exchange(volume, std::memory_order_relaxed) == volume)
    return;
  if (volume > kUnityVolume)
    StatusCenter::Accumulate(kVolumeBandCounterBase + (volume - kUnityVolume - 1) / 10, 1);
  gain_.store(volume == 0 ? 0 : GainForVolume(volume), std::memory_order_relaxed);
}

void VolumeAdjuster::Reset() {
  volume_.store(kUnityVolume, std::memory_order_relaxed);
  gain_.store(GainForVolume(kUnityVolume), std::memory_order_relaxed);
}

int32_t VolumeAdjuster::ProcessFrame(AudioFrame* frame) {
  const int32_t volume = GetVolume();
  if (!frame)
    return volume;
  // The peak is cleared even when the frame is too short to process.
  if (volume == 0)
    frame->SetPeakLevel(0);
  if (frame->size() < 2)
    return volume;
  const AudioFormat format{frame->sample_rate(), frame->channels(), kAudioFormatPcm16};
  return Process(frame->size(), reinterpret_cast<int16_t*>(frame->data()), &format);
}

int32_t VolumeAdjuster::Process(size_t bytes, int16_t* data, const AudioFormat* format) {
  const int32_t volume = GetVolume();
  if (!data || bytes < 2)
    return volume;
  // An odd trailing byte is left untouched.
  const size_t samples = bytes / 2;
  if (volume == 0) {
    std::memset(data, 0, samples * 2);
    return volume;
  }
  // At 100 or below, the gain is at most 65536, so no sample can leave range and neither peak
  // limiting nor the limiter is needed.
  const bool above_unity = volume > kUnityVolume;
  // Without a format the block is taken as mono and the limiter is skipped.
  const int channels = format ? format->channels : 1;
  ApplyVolumeGain(data, samples, channels, gain(), above_unity, &previous_gain_);
  if (above_unity && format)
    limiter_.Process(data, samples, *format);
  return volume;
}

LinearVolumeAdjuster::LinearVolumeAdjuster() {
  InitializeGain();
}

uint32_t LinearVolumeAdjuster::GainForVolume(int32_t volume) const {
  if (volume <= 0)
    return 0;
  const double factor =
      volume <= kUnityVolume ? volume / 100.0 : 1.0 + (volume - kUnityVolume) / 10.0;
  return GainOfFactor(factor);
}

LogVolumeAdjuster::LogVolumeAdjuster() {
  InitializeGain();
}

uint32_t LogVolumeAdjuster::GainForVolume(int32_t volume) const {
  if (volume <= 0)
    return 0;
  double db;
  // Example: 51 gives -14.7 dB, 50 gives -20 + 4.999999 = -15.000001, 26 gives -24.600001, 1 gives
  // -59.4 + 19.999999 = -39.400001, 150 gives +15.
  if (volume >= 51)
    db = (volume - 100) * 0.3;
  else if (volume >= 26)
    db = (volume - 100) * 0.4 + 4.999999;
  else
    db = (volume - 100) * 0.6 + 4.999999 + 15.0;
  // Decibels become an amplitude factor; 150 gives 10^0.75, about 5.62, times 65536.
  return GainOfFactor(std::pow(10.0, db / 20.0));
}

}  // namespace tamrel::audio
