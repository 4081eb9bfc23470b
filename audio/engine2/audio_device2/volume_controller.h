// VolumeController: the cache behind the system audio API safe wrapper and
// its change notifier. For the current microphone (direction 1) and the
// current speaker (any other direction) it keeps the last known volume, mute,
// application play volume and mute, decibel and boost information, so that
// getters never wait on the audio system. Volume, mute and application volume
// events are not passed on one by one: each direction's FrequencyLimiter
// waits until they have been quiet for 2 s, then the controller compares the
// cached state with what it last reported and tells its observers what
// differs, on the SDK main queue.
//
// Threads: every operation may be called from any thread; one lock guards the
// states, the limiters and the observer list, and is never held while an
// observer is told. Observers are not owned and must outlive their
// registration; they are called on the SDK main queue.
#ifndef AUDIO_ENGINE2_AUDIO_DEVICE2_VOLUME_CONTROLLER_H_
#define AUDIO_ENGINE2_AUDIO_DEVICE2_VOLUME_CONTROLLER_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "audio/engine2/audio_device2/audio_system_api.h"
#include "audio/engine2/audio_records.h"
#include "platform/base/synchronization/lock.h"
#include "tamrel_base/frequency_limiter.h"

namespace tamrel::audio {

struct DeviceVolumeState {
  uint32_t volume = 0;
  bool mute = false;
  uint32_t application_volume = 0;
  bool application_mute = false;
  VolumeDBInfo db_info;
  DeviceBoostInfo boost_info;
};

class VolumeController : public std::enable_shared_from_this<VolumeController> {
 public:
  static constexpr int64_t kQuietPeriodMs = 2000;

  VolumeController() = default;
  VolumeController(const VolumeController&) = delete;
  VolumeController& operator=(const VolumeController&) = delete;

  // Appends an observer unless present; removes the first equal one.
  void AddObserver(AudioSystemApiObserver* observer);
  void RemoveObserver(AudioSystemApiObserver* observer);

  // The device's direction starts over: fresh states and a new limiter for a
  // device with an id (a flush pending for the old limiter is cancelled); no
  // states, the limiter kept, for one without.
  void ResetDevice(const AudioDeviceInfo& device);

  // Cache writes to the current state of a direction; nothing without one.
  // Application values live in the speaker's state, boost information in the
  // microphone's.
  void SetVolume(int32_t direction, uint32_t volume);
  void SetMute(int32_t direction, bool mute);
  void SetVolumeDB(int32_t direction, const VolumeDBInfo& info);
  void SetDeviceBoostInfo(const DeviceBoostInfo& info);
  void SetApplicationVolume(uint32_t volume);
  void SetApplicationMute(bool mute);

  // Cache reads; the initial values of a state when there is none.
  uint32_t GetVolume(int32_t direction);
  bool IsMute(int32_t direction);
  VolumeDBInfo GetVolumeDB(int32_t direction);
  DeviceBoostInfo GetDeviceBoostInfo();
  uint32_t GetApplicationVolume();
  bool GetApplicationMute();

  // Events of a current device: the value is cached and the direction's
  // limiter called (with the SDK main queue as its runner). The controller
  // must be owned by a std::shared_ptr for the flush to run.
  void OnVolumeChanged(const AudioDeviceInfo& device, uint32_t volume);
  void OnMuteChanged(const AudioDeviceInfo& device, bool mute);
  void OnApplicationVolumeChanged(const AudioDeviceInfo& device, uint32_t volume, bool mute);

 private:
  using Limiter = FrequencyLimiter<AudioDeviceInfo>;
  struct Side {
    std::optional<DeviceVolumeState> current;
    std::optional<DeviceVolumeState> reported;
    std::unique_ptr<Limiter> limiter;
  };

  Side& SideLocked(int32_t direction) { return direction == 1 ? microphone_ : speaker_; }
  // Calls the device's limiter after `update` changed its current state.
  template <typename Update>
  void OnEvent(const AudioDeviceInfo& device, Update update);
  static void OnQuiet(std::weak_ptr<VolumeController> controller, int32_t direction,
                      const AudioDeviceInfo& device);
  // SDK main queue.
  void Flush(int32_t direction, const AudioDeviceInfo& device);

  base::Lock lock_;
  std::vector<AudioSystemApiObserver*> observers_;
  Side microphone_;
  Side speaker_;
};

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_AUDIO_DEVICE2_VOLUME_CONTROLLER_H_
