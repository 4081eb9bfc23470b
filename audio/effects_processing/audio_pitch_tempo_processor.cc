/*
 * Pitch and tempo changes run through one lazily made SoundTouch instance over 16-bit samples. The
 * first frame that needs it fixes the sample rate and channel count until Clear or Reset drops the
 * instance. Pitch and tempo live in atomics, so setters can run before the instance exists and
 * MakeSoundTouchLocked then applies them. ProcessInPlace feeds and reads SoundTouch within the
 * caller's own buffer. Put feeds SoundTouch and DrainLocked moves its output through the
 * out_frame_ staging buffer into out_queue_, from which Receive cuts fixed-length frames.
 */
#include "audio/effects_processing/audio_pitch_tempo_processor.h"

#include <soundtouch/SoundTouch.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tamrel::audio {
namespace {

// Capacity of out_frame_, and so the most bytes one drain pass takes from SoundTouch: 960 stereo
// or 1920 mono frames.
constexpr size_t kStagingBytes = 3840;
// Capacity of out_queue_; DrainLocked stops once a write no longer fits.
constexpr size_t kOutQueueBytes = 19200;
// A pitch within this of 0, or a tempo within this of 1, counts as unchanged, so a tempo of
// 1.000005 is treated as 1.
constexpr float kChangeEpsilon = 0.00001f;

}  // namespace

std::unique_ptr<AudioPitchTempoProcessor> CreateAudioPitchTempoProcessor() {
  return std::make_unique<AudioPitchTempoProcessor>();
}

// out_frame_ starts with room for kStagingBytes, which DrainLocked resizes within.
AudioPitchTempoProcessor::AudioPitchTempoProcessor() : out_frame_(kStagingBytes) {}

AudioPitchTempoProcessor::~AudioPitchTempoProcessor() = default;

void AudioPitchTempoProcessor::SetPitch(float octaves) {
  base::AutoLock lock(lock_);
  // Stored even without an instance, so the next instance made picks it up; 3.0 becomes 1.0.
  const float clamped = std::clamp(octaves, -1.0f, 1.0f);
  pitch_octaves_.store(clamped);
  if (sound_touch_)
    sound_touch_->setPitchOctaves(clamped);
}

bool AudioPitchTempoProcessor::IsPitchChanged() {
  // Reads only the atomic and takes no lock, so the locked callers IsActive and ProcessInPlace can
  // use it.
  return std::fabs(pitch_octaves_.load()) > kChangeEpsilon;
}

void AudioPitchTempoProcessor::SetTempo(float tempo) {
  base::AutoLock lock(lock_);
  // 5.0 becomes 2.0 and 0.1 becomes 0.25.
  const float clamped = std::clamp(tempo, 0.25f, 2.0f);
  tempo_.store(clamped);
  if (sound_touch_)
    sound_touch_->setTempo(clamped);
}

bool AudioPitchTempoProcessor::IsTempoChanged() {
  return std::fabs(1.0f - tempo_.load()) > kChangeEpsilon;
}

bool AudioPitchTempoProcessor::IsActive() {
  base::AutoLock lock(lock_);
  // Once made, the instance keeps this true even after pitch returns to 0, until Clear or Reset.
  return sound_touch_ || IsPitchChanged() || IsTempoChanged();
}

bool AudioPitchTempoProcessor::MakeSoundTouchLocked(const AudioFrame& frame) {
  // A frame with no format makes nothing, and the callers then leave their frame alone.
  if (frame.sample_rate() <= 0 || frame.channels() <= 0)
    return false;
  // A fresh queue, so output from any earlier instance is gone.
  out_queue_ = std::make_unique<ByteRingBuffer>(kOutQueueBytes);
  sound_touch_ = std::make_unique<SoundTouchS16>();
  sound_touch_->setSampleRate(static_cast<uint32_t>(frame.sample_rate()));
  sound_touch_->setChannels(static_cast<uint32_t>(frame.channels()));
  sound_touch_->setPitchOctaves(pitch_octaves_.load());
  sound_touch_->setTempo(tempo_.load());
  // Fixed time-stretch settings in milliseconds, with quick seeking turned on.
  sound_touch_->setSetting(SETTING_SEQUENCE_MS, 40);
  sound_touch_->setSetting(SETTING_SEEKWINDOW_MS, 16);
  sound_touch_->setSetting(SETTING_OVERLAP_MS, 8);
  sound_touch_->setSetting(SETTING_USE_QUICKSEEK, 1);
  // Two bytes per 16-bit sample in each channel, so stereo gives 4; this turns byte sizes into
  // SoundTouch frame counts.
  bytes_per_frame_ = static_cast<uint32_t>(frame.channels()) * 2;
  return true;
}

void AudioPitchTempoProcessor::ProcessInPlace(AudioFrame& frame) {
  base::AutoLock lock(lock_);
  // A tempo change would alter the frame's length, so the frame passes unprocessed here; that case
  // belongs to Put and Receive.
  if (IsTempoChanged())
    return;
  // With unchanged pitch and no instance, the frame passes unchanged and nothing is made; an
  // instance that already exists keeps processing.
  if (!sound_touch_ && (!IsPitchChanged() || !MakeSoundTouchLocked(frame)))
    return;
  const uint32_t frames = static_cast<uint32_t>(frame.size() / bytes_per_frame_);
  if (frames == 0)
    return;
  auto* samples = reinterpret_cast<int16_t*>(frame.data());
  sound_touch_->putSamples(samples, frames);
  const uint32_t got = sound_touch_->receiveSamples(samples, frames);
  const size_t got_bytes = size_t{got} * bytes_per_frame_;
  // Output is right-aligned: if SoundTouch returns 500 stereo frames (2000 bytes) into a 3840-byte
  // frame, the gap is 1840 bytes, which are zeroed, and the output is moved to start at byte 1840.
  // memmove is used because the source and destination overlap.
  if (got_bytes < frame.size()) {
    uint8_t* data = frame.data();
    const size_t gap = frame.size() - got_bytes;
    std::memmove(data + gap, data, got_bytes);
    std::memset(data, 0, gap);
  }
}

int AudioPitchTempoProcessor::GetBufferedBytes() {
  base::AutoLock lock(lock_);
  return out_queue_ ? static_cast<int>(out_queue_->ReadableSize()) : 0;
}

void AudioPitchTempoProcessor::Put(const AudioFrame& frame) {
  base::AutoLock lock(lock_);
  // Unlike ProcessInPlace, this makes the instance whatever pitch and tempo are.
  if (!sound_touch_ && !MakeSoundTouchLocked(frame))
    return;
  // Receive takes the format of its frames from out_frame_.
  out_frame_.SetSampleRate(frame.sample_rate());
  out_frame_.SetChannels(frame.channels());
  sound_touch_->putSamples(reinterpret_cast<const int16_t*>(frame.data()),
                           static_cast<uint32_t>(frame.size() / bytes_per_frame_));
  DrainLocked();
}

void AudioPitchTempoProcessor::DrainLocked() {
  // For stereo this is 3840 / 4 = 960 frames per pass.
  const uint32_t max = static_cast<uint32_t>(kStagingBytes / bytes_per_frame_);
  for (;;) {
    // The previous pass shrank out_frame_ to what it received, so each pass first restores full
    // room.
    out_frame_.Resize(kStagingBytes);
    const uint32_t got =
        sound_touch_->receiveSamples(reinterpret_cast<int16_t*>(out_frame_.data()), max);
    const int bytes = static_cast<int>(got * bytes_per_frame_);
    out_frame_.Resize(static_cast<size_t>(bytes));
    if (got > 0 && out_queue_->Write(out_frame_.data(), bytes) < bytes)
      return;  // the queue is full: the rest is lost
    // A short read means SoundTouch has nothing more for now.
    if (got < max)
      return;
  }
}

std::unique_ptr<AudioFrame> AudioPitchTempoProcessor::Receive() {
  return Receive(20);
}

std::unique_ptr<AudioFrame> AudioPitchTempoProcessor::Receive(int32_t duration_ms) {
  base::AutoLock lock(lock_);
  if (!sound_touch_ || duration_ms <= 0)
    return nullptr;
  // Draining first lets output released by Flush since the last Put count toward this frame.
  DrainLocked();
  const int rate = out_frame_.sample_rate();
  const int channels = out_frame_.channels();
  // At 48000 Hz stereo and 20 ms: 48000 * 20 / 1000 * 2 * 2 = 3840 bytes. The integer division
  // comes before the channel factor, so 1 ms at 44100 Hz stereo gives 44 * 4 = 176 bytes.
  const int64_t size = int64_t{rate} * duration_ms / 1000 * channels * 2;
  // A partial amount stays queued rather than coming back as a short frame.
  if (size <= 0 || static_cast<int64_t>(out_queue_->ReadableSize()) < size)
    return nullptr;
  auto frame = std::make_unique<AudioFrame>(static_cast<size_t>(size), rate, channels);
  frame->Resize(static_cast<size_t>(size));
  out_queue_->Read(frame->data(), static_cast<int>(size));
  return frame;
}

void AudioPitchTempoProcessor::Flush() {
  base::AutoLock lock(lock_);
  if (sound_touch_)
    sound_touch_->flush();
}

void AudioPitchTempoProcessor::ClearLocked() {
  // The next frame that needs SoundTouch makes a new instance from its own format.
  sound_touch_.reset();
  if (out_queue_)
    out_queue_->Clear();
}

void AudioPitchTempoProcessor::Clear() {
  base::AutoLock lock(lock_);
  ClearLocked();
}

bool AudioPitchTempoProcessor::has_sound_touch_for_testing() {
  base::AutoLock lock(lock_);
  return sound_touch_ != nullptr;
}

void AudioPitchTempoProcessor::Reset() {
  base::AutoLock lock(lock_);
  ClearLocked();
  pitch_octaves_.store(0.0f);
  tempo_.store(1.0f);
}

}  // namespace tamrel::audio
