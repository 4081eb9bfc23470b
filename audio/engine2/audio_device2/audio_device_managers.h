// The speaker and microphone managers of the device layer, the observer
// interfaces through which they report, and the player and recorder wrappers
// they hand out: the one player and the one recorder the audio IO service
// drives for the current devices.
//
// Each manager exists once per process and is reached through its accessor.
// Observers are held weakly; managers call them on the SDK main queue, or on
// the caller's thread when one of their own operations changes a device.
// Records are plain values. Every operation may be called from any thread.
#ifndef AUDIO_ENGINE2_AUDIO_DEVICE2_AUDIO_DEVICE_MANAGERS_H_
#define AUDIO_ENGINE2_AUDIO_DEVICE2_AUDIO_DEVICE_MANAGERS_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "audio/engine2/audio_device2/audio_system_api.h"
#include "audio/engine2/audio_device2/platform_audio_player.h"
#include "audio/engine2/audio_device2/platform_audio_recorder.h"
#include "audio/engine2/audio_records.h"

namespace tamrel::audio {

class AudioSpeakerObserver {
 public:
  virtual void OnSpeakerAdded(const AudioDeviceInfo& device) = 0;
  virtual void OnSpeakerRemoved(const AudioDeviceInfo& device) = 0;
  virtual void OnDefaultSpeakerChanged(const AudioDeviceInfo& device) = 0;
  // The current speaker changed from `from` to `to`.
  virtual void OnSpeakerPropertiesChanged(const AudioDeviceInfo& from,
                                          const AudioDeviceInfo& to) = 0;
  virtual void OnSpeakerHardwareVolumeChanged(const AudioDeviceInfo& device, uint32_t volume) = 0;
  virtual void OnSpeakerHardwareMuteChanged(const AudioDeviceInfo& device, bool mute) = 0;
  virtual void OnApplicationVolumeChanged(const AudioDeviceInfo& device, uint32_t volume,
                                          bool mute) = 0;
  virtual ~AudioSpeakerObserver() = default;
};

class AudioMicrophoneObserver {
 public:
  virtual void OnMicrophoneAdded(const AudioDeviceInfo& device) = 0;
  virtual void OnMicrophoneRemoved(const AudioDeviceInfo& device) = 0;
  virtual void OnDefaultMicrophoneChanged(const AudioDeviceInfo& device) = 0;
  // The current microphone changed from `from` to `to`.
  virtual void OnMicrophonePropertiesChanged(const AudioDeviceInfo& from,
                                             const AudioDeviceInfo& to) = 0;
  virtual void OnMicrophoneHardwareVolumeChanged(const AudioDeviceInfo& device,
                                                 uint32_t volume) = 0;
  virtual void OnMicrophoneHardwareMuteChanged(const AudioDeviceInfo& device, bool mute) = 0;
  virtual void OnMicrophoneBoostLevelChanged(const AudioDeviceInfo& device,
                                             const DeviceBoostInfo& info) = 0;
  virtual ~AudioMicrophoneObserver() = default;
};

// The player of the current speaker.
class AudioPlayerCommonWrapper : public PlatformAudioPlayer {
 public:
  // Keeps the output device running without content (true) or lets it stop
  // (false); playback a client started is left alone.
  virtual void EnableIdleRun(bool enable) = 0;
};

// Told when the recorder wrapper is asked to start or stop, on that thread.
class RecorderStartStopListener {
 public:
  virtual void OnRecorderStart() = 0;
  virtual void OnRecorderStop() = 0;
  virtual ~RecorderStartStopListener() = default;
};

// The recorder of the current microphone.
class AudioRecorderCommonWrapper : public PlatformAudioRecorder {
 public:
  // Replaces the listener set before.
  virtual void SetStartStopListener(std::weak_ptr<RecorderStartStopListener> listener) = 0;
};

// What the speaker and the microphone manager both offer; `Observer` is the
// side's observer interface.
template <typename Observer>
class AudioDeviceManager {
 public:
  virtual ~AudioDeviceManager() = default;

  virtual void Init() = 0;
  virtual void AddObserver(std::weak_ptr<Observer> observer) = 0;
  virtual void RemoveObserver(std::weak_ptr<Observer> observer) = 0;
  virtual std::vector<AudioDeviceInfo> GetDeviceList() = 0;
  // The device the application wants; made current when usable.
  virtual void SetExpectedDevice(const AudioDeviceInfo& device) = 0;
  virtual AudioDeviceInfo GetCurrentDevice() = 0;
  virtual void SetMute(const AudioDeviceInfo& device, bool mute) = 0;
  virtual bool IsMute(const AudioDeviceInfo& device) = 0;
  // 0..100.
  virtual void SetVolume(const AudioDeviceInfo& device, uint32_t volume) = 0;
  virtual uint32_t GetVolume(const AudioDeviceInfo& device) = 0;
};

class AudioPlayerManager : public AudioDeviceManager<AudioSpeakerObserver> {
 public:
  virtual std::shared_ptr<AudioPlayerCommonWrapper> GetPlayer() = 0;
  virtual void SetApplicationPlayVolume(const AudioDeviceInfo& device, uint32_t volume) = 0;
  virtual uint32_t GetApplicationPlayVolume(const AudioDeviceInfo& device) = 0;
  virtual void SetApplicationPlayMuteState(const AudioDeviceInfo& device, bool mute) = 0;
  virtual bool GetApplicationPlayMuteState(const AudioDeviceInfo& device) = 0;
};

class AudioRecorderManager : public AudioDeviceManager<AudioMicrophoneObserver> {
 public:
  virtual std::shared_ptr<AudioRecorderCommonWrapper> GetRecorder() = 0;
  virtual void SetVolumeDB(const AudioDeviceInfo& device, float db) = 0;
  virtual VolumeDBInfo GetVolumeDB(const AudioDeviceInfo& device) = 0;
  // Ignore the device: the gain switch is the system's.
  virtual void SetHardwareGainEnabled(const AudioDeviceInfo& device, bool enabled) = 0;
  virtual bool GetHardwareGainEnabled(const AudioDeviceInfo& device) = 0;
  virtual void SetDeviceBoostLevel(const AudioDeviceInfo& device, std::optional<int32_t> step,
                                   float level) = 0;
  virtual DeviceBoostInfo GetDeviceBoostInfo(const AudioDeviceInfo& device) = 0;
};

// The process-wide managers: what SetAudioDeviceManagers installed last (the
// tests' override), else the library's own AudioPlayerManagerImpl and
// AudioRecorderManagerImpl, made on first use and never destroyed. Never
// null. Defined beside the managers.
std::shared_ptr<AudioPlayerManager> GetAudioPlayerManager();
std::shared_ptr<AudioRecorderManager> GetAudioRecorderManager();
void SetAudioDeviceManagers(std::shared_ptr<AudioRecorderManager> microphones,
                            std::shared_ptr<AudioPlayerManager> speakers);

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_AUDIO_DEVICE2_AUDIO_DEVICE_MANAGERS_H_
