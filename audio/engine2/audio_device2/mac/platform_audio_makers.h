// Makers of the platform recorders and players that the factories hand out:
// the recorder and the player on the output audio unit, the recorder through
// a device IO procedure and the recorder of the system's own audio capture.
// Each maker answers what SetPlatformAudioMakers installed last (tests
// install fakes that way); without one, the audio-unit makers answer a new
// AudioUnitRecorder or AudioUnitPlayer, the device IO maker a new
// AudioDeviceRecorder, the system capture maker a new AudioLoopbackRecorderSCK.
// Every object comes as a new shared object.
//
// Any thread; a maker runs on the calling thread, outside any lock.
#ifndef AUDIO_ENGINE2_AUDIO_DEVICE2_MAC_PLATFORM_AUDIO_MAKERS_H_
#define AUDIO_ENGINE2_AUDIO_DEVICE2_MAC_PLATFORM_AUDIO_MAKERS_H_

#include <functional>
#include <memory>

#include "audio/engine2/audio_device2/platform_audio_player.h"
#include "audio/engine2/audio_device2/platform_audio_recorder.h"

namespace tamrel::audio {

struct PlatformAudioMakers {
  using RecorderMaker = std::function<std::shared_ptr<PlatformAudioRecorder>()>;
  using PlayerMaker = std::function<std::shared_ptr<PlatformAudioPlayer>()>;

  RecorderMaker audio_unit_recorder;
  PlayerMaker audio_unit_player;
  RecorderMaker device_recorder;
  RecorderMaker system_capture_recorder;
};

// Replaces every maker; an empty set uninstalls them all.
void SetPlatformAudioMakers(PlatformAudioMakers makers);

std::shared_ptr<PlatformAudioRecorder> MakeAudioUnitRecorder();
std::shared_ptr<PlatformAudioPlayer> MakeAudioUnitPlayer();
std::shared_ptr<PlatformAudioRecorder> MakeAudioDeviceRecorder();
std::shared_ptr<PlatformAudioRecorder> MakeSystemAudioCaptureRecorder();

// The platform recorders by type: 0 the audio-unit recorder, 1 the device IO
// recorder, any other type none.
class PlatformRecorderFactory {
 public:
  static constexpr int32_t kAudioUnitRecorder = 0;
  static constexpr int32_t kDeviceRecorder = 1;

  // The process-wide factory; it keeps no state.
  static PlatformRecorderFactory* GetInstance();

  std::shared_ptr<PlatformAudioRecorder> CreateRecorder(int32_t type);

 private:
  PlatformRecorderFactory() = default;
};

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_AUDIO_DEVICE2_MAC_PLATFORM_AUDIO_MAKERS_H_
