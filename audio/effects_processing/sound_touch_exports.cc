/*
 * Exposes a C interface over SoundTouchS16 instances, each named by an opaque handle in one
 * process-wide table. createSoundtouchInst builds an instance and files it under the value its
 * library() gives, and destroySoundtouchInst takes it out again. Every other call looks the handle
 * up first and, when it is not in the table, does nothing and returns a fixed answer. Most calls
 * hold the table lock only for that lookup and then use the instance unlocked. Put and
 * receive-from-buffer keep the lock for their whole run, so two threads never fill one instance's
 * conversion buffer at once. Those two convert between interleaved floats and 16-bit samples in
 * pieces sized to that fixed buffer.
 */
#include "audio/effects_processing/sound_touch_exports.h"

#include <algorithm>
#include <array>
#include <map>
#include <memory>

#include "audio/effects_processing/sound_touch_s16.h"
#include "audio/engine2/sample_conversion.h"
#include "platform/base/synchronization/lock.h"

namespace tamrel::audio {
namespace {

// The conversion buffer of each instance: 3840 bytes. Requests of any size
// are moved through it in pieces.
constexpr size_t kConversionValues = 1920;

// Pairs a processor with its own 16-bit staging buffer, which put and receive-from-buffer use only
// while holding the table lock.
struct Instance {
  SoundTouchS16 sound_touch;
  // Holds interleaved values, so the frames it fits depend on the channel count (see
  // FramesPerPiece).
  std::array<int16_t, kConversionValues> buffer;
};

// Handle -> instance, process-wide, made on first use and never destroyed.
// The lock guards the map and serialises the put and receive-from-buffer
// calls of every instance.
struct InstanceTable {
  base::Lock lock;
  // Keyed by the handle itself, so a lookup never dereferences a handle, and an address that is
  // not a key is simply absent.
  std::map<void*, std::unique_ptr<Instance>> instances;
};

InstanceTable& Table() {
  // The function-local static is built once and is thread-safe on first use. It is never deleted,
  // so calls made during static destruction still find a live table.
  static InstanceTable* const table = new InstanceTable();
  return *table;
}

// Under the table's lock: the instance a handle names, or null.
Instance* FindLocked(InstanceTable& table, void* handle) {
  // A null handle answers null before the map is touched.
  if (!handle)
    return nullptr;
  const auto it = table.instances.find(handle);
  return it == table.instances.end() ? nullptr : it->second.get();
}

// The instance a handle names, or null; for the calls that run without the
// lock (the caller drives each instance from one thread at a time).
SoundTouchS16* Find(void* handle) {
  if (!handle)
    return nullptr;
  InstanceTable& table = Table();
  // The lock covers only the lookup, and the returned pointer is used after the lock is released.
  base::AutoLock hold(table.lock);
  Instance* instance = FindLocked(table, handle);
  return instance ? &instance->sound_touch : nullptr;
}

// Frames that fit the conversion buffer at once.
uint32_t FramesPerPiece(const SoundTouchS16& sound_touch) {
  // With 2 channels this gives 1920 / 2 = 960 frames; with 7 it gives 274 frames, or 1918 values,
  // so a piece never overflows the buffer. Callers must first make sure the channel count is not
  // zero.
  return static_cast<uint32_t>(kConversionValues / sound_touch.numChannels());
}

}  // namespace
}  // namespace tamrel::audio

using tamrel::audio::Find;
using tamrel::audio::SoundTouchS16;

extern "C" {

int createSoundtouchInst(void** handle_out) {
  if (!handle_out)
    return -1;
  // The instance is built before the lock is taken, so construction does not hold up calls on
  // other handles.
  auto instance = std::make_unique<tamrel::audio::Instance>();
  // The value library() returns for this processor becomes both the map key and the caller's
  // handle.
  void* const handle = instance->sound_touch.library();
  tamrel::audio::InstanceTable& table = tamrel::audio::Table();
  base::AutoLock hold(table.lock);
  // Assigning through operator[] replaces any entry already filed under that key.
  table.instances[handle] = std::move(instance);
  *handle_out = handle;
  return 0;
}

int destroySoundtouchInst(void* handle) {
  if (!handle)
    return -1;
  // Declared outside the locked block, so the instance is destroyed on return, after the lock has
  // been released.
  std::unique_ptr<tamrel::audio::Instance> instance;
  {
    tamrel::audio::InstanceTable& table = tamrel::audio::Table();
    base::AutoLock hold(table.lock);
    const auto it = table.instances.find(handle);
    // A stale or made-up handle is refused rather than freed.
    if (it == table.instances.end())
      return -1;
    instance = std::move(it->second);
    table.instances.erase(it);
  }
  return 0;
}

void soundtouchSetRate(void* handle, float rate) {
  // For an unknown handle each setter does nothing; the checks on the value itself live in
  // SoundTouchS16.
  if (SoundTouchS16* sound_touch = Find(handle))
    sound_touch->setRate(rate);
}

void soundtouchSetTempo(void* handle, float tempo) {
  if (SoundTouchS16* sound_touch = Find(handle))
    sound_touch->setTempo(tempo);
}

void soundtouchSetRateChange(void* handle, float percent) {
  if (SoundTouchS16* sound_touch = Find(handle))
    sound_touch->setRateChange(percent);
}

void soundtouchSetTempoChange(void* handle, float percent) {
  if (SoundTouchS16* sound_touch = Find(handle))
    sound_touch->setTempoChange(percent);
}

void soundtouchSetPitch(void* handle, float pitch) {
  if (SoundTouchS16* sound_touch = Find(handle))
    sound_touch->setPitch(pitch);
}

void soundtouchSetPitchOctaves(void* handle, float octaves) {
  if (SoundTouchS16* sound_touch = Find(handle))
    sound_touch->setPitchOctaves(octaves);
}

void soundtouchSetPitchSemiTonesByInt(void* handle, int semitones) {
  if (SoundTouchS16* sound_touch = Find(handle))
    sound_touch->setPitchSemiTones(semitones);
}

void soundtouchSetPitchSemiTonesByFloat(void* handle, float semitones) {
  // Widening to double picks the double overload rather than the int one, so fractional semitones
  // are kept.
  if (SoundTouchS16* sound_touch = Find(handle))
    sound_touch->setPitchSemiTones(static_cast<double>(semitones));
}

void soundtouchSetChannels(void* handle, uint32_t channels) {
  if (SoundTouchS16* sound_touch = Find(handle))
    sound_touch->setChannels(channels);
}

void soundtouchSetSampleRate(void* handle, uint32_t sample_rate) {
  if (SoundTouchS16* sound_touch = Find(handle))
    sound_touch->setSampleRate(sample_rate);
}

void soundtouchflush(void* handle) {
  if (SoundTouchS16* sound_touch = Find(handle))
    sound_touch->flush();
}

void soundtouchputSamples(void* handle, const float* samples, uint32_t count) {
  tamrel::audio::InstanceTable& table = tamrel::audio::Table();
  // The lock stays held across the whole loop, so the shared buffer is never filled by two calls
  // at once.
  base::AutoLock hold(table.lock);
  tamrel::audio::Instance* instance = tamrel::audio::FindLocked(table, handle);
  // A zero channel count would make FramesPerPiece divide by zero, so the call is dropped here.
  if (!instance || !samples || instance->sound_touch.numChannels() == 0)
    return;
  SoundTouchS16& sound_touch = instance->sound_touch;
  const size_t channels = sound_touch.numChannels();
  const uint32_t step = tamrel::audio::FramesPerPiece(sound_touch);
  while (count > 0) {
    // Example: stereo with count 2000 goes in pieces of 960, 960 and 80 frames.
    const uint32_t frames = std::min(count, step);
    // Clamping and rounding to 16 bits happen here, one piece of interleaved values at a time.
    tamrel::audio::FloatToS16(samples, frames * channels, instance->buffer.data());
    sound_touch.putSamples(instance->buffer.data(), frames);
    samples += frames * channels;
    count -= frames;
  }
}

void soundtouchclear(void* handle) {
  if (SoundTouchS16* sound_touch = Find(handle))
    sound_touch->clear();
}

bool soundtouchsetSetting(void* handle, int setting_id, int value) {
  SoundTouchS16* sound_touch = Find(handle);
  // The short-circuit returns false for an unknown handle without calling into the processor.
  return sound_touch && sound_touch->setSetting(setting_id, value);
}

int soundtouchgetSetting(void* handle, int setting_id) {
  SoundTouchS16* sound_touch = Find(handle);
  return sound_touch ? sound_touch->getSetting(setting_id) : -1;
}

int soundtouchgetTransposerBaseChannel(void* handle) {
  // This and the next function return constants that only tell a live handle from an unknown one.
  return Find(handle) ? 1 : -1;
}

int soundtouchgetTransposerBaseSderror(void* handle) {
  return Find(handle) ? 0 : -1;
}

uint32_t soundtouchnumUnprocessedSamples(void* handle) {
  SoundTouchS16* sound_touch = Find(handle);
  return sound_touch ? sound_touch->numUnprocessedSamples() : 0;
}

uint32_t soundtouchreceiveSamplesFromBuf(void* handle, float* out, uint32_t max_count) {
  tamrel::audio::InstanceTable& table = tamrel::audio::Table();
  // The lock is held for the whole loop for the same reason as in soundtouchputSamples.
  base::AutoLock hold(table.lock);
  tamrel::audio::Instance* instance = tamrel::audio::FindLocked(table, handle);
  if (!instance || !out || instance->sound_touch.numChannels() == 0)
    return 0;
  SoundTouchS16& sound_touch = instance->sound_touch;
  const size_t channels = sound_touch.numChannels();
  const uint32_t step = tamrel::audio::FramesPerPiece(sound_touch);
  uint32_t received = 0;
  while (received < max_count) {
    // Example: stereo with max_count 2000 and 1500 frames ready asks for 960 and gets 960, then
    // asks for 960 and gets 540; that short piece ends the loop at 1500.
    const uint32_t asked = std::min(max_count - received, step);
    const uint32_t got = sound_touch.receiveSamples(instance->buffer.data(), asked);
    // Only the frames received are written: the rest of `out` is the caller's.
    tamrel::audio::S16ToFloat(instance->buffer.data(), got * channels, out + received * channels);
    // got never exceeds asked, so received stays at or below max_count and out is never written
    // past max_count frames.
    received += got;
    // A short piece means less output was ready than was asked for, and that ends the call.
    if (got < asked)
      break;
  }
  return received;
}

uint32_t soundtouchreceiveSamples(void* handle, uint32_t max_count) {
  SoundTouchS16* sound_touch = Find(handle);
  // Discards up to max_count output frames without converting them.
  return sound_touch ? sound_touch->receiveSamples(max_count) : 0;
}

uint32_t soundtouchnumSamples(void* handle) {
  SoundTouchS16* sound_touch = Find(handle);
  return sound_touch ? sound_touch->numSamples() : 0;
}

int soundtouchisEmpty(void* handle) {
  SoundTouchS16* sound_touch = Find(handle);
  // An unknown handle counts as empty and answers 1.
  return !sound_touch || sound_touch->isEmpty() ? 1 : 0;
}

}  // extern "C"
