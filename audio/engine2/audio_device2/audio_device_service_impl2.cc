/*
 * Implements the device service by applying each per-direction call to the recorder manager
 * (microphone side) or the player manager (speaker side) at their current device. It also turns
 * manager, system API and volume-type callbacks into events on the audio listener registry and
 * into status-set updates. Create builds the object and stores its weak self reference; Init must
 * follow, registering the service as observer everywhere, initialising the API and managers and
 * seeding the recorder and player records. Those records and api_wrapper_ are guarded by mutex_,
 * and the play-route and platform-flag limiters by limiters_mutex_. Limited values and recorder
 * start/stop work are delivered on the main queue.
 */
#include "audio/engine2/audio_device2/audio_device_service_impl2.h"

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "audio/engine2/audio_common_types.h"
#include "audio/engine2/audio_device2/audio_device_log.h"
#include "audio/engine2/audio_device2/mac/audio_system_api_mac.h"
#include "audio/engine2/statistics/audio_status_sets.h"
#include "platform/base/bind.h"
#include "tamrel_base/core/abort_on_check_failure.h"
#include "tamrel_base/listener/listener_registry.h"
#include "tamrel_base/logger/log_print.h"
#include "tamrel_base/main_queue.h"

namespace tamrel {

// The registry's default maker; it hands back the service with self_ already set.
std::shared_ptr<AudioDeviceService> MakeAudioDeviceServiceImpl2() {
  return audio::AudioDeviceServiceImpl2::Create();
}

}  // namespace tamrel

namespace tamrel::audio {

namespace {

// Every format starts with "%s", which takes an empty text.
#define DEVICE_SERVICE_LOG(format, ...)                                                       \
  LogPrintTaggedOnChange(kAudioDeviceLogInfo, __FILE__, __LINE__, &kAudioDeviceLogTag, format, \
                         "", ##__VA_ARGS__)

// Publishes event_id to the kAudioListeners registry with the payload forwarded in the order each
// caller passes it; every listener event in this file goes through here.
template <typename... Args>
void NotifyAudioListeners(uint32_t event_id, Args&&... args) {
  ListenerRegistry::Get(kAudioListeners)->Publish(event_id, std::string(),
                                                 std::forward<Args>(args)...);
}

// Used for the default and mute flags in event messages, while Word spells out mute states.
const char* Digit(bool value) {
  return value ? "1" : "0";
}

const char* Word(bool value) {
  return value ? "true" : "false";
}

// The stream's default form: up to six significant digits, no trailing zeros.
std::string ShortFloat(float value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

// Raw route values are cast without a range check before naming them.
std::string RouteName(int32_t route) {
  return AudioRouteToString(static_cast<AudioRoute>(route));
}

std::string VolumeTypeName(int32_t type) {
  return SystemVolumeTypeToString(static_cast<SystemVolumeType>(type));
}

// Sets only the source; every other field keeps its default until Init or a property change fills
// it in.
AudioIODeviceInfo InitialIODeviceInfo(int32_t source) {
  AudioIODeviceInfo info;
  info.source = source;
  return info;
}

// Does nothing when the speaker manager has no player.
void EnablePlayerIdleRun(AudioPlayerManager& speakers, bool enable) {
  if (std::shared_ptr<AudioPlayerCommonWrapper> player = speakers.GetPlayer())
    player->EnableIdleRun(enable);
}

}  // namespace

// self_ is set before the pointer is returned, because Self(), Init, GetRecorder and the limiter
// callbacks all rely on it.
std::shared_ptr<AudioDeviceServiceImpl2> AudioDeviceServiceImpl2::Create() {
  std::shared_ptr<AudioDeviceServiceImpl2> service(
      new AudioDeviceServiceImpl2(GetAudioRecorderManager(), GetAudioPlayerManager()));
  service->self_ = service;
  return service;
}

// Both records start with just their source; Init later copies the current devices into them.
AudioDeviceServiceImpl2::AudioDeviceServiceImpl2(std::shared_ptr<AudioRecorderManager> microphones,
                                                 std::shared_ptr<AudioPlayerManager> speakers)
    : microphones_(std::move(microphones)),
      speakers_(std::move(speakers)),
      recorder_info_(InitialIODeviceInfo(kAudioIOSourceRecorder)),
      player_info_(InitialIODeviceInfo(kAudioIOSourcePlayer)) {}

AudioDeviceServiceImpl2::~AudioDeviceServiceImpl2() {
  // The wrapper holds its observers by plain pointer.
  if (std::shared_ptr<AudioSystemApiSafeWrapper> api = ApiWrapper())
    api->RemoveDeviceObserver(&system_api_events_);
  // The limiters are released under the same lock that SetPlayRoute, SetPlatformFlag and Reset
  // take around them.
  std::lock_guard<std::mutex> lock(limiters_mutex_);
  route_limiter_.reset();
  flag_limiter_.reset();
}

// Aborts when self_ has expired, for example during destruction or on an object not made by
// Create.
std::shared_ptr<AudioDeviceServiceImpl2> AudioDeviceServiceImpl2::Self() {
  std::shared_ptr<AudioDeviceServiceImpl2> self = self_.lock();
  if (!self)
    AbortOnCheckFailure();
  return self;
}

std::shared_ptr<AudioDeviceService> AudioDeviceServiceImpl2::shared_from_this() {
  return Self();
}

// Returns a copy taken under mutex_, so callers use the wrapper outside the lock and a concurrent
// Init swap cannot drop it under them.
std::shared_ptr<AudioSystemApiSafeWrapper> AudioDeviceServiceImpl2::ApiWrapper() {
  std::lock_guard<std::mutex> lock(mutex_);
  return api_wrapper_;
}

// The order matters: the wrapper is swapped in and observed, the volume-type listener is set, the
// API is initialised, then the managers get their observers before their own Init, and only then
// are the current devices read.
void AudioDeviceServiceImpl2::Init() {
  const std::shared_ptr<AudioDeviceServiceImpl2> self = Self();
  std::shared_ptr<AudioSystemApiSafeWrapper> api = AudioSystemApiSafeWrapper::GetInstance();
  std::shared_ptr<AudioSystemApiSafeWrapper> replaced;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The swap happens under mutex_ while the observer bookkeeping runs outside it. Repeating Init
    // with the same wrapper instance leaves its observer in place, while a different instance
    // loses the service's observer.
    replaced = std::exchange(api_wrapper_, api);
  }
  if (replaced && replaced != api)
    replaced->RemoveDeviceObserver(&system_api_events_);
  api->AddDeviceObserver(&system_api_events_);
  // Registered as weak pointers so that none of these observers keeps the service alive.
  GetDefaultDeviceObserver()->SetListener(std::weak_ptr<SystemVolumeTypeListener>(self));
  api->Init();
  microphones_->AddObserver(std::weak_ptr<AudioMicrophoneObserver>(self));
  speakers_->AddObserver(std::weak_ptr<AudioSpeakerObserver>(self));
  microphones_->Init();
  speakers_->Init();
  // Read outside the lock and then stored under mutex_, so the records are written together.
  const AudioDeviceInfo microphone = microphones_->GetCurrentDevice();
  const AudioDeviceInfo speaker = speakers_->GetCurrentDevice();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    recorder_info_.device = microphone;
    player_info_.device = speaker;
  }
  DEVICE_SERVICE_LOG("%sAudioDevice2.0 initialized!");
}

void AudioDeviceServiceImpl2::Reset() {
  // The session ignores the type here; kAuto is the neutral one.
  GetDefaultDeviceObserver()->SetSystemVolumeType(static_cast<int32_t>(SystemVolumeType::kAuto));
  // Goes through the limiter like any other route; the comment below explains what happens to it.
  SetPlayRoute(kAudioRouteUnknown);
  SetPlatformFlag(false);
  // Skipped before Init, when no wrapper is set yet.
  if (std::shared_ptr<AudioSystemApiSafeWrapper> api = ApiWrapper()) {
    api->SetRealParameter(0.01);
    api->SetAudioCaptureDirection(0);
  }
  // A route still pending goes with the limiter, and so does the -1 above
  // when it only replaced that route. The limiter is dropped on the main
  // queue: off it, the -1 of a quiet limiter was posted there and must be
  // delivered first (a dropped limiter delivers nothing), while a pending
  // delivery waits for its period and so still comes to nothing.
  std::unique_ptr<FrequencyLimiter<int32_t>> route_limiter;
  {
    // Taking the limiter out under the lock means the next SetPlayRoute builds a fresh one.
    std::lock_guard<std::mutex> lock(limiters_mutex_);
    route_limiter = std::move(route_limiter_);
  }
  // The empty lambda only owns the limiter, so it is destroyed wherever and whenever the task
  // runs.
  RunOrPostOnMainQueue(FROM_HERE,
                       base::BindOnce([](std::unique_ptr<FrequencyLimiter<int32_t>>) {},
                                      std::move(route_limiter)));
  // Clears the capture and playout device entries and lists.
  ResetDeviceStatus();
  DEVICE_SERVICE_LOG("%sreset audio device service");
}

// The current device is looked up on every call, so after a switch the setting goes to the new
// device.
void AudioDeviceServiceImpl2::SetMicrophoneHardwareGainEnabled(bool enabled) {
  microphones_->SetHardwareGainEnabled(microphones_->GetCurrentDevice(), enabled);
}

bool AudioDeviceServiceImpl2::GetMicrophoneHardwareGainEnabled() {
  return microphones_->GetHardwareGainEnabled(microphones_->GetCurrentDevice());
}

void AudioDeviceServiceImpl2::SetSystemVolumeType(int32_t type) {
  GetDefaultDeviceObserver()->SetSystemVolumeType(type);
  DEVICE_SERVICE_LOG("%sSetSystemVolumeType %s", VolumeTypeName(type).c_str());
}

// Routes are funnelled through a lazily created limiter with kPlayRouteIntervalMs as its period
// and leading set. It delivers on the main queue, and calls inside one period come through as a
// single delivery.
void AudioDeviceServiceImpl2::SetPlayRoute(int32_t route) {
  std::lock_guard<std::mutex> lock(limiters_mutex_);
  if (!route_limiter_) {
    route_limiter_ = std::make_unique<FrequencyLimiter<int32_t>>(
        kPlayRouteIntervalMs,
        base::BindRepeating(
            [](const std::weak_ptr<AudioDeviceServiceImpl2>& weak, const int32_t& route) {
              // A delivery still pending after the service is gone finds the weak reference
              // expired and does nothing.
              if (std::shared_ptr<AudioDeviceServiceImpl2> service = weak.lock())
                service->DeliverPlayRoute(route);
            },
            self_),
        nullptr, FrequencyLimiter<int32_t>::Options{.leading = true});
  }
  route_limiter_->Call(route, MainQueueTaskRunner());
}

// When no wrapper is set the route is dropped, but the log line is still written.
void AudioDeviceServiceImpl2::DeliverPlayRoute(int32_t route) {
  if (std::shared_ptr<AudioSystemApiSafeWrapper> api = ApiWrapper())
    api->SetPlayRoute(route);
  DEVICE_SERVICE_LOG("%sSetPlayRoute %s", RouteName(route).c_str());
}

// Same limiter scheme as SetPlayRoute, with kPlatformFlagIntervalMs as the period.
void AudioDeviceServiceImpl2::SetPlatformFlag(bool flag) {
  std::lock_guard<std::mutex> lock(limiters_mutex_);
  if (!flag_limiter_) {
    flag_limiter_ = std::make_unique<FrequencyLimiter<bool>>(
        kPlatformFlagIntervalMs,
        base::BindRepeating(
            [](const std::weak_ptr<AudioDeviceServiceImpl2>& weak, const bool& flag) {
              if (std::shared_ptr<AudioDeviceServiceImpl2> service = weak.lock())
                service->DeliverPlatformFlag(flag);
            },
            self_),
        nullptr, FrequencyLimiter<bool>::Options{.leading = true});
  }
  flag_limiter_->Call(flag, MainQueueTaskRunner());
}

void AudioDeviceServiceImpl2::DeliverPlatformFlag(bool flag) {
  if (std::shared_ptr<AudioSystemApiSafeWrapper> api = ApiWrapper())
    api->SetPlatformFlag(flag);
  // The default device observer hears of the flag as 1 or 0 even when no wrapper is set.
  GetDefaultDeviceObserver()->OnPlatformFlag(flag ? 1 : 0);
}

// This and the next two setters pass straight to the wrapper and are dropped before Init.
void AudioDeviceServiceImpl2::SetRealParameter(double value) {
  if (std::shared_ptr<AudioSystemApiSafeWrapper> api = ApiWrapper())
    api->SetRealParameter(value);
}

void AudioDeviceServiceImpl2::SetAudioCaptureDirection(int32_t direction) {
  if (std::shared_ptr<AudioSystemApiSafeWrapper> api = ApiWrapper())
    api->SetAudioCaptureDirection(direction);
}

void AudioDeviceServiceImpl2::SetPlayRouteEx(int32_t route) {
  if (std::shared_ptr<AudioSystemApiSafeWrapper> api = ApiWrapper())
    api->SetPlayRouteEx(route);
}

// Direction 1 goes to the microphones and every other value to the speakers; the manager decides
// what making a device expected leads to.
void AudioDeviceServiceImpl2::SetCurrentDevice(const AudioDeviceInfo& device) {
  if (device.direction == 1)
    microphones_->SetExpectedDevice(device);
  else
    speakers_->SetExpectedDevice(device);
}

// The same split as SetCurrentDevice: 1 for the microphone, anything else for the speaker.
AudioDeviceInfo AudioDeviceServiceImpl2::GetCurrentDevice(int32_t direction) {
  return direction == 1 ? microphones_->GetCurrentDevice() : speakers_->GetCurrentDevice();
}

// Volume, mute, dB, boost and application settings below all act on the device that is current at
// the time of the call.
void AudioDeviceServiceImpl2::SetDeviceVolume(int32_t direction, uint32_t volume) {
  if (direction == 1)
    microphones_->SetVolume(microphones_->GetCurrentDevice(), volume);
  else
    speakers_->SetVolume(speakers_->GetCurrentDevice(), volume);
}

uint32_t AudioDeviceServiceImpl2::GetDeviceVolume(int32_t direction) {
  return direction == 1 ? microphones_->GetVolume(microphones_->GetCurrentDevice())
                        : speakers_->GetVolume(speakers_->GetCurrentDevice());
}

void AudioDeviceServiceImpl2::SetDeviceMute(int32_t direction, bool mute) {
  if (direction == 1)
    microphones_->SetMute(microphones_->GetCurrentDevice(), mute);
  else
    speakers_->SetMute(speakers_->GetCurrentDevice(), mute);
}

bool AudioDeviceServiceImpl2::IsDeviceMute(int32_t direction) {
  return direction == 1 ? microphones_->IsMute(microphones_->GetCurrentDevice())
                        : speakers_->IsMute(speakers_->GetCurrentDevice());
}

void AudioDeviceServiceImpl2::SetMicrophoneVolumeDB(float db) {
  microphones_->SetVolumeDB(microphones_->GetCurrentDevice(), db);
}

VolumeDBInfo AudioDeviceServiceImpl2::GetMicrophoneVolumeDB() {
  return microphones_->GetVolumeDB(microphones_->GetCurrentDevice());
}

void AudioDeviceServiceImpl2::SetApplicationPlayVolume(uint32_t volume) {
  speakers_->SetApplicationPlayVolume(speakers_->GetCurrentDevice(), volume);
}

uint32_t AudioDeviceServiceImpl2::GetApplicationPlayVolume() {
  return speakers_->GetApplicationPlayVolume(speakers_->GetCurrentDevice());
}

void AudioDeviceServiceImpl2::SetApplicationPlayMuteState(bool mute) {
  speakers_->SetApplicationPlayMuteState(speakers_->GetCurrentDevice(), mute);
}

bool AudioDeviceServiceImpl2::GetApplicationPlayMuteState() {
  return speakers_->GetApplicationPlayMuteState(speakers_->GetCurrentDevice());
}

// The optional step is passed to the manager unchanged.
void AudioDeviceServiceImpl2::SetDeviceBoostLevel(std::optional<int32_t> step, float level) {
  microphones_->SetDeviceBoostLevel(microphones_->GetCurrentDevice(), step, level);
}

DeviceBoostInfo AudioDeviceServiceImpl2::GetDeviceBoostInfo() {
  return microphones_->GetDeviceBoostInfo(microphones_->GetCurrentDevice());
}

// Builds a new record on each call from the managers' live current devices rather than returning
// recorder_info_ or player_info_. Source 0 gets the microphone and any other source the speaker.
AudioIODeviceInfo AudioDeviceServiceImpl2::GetCurrentIODeviceInfo(int32_t source) {
  AudioIODeviceInfo info;
  info.source = source;
  info.sample_rate = 0;
  info.channels = 0;
  info.reserved = 99;
  info.last_reserved = -1;
  info.device = source == kAudioIOSourceRecorder ? microphones_->GetCurrentDevice()
                                                 : speakers_->GetCurrentDevice();
  // The volume type comes from the default device observer, not from the stored records.
  info.volume_type = GetDefaultDeviceObserver()->GetSystemVolumeType();
  return info;
}

// Each fetch re-attaches the service as the recorder's start/stop listener, which is what drives
// OnRecorderStart and OnRecorderStop. A null recorder is returned without a listener.
std::shared_ptr<PlatformAudioRecorder> AudioDeviceServiceImpl2::GetRecorder() {
  const std::shared_ptr<AudioDeviceServiceImpl2> self = Self();
  std::shared_ptr<AudioRecorderCommonWrapper> recorder = microphones_->GetRecorder();
  if (recorder)
    recorder->SetStartStopListener(std::weak_ptr<RecorderStartStopListener>(self));
  return recorder;
}

// The player gets no listener; its idle run is switched from the recorder callbacks instead.
std::shared_ptr<PlatformAudioPlayer> AudioDeviceServiceImpl2::GetPlayer() {
  return speakers_->GetPlayer();
}

// --- Device status ---

void AudioDeviceServiceImpl2::UpdateDeviceStatus(const AudioDeviceInfo& device) {
  // Direction 1 updates the capture set and 0 the playout set, each with the device and its
  // direction's list. Any other direction is ignored, unlike SetCurrentDevice, which treats it as
  // the speaker. It uses no service state, which lets the posted start task call it.
  if (device.direction == 1) {
    std::shared_ptr<CaptureStatusSet> status = AudioStatusRegistry::GetCaptureStatusSet();
    status->capture_device.Set(device);
    status->capture_devices.Set(GetDeviceList(1));
  } else if (device.direction == 0) {
    std::shared_ptr<PlayoutStatusSet> status = AudioStatusRegistry::GetPlayoutStatusSet();
    status->playout_device.Set(device);
    status->playout_devices.Set(GetDeviceList(0));
  }
}

// Clears all four entries, so readers see no device until the next update.
void AudioDeviceServiceImpl2::ResetDeviceStatus() {
  std::shared_ptr<CaptureStatusSet> capture = AudioStatusRegistry::GetCaptureStatusSet();
  std::shared_ptr<PlayoutStatusSet> playout = AudioStatusRegistry::GetPlayoutStatusSet();
  capture->capture_device.Clear();
  capture->capture_devices.Clear();
  playout->playout_device.Clear();
  playout->playout_devices.Clear();
}

// Logs and publishes both records, then refreshes the status set for the new record's device.
void AudioDeviceServiceImpl2::ReportDevicePropertiesChanged(const AudioIODeviceInfo& previous,
                                                            const AudioIODeviceInfo& current) {
  DEVICE_SERVICE_LOG("%sdevice properties from: %s to: %s",
                     AudioIODeviceInfoToString(previous).c_str(),
                     AudioIODeviceInfoToString(current).c_str());
  NotifyAudioListeners(kIODevicePropertiesChangedEvent, previous, current);
  UpdateDeviceStatus(current.device);
}

// The member pointer selects recorder_info_ or player_info_. The before and after copies are taken
// under mutex_, but the report runs outside it, so listener code that re-enters the service and
// takes mutex_ is not blocked. A report is made even when the change left the record equal.
template <typename Change>
void AudioDeviceServiceImpl2::ChangeIODeviceInfo(AudioIODeviceInfo AudioDeviceServiceImpl2::*info,
                                                 Change change) {
  AudioIODeviceInfo previous;
  AudioIODeviceInfo current;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    previous = this->*info;
    change(this->*info);
    current = this->*info;
  }
  ReportDevicePropertiesChanged(previous, current);
}

// For a speaker with id "41", name "USB" and no default flag, an add produces "System add speaker
// [id:41,name:USB, is default speaker:0]. ".
void AudioDeviceServiceImpl2::ReportDeviceListChange(uint32_t event_id, const char* action,
                                                     const char* side,
                                                     const AudioDeviceInfo& device) {
  const AudioDeviceEventMessage message(std::string("System ") + action + " " + side +
                                        " [id:" + device.id + ",name:" + device.name +
                                        ", is default " + side + ":" + Digit(device.flag) +
                                        "]. ");
  DEVICE_SERVICE_LOG("%s%s", AudioDeviceEventMessageToString(message).c_str());
  // Listeners receive the device wrapped in a one-element list.
  NotifyAudioListeners(event_id, message, std::vector<AudioDeviceInfo>{device});
}

// --- Microphone events ---

void AudioDeviceServiceImpl2::OnMicrophoneAdded(const AudioDeviceInfo& device) {
  ReportDeviceListChange(kDeviceAddedEvent, "add", "microphone", device);
}

void AudioDeviceServiceImpl2::OnMicrophoneRemoved(const AudioDeviceInfo& device) {
  ReportDeviceListChange(kDeviceRemovedEvent, "remove", "microphone", device);
}

// Only logged and published; no status set or record changes here.
void AudioDeviceServiceImpl2::OnDefaultMicrophoneChanged(const AudioDeviceInfo& device) {
  DEVICE_SERVICE_LOG("%sdefault microphone changed, id: %s,name:%s", device.id.c_str(),
                     device.name.c_str());
  NotifyAudioListeners(kDefaultDeviceChangedEvent, device);
}

void AudioDeviceServiceImpl2::OnMicrophonePropertiesChanged(const AudioDeviceInfo& /*from*/,
                                                            const AudioDeviceInfo& to) {
  // The service's own record is the previous side.
  ChangeIODeviceInfo(&AudioDeviceServiceImpl2::recorder_info_,
                     [&to](AudioIODeviceInfo& info) { info.device = to; });
}

// Only the microphone side records its hardware volume in a status set.
void AudioDeviceServiceImpl2::OnMicrophoneHardwareVolumeChanged(const AudioDeviceInfo& device,
                                                                uint32_t volume) {
  AudioStatusRegistry::GetCaptureStatusSet()->microphone_volume.Set(volume);
  const AudioDeviceEventMessage message("microphone hardware volume changed to " +
                                        std::to_string(volume));
  // The current microphone's, which need not be the event's device.
  const VolumeDBInfo db = microphones_->GetVolumeDB(microphones_->GetCurrentDevice());
  NotifyAudioListeners(kHardwareVolumeChangedEvent, message, volume,
                       std::optional<AudioDeviceInfo>(device), std::optional<VolumeDBInfo>(db));
}

void AudioDeviceServiceImpl2::OnMicrophoneHardwareMuteChanged(const AudioDeviceInfo& device,
                                                              bool mute) {
  AudioStatusRegistry::GetCaptureStatusSet()->microphone_muted.Set(mute);
  const AudioDeviceEventMessage message(std::string("microphone hardware mute state changed to ") +
                                        Word(mute));
  NotifyAudioListeners(kHardwareMuteChangedEvent, message, mute,
                       std::optional<AudioDeviceInfo>(device));
}

// An invalid boost info produces no event. Levels are printed in short form, for example 12.0f as
// "12" and 0.5f as "0.5".
void AudioDeviceServiceImpl2::OnMicrophoneBoostLevelChanged(const AudioDeviceInfo& device,
                                                            const DeviceBoostInfo& info) {
  if (!info.valid)
    return;
  const AudioDeviceEventMessage message(
      "Boost level changed|CurrentLevel:" + ShortFloat(info.current_level) +
      "|MinLevel:" + ShortFloat(info.min_level) + "|MaxLevel:" + ShortFloat(info.max_level) +
      "|StepLevel:" + ShortFloat(info.step_level));
  NotifyAudioListeners(kBoostLevelChangedEvent, message, device, info);
}

// --- Speaker events ---

void AudioDeviceServiceImpl2::OnSpeakerAdded(const AudioDeviceInfo& device) {
  ReportDeviceListChange(kDeviceAddedEvent, "add", "speaker", device);
}

void AudioDeviceServiceImpl2::OnSpeakerRemoved(const AudioDeviceInfo& device) {
  ReportDeviceListChange(kDeviceRemovedEvent, "remove", "speaker", device);
}

void AudioDeviceServiceImpl2::OnDefaultSpeakerChanged(const AudioDeviceInfo& device) {
  DEVICE_SERVICE_LOG("%sdefault speaker changed, id: %s,name:%s", device.id.c_str(),
                     device.name.c_str());
  NotifyAudioListeners(kDefaultDeviceChangedEvent, device);
}

void AudioDeviceServiceImpl2::OnSpeakerPropertiesChanged(const AudioDeviceInfo& /*from*/,
                                                         const AudioDeviceInfo& to) {
  ChangeIODeviceInfo(&AudioDeviceServiceImpl2::player_info_,
                     [&to](AudioIODeviceInfo& info) { info.device = to; });
}

// Speaker events carry an empty dB optional and update no status set.
void AudioDeviceServiceImpl2::OnSpeakerHardwareVolumeChanged(const AudioDeviceInfo& device,
                                                             uint32_t volume) {
  const AudioDeviceEventMessage message("speaker hardware volume changed to " +
                                        std::to_string(volume));
  NotifyAudioListeners(kHardwareVolumeChangedEvent, message, volume,
                       std::optional<AudioDeviceInfo>(device), std::optional<VolumeDBInfo>());
}

void AudioDeviceServiceImpl2::OnSpeakerHardwareMuteChanged(const AudioDeviceInfo& device,
                                                           bool mute) {
  const AudioDeviceEventMessage message(std::string("speaker hardware mute state changed to ") +
                                        Word(mute));
  NotifyAudioListeners(kHardwareMuteChangedEvent, message, mute,
                       std::optional<AudioDeviceInfo>(device));
}

// The device argument is unused; only the volume and mute state reach the message and the event.
void AudioDeviceServiceImpl2::OnApplicationVolumeChanged(const AudioDeviceInfo& /*device*/,
                                                         uint32_t volume, bool mute) {
  const AudioDeviceEventMessage message("application volume changed to " +
                                        std::to_string(volume) + "mute state changed to " +
                                        Digit(mute) + ". ");
  NotifyAudioListeners(kApplicationVolumeChangedEvent, message, volume, mute);
}

// --- System events ---

void AudioDeviceServiceImpl2::OnAudioRouteChanged(int32_t previous_route, int32_t new_route) {
  const AudioDeviceEventMessage message("audio route changed from " + RouteName(previous_route) +
                                        " to " + RouteName(new_route));
  NotifyAudioListeners(kAudioRouteChangedEvent, message, previous_route, new_route);
  // The route stands in for the device of both sides.
  AudioDeviceInfo route = MakeAudioRouteInfo(static_cast<AudioRoute>(new_route));
  // UpdateDeviceStatus dispatches on direction, so the same record is sent once as 1 and once as
  // 0.
  route.direction = 1;
  UpdateDeviceStatus(route);
  route.direction = 0;
  UpdateDeviceStatus(route);
}

// Only logs and publishes; the stored records change through OnSystemVolumeTypeChanged instead.
void AudioDeviceServiceImpl2::OnVolumeTypeChanged(int32_t volume_type) {
  const std::string name = VolumeTypeName(volume_type);
  DEVICE_SERVICE_LOG("%sVolume type change to %s", name.c_str());
  NotifyAudioListeners(kSystemVolumeTypeChangedEvent,
                       AudioDeviceEventMessage("volume type changed to " + name), volume_type);
}

// The first argument is ignored. Each record gets the type in its own locked change and its own
// report, the recorder's first.
void AudioDeviceServiceImpl2::OnSystemVolumeTypeChanged(int64_t /*unused*/, int32_t type) {
  const auto set_type = [type](AudioIODeviceInfo& info) { info.volume_type = type; };
  ChangeIODeviceInfo(&AudioDeviceServiceImpl2::recorder_info_, set_type);
  ChangeIODeviceInfo(&AudioDeviceServiceImpl2::player_info_, set_type);
}

// --- Recorder start and stop ---

// The recorder's owner starts and stops it on its own thread, while the
// player wrapper's state machine lives on the main queue. Always posted, never
// run inline, so the switches keep the order of the starts and stops behind
// them whichever threads made those. The tasks hold the managers, not the
// service: a stop heard just before the service goes still ends the idle run
// of the player, which outlives the service.

void AudioDeviceServiceImpl2::OnRecorderStart() {
  // BindOnce holds copies of both manager pointers, so the task works whether or not the service
  // still exists. The idle run is enabled before the two status updates.
  auto start = [](const std::shared_ptr<AudioRecorderManager>& microphones,
                  const std::shared_ptr<AudioPlayerManager>& speakers) {
    EnablePlayerIdleRun(*speakers, true);
    UpdateDeviceStatus(microphones->GetCurrentDevice());
    UpdateDeviceStatus(speakers->GetCurrentDevice());
  };
  PostTaskToMainQueue(FROM_HERE, base::BindOnce(start, microphones_, speakers_));
}

// Stopping touches only the player; the status sets stay as the last start left them.
void AudioDeviceServiceImpl2::OnRecorderStop() {
  auto stop = [](const std::shared_ptr<AudioPlayerManager>& speakers) {
    EnablePlayerIdleRun(*speakers, false);
  };
  PostTaskToMainQueue(FROM_HERE, base::BindOnce(stop, speakers_));
}

}  // namespace tamrel::audio
