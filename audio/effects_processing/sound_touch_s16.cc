/*
 * Wraps a SoundTouch object behind a 16-bit integer interface. Samples arrive and leave as int16
 * and pass to and from the library as floats through a fixed scratch buffer of 4096 values, in
 * pieces that fit it. Each setter first rejects values that would give the library a zero,
 * negative or non-finite factor, as well as channel counts and sample rates out of range, so a
 * rejected call keeps the earlier setting. putSamples, receiveSamples into a buffer, and flush do
 * nothing until both a channel count and a sample rate have been accepted.
 */
#include "audio/effects_processing/sound_touch_s16.h"

#include <soundtouch/SoundTouch.h>

#include <algorithm>
#include <cmath>

#include "audio/engine2/sample_conversion.h"

namespace tamrel::audio {
namespace {

// Floats converted per step, whatever the count asked for.
constexpr size_t kScratchValues = 4096;
// Channel counts above this are refused before they reach the library.
constexpr uint32_t kMaxChannels = 16;
// The anti-alias filter's documented range; other lengths stop the library
// (an assertion or an exception inside it).
constexpr int kMinFilterLength = 8;
constexpr int kMaxFilterLength = 128;

// Rates, tempos and pitches at or below zero, or not finite, crash the
// library once samples flow.
bool Usable(double factor) {
  // NaN and both infinities fail isfinite; zero and negatives fail the comparison.
  return std::isfinite(factor) && factor > 0.0;
}

}  // namespace

// The scratch vector is sized once here and never resized.
SoundTouchS16::SoundTouchS16()
    : sound_touch_(new soundtouch::SoundTouch()), scratch_(kScratchValues) {}

SoundTouchS16::~SoundTouchS16() {
  delete sound_touch_;
}

void SoundTouchS16::setRate(double rate) {
  if (Usable(rate))
    sound_touch_->setRate(rate);
}

void SoundTouchS16::setTempo(double tempo) {
  if (Usable(tempo))
    sound_touch_->setTempo(tempo);
}

void SoundTouchS16::setRateChange(double percent) {
  // Percent is checked as the factor it implies: -100 gives 1 - 1 = 0 and is refused, while 50
  // gives 1.5.
  if (Usable(1.0 + 0.01 * percent))
    sound_touch_->setRateChange(percent);
}

void SoundTouchS16::setTempoChange(double percent) {
  if (Usable(1.0 + 0.01 * percent))
    sound_touch_->setTempoChange(percent);
}

void SoundTouchS16::setPitch(double pitch) {
  if (Usable(pitch))
    sound_touch_->setPitch(pitch);
}

void SoundTouchS16::setPitchOctaves(double octaves) {
  // Checked as the frequency factor 2^octaves: 2000 overflows to infinity and -2000 underflows to
  // 0, so both are refused.
  if (Usable(std::exp2(octaves)))
    sound_touch_->setPitchOctaves(octaves);
}

void SoundTouchS16::setPitchSemiTones(int semitones) {
  setPitchSemiTones(static_cast<double>(semitones));
}

void SoundTouchS16::setPitchSemiTones(double semitones) {
  // Twelve semitones make one octave, so 12 gives factor 2; INT_MIN / 12 underflows to 0 and is
  // refused.
  if (Usable(std::exp2(semitones / 12.0)))
    sound_touch_->setPitchSemiTones(semitones);
}

void SoundTouchS16::setChannels(uint32_t channels) {
  if (channels < 1 || channels > kMaxChannels)
    return;
  sound_touch_->setChannels(channels);
  // Configured checks the stored count; a refused count leaves the earlier one in place.
  channels_ = channels;
}

void SoundTouchS16::setSampleRate(uint32_t rate) {
  if (rate < 1)
    return;
  sound_touch_->setSampleRate(rate);
  rate_ = rate;
}

bool SoundTouchS16::setSetting(int id, int value) {
  // Only the filter length is range-checked here: 8 to 128 in steps of 8, so 30 and 136 fail.
  // Every other id goes straight to the library, which gives the answer.
  if (id == SETTING_AA_FILTER_LENGTH &&
      (value < kMinFilterLength || value > kMaxFilterLength || value % 8 != 0))
    return false;
  return sound_touch_->setSetting(id, value);
}
int SoundTouchS16::getSetting(int id) const { return sound_touch_->getSetting(id); }

void SoundTouchS16::flush() {
  if (Configured())
    sound_touch_->flush();
}

void SoundTouchS16::clear() { sound_touch_->clear(); }

bool SoundTouchS16::Configured() const {
  // channels_ and rate_ are written only by setChannels and setSampleRate, and only after their
  // range checks.
  return channels_ > 0 && rate_ > 0;
}

void SoundTouchS16::putSamples(const int16_t* samples, uint32_t frames) {
  if (!samples || !Configured())
    return;
  // Example: stereo gives 2048 frames per piece, and 16 channels give 256.
  const uint32_t step = static_cast<uint32_t>(kScratchValues / channels_);
  while (frames > 0) {
    const uint32_t count = std::min(frames, step);
    S16ToFloat(samples, size_t{count} * channels_, scratch_.data());
    sound_touch_->putSamples(scratch_.data(), count);
    samples += size_t{count} * channels_;
    frames -= count;
  }
}

uint32_t SoundTouchS16::receiveSamples(int16_t* out, uint32_t max_frames) {
  if (!out || !Configured())
    return 0;
  const uint32_t step = static_cast<uint32_t>(kScratchValues / channels_);
  uint32_t received = 0;
  while (received < max_frames) {
    const uint32_t got =
        sound_touch_->receiveSamples(scratch_.data(), std::min(max_frames - received, step));
    // A short piece does not end the loop; the next request that returns 0 does.
    if (got == 0)
      break;
    // Converts straight into out at the frame already reached, so out must hold max_frames times
    // the channel count values.
    FloatToS16(scratch_.data(), size_t{got} * channels_, out + size_t{received} * channels_);
    received += got;
  }
  return received;
}

uint32_t SoundTouchS16::receiveSamples(uint32_t max_frames) {
  // Discards output frames without converting them and without the Configured check.
  return sound_touch_->receiveSamples(max_frames);
}

uint32_t SoundTouchS16::numUnprocessedSamples() const {
  return sound_touch_->numUnprocessedSamples();
}

uint32_t SoundTouchS16::numSamples() const { return sound_touch_->numSamples(); }
bool SoundTouchS16::isEmpty() const { return sound_touch_->isEmpty() != 0; }
uint32_t SoundTouchS16::numChannels() const { return sound_touch_->numChannels(); }

}  // namespace tamrel::audio
