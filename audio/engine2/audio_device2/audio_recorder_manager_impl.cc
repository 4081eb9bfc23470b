/*
 * Builds the microphone manager on the shared device manager base by supplying input-side log
 * texts, the microphone observer calls, the input direction and a microphone selector. Create sets
 * the weak self reference, and Init must follow it: Init sets up the selection, makes the recorder
 * common wrapper under its lock, attaches to the system API, observes the HDMI key with the weak
 * self, and logs. Mute, volume and decibel calls reach the API for the passed device's direction,
 * while hardware gain and boost ignore the device. Volume, mute and boost events from the API are
 * passed on only for devices of the input side.
 */
#include "audio/engine2/audio_device2/audio_recorder_manager_impl.h"

#include <utility>

#include "audio/engine2/audio_device2/audio_device_selector.h"
#include "audio/engine2/audio_device2/audio_recorder_common_wrapper_impl.h"

namespace tamrel::audio {

namespace {

// The entries follow the field order of the base's Texts, and each starts with a %s prefix.
constexpr AudioDeviceManagerCore::Texts kMicrophoneTexts = {
    "%sSet expect microphone: %s",
    "%sSystem add new microphone: %s, id: %s",
    "%sSystem remove microphone: %s, id: %s",
    "%sSystem default microphone change to: %s, id: %s",
    "%sCurrent microphone changed from: %s to: %s",
};

// The order is added, removed, default changed, properties changed, as in the base's
// ObserverCalls; the hardware volume, mute and boost calls go through Tell instead.
constexpr AudioDeviceManagerBase<AudioRecorderManager, AudioMicrophoneObserver>::ObserverCalls
    kMicrophoneCalls = {&AudioMicrophoneObserver::OnMicrophoneAdded,
                        &AudioMicrophoneObserver::OnMicrophoneRemoved,
                        &AudioMicrophoneObserver::OnDefaultMicrophoneChanged,
                        &AudioMicrophoneObserver::OnMicrophonePropertiesChanged};

// Microphones carry direction 1; the tests build their input records with it.
constexpr int32_t kInput = 1;

}  // namespace

std::shared_ptr<AudioRecorderManagerImpl> AudioRecorderManagerImpl::Create(
    std::shared_ptr<AudioSystemApiSafeWrapper> api) {
  // The constructor is private, so the object is made with new. weak_self_ is set before Create
  // returns, so Init can hand it to ObserveHdmiKey.
  std::shared_ptr<AudioRecorderManagerImpl> manager(new AudioRecorderManagerImpl(std::move(api)));
  manager->weak_self_ = manager;
  return manager;
}

AudioRecorderManagerImpl::AudioRecorderManagerImpl(std::shared_ptr<AudioSystemApiSafeWrapper> api)
    : AudioDeviceManagerBase(std::move(api), std::make_unique<AudioMicrophoneSelector>(),
                             kMicrophoneTexts, kInput, kMicrophoneCalls) {}

AudioRecorderManagerImpl::~AudioRecorderManagerImpl() = default;

void AudioRecorderManagerImpl::Init() {
  InitSelection();
  {
    std::lock_guard<std::mutex> lock(recorder_mutex_);
    // GetRecorder reads recorder_ under the same lock, and returns null until Init has run.
    recorder_ = AudioRecorderCommonWrapperImpl::Create();
  }
  AttachApi();
  ObserveHdmiKey(weak_self_);
  LogInitialized("%sAudio recorder manager initialized.");
}

std::shared_ptr<AudioRecorderCommonWrapper> AudioRecorderManagerImpl::GetRecorder() {
  std::lock_guard<std::mutex> lock(recorder_mutex_);
  return recorder_;
}

void AudioRecorderManagerImpl::SetMute(const AudioDeviceInfo& device, bool mute) {
  // Only the device's direction is used, so the call addresses the API's device on that side, not
  // necessarily the one passed.
  api()->Mute(device.direction, mute);
}

bool AudioRecorderManagerImpl::IsMute(const AudioDeviceInfo& device) {
  return api()->IsMute(device.direction);
}

void AudioRecorderManagerImpl::SetVolume(const AudioDeviceInfo& device, uint32_t volume) {
  api()->SetVolume(device.direction, volume);
}

uint32_t AudioRecorderManagerImpl::GetVolume(const AudioDeviceInfo& device) {
  return api()->GetVolume(device.direction);
}

void AudioRecorderManagerImpl::SetVolumeDB(const AudioDeviceInfo& device, float db) {
  api()->SetVolumeDB(device.direction, db);
}

VolumeDBInfo AudioRecorderManagerImpl::GetVolumeDB(const AudioDeviceInfo& device) {
  return api()->GetVolumeDB(device.direction);
}

void AudioRecorderManagerImpl::SetHardwareGainEnabled(const AudioDeviceInfo&, bool enabled) {
  // The device argument is unused; the setting is the system's.
  api()->SetHardwareGainEnabled(enabled);
}

bool AudioRecorderManagerImpl::GetHardwareGainEnabled(const AudioDeviceInfo&) {
  return api()->GetHardwareGainEnabled();
}

void AudioRecorderManagerImpl::SetDeviceBoostLevel(const AudioDeviceInfo&,
                                                   std::optional<int32_t> step, float level) {
  api()->SetDeviceBoostLevel(step, level);
}

DeviceBoostInfo AudioRecorderManagerImpl::GetDeviceBoostInfo(const AudioDeviceInfo&) {
  return api()->GetDeviceBoostInfo();
}

void AudioRecorderManagerImpl::OnVolumeChanged(const std::optional<AudioDeviceInfo>& device,
                                               int32_t volume) {
  // An event with no device, or with a device of the output side, is dropped. The volume is cast
  // to uint32_t, so a negative value would wrap.
  if (device && IsOfSide(*device))
    Tell(&AudioMicrophoneObserver::OnMicrophoneHardwareVolumeChanged, *device,
         static_cast<uint32_t>(volume));
}

void AudioRecorderManagerImpl::OnMuteChanged(const std::optional<AudioDeviceInfo>& device,
                                             bool mute) {
  if (device && IsOfSide(*device))
    Tell(&AudioMicrophoneObserver::OnMicrophoneHardwareMuteChanged, *device, mute);
}

void AudioRecorderManagerImpl::OnDeviceBoostInfoChanged(const AudioDeviceInfo& device,
                                                        const DeviceBoostInfo& boost) {
  if (IsOfSide(device))
    Tell(&AudioMicrophoneObserver::OnMicrophoneBoostLevelChanged, device, boost);
}

}  // namespace tamrel::audio
