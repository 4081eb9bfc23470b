// The device events of the audio IO service: its recorder's and player's
// events, republished in the audio listener registry, and the device
// service's property and route changes.
#include "audio/engine2/io_service/audio_io_service_impl.h"
#include "audio/engine2/io_service/audio_io_service_log.h"
#include "platform/base/bind.h"
#include "tamrel_base/listener/listener_registry.h"
#include "tamrel_base/main_queue.h"

namespace tamrel::audio {

namespace {

// Publishes on the audio listener registry with an empty string as the second argument. The
// arguments after the event id are forwarded unchanged, so their types are exactly what the tests
// below unpack, for example an int32_t source and a message for kInterruptedEvent.
template <typename... Args>
void PublishAudioEvent(uint32_t event_id, Args&&... args) {
  ListenerRegistry::Get(kAudioListeners)->Publish(event_id, "", std::forward<Args>(args)...);
}

}  // namespace

// Hands `report` to RunOrPostOnMainQueue inside a task that holds only weak_self_. If the service
// is destroyed before the task runs, the lock fails and the report is dropped without running.
void AudioIOServiceImpl::RunOnMainQueueWhileAlive(
    const base::Location& from_here,
    base::OnceCallback<void(AudioIOServiceImpl*)> report) {
  RunOrPostOnMainQueue(from_here,
                       base::BindOnce(
                           [](std::weak_ptr<AudioIOServiceImpl> weak_self,
                              base::OnceCallback<void(AudioIOServiceImpl*)> report) {
                             // The locked shared_ptr keeps the service alive for the whole run of
                             // the report, even if the last other owner lets go meanwhile.
                             if (std::shared_ptr<AudioIOServiceImpl> self = weak_self.lock())
                               std::move(report).Run(self.get());
                           },
                           weak_self_, std::move(report)));
}

// Only the result and the message are republished; the device info is not passed on.
void AudioIOServiceImpl::OnRecorderError(const AudioDeviceResult& result,
                                         const std::string& message,
                                         const AudioIODeviceInfo& /*device*/) {
  PublishAudioEvent(kRecorderErrorEvent, result, message);
}

void AudioIOServiceImpl::OnRecorderInterrupted() {
  // While this capture slot is set, GetAudioIOStatus reports the recorder as interrupted.
  // OnRecorderResumed clears it again.
  CaptureStatusSetHolder::Get()->recorder_interrupted.Set(true);
  PublishAudioEvent(kInterruptedEvent, int32_t{kAudioIOSourceRecorder},
                    AudioDeviceEventMessage("recorder interrupted"));
}

void AudioIOServiceImpl::OnRecorderResumed() {
  CaptureStatusSetHolder::Get()->recorder_interrupted.Set(false);
  PublishAudioEvent(kResumedEvent, int32_t{kAudioIOSourceRecorder},
                    AudioDeviceEventMessage("recorder resumed from interruption"));
}

void AudioIOServiceImpl::OnRecorderStarted(const AudioIODeviceInfo& device) {
  recorder_running_.store(true);
  // Raised on every start, custom IO included, so the next delivered audio counts as the first
  // captured frame.
  first_captured_frame_.store(true);
  preprocessor_->OnDeviceStarted(device);
  ear_monitoring_->Clear();
  // Stored before the custom IO return, so recorder_device_type_ follows custom IO devices too.
  recorder_device_type_.store(device.device.type);
  // An application's own IO is no device of ours to count or announce.
  if (device.device.type == kAudioDeviceTypeCustomIo)
    return;
  // Statistics, the recorder_started slot and the announcement all run on the main queue, and only
  // while the service still exists.
  RunOnMainQueueWhileAlive(
      FROM_HERE, base::BindOnce(
                     [](AudioIODeviceInfo device, AudioIOServiceImpl* self) {
                       self->statistics_->OnDeviceStarted(device);
                       self->CaptureStatusSetHolder::Get()->recorder_started.Set(1);
                       PublishAudioEvent(kRecorderStartedEvent,
                                         AudioDeviceEventMessage("start capture device success",
                                                                 AudioIODeviceInfoToString(device)));
                     },
                     device));
}

// Runs on the device's stop, before the main-queue report. recorder_running_ drops first, and the
// preprocessor's recorder side is stopped.
void AudioIOServiceImpl::OnRecorderStopped() {
  recorder_running_.store(false);
  preprocessor_->OnDeviceStopped(kAudioIOSourceRecorder);
  {
    std::lock_guard<std::mutex> lock(capture_mutex_);
    // Cleared under capture_mutex_, so audio held back for an unfinished 20 ms frame is dropped.
    // For example, 10 ms held goes to 0 and is not joined to the next start's audio.
    slicer_->Clear();
  }
  ClearCaptureStatus();
  RunOnMainQueueWhileAlive(FROM_HERE, base::BindOnce([](AudioIOServiceImpl* self) {
                             // Set to 0 instead of cleared, so the slot reads 0 after a stop but
                             // stays absent before the first start.
                             self->CaptureStatusSetHolder::Get()->recorder_started.Set(0);
                             PublishAudioEvent(kRecorderStoppedEvent,
                                               AudioDeviceEventMessage("stop capture device success"));
                           }));
}

void AudioIOServiceImpl::OnPlayerError(const AudioDeviceResult& result,
                                       const std::string& message,
                                       const AudioIODeviceInfo& /*device*/) {
  PublishAudioEvent(kPlayerErrorEvent, result, message);
}

void AudioIOServiceImpl::OnPlayerInterrupted() {
  PlayoutStatusSetHolder::Get()->player_interrupted.Set(true);
  PublishAudioEvent(kInterruptedEvent, int32_t{kAudioIOSourcePlayer},
                    AudioDeviceEventMessage("player interrupted"));
}

void AudioIOServiceImpl::OnPlayerResumed() {
  PlayoutStatusSetHolder::Get()->player_interrupted.Set(false);
  PublishAudioEvent(kResumedEvent, int32_t{kAudioIOSourcePlayer},
                    AudioDeviceEventMessage("player resumed from interruption"));
}

void AudioIOServiceImpl::OnPlayerStarted(const AudioIODeviceInfo& device) {
  player_device_type_.store(device.device.type);
  // The preprocessor learns of the player only while the mixer has input tracks. This matches
  // OnPlayerStopped, which keeps it playing under the same condition.
  if (mixer_->GetTrackCount() > 0)
    preprocessor_->OnDeviceStarted(device);
  ear_monitoring_->Clear();
  RunOnMainQueueWhileAlive(
      FROM_HERE, base::BindOnce(
                     [](AudioIODeviceInfo device, AudioIOServiceImpl* self) {
                       self->statistics_->OnDeviceStarted(device);
                       PublishAudioEvent(kPlayerStartedEvent,
                                         AudioDeviceEventMessage("start play device success",
                                                                 device.device.name));
                     },
                     device));
}

void AudioIOServiceImpl::OnPlayerStopped() {
  // The preprocessor keeps its reference side while tracks still play.
  if (mixer_->GetTrackCount() == 0)
    preprocessor_->OnDeviceStopped(kAudioIOSourcePlayer);
  {
    std::lock_guard<std::mutex> lock(playout_mutex_);
    // The playout buffer is dropped under playout_mutex_, so no playout request can be using it
    // while it goes.
    playout_buffer_.reset();
  }
  ClearPlayoutStatus();
  // The lambda ignores self, but the weak check still drops the announcement once the service is
  // gone.
  RunOnMainQueueWhileAlive(FROM_HERE, base::BindOnce([](AudioIOServiceImpl* /*self*/) {
                             PublishAudioEvent(kPlayerStoppedEvent,
                                               AudioDeviceEventMessage("stop play device success"));
                           }));
}

// A change of volume type reaches the preprocessor even when the device itself stays the same. The
// device types and ear monitoring change only when the device changes.
void AudioIOServiceImpl::HandleDevicePropertiesChanged(AudioIODeviceInfo old_info,
                                                       AudioIODeviceInfo new_info) {
  if (old_info.volume_type != new_info.volume_type)
    preprocessor_->SetSystemVolumeType(new_info.volume_type);
  if (IsSameDevice(old_info.device, new_info.device))
    return;
  UpdateEarMonitoring();
  // A source that is neither recorder nor player updates no device type, but ear monitoring has
  // already been re-evaluated.
  if (new_info.source == kAudioIOSourceRecorder)
    recorder_device_type_.store(new_info.device.type);
  else if (new_info.source == kAudioIOSourcePlayer)
    player_device_type_.store(new_info.device.type);
}

void AudioIOServiceImpl::HandleAudioRouteChanged(AudioDeviceEventMessage /*message*/,
                                                 int32_t old_route, int32_t new_route) {
  // The routes arrive as int32_t and are cast to AudioRoute only to name them in the log.
  IO_LOG(LOG_INFO, "%sAudio route change from %s to %s", "",
         AudioRouteToString(static_cast<AudioRoute>(old_route)).c_str(),
         AudioRouteToString(static_cast<AudioRoute>(new_route)).c_str());
  // The new route goes to the preprocessor before ear monitoring is re-evaluated for it.
  preprocessor_->SetPlayRoute(new_route);
  UpdateEarMonitoring();
}

}  // namespace tamrel::audio
