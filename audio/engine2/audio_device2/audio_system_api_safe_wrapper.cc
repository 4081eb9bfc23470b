/*
 * Connects callers on any thread to the one system audio API, which lives on the audio API queue.
 * Setters update the volume controller's cache at once and post the API call with the current
 * device captured at call time. Getters read the cache, or ask the API on the caller's thread when
 * no current device is known. API events pass through HandleForCurrentDevice or NotifyOnMainQueue
 * to the SDK main queue. There they are dropped if an Init came after them. api_generation_,
 * bumped by each Init, ties these paths together.
 */
#include "audio/engine2/audio_device2/audio_system_api_safe_wrapper.h"

#include <algorithm>
#include <utility>

#include "audio/engine2/audio_device2/audio_device_log.h"
#include "audio/engine2/audio_device2/mac/audio_system_api_mac.h"
#include "audio/engine2/statistics/audio_status_sets.h"
#include "platform/base/bind.h"
#include "platform/base/location.h"
#include "tamrel_base/logger/log_print.h"
#include "tamrel_base/main_queue.h"
#include "tamrel_base/thread_manager.h"

namespace tamrel::audio {

namespace {

// Business id under which ThreadManager hands out the audio API queue; every use fetches the queue
// through AudioApiQueue rather than keeping it.
constexpr uint32_t kAudioApiBizId = 100;

std::shared_ptr<DispatchQueue> AudioApiQueue() {
  return ThreadManager::GetDispatchQueue(kAudioApiBizId, -1);
}

}  // namespace

// Function-local static initialization runs once even under concurrent first calls; the heap-held
// shared_ptr is never freed, so no destructor runs at exit.
std::shared_ptr<AudioSystemApiSafeWrapper> AudioSystemApiSafeWrapper::GetInstance() {
  static const auto* const instance =
      new std::shared_ptr<AudioSystemApiSafeWrapper>(std::make_shared<AudioSystemApiSafeWrapper>());
  return *instance;
}

// AUTOMATIC reset means each Signal is consumed by exactly one Wait, so every Init waits for the
// creation task it posted itself.
AudioSystemApiSafeWrapper::AudioSystemApiSafeWrapper()
    : volume_controller_(std::make_shared<VolumeController>()),
      api_made_(base::WaitableEvent::ResetPolicy::AUTOMATIC,
                base::WaitableEvent::InitialState::NOT_SIGNALED) {}

// Only the wrapper's reference is moved into the task, so it is released on the audio API queue,
// not on the destroying thread; api_ is left empty.
AudioSystemApiSafeWrapper::~AudioSystemApiSafeWrapper() {
  // The API and its monitor belong to the audio API queue.
  if (std::shared_ptr<AudioSystemApi> api = std::move(api_)) {
    AudioApiQueue()->RunOrPostTask(
        FROM_HERE, base::BindOnce([](std::shared_ptr<AudioSystemApi>) {}, std::move(api)));
  }
}

// shared_from_this requires the wrapper to be owned by a shared_ptr. The API gets only a weak
// reference, so it never keeps the wrapper alive.
void AudioSystemApiSafeWrapper::Init() {
  AudioApiQueue()->RunOrPostTask(FROM_HERE,
                                 base::BindOnce(
                                     [](std::shared_ptr<AudioSystemApiSafeWrapper> self) {
                                       std::shared_ptr<AudioSystemApi> api =
                                           AudioSystemApiMac::Create(self->weak_from_this());
                                       std::shared_ptr<AudioSystemApi> replaced;
                                       {
                                         base::AutoLock hold(self->lock_);
                                         // The swap and the generation bump happen together under
                                         // lock_. An event already in flight from the replaced API
                                         // then carries the old count and is dropped on delivery.
                                         replaced = std::exchange(self->api_, api);
                                         ++self->api_generation_;
                                       }
                                       // Called after lock_ is released, since any event it raises
                                       // reads the generation under lock_. The bump came first, so
                                       // such events carry the new count and are delivered.
                                       api->Init();
                                       self->api_made_.Signal();
                                     },
                                     shared_from_this()));
  // If RunOrPostTask ran the task inline, Signal already happened; the event stays signaled until
  // this Wait consumes it, so Init returns at once.
  api_made_.Wait();
}

void AudioSystemApiSafeWrapper::AddDeviceObserver(AudioSystemApiObserver* observer) {
  // Called before lock_ is taken, keeping lock_ free of calls into the controller.
  volume_controller_->AddObserver(observer);
  base::AutoLock hold(lock_);
  if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end())
    observers_.push_back(observer);
}

void AudioSystemApiSafeWrapper::RemoveDeviceObserver(AudioSystemApiObserver* observer) {
  volume_controller_->RemoveObserver(observer);
  base::AutoLock hold(lock_);
  auto it = std::find(observers_.begin(), observers_.end(), observer);
  if (it != observers_.end())
    observers_.erase(it);
}

// Reset first so values cached for the previous device never answer for this one. Without an API
// (before Init), the cache is only reset and left empty.
void AudioSystemApiSafeWrapper::OnCurrentDeviceChanged(const AudioDeviceInfo& device) {
  volume_controller_->ResetDevice(device);
  if (std::shared_ptr<AudioSystemApi> api = Api()) {
    volume_controller_->SetVolume(device.direction, api->GetVolume(device));
    volume_controller_->SetMute(device.direction, api->IsMute(device));
    // Any direction other than 1 is treated as output, so 0 and 2 both take this branch.
    if (device.direction != 1) {
      volume_controller_->SetApplicationVolume(api->GetApplicationPlayVolume(device));
      volume_controller_->SetApplicationMute(api->GetApplicationPlayMuteState(device));
    } else {
      volume_controller_->SetDeviceBoostInfo(api->GetDeviceBoostInfo(device));
      volume_controller_->SetVolumeDB(1, api->GetVolumeDB(device));
      // For the input side, the microphone volume and mute are also published to the capture
      // statistics set, read from the API again.
      std::shared_ptr<CaptureStatusSet> status = AudioStatusRegistry::GetCaptureStatusSet();
      status->microphone_volume.Set(api->GetVolume(device));
      status->microphone_muted.Set(api->IsMute(device));
    }
  }
  AudioDeviceInfo previous;
  {
    base::AutoLock hold(lock_);
    AudioDeviceInfo& current = device.direction == 1 ? current_input_ : current_output_;
    // The previous device of the same direction is kept for StopDeviceMonitoring. On the first
    // call per direction it is a default AudioDeviceInfo with an empty id.
    previous = std::exchange(current, device);
  }
  // Stop is posted before Start on the same queue, so monitoring of the old device ends before the
  // new one begins; both run untimed.
  PostToApi(
      "StopDeviceMonitoring",
      [previous](AudioSystemApi& api) { api.StopDeviceMonitoring(previous); }, true);
  PostToApi(
      "StartDeviceMonitoring", [device](AudioSystemApi& api) { api.StartDeviceMonitoring(device); },
      true);
}

// --- Setters ---

void AudioSystemApiSafeWrapper::SetHardwareGainEnabled(bool enabled) {
  // CurrentDevice is evaluated now, on the caller's thread. A device change after this call does
  // not redirect the queued work. No cache exists for this setting.
  PostToApi("DoSetHardwareGainEnabled", [device = CurrentDevice(1), enabled](AudioSystemApi& api) {
    api.SetHardwareGainEnabled(device, enabled);
  });
}

void AudioSystemApiSafeWrapper::SetVolume(int32_t direction, uint32_t volume) {
  // The cache is set before posting, so GetVolume(direction) on any thread returns the new value
  // while the API call is still queued.
  volume_controller_->SetVolume(direction, volume);
  PostToApi("DoSetVolume", [device = CurrentDevice(direction), volume](AudioSystemApi& api) {
    api.SetVolume(device, volume);
  });
}

void AudioSystemApiSafeWrapper::Mute(int32_t direction, bool mute) {
  volume_controller_->SetMute(direction, mute);
  PostToApi("DoMute", [device = CurrentDevice(direction), mute](AudioSystemApi& api) {
    api.SetMute(device, mute);
  });
}

void AudioSystemApiSafeWrapper::SetVolumeDB(int32_t direction, float db) {
  // The cache is not touched here. GetVolumeDB keeps its cached value until a volume event or
  // device change reads the dB volume from the API again.
  PostToApi("DoSetVolumeDB", [device = CurrentDevice(direction), db](AudioSystemApi& api) {
    api.SetVolumeDB(device, db);
  });
}

void AudioSystemApiSafeWrapper::SetDeviceBoostLevel(std::optional<int32_t> step, float level) {
  // Only the level and step are known here. For step 3 and level 0.5, the cache holds {0.5, -1,
  // -1, 3.0, false}; without a step, step_level is -1.
  volume_controller_->SetDeviceBoostInfo(
      {level, -1.0f, -1.0f, step ? static_cast<float>(*step) : -1.0f, false});
  PostToApi("DoSetDeviceBoostLevel", [device = CurrentDevice(1), step, level](AudioSystemApi& api) {
    api.SetDeviceBoostLevel(device, step, level);
  });
}

// Application volume and mute always go to the current output device (direction 0).
void AudioSystemApiSafeWrapper::SetApplicationPlayVolume(uint32_t volume) {
  volume_controller_->SetApplicationVolume(volume);
  PostToApi("DoSetApplicationPlayVolume", [device = CurrentDevice(0), volume](AudioSystemApi& api) {
    api.SetApplicationPlayVolume(device, volume);
  });
}

void AudioSystemApiSafeWrapper::SetApplicationPlayMuteState(bool mute) {
  volume_controller_->SetApplicationMute(mute);
  PostToApi("DoSetApplicationPlayMuteState",
            [device = CurrentDevice(0), mute](AudioSystemApi& api) {
              api.SetApplicationPlayMuteState(device, mute);
            });
}

// These carry no device and are timed like the device setters.
void AudioSystemApiSafeWrapper::SetPlayRoute(int32_t route) {
  PostToApi("DoSetPlayRoute", [route](AudioSystemApi& api) { api.SetPlayRoute(route); });
}

void AudioSystemApiSafeWrapper::SetAudioCaptureDirection(int32_t direction) {
  PostToApi("DoSetAudioCaptureDirection",
            [direction](AudioSystemApi& api) { api.SetAudioCaptureDirection(direction); });
}

void AudioSystemApiSafeWrapper::SetPlayRouteEx(int32_t route) {
  PostToApi("DoSetPlayRouteEx", [route](AudioSystemApi& api) { api.SetPlayRouteEx(route); });
}

// Posted untimed, so no slow-call check wraps them.
void AudioSystemApiSafeWrapper::SetPlatformFlag(bool flag) {
  PostToApi(
      "SetPlatformFlag", [flag](AudioSystemApi& api) { api.SetPlatformFlag(flag); }, true);
}

void AudioSystemApiSafeWrapper::SetRealParameter(double value) {
  PostToApi(
      "SetRealParameter", [value](AudioSystemApi& api) { api.SetRealParameter(value); }, true);
}

// --- Getters ---

template <typename T, typename Cached, typename Ask>
T AudioSystemApiSafeWrapper::Get(const char* name, int32_t direction, Cached cached, Ask ask) {
  // Times the whole getter, including a synchronous API call on the caller's thread when the cache
  // is bypassed.
  ScopedTimeCostChecker checker(__FILE__, __LINE__, name, kSlowCallMs);
  const AudioDeviceInfo device = CurrentDevice(direction);
  if (!device.id.empty())
    return cached(*volume_controller_);
  std::shared_ptr<AudioSystemApi> api = Api();
  // Without an API this yields T(): 0, false, or a struct with every value -1 and valid false.
  return api ? ask(*api, device) : T();
}

// Never cached: always a synchronous API call on the caller's thread, with the current input
// device, and false when there is no API.
bool AudioSystemApiSafeWrapper::GetHardwareGainEnabled() {
  ScopedTimeCostChecker checker(__FILE__, __LINE__, "GetHardwareGainEnabled", kSlowCallMs);
  std::shared_ptr<AudioSystemApi> api = Api();
  return api && api->GetHardwareGainEnabled(CurrentDevice(1));
}

uint32_t AudioSystemApiSafeWrapper::GetVolume(int32_t direction) {
  return Get<uint32_t>(
      "GetVolume", direction,
      [direction](VolumeController& cache) { return cache.GetVolume(direction); },
      [](AudioSystemApi& api, const AudioDeviceInfo& device) { return api.GetVolume(device); });
}

bool AudioSystemApiSafeWrapper::IsMute(int32_t direction) {
  return Get<bool>(
      "IsMute", direction, [direction](VolumeController& cache) { return cache.IsMute(direction); },
      [](AudioSystemApi& api, const AudioDeviceInfo& device) { return api.IsMute(device); });
}

VolumeDBInfo AudioSystemApiSafeWrapper::GetVolumeDB(int32_t direction) {
  return Get<VolumeDBInfo>(
      "GetVolumeDB", direction,
      [direction](VolumeController& cache) { return cache.GetVolumeDB(direction); },
      [](AudioSystemApi& api, const AudioDeviceInfo& device) { return api.GetVolumeDB(device); });
}

// Boost belongs to the input side, so direction 1 is fixed.
DeviceBoostInfo AudioSystemApiSafeWrapper::GetDeviceBoostInfo() {
  return Get<DeviceBoostInfo>(
      "GetDeviceBoostInfo", 1, [](VolumeController& cache) { return cache.GetDeviceBoostInfo(); },
      [](AudioSystemApi& api, const AudioDeviceInfo& device) {
        return api.GetDeviceBoostInfo(device);
      });
}

// Application volume and mute belong to the output side, so direction 0 is fixed.
uint32_t AudioSystemApiSafeWrapper::GetApplicationPlayVolume() {
  return Get<uint32_t>(
      "GetApplicationPlayVolume", 0,
      [](VolumeController& cache) { return cache.GetApplicationVolume(); },
      [](AudioSystemApi& api, const AudioDeviceInfo& device) {
        return api.GetApplicationPlayVolume(device);
      });
}

bool AudioSystemApiSafeWrapper::GetApplicationPlayMuteState() {
  return Get<bool>(
      "GetApplicationPlayMuteState", 0,
      [](VolumeController& cache) { return cache.GetApplicationMute(); },
      [](AudioSystemApi& api, const AudioDeviceInfo& device) {
        return api.GetApplicationPlayMuteState(device);
      });
}

// --- Events, from the audio API queue to the SDK main queue ---

void AudioSystemApiSafeWrapper::OnVolumeChanged(const std::optional<AudioDeviceInfo>& device,
                                                int32_t volume) {
  // Without a device, the event skips the cache and the current-device filter and goes straight to
  // every observer.
  if (!device) {
    NotifyOnMainQueue([volume](AudioSystemApiObserver& observer) {
      observer.OnVolumeChanged(std::nullopt, volume);
    });
    return;
  }
  // Capturing `this` is sound because HandleForCurrentDevice binds a strong reference to the
  // wrapper into the task.
  HandleForCurrentDevice(*device, [this, device = *device, volume] {
    // The dB cache is refreshed with a synchronous API call on the main queue, before the
    // controller handles the new volume.
    if (std::shared_ptr<AudioSystemApi> api = Api())
      volume_controller_->SetVolumeDB(device.direction, api->GetVolumeDB(device));
    volume_controller_->OnVolumeChanged(device, static_cast<uint32_t>(volume));
  });
}

void AudioSystemApiSafeWrapper::OnMuteChanged(const std::optional<AudioDeviceInfo>& device,
                                              bool mute) {
  // Unlike volume, a mute event without a device is dropped entirely.
  if (!device)
    return;
  HandleForCurrentDevice(
      *device, [this, device = *device, mute] { volume_controller_->OnMuteChanged(device, mute); });
}

// Route, volume-type and device-list events are not filtered by current device; only the
// generation check applies.
void AudioSystemApiSafeWrapper::OnAudioRouteChanged(int32_t previous_route, int32_t new_route) {
  NotifyOnMainQueue([previous_route, new_route](AudioSystemApiObserver& observer) {
    observer.OnAudioRouteChanged(previous_route, new_route);
  });
}

void AudioSystemApiSafeWrapper::OnVolumeTypeChanged(int32_t volume_type) {
  NotifyOnMainQueue([volume_type](AudioSystemApiObserver& observer) {
    observer.OnVolumeTypeChanged(volume_type);
  });
}

void AudioSystemApiSafeWrapper::OnDeviceAdded(const AudioDeviceInfo& device) {
  NotifyOnMainQueue([device](AudioSystemApiObserver& observer) { observer.OnDeviceAdded(device); });
}

void AudioSystemApiSafeWrapper::OnDeviceRemoved(const AudioDeviceInfo& device) {
  NotifyOnMainQueue(
      [device](AudioSystemApiObserver& observer) { observer.OnDeviceRemoved(device); });
}

void AudioSystemApiSafeWrapper::OnDefaultDeviceChanged(const AudioDeviceInfo& device) {
  NotifyOnMainQueue(
      [device](AudioSystemApiObserver& observer) { observer.OnDefaultDeviceChanged(device); });
}

void AudioSystemApiSafeWrapper::OnApplicationVolumeChanged(const AudioDeviceInfo& device,
                                                           uint32_t volume, bool mute) {
  // Filtered to current devices; the controller alone handles the change.
  HandleForCurrentDevice(device, [this, device, volume, mute] {
    volume_controller_->OnApplicationVolumeChanged(device, volume, mute);
  });
}

void AudioSystemApiSafeWrapper::OnDeviceBoostInfoChanged(const AudioDeviceInfo& device,
                                                         const DeviceBoostInfo& boost) {
  HandleForCurrentDevice(device, [this, device, boost] {
    // The cache is refreshed before the observers are called directly, so an observer calling
    // GetDeviceBoostInfo sees the new value.
    volume_controller_->SetDeviceBoostInfo(boost);
    for (AudioSystemApiObserver* observer : Observers())
      observer->OnDeviceBoostInfoChanged(device, boost);
  });
}

void AudioSystemApiSafeWrapper::OnSampleRateChanged(const AudioDeviceInfo& device,
                                                    uint32_t sample_rate) {
  // No cache holds the sample rate; observers of current devices are just told.
  HandleForCurrentDevice(device, [this, device, sample_rate] {
    for (AudioSystemApiObserver* observer : Observers())
      observer->OnSampleRateChanged(device, sample_rate);
  });
}

// --- Helpers ---

std::shared_ptr<AudioSystemApi> AudioSystemApiSafeWrapper::Api() {
  // A copy of the handle is returned, so the API stays alive through the caller's use even if Init
  // swaps it meanwhile.
  base::AutoLock hold(lock_);
  return api_;
}

uint64_t AudioSystemApiSafeWrapper::ApiGeneration() {
  base::AutoLock hold(lock_);
  return api_generation_;
}

// A copy is returned, so observers are called after lock_ is released, and a callback may add or
// remove observers without deadlock.
std::vector<AudioSystemApiObserver*> AudioSystemApiSafeWrapper::Observers() {
  base::AutoLock hold(lock_);
  return observers_;
}

AudioDeviceInfo AudioSystemApiSafeWrapper::CurrentDevice(int32_t direction) {
  base::AutoLock hold(lock_);
  return direction == 1 ? current_input_ : current_output_;
}

bool AudioSystemApiSafeWrapper::IsCurrentDevice(const AudioDeviceInfo& device) {
  base::AutoLock hold(lock_);
  // Matches by id alone, across both directions: an event for the current input passes even if it
  // concerns output.
  return device.id == current_input_.id || device.id == current_output_.id;
}

template <typename Body>
void AudioSystemApiSafeWrapper::PostToApi(const char* name, Body body, bool untimed) {
  // `name` is kept until the task runs; every call site passes a string literal.
  AudioApiQueue()->RunOrPostTask(
      FROM_HERE, base::BindOnce(
                     [](std::shared_ptr<AudioSystemApiSafeWrapper> self, const char* name,
                        Body body, bool untimed) {
                       // The API is read when the task runs, not when posted. Work that runs
                       // before Init has created an API is dropped without a call.
                       std::shared_ptr<AudioSystemApi> api = self->Api();
                       if (!api)
                         return;
                       if (untimed) {
                         body(*api);
                         return;
                       }
                       ScopedTimeCostChecker checker(__FILE__, __LINE__, name, kSlowCallMs);
                       body(*api);
                     },
                     shared_from_this(), name, std::move(body), untimed));
}

// Both deliveries drop an event raised before the latest Init: it is older
// than the devices the caller of Init read after it, and would undo them.
template <typename Handle>
void AudioSystemApiSafeWrapper::HandleForCurrentDevice(const AudioDeviceInfo& device,
                                                       Handle handle) {
  // The generation is read now, on the raising thread. If the event is raised under generation 1
  // and Init runs before the main queue delivers it, delivery sees 2 and drops it.
  RunOrPostOnMainQueue(
      FROM_HERE, base::BindOnce(
                     [](std::shared_ptr<AudioSystemApiSafeWrapper> self, uint64_t generation,
                        const AudioDeviceInfo& device, Handle handle) {
                       if (self->ApiGeneration() != generation)
                         return;
                       // The current-device check is made at delivery, so a device switched away
                       // from meanwhile loses its event.
                       if (!self->IsCurrentDevice(device)) {
                         LogPrintTaggedOnChange(kAudioDeviceLogInfo, __FILE__, __LINE__,
                                                &kAudioDeviceLogTag, "%s%s isn't current device",
                                                "", device.id.c_str());
                         return;
                       }
                       handle();
                     },
                     shared_from_this(), ApiGeneration(), device, std::move(handle)));
}

template <typename Notify>
void AudioSystemApiSafeWrapper::NotifyOnMainQueue(Notify notify) {
  // The observer list is read at delivery, so an observer added between raise and delivery still
  // receives the event.
  RunOrPostOnMainQueue(
      FROM_HERE,
      base::BindOnce(
          [](std::shared_ptr<AudioSystemApiSafeWrapper> self, uint64_t generation, Notify notify) {
            if (self->ApiGeneration() != generation)
              return;
            for (AudioSystemApiObserver* observer : self->Observers())
              notify(*observer);
          },
          shared_from_this(), ApiGeneration(), std::move(notify)));
}

}  // namespace tamrel::audio
