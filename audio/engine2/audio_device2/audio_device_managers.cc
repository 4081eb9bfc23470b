/*
 * Hands out the process-wide speaker and microphone managers. An installed pair is kept under one
 * mutex and checked first; when a side is null, the library's own lazily created manager is
 * returned. Installing swaps both sides in one locked step and releases the replaced ones after
 * unlocking.
 */
#include "audio/engine2/audio_device2/audio_device_managers.h"

#include <mutex>
#include <utility>

#include "audio/engine2/audio_device2/audio_player_manager_impl.h"
#include "audio/engine2/audio_device2/audio_recorder_manager_impl.h"

namespace tamrel::audio {

namespace {

// A null pointer on either side means the library's own manager is used for that side.
struct InstalledManagers {
  std::mutex mutex;
  std::shared_ptr<AudioRecorderManager> microphones;
  std::shared_ptr<AudioPlayerManager> speakers;
};

InstalledManagers& Managers() {
  // Allocated and never freed, so the mutex stays usable during static destruction.
  static InstalledManagers* const managers = new InstalledManagers;
  return *managers;
}

// The library's own managers, made on first use and never destroyed: SDK
// threads may still reach them after main returns.
std::shared_ptr<AudioPlayerManager> OwnSpeakerManager() {
  // Created once under the language's static guard; every call returns a copy of the same
  // shared_ptr.
  static const auto* const manager =
      new std::shared_ptr<AudioPlayerManager>(AudioPlayerManagerImpl::Create());
  return *manager;
}

std::shared_ptr<AudioRecorderManager> OwnMicrophoneManager() {
  static const auto* const manager =
      new std::shared_ptr<AudioRecorderManager>(AudioRecorderManagerImpl::Create());
  return *manager;
}

}  // namespace

std::shared_ptr<AudioPlayerManager> GetAudioPlayerManager() {
  {
    std::lock_guard<std::mutex> lock(Managers().mutex);
    if (Managers().speakers)
      return Managers().speakers;
  }
  // The fallback is reached outside the lock, so creating the own manager never holds
  // Managers().mutex.
  return OwnSpeakerManager();
}

std::shared_ptr<AudioRecorderManager> GetAudioRecorderManager() {
  {
    std::lock_guard<std::mutex> lock(Managers().mutex);
    if (Managers().microphones)
      return Managers().microphones;
  }
  return OwnMicrophoneManager();
}

// Passing null for a side restores the library's own manager for that side.
void SetAudioDeviceManagers(std::shared_ptr<AudioRecorderManager> microphones,
                            std::shared_ptr<AudioPlayerManager> speakers) {
  std::shared_ptr<AudioRecorderManager> old_microphones;
  std::shared_ptr<AudioPlayerManager> old_speakers;
  {
    std::lock_guard<std::mutex> lock(Managers().mutex);
    // The replaced pointers are moved into locals so that a manager's destructor, which could
    // reach these accessors, runs only after the lock is released.
    old_microphones = std::exchange(Managers().microphones, std::move(microphones));
    old_speakers = std::exchange(Managers().speakers, std::move(speakers));
  }
  // The old ones may go now, outside the lock.
}

}  // namespace tamrel::audio
