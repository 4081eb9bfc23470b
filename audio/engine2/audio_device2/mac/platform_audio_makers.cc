/*
 * Holds one process-wide set of maker callbacks behind a mutex. Each Make function copies its
 * callback under the lock, runs it after the lock is released, and falls back to building the real
 * class when nothing is installed. PlatformRecorderFactory maps a numeric type onto two of these
 * makers.
 */
#include "audio/engine2/audio_device2/mac/platform_audio_makers.h"

#include <mutex>
#include <utility>

#include "audio/engine2/audio_device2/mac/audio_device_recorder.h"
#include "audio/engine2/audio_device2/mac/audio_loopback_recorder_sck.h"
#include "audio/engine2/audio_device2/mac/audio_unit_player.h"
#include "audio/engine2/audio_device2/mac/audio_unit_recorder.h"

namespace tamrel::audio {

namespace {

struct InstalledMakers {
  std::mutex mutex;
  PlatformAudioMakers makers;  // guarded by mutex
};

InstalledMakers& InstalledPlatformMakers() {
  // Allocated once and never freed, so it stays usable during static destruction at exit.
  static InstalledMakers* const installed = new InstalledMakers;
  return *installed;
}

// A copy of one maker, called outside the lock; `fallback` without one.
template <typename Maker>
auto Make(Maker PlatformAudioMakers::*which, Maker fallback = nullptr) {
  // Copying the std::function under the lock means a concurrent SetPlatformAudioMakers cannot
  // destroy it while it runs. It also means a maker may call back into this file without
  // deadlocking on the non-recursive mutex.
  Maker maker;
  {
    std::lock_guard<std::mutex> lock(InstalledPlatformMakers().mutex);
    maker = InstalledPlatformMakers().makers.*which;
  }
  // An installed maker always wins; the fallback is used only when the installed slot is empty.
  if (!maker)
    maker = std::move(fallback);
  // If both the installed maker and the fallback are empty, the result is null.
  return maker ? maker() : nullptr;
}

}  // namespace

void SetPlatformAudioMakers(PlatformAudioMakers makers) {
  {
    std::lock_guard<std::mutex> lock(InstalledPlatformMakers().mutex);
    // The old set ends up in `makers` and is destroyed at return. Destructors of captured state
    // therefore run without the mutex, and one that calls a Make function cannot deadlock.
    std::swap(InstalledPlatformMakers().makers, makers);
  }
  // The old makers (and what they hold) go here, outside the lock.
}

std::shared_ptr<PlatformAudioRecorder> MakeAudioUnitRecorder() {
  // The lambda's explicit return type lets it convert to RecorderMaker even though Create returns
  // the concrete type.
  return Make(&PlatformAudioMakers::audio_unit_recorder,
              PlatformAudioMakers::RecorderMaker(
                  []() -> std::shared_ptr<PlatformAudioRecorder> { return AudioUnitRecorder::Create(); }));
}

std::shared_ptr<PlatformAudioPlayer> MakeAudioUnitPlayer() {
  return Make(&PlatformAudioMakers::audio_unit_player,
              PlatformAudioMakers::PlayerMaker(
                  []() -> std::shared_ptr<PlatformAudioPlayer> { return AudioUnitPlayer::Create(); }));
}

std::shared_ptr<PlatformAudioRecorder> MakeAudioDeviceRecorder() {
  return Make(&PlatformAudioMakers::device_recorder,
              PlatformAudioMakers::RecorderMaker(
                  []() -> std::shared_ptr<PlatformAudioRecorder> { return AudioDeviceRecorder::Create(); }));
}

std::shared_ptr<PlatformAudioRecorder> MakeSystemAudioCaptureRecorder() {
  return Make(&PlatformAudioMakers::system_capture_recorder,
              PlatformAudioMakers::RecorderMaker([]() -> std::shared_ptr<PlatformAudioRecorder> {
                return AudioLoopbackRecorderSCK::Create();
              }));
}

PlatformRecorderFactory* PlatformRecorderFactory::GetInstance() {
  static PlatformRecorderFactory* const factory = new PlatformRecorderFactory;
  return factory;
}

// Only types 0 and 1 map to makers; every other value gives null.
std::shared_ptr<PlatformAudioRecorder> PlatformRecorderFactory::CreateRecorder(int32_t type) {
  switch (type) {
    case kAudioUnitRecorder:
      return MakeAudioUnitRecorder();
    case kDeviceRecorder:
      return MakeAudioDeviceRecorder();
    default:
      return nullptr;
  }
}

}  // namespace tamrel::audio
