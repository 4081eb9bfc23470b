// The audio device service, the one process-wide façade over the audio
// devices, reached through the service registry under id 4.
//
// Only the operations the registry uses exist so far; the audio devices
// subsystem adds the rest after Init. Until it supplies the real
// MakeAudioDeviceServiceImpl2, this one makes the service with the maker
// installed through SettableServiceFactory<AudioDeviceService>, and returns
// null when none is.
#ifndef AUDIO_ENGINE2_AUDIO_DEVICE2_AUDIO_DEVICE_SERVICE_H_
#define AUDIO_ENGINE2_AUDIO_DEVICE2_AUDIO_DEVICE_SERVICE_H_

#include <memory>

#include "tamrel_base/service_registry.h"

namespace tamrel {

class AudioDeviceService {
 public:
  virtual ~AudioDeviceService() = default;

  // The service itself; it is always owned by a std::shared_ptr.
  virtual std::shared_ptr<AudioDeviceService> shared_from_this() = 0;
  virtual void Init() = 0;
};

// A new service whose self reference is already set, or null. Any thread.
inline std::shared_ptr<AudioDeviceService> MakeAudioDeviceServiceImpl2() {
  return SettableServiceFactory<AudioDeviceService>::Make();
}

template <>
struct ServiceFactory<AudioDeviceService> {
  static std::shared_ptr<AudioDeviceService> Make() { return MakeAudioDeviceServiceImpl2(); }
};

}  // namespace tamrel

#endif  // AUDIO_ENGINE2_AUDIO_DEVICE2_AUDIO_DEVICE_SERVICE_H_
