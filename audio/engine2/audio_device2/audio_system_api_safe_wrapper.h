// AudioSystemApiSafeWrapper: the one object through which the rest of the
// system reaches the system audio API. Audio system calls can block, so
// setters are answered at once from the volume controller's cache and carried
// out on the "tamrel_audio_api" queue (business id 100); getters answer from
// the cache whenever a current device of their direction is known; every
// event of the API is moved to the SDK main queue before it reaches an
// observer. It also keeps the current input and output devices the managers
// choose and moves the API's device monitoring along with them.
//
// Threads: every public operation may be called from any thread. One lock
// guards the current devices, the observer list and the API handle; it is
// never held while the API or an observer is called (the volume controller
// guards its cache with its own lock), so a getter sees an old or a new value,
// never a torn one. Observers are not owned, must outlive their registration
// and are called on the SDK main queue. Posted work holds the wrapper
// strongly.
#ifndef AUDIO_ENGINE2_AUDIO_DEVICE2_AUDIO_SYSTEM_API_SAFE_WRAPPER_H_
#define AUDIO_ENGINE2_AUDIO_DEVICE2_AUDIO_SYSTEM_API_SAFE_WRAPPER_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "audio/engine2/audio_device2/audio_system_api.h"
#include "audio/engine2/audio_device2/volume_controller.h"
#include "audio/engine2/audio_records.h"
#include "platform/base/synchronization/lock.h"
#include "platform/base/synchronization/waitable_event.h"

namespace tamrel::audio {

class AudioSystemApiSafeWrapper final
    : public AudioSystemApiObserver,
      public std::enable_shared_from_this<AudioSystemApiSafeWrapper> {
 public:
  static constexpr int64_t kSlowCallMs = 5000;

  // The process-wide wrapper, made on first use and never destroyed.
  static std::shared_ptr<AudioSystemApiSafeWrapper> GetInstance();

  // The library uses GetInstance; tests make their own.
  AudioSystemApiSafeWrapper();
  ~AudioSystemApiSafeWrapper() override;
  AudioSystemApiSafeWrapper(const AudioSystemApiSafeWrapper&) = delete;
  AudioSystemApiSafeWrapper& operator=(const AudioSystemApiSafeWrapper&) = delete;

  // Makes the system audio API on the audio API queue and returns once it
  // exists (at once when called on that queue). Events an API it replaces
  // raised and that have not reached the observers yet are dropped: they are
  // older than the new API's own look at the devices, which the caller reads
  // after Init.
  void Init();

  // Also on the volume controller; no duplicates.
  void AddDeviceObserver(AudioSystemApiObserver* observer);
  void RemoveDeviceObserver(AudioSystemApiObserver* observer);

  // The managers' current device of the device's direction changed: the cache
  // is refilled from the API on the calling thread and the monitoring moves
  // from the previous device to this one.
  void OnCurrentDeviceChanged(const AudioDeviceInfo& device);

  // Setters: the cache first (where there is one), then the API call on the
  // audio API queue with the current device as it is now.
  void SetHardwareGainEnabled(bool enabled);
  void SetVolume(int32_t direction, uint32_t volume);
  void Mute(int32_t direction, bool mute);
  void SetVolumeDB(int32_t direction, float db);
  void SetDeviceBoostLevel(std::optional<int32_t> step, float level);
  void SetApplicationPlayVolume(uint32_t volume);
  void SetApplicationPlayMuteState(bool mute);
  void SetPlayRoute(int32_t route);
  void SetAudioCaptureDirection(int32_t direction);
  void SetPlayRouteEx(int32_t route);
  void SetPlatformFlag(bool flag);
  void SetRealParameter(double value);

  // Getters: the cache while the relevant current device has an id, else the
  // API with that (empty) device. GetHardwareGainEnabled always asks the API.
  bool GetHardwareGainEnabled();
  uint32_t GetVolume(int32_t direction);
  bool IsMute(int32_t direction);
  VolumeDBInfo GetVolumeDB(int32_t direction);
  DeviceBoostInfo GetDeviceBoostInfo();
  uint32_t GetApplicationPlayVolume();
  bool GetApplicationPlayMuteState();

  // AudioSystemApiObserver: called by the API on the audio API queue.
  void OnVolumeChanged(const std::optional<AudioDeviceInfo>& device, int32_t volume) override;
  void OnMuteChanged(const std::optional<AudioDeviceInfo>& device, bool mute) override;
  void OnAudioRouteChanged(int32_t previous_route, int32_t new_route) override;
  void OnVolumeTypeChanged(int32_t volume_type) override;
  void OnDeviceAdded(const AudioDeviceInfo& device) override;
  void OnDeviceRemoved(const AudioDeviceInfo& device) override;
  void OnDefaultDeviceChanged(const AudioDeviceInfo& device) override;
  void OnApplicationVolumeChanged(const AudioDeviceInfo& device, uint32_t volume,
                                  bool mute) override;
  void OnDeviceBoostInfoChanged(const AudioDeviceInfo& device,
                                const DeviceBoostInfo& boost) override;
  void OnSampleRateChanged(const AudioDeviceInfo& device, uint32_t sample_rate) override;

 private:
  std::shared_ptr<AudioSystemApi> Api();
  uint64_t ApiGeneration();
  std::vector<AudioSystemApiObserver*> Observers();
  AudioDeviceInfo CurrentDevice(int32_t direction);
  bool IsCurrentDevice(const AudioDeviceInfo& device);
  // Runs `body` with the API on the audio API queue; timed unless `untimed`.
  template <typename Body>
  void PostToApi(const char* name, Body body, bool untimed = false);
  // Runs `handle` on the SDK main queue for a current device; logs and drops
  // the event otherwise. Both drop an event an Init came after.
  template <typename Handle>
  void HandleForCurrentDevice(const AudioDeviceInfo& device, Handle handle);
  template <typename Notify>
  void NotifyOnMainQueue(Notify notify);
  // The cached value while the direction's current device has an id; else
  // `ask` of the API with that device (timed as `name`).
  template <typename T, typename Cached, typename Ask>
  T Get(const char* name, int32_t direction, Cached cached, Ask ask);

  const std::shared_ptr<VolumeController> volume_controller_;
  base::WaitableEvent api_made_;
  base::Lock lock_;  // what follows
  std::shared_ptr<AudioSystemApi> api_;
  uint64_t api_generation_ = 0;  // Inits so far; events carry the count they were raised under
  std::vector<AudioSystemApiObserver*> observers_;
  AudioDeviceInfo current_input_;
  AudioDeviceInfo current_output_;
};

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_AUDIO_DEVICE2_AUDIO_SYSTEM_API_SAFE_WRAPPER_H_
