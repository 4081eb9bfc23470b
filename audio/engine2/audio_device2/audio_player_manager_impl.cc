/*
 * Implements the speaker manager on the shared device-manager base. Construction hands the base a
 * speaker selector, the speaker log formats and the observer callbacks for output devices. Init
 * then sets up selection, creates the owned player wrapper, attaches to the system audio API,
 * watches the HDMI key and registers with the microphone manager. Volume and mute calls go
 * straight to the API's output side whatever device is passed. Hardware-volume, mute and
 * application-volume events are forwarded to speaker observers only when their device belongs to
 * the output side.
 */
#include "audio/engine2/audio_device2/audio_player_manager_impl.h"

#include <utility>

#include "audio/engine2/audio_device2/audio_device_selector.h"
#include "audio/engine2/audio_device2/audio_player_common_wrapper_impl.h"

namespace tamrel::audio {

namespace {

// Log formats for the base, in the order its Texts struct expects. Each begins with a %s slot
// ahead of the message, and the tests match the add and current-change lines verbatim.
constexpr AudioDeviceManagerCore::Texts kSpeakerTexts = {
    "%sSet expect speaker: %s",
    "%sSystem add new speaker: %s, id: %s",
    "%sSystem remove speaker: %s, id: %s",
    "%sSystem default speaker change to: %s, id: %s",
    "%sCurrent speaker changed from: %s to: %s",
};

// Observer methods the base calls when a device is added, when one is removed, when the default
// changes and when the properties change, in that order. The volume and mute events are told
// separately below.
constexpr AudioDeviceManagerBase<AudioPlayerManager, AudioSpeakerObserver>::ObserverCalls
    kSpeakerCalls = {&AudioSpeakerObserver::OnSpeakerAdded,
                     &AudioSpeakerObserver::OnSpeakerRemoved,
                     &AudioSpeakerObserver::OnDefaultSpeakerChanged,
                     &AudioSpeakerObserver::OnSpeakerPropertiesChanged};

// The side index passed to the API calls that take a side. The tests pair direction 0 with
// outputs.
constexpr int32_t kOutput = 0;

}  // namespace

std::shared_ptr<AudioPlayerManagerImpl> AudioPlayerManagerImpl::Create(
    std::shared_ptr<AudioSystemApiSafeWrapper> api) {
  std::shared_ptr<AudioPlayerManagerImpl> manager(new AudioPlayerManagerImpl(std::move(api)));
  // Set before Init runs, because Init hands weak_self_ to the HDMI key watch and to the
  // microphone manager. The constructor is private, so Create is the only way to build one.
  manager->weak_self_ = manager;
  return manager;
}

AudioPlayerManagerImpl::AudioPlayerManagerImpl(std::shared_ptr<AudioSystemApiSafeWrapper> api)
    : AudioDeviceManagerBase(std::move(api), std::make_unique<AudioSpeakerSelector>(),
                             kSpeakerTexts, kOutput, kSpeakerCalls) {}

AudioPlayerManagerImpl::~AudioPlayerManagerImpl() = default;

void AudioPlayerManagerImpl::Init() {
  // The player is created under player_mutex_ because GetPlayer may run on another thread at the
  // same moment.
  InitSelection();
  {
    std::lock_guard<std::mutex> lock(player_mutex_);
    player_ = AudioPlayerCommonWrapperImpl::Create();
  }
  AttachApi();
  ObserveHdmiKey(weak_self_);
  // Registers only when a recorder manager exists. Every microphone callback here is empty, so
  // this registration never changes the selection.
  if (std::shared_ptr<AudioRecorderManager> microphones = GetAudioRecorderManager())
    microphones->AddObserver(std::weak_ptr<AudioMicrophoneObserver>(weak_self_));
  LogInitialized("%sAudio speaker manager initialized.");
}

std::shared_ptr<AudioPlayerCommonWrapper> AudioPlayerManagerImpl::GetPlayer() {
  // Null until Init has run.
  std::lock_guard<std::mutex> lock(player_mutex_);
  return player_;
}

// The device argument is ignored, so mute always applies to the output side.
void AudioPlayerManagerImpl::SetMute(const AudioDeviceInfo&, bool mute) {
  api()->Mute(kOutput, mute);
}

bool AudioPlayerManagerImpl::IsMute(const AudioDeviceInfo&) {
  return api()->IsMute(kOutput);
}

void AudioPlayerManagerImpl::SetVolume(const AudioDeviceInfo&, uint32_t volume) {
  api()->SetVolume(kOutput, volume);
}

uint32_t AudioPlayerManagerImpl::GetVolume(const AudioDeviceInfo&) {
  return api()->GetVolume(kOutput);
}

// The application play volume takes no side, so the device argument has no effect.
void AudioPlayerManagerImpl::SetApplicationPlayVolume(const AudioDeviceInfo&, uint32_t volume) {
  api()->SetApplicationPlayVolume(volume);
}

uint32_t AudioPlayerManagerImpl::GetApplicationPlayVolume(const AudioDeviceInfo&) {
  return api()->GetApplicationPlayVolume();
}

void AudioPlayerManagerImpl::SetApplicationPlayMuteState(const AudioDeviceInfo&, bool mute) {
  api()->SetApplicationPlayMuteState(mute);
}

bool AudioPlayerManagerImpl::GetApplicationPlayMuteState(const AudioDeviceInfo&) {
  return api()->GetApplicationPlayMuteState();
}

void AudioPlayerManagerImpl::OnVolumeChanged(const std::optional<AudioDeviceInfo>& device,
                                             int32_t volume) {
  // An event without a device becomes a default-constructed record. The tests see it as id '' with
  // direction 0, which still passes IsOfSide and so is reported.
  const AudioDeviceInfo speaker = device.value_or(AudioDeviceInfo());
  // Input-side events are dropped. For example, device 77 with direction 1 reaches no speaker
  // observer.
  if (IsOfSide(speaker))
    Tell(&AudioSpeakerObserver::OnSpeakerHardwareVolumeChanged, speaker,
         static_cast<uint32_t>(volume));
}

void AudioPlayerManagerImpl::OnMuteChanged(const std::optional<AudioDeviceInfo>& device,
                                           bool mute) {
  const AudioDeviceInfo speaker = device.value_or(AudioDeviceInfo());
  if (IsOfSide(speaker))
    Tell(&AudioSpeakerObserver::OnSpeakerHardwareMuteChanged, speaker, mute);
}

void AudioPlayerManagerImpl::OnApplicationVolumeChanged(const AudioDeviceInfo& device,
                                                        uint32_t volume, bool mute) {
  if (IsOfSide(device))
    Tell(&AudioSpeakerObserver::OnApplicationVolumeChanged, device, volume, mute);
}

}  // namespace tamrel::audio
