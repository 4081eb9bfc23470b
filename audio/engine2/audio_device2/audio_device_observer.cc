#include "audio/engine2/audio_device2/audio_device_observer.h"

#include <atomic>

namespace tamrel::audio {

namespace {

std::atomic<AudioDeviceObserver*> g_observer_for_testing{nullptr};

}  // namespace

AudioDeviceObserver* GetDefaultDeviceObserver() {
  if (AudioDeviceObserver* observer = g_observer_for_testing.load())
    return observer;
  // A function-local static is made once under the language's own guard.
  static AudioDeviceObserver* const observer = new AudioDeviceObserver;
  return observer;
}

void SetDefaultDeviceObserverForTesting(AudioDeviceObserver* observer) {
  g_observer_for_testing.store(observer);
}

}  // namespace tamrel::audio
