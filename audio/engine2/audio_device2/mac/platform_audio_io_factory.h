// Which platform object serves an IO endpoint, by the endpoint's source
// (AudioIOSourceType): the recorder on the output audio unit for the
// microphone (0), a system-audio loopback recorder (1), the player on the
// output audio unit (2); nothing for any other source.
//
// Loopback capture uses the system's own audio capture where the system has
// it, unless "Tamrel.Audio.mac.disable.screen.capture.kit.for.mac.loopback"
// is set to a non-zero value; otherwise the recorder through the virtual
// device. That recorder takes the task runner of the calling thread for the
// plug-in installation, so call these on a thread that has one.
//
// Free functions without state; any thread.
#ifndef AUDIO_ENGINE2_AUDIO_DEVICE2_MAC_PLATFORM_AUDIO_IO_FACTORY_H_
#define AUDIO_ENGINE2_AUDIO_DEVICE2_MAC_PLATFORM_AUDIO_IO_FACTORY_H_

#include <memory>

#include "audio/engine2/audio_device2/platform_audio_player.h"
#include "audio/engine2/audio_device2/platform_audio_recorder.h"
#include "audio/engine2/audio_records.h"

namespace tamrel::audio {

// Null when the source has no recorder.
std::shared_ptr<PlatformAudioRecorder> CreateAudioRecorder(const AudioIODeviceInfo& endpoint);
// Null when the source has no player.
std::shared_ptr<PlatformAudioPlayer> CreateAudioPlayer(const AudioIODeviceInfo& endpoint);
// Null unless the source is the loopback recorder's.
std::shared_ptr<PlatformAudioRecorder> CreateLoopbackRecorder(const AudioIODeviceInfo& endpoint);

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_AUDIO_DEVICE2_MAC_PLATFORM_AUDIO_IO_FACTORY_H_
