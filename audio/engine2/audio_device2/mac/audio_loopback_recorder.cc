/*
 * Records system output through a virtual audio device. Start finds an input device with the
 * virtual device name; if there is none, it has the installer install the plugin on runner_ and
 * resumes in OnPluginInstallResult. StartWithVirtualDevice then asks setter_ to make the matching
 * virtual speaker the default output, and OnDefaultOutputSet builds an inner recorder whose sink
 * and observer are this object. OnCapturedData forwards each buffer to the caller's sink and
 * slices it into frames for playout_track_, which joins the IO service on the main queue. Stop and
 * the destructor restore the default output and detach the track.
 */
#include "audio/engine2/audio_device2/mac/audio_loopback_recorder.h"

#include <limits>
#include <utility>
#include <vector>

#include "audio/engine2/audio_config_keys.h"
#include "audio/engine2/audio_device2/audio_device_events.h"
#include "audio/engine2/audio_device2/audio_device_log.h"
#include "audio/engine2/audio_device2/mac/core_audio_properties.h"
#include "audio/engine2/audio_device2/mac/platform_audio_makers.h"
#include "audio/engine2/io_service/audio_io_service.h"
#include "platform/base/bind.h"
#include "platform/base/location.h"
#include "platform/base/strings/string_number_conversions.h"
#include "tamrel_base/config_center/config_center.h"
#include "tamrel_base/listener/listener_registry.h"
#include "tamrel_base/logger/log_print.h"
#include "tamrel_base/main_queue.h"
#include "tamrel_base/service_registry.h"
#include "tamrel_base/task_runner_holder.h"

namespace tamrel::audio {

namespace {

constexpr LogTag kLoopbackLogTag{"audio_log][audio-loopback", true};
// Registry key under which the shared AudioIOService is fetched or created.
constexpr int32_t kAudioIOServiceId = 5;

// Every format starts with "%s", which takes an empty text.
#define LOOPBACK_LOG(severity, format, ...) \
  LogPrintTaggedOnChange(severity, __FILE__, __LINE__, &kLoopbackLogTag, format, "", ##__VA_ARGS__)

constexpr char kStartFailedText[] = "start system loopback device failed";
constexpr char kNoVirtualOutput[] = "Failed to set virtual device as default output device";
constexpr char kSetDefaultFailed[] = "Set default output device failed.";
constexpr char kNoRecorderMade[] = "Failed to create the loopback device recorder.";
constexpr char kNoPermission[] = "No permission to install audio plugin";
constexpr char kInstallFailedText[] = "Failed to install audio plugin";
constexpr char kRestartRequired[] =
    "The audio plugin was successfully installed but a restart is required";
constexpr char kInstalledButMissing[] =
    "The audio plugin has been installed, but cannot be obtained";

// Returns the registry's AudioIOService, creating it if needed, or null when the registry yields
// none.
std::shared_ptr<AudioIOService> GetAudioIOService() {
  std::shared_ptr<AudioIOService> service;
  ServiceRegistry::GetOrCreate<AudioIOService>(ServiceRegistry::GetInstance(), kAudioIOServiceId,
                                               service);
  return service;
}

// Takes the track out of the IO service if one exists and clears the track either way. As a free
// function, a posted task needs only the track and not the recorder.
void DetachTrack(const std::shared_ptr<AudioTrack>& track) {
  if (std::shared_ptr<AudioIOService> service = GetAudioIOService())
    service->RemoveInputTrack(track);
  track->Clear();
}

// Every loopback failure text wraps its detail in the same start-failed event message. That
// message serves both as the result text and as the error message.
std::string LoopbackErrorText(const std::string& detail) {
  return AudioDeviceEventMessageToString(AudioDeviceEventMessage(kStartFailedText, detail));
}

}  // namespace

// Stores a weak reference to the new object in weak_self_. The posted tasks, the listener and the
// callbacks below are bound to it, so an object built any other way would bind an empty reference.
std::shared_ptr<AudioLoopbackRecorder> AudioLoopbackRecorder::Create() {
  std::shared_ptr<AudioLoopbackRecorder> recorder(new AudioLoopbackRecorder);
  recorder->weak_self_ = recorder;
  return recorder;
}

// runner_ is the constructing thread's task runner, or null. With null, plugin installation is
// never attempted and default-device events are handled inline.
AudioLoopbackRecorder::AudioLoopbackRecorder()
    : runner_(HasCurrentThreadTaskRunner() ? CurrentThreadTaskRunner() : nullptr),
      installer_(MakeAudioPluginInstaller()),
      playout_track_(CreateAudioTrack(kSystemLoopbackPlayout,
                                      AudioTrackTypeToString(kSystemLoopbackPlayout))) {}

AudioLoopbackRecorder::~AudioLoopbackRecorder() {
  setter_.RestoreDefaultOutput();
  // A recorder dropped while it runs must not leave its track playing in the
  // IO service, which would keep the output device running for nothing.
  if (running_.load() && playout_track_) {
    RunOrPostOnMainQueue(FROM_HERE, base::BindOnce(&DetachTrack, playout_track_));
  }
}

// The listener is registered on the main queue. started_ is set before the search so that an
// install result arriving later knows to continue.
void AudioLoopbackRecorder::Start() {
  LOOPBACK_LOG(kAudioDeviceLogInfo, "%sStartSystemAudioLoopback");
  PostTaskToMainQueue(
      FROM_HERE, base::BindOnce(&AudioLoopbackRecorder::RegisterDefaultDeviceListener, weak_self_));
  started_.store(true);
  if (FindVirtualDevice()) {
    StartWithVirtualDevice();
    return;
  }
  // Without a runner there is nothing to hand the installer, so this is reported at once as an
  // install failure.
  if (!runner_) {
    OnPluginInstallResult(AudioPluginInstaller::kFailed);
    return;
  }
  // A second Start while an install is pending only logs. The pending result still resumes the
  // start, because started_ remains set.
  if (installing_.load()) {
    LOOPBACK_LOG(kAudioDeviceLogWarning, "%sInstalling AudioPlugin...");
    return;
  }
  installing_.store(true);
  installer_->Install(runner_,
                      base::BindOnce(&AudioLoopbackRecorder::OnPluginInstallResult, weak_self_));
}

void AudioLoopbackRecorder::Stop() {
  LOOPBACK_LOG(kAudioDeviceLogInfo, "%sStopSystemAudioLoopback");
  // Clearing both flags first makes later default-device events, and an install result that
  // arrives afterwards, do nothing.
  started_.store(false);
  running_.store(false);
  if (std::shared_ptr<PlatformAudioRecorder> inner = inner_recorder())
    inner->Stop();
  // The track, not the recorder, goes with the task: the detach must happen
  // even when the recorder is released right after Stop.
  if (playout_track_)
    RunOrPostOnMainQueue(FROM_HERE, base::BindOnce(&DetachTrack, playout_track_));
  // Hands back the default output. The destructor does this too, in case Stop is never called.
  setter_.RestoreDefaultOutput();
}

// These setters and getters share mutex_ with the capture and callback paths. The weak sink and
// observer are locked to a strong pointer for each use, so a released one is skipped.
void AudioLoopbackRecorder::SetDataSink(std::weak_ptr<AudioRecorderDataSink> sink) {
  std::lock_guard<std::mutex> lock(mutex_);
  data_sink_ = std::move(sink);
}

void AudioLoopbackRecorder::SetObserver(std::weak_ptr<AudioRecorderObserver> observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  observer_ = std::move(observer);
}

void AudioLoopbackRecorder::SetDeviceInfo(const AudioIODeviceInfo& device) {
  std::lock_guard<std::mutex> lock(mutex_);
  io_info_ = device;
}

AudioIODeviceInfo AudioLoopbackRecorder::io_info() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return io_info_;
}

std::shared_ptr<PlatformAudioRecorder> AudioLoopbackRecorder::inner_recorder() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return inner_recorder_;
}

std::shared_ptr<AudioRecorderDataSink> AudioLoopbackRecorder::data_sink() {
  std::lock_guard<std::mutex> lock(mutex_);
  return data_sink_.lock();
}

std::shared_ptr<AudioRecorderObserver> AudioLoopbackRecorder::observer() {
  std::lock_guard<std::mutex> lock(mutex_);
  return observer_.lock();
}

void AudioLoopbackRecorder::RegisterDefaultDeviceListener() {
  // exchange makes registration happen once per object, even when Start is called again.
  if (listener_registered_.exchange(true))
    return;
  ListenerRegistry::Get(kAudioListeners)
      ->AddListener(
          kDefaultDeviceChangedEvent, std::string(), weak_self_,
          MakeListenerCallback(weak_self_, &AudioLoopbackRecorder::OnDefaultDeviceChanged));
}

// Takes the first device whose input-scope name equals kVirtualAudioDeviceName and that has input
// channels, and records it in io_info_ as a virtual input (direction 1). Returns false if listing
// fails or nothing matches.
bool AudioLoopbackRecorder::FindVirtualDevice() {
  std::vector<uint32_t> devices;
  const OSStatus status = GetAllDevices(&devices);
  if (status != 0) {
    LOOPBACK_LOG(kAudioDeviceLogWarning, "%sFailed to get all devices. ret=%ld",
                 static_cast<long>(status));
    return false;
  }
  for (uint32_t device : devices) {
    std::string name;
    // A device's name answers in every scope: without the input check a
    // separate virtual speaker listed first would be taken for the microphone.
    if (GetDeviceName(device, kAudioObjectPropertyScopeInput, &name) != 0 ||
        name != kVirtualAudioDeviceName ||
        !HasDeviceChannels(device, kAudioObjectPropertyScopeInput)) {
      continue;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    io_info_.device.id = std::to_string(device);
    io_info_.device.name = name;
    io_info_.device.direction = 1;
    io_info_.device.type = kAudioDeviceTypeVirtual;
    return true;
  }
  LOOPBACK_LOG(kAudioDeviceLogWarning, "%sFailed to get PEMZ Audio Device info");
  return false;
}

AudioDeviceResult AudioLoopbackRecorder::StartWithVirtualDevice() {
  // The id stored by FindVirtualDevice must parse as an unsigned number that fits 32 bits.
  // "4294967296" or "mic" fail here and are reported as no virtual output.
  uint64_t microphone = 0;
  if (!base::StringToUint64(io_info().device.id, &microphone) ||
      microphone > std::numeric_limits<uint32_t>::max()) {
    LOOPBACK_LOG(kAudioDeviceLogError, "%sFailed to get virtual microphone device id.");
    ReportLoopbackError(kSetDefaultOutputFailed, kNoVirtualOutput);
    return AudioDeviceResult(-1, LoopbackErrorText(kNoVirtualOutput));
  }
  const uint32_t speaker = GetVirtualSpeakerId(static_cast<uint32_t>(microphone));
  if (speaker == 0) {
    LOOPBACK_LOG(kAudioDeviceLogError, "%sFailed to get virtual speaker device id.");
    ReportLoopbackError(kSetDefaultOutputFailed, kNoVirtualOutput);
    return AudioDeviceResult(-1, LoopbackErrorText(kNoVirtualOutput));
  }
  speaker_id_.store(speaker);
  // Cancels any retry left from an earlier run before aiming the setter at the new speaker. The
  // outcome arrives in OnDefaultOutputSet.
  setter_.StopRetry();
  setter_.set_target(speaker);
  setter_.Run(0, speaker, base::BindOnce(&AudioLoopbackRecorder::OnDefaultOutputSet, weak_self_));
  // Both callers here ignore the returned result, since each failure above was already reported to
  // the observer.
  return AudioDeviceResult();
}

// Prefers the microphone itself when it also has output channels under the same name. Otherwise it
// returns the first output device whose output name equals the microphone's input name. Returns 0
// when nothing matches, listing fails, or the microphone has no name or no input channels.
uint32_t AudioLoopbackRecorder::GetVirtualSpeakerId(uint32_t microphone) {
  std::string input_name;
  uint32_t input_channels = 0;
  GetDeviceName(microphone, kAudioObjectPropertyScopeInput, &input_name);
  GetDeviceChannelCount(microphone, kAudioObjectPropertyScopeInput, &input_channels);
  if (input_name.empty() || input_channels < 1) {
    LOOPBACK_LOG(kAudioDeviceLogWarning, "%sFailed to get virtual mic info. id=%llu",
                 static_cast<unsigned long long>(microphone));
    return 0;
  }
  std::string output_name;
  uint32_t output_channels = 0;
  GetDeviceName(microphone, kAudioObjectPropertyScopeOutput, &output_name);
  GetDeviceChannelCount(microphone, kAudioObjectPropertyScopeOutput, &output_channels);
  if (output_name == input_name && output_channels >= 1) {
    LOOPBACK_LOG(kAudioDeviceLogInfo, "%sGet virtual speaker id:%llu",
                 static_cast<unsigned long long>(microphone));
    return microphone;
  }
  std::vector<uint32_t> devices;
  const OSStatus status = GetAllDevices(&devices);
  if (status != 0) {
    LOOPBACK_LOG(kAudioDeviceLogWarning, "%sFailed to get all devices. ret=%ld",
                 static_cast<long>(status));
    return 0;
  }
  for (uint32_t device : devices) {
    uint32_t channels = 0;
    if (GetDeviceChannelCount(device, kAudioObjectPropertyScopeOutput, &channels) != 0 ||
        channels < 1) {
      continue;
    }
    std::string name;
    if (GetDeviceName(device, kAudioObjectPropertyScopeOutput, &name) == 0 && !name.empty() &&
        name == input_name) {
      LOOPBACK_LOG(kAudioDeviceLogInfo, "%sGet virtual speaker id:%u", device);
      return device;
    }
  }
  return 0;
}

// Runs once setter_ has tried to make the speaker the default output. On success, any previous
// inner recorder is stopped and replaced by a new one reading the virtual microphone.
void AudioLoopbackRecorder::OnDefaultOutputSet(uint32_t device, bool ok) {
  LogPrintOnChange(kAudioDeviceLogInfo, __FILE__, __LINE__, "Set default device done. ret=%d id=%u",
                   ok ? 1 : 0, device);
  if (!ok) {
    ReportLoopbackError(kSetDefaultOutputFailed, kSetDefaultFailed);
    return;
  }
  if (std::shared_ptr<PlatformAudioRecorder> old = inner_recorder())
    old->Stop();
  // A nonzero config value selects the audio unit recorder; a missing value or 0 keeps the device
  // recorder.
  const int64_t disable_device_io =
      ConfigCenter::GetInstance()
          ->GetInt(
              AudioConfigKeys::GetAppleKeys()[AudioConfigKeys::kDisableDeviceIoRecorderForLoopback],
              true, 0)
          .value.value_or(0);
  const int32_t type = disable_device_io == 0 ? PlatformRecorderFactory::kDeviceRecorder
                                              : PlatformRecorderFactory::kAudioUnitRecorder;
  std::shared_ptr<PlatformAudioRecorder> inner =
      PlatformRecorderFactory::GetInstance()->CreateRecorder(type);
  AudioIODeviceInfo info;
  {
    // The new recorder is stored under the same lock that copies io_info_, so Stop reaches
    // whichever recorder was made last.
    std::lock_guard<std::mutex> lock(mutex_);
    inner_recorder_ = inner;
    info = io_info_;
  }
  if (!inner) {
    // Only where the platform offers no recorder of that type.
    LOOPBACK_LOG(kAudioDeviceLogError, "%sFailed to create the loopback device recorder. type=%d",
                 type);
    ReportLoopbackError(kSetDefaultOutputFailed, kNoRecorderMade);
    return;
  }
  // The inner recorder's sink and observer are this object, so its buffers pass through
  // OnCapturedData and its errors through OnError. Both weak pointers are made from self.
  const std::shared_ptr<AudioLoopbackRecorder> self = weak_self_.lock();
  inner->SetDeviceInfo(info);
  inner->SetDataSink(std::weak_ptr<AudioRecorderDataSink>(self));
  inner->SetObserver(std::weak_ptr<AudioRecorderObserver>(self));
  inner->Start();
  // The track is added on the main queue, the same place DetachTrack runs.
  RunOrPostOnMainQueue(FROM_HERE,
                       base::BindOnce(&AudioLoopbackRecorder::AttachPlayoutTrack, weak_self_));
  // running_ lets RetargetDefaultOutput act, and makes the destructor detach the track.
  running_.store(true);
}

// Does nothing without a track or a service. Otherwise stale frames are cleared and the cache is
// capped at kTrackMaxCacheMs before the track joins the service as an input.
void AudioLoopbackRecorder::AttachPlayoutTrack() {
  if (!playout_track_)
    return;
  std::shared_ptr<AudioIOService> service = GetAudioIOService();
  if (!service)
    return;
  playout_track_->SetMaxCacheMs(kTrackMaxCacheMs);
  playout_track_->AsTrackWriter()->Clear();
  service->AddInputTrack(playout_track_);
}

void AudioLoopbackRecorder::OnCapturedData(int32_t sample_rate, int32_t channels, const void* data,
                                           int64_t bytes, uint32_t timestamp_ms,
                                           uint64_t identity) {
  // The caller's sink gets every buffer as received, including ones that the checks below keep
  // away from the track.
  if (std::shared_ptr<AudioRecorderDataSink> sink = data_sink())
    sink->OnCapturedData(sample_rate, channels, data, bytes, timestamp_ms, identity);
  // The slicer divides by the format and takes 32-bit sizes.
  if (data == nullptr || sample_rate <= 0 || channels <= 0 || bytes <= 0 ||
      bytes > std::numeric_limits<int32_t>::max() || !playout_track_) {
    return;
  }
  // Created on the first usable buffer and kept for later ones. Pop is repeated until it returns
  // null, and each frame is written to the track.
  if (!slicer_)
    slicer_ = AudioFrameSlicer::Create(kFrameMs);
  slicer_->Push(data, static_cast<int32_t>(bytes), sample_rate, channels, timestamp_ms);
  while (std::shared_ptr<AudioFrame> frame = slicer_->Pop())
    playout_track_->WriteFrame(frame);
}

void AudioLoopbackRecorder::OnError(const AudioDeviceResult& result, const std::string& message,
                                    const AudioIODeviceInfo& device) {
  // Errors from the inner recorder pass unchanged to the caller's observer.
  if (std::shared_ptr<AudioRecorderObserver> events = observer())
    events->OnError(result, message, device);
}

void AudioLoopbackRecorder::OnPluginInstallResult(int32_t result) {
  // kAlreadyInstalled resumes only while still started, and fails as kInstalledNotUsable if the
  // device still can't be found. Restart-required maps to kInstalledNotUsable, canceled or failed
  // authorization maps to kNoInstallPermission, and anything else maps to kInstallFailed.
  installing_.store(false);
  if (result == AudioPluginInstaller::kAlreadyInstalled) {
    if (!started_.load())
      return;
    if (FindVirtualDevice())
      StartWithVirtualDevice();
    else
      ReportLoopbackError(kInstalledNotUsable, kInstalledButMissing);
    return;
  }
  int64_t code = kInstallFailed;
  const char* detail = kInstallFailedText;
  if (result == AudioPluginInstaller::kInstalledRestartRequired) {
    code = kInstalledNotUsable;
    detail = kRestartRequired;
  } else if (result == AudioPluginInstaller::kAuthorizationCanceled ||
             result == AudioPluginInstaller::kAuthorizationFailed) {
    code = kNoInstallPermission;
    detail = kNoPermission;
  }
  ReportLoopbackError(code, detail);
  // Only results whose value lies from kInstalledRestartRequired to kAuthorizationFailed,
  // inclusive, are also logged.
  if (result >= AudioPluginInstaller::kInstalledRestartRequired &&
      result <= AudioPluginInstaller::kAuthorizationFailed) {
    LOOPBACK_LOG(kAudioDeviceLogError, "%s%s", LoopbackErrorText(detail).c_str());
  }
}

void AudioLoopbackRecorder::ReportLoopbackError(int64_t code, const std::string& detail) {
  // The same text serves as the result text and as the message, reported together with the current
  // device info.
  const std::string text = LoopbackErrorText(detail);
  if (std::shared_ptr<AudioRecorderObserver> events = observer())
    events->OnError(AudioDeviceResult(code, text), text, io_info());
}

void AudioLoopbackRecorder::OnDefaultDeviceChanged(const AudioDeviceInfo& device) {
  // Handling moves onto runner_ when there is one; without a runner it runs on the thread that
  // raised the event.
  if (runner_) {
    runner_->PostTask(FROM_HERE, base::BindOnce(&AudioLoopbackRecorder::RetargetDefaultOutput,
                                                weak_self_, device));
    return;
  }
  LOOPBACK_LOG(kAudioDeviceLogWarning, "%sAudioLoopbackRecorder has no taskrunner.");
  RetargetDefaultOutput(device);
}

void AudioLoopbackRecorder::RetargetDefaultOutput(const AudioDeviceInfo& device) {
  if (!started_.load() || !running_.load())
    return;
  // The virtual speaker is the target, not the microphone: the two may be
  // separate devices, and only the speaker can be the default output. Our
  // own switch to it raises this event too.
  const uint32_t speaker = speaker_id_.load();
  if (speaker == 0 || device.id == io_info().device.id || device.id == std::to_string(speaker))
    return;
  setter_.StopRetry();
  setter_.set_target(speaker);
  // No callback is given: a retarget only moves the output back and leaves the inner recorder as
  // it is.
  setter_.Run(0, speaker, DefaultOutputDeviceSetter::Callback());
}

}  // namespace tamrel::audio
