#include "audio/engine2/audio_device2/audio_device_observer.h"

namespace tamrel::audio {

AudioDeviceObserver* GetDefaultDeviceObserver() {
  // A function-local static is made once under the language's own guard.
  static AudioDeviceObserver* const observer = new AudioDeviceObserver;
  return observer;
}

}  // namespace tamrel::audio
