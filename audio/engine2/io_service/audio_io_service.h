// The audio IO service, the one process-wide meeting point of audio tracks
// and devices, reached through the service registry under id 5.
//
// Only the operations the registry uses exist so far; the audio engine adds the
// rest after Init. Until it supplies the real MakeAudioIOServiceImpl, this one
// makes the service with the maker installed through
// SettableServiceFactory<AudioIOService>, and returns null when none is.
#ifndef AUDIO_ENGINE2_IO_SERVICE_AUDIO_IO_SERVICE_H_
#define AUDIO_ENGINE2_IO_SERVICE_AUDIO_IO_SERVICE_H_

#include <memory>

#include "tamrel_base/service_registry.h"

namespace tamrel {

class AudioIOService {
 public:
  virtual ~AudioIOService() = default;

  // The service itself; it is always owned by a std::shared_ptr.
  virtual std::shared_ptr<AudioIOService> shared_from_this() = 0;
  virtual void Init() = 0;
};

// A new service whose self reference is already set, or null. Any thread.
inline std::shared_ptr<AudioIOService> MakeAudioIOServiceImpl() {
  return SettableServiceFactory<AudioIOService>::Make();
}

template <>
struct ServiceFactory<AudioIOService> {
  static std::shared_ptr<AudioIOService> Make() { return MakeAudioIOServiceImpl(); }
};

}  // namespace tamrel

#endif  // AUDIO_ENGINE2_IO_SERVICE_AUDIO_IO_SERVICE_H_
