// The device events of the audio IO service: its recorder's and player's
// events, and the device service's property and route changes.
#include "audio/engine2/io_service/audio_io_service_impl.h"
#include "audio/engine2/io_service/audio_io_service_log.h"

namespace tamrel::audio {

void AudioIOServiceImpl::OnRecorderError(const AudioDeviceResult& /*result*/,
                                         const std::string& /*message*/,
                                         const AudioIODeviceInfo& /*device*/) {}

void AudioIOServiceImpl::OnRecorderInterrupted() {}

void AudioIOServiceImpl::OnRecorderResumed() {}

void AudioIOServiceImpl::OnRecorderStarted(const AudioIODeviceInfo& device) {
  recorder_running_.store(true);
  first_captured_frame_.store(true);
  recorder_device_type_.store(device.device.type);
}

void AudioIOServiceImpl::OnRecorderStopped() {
  recorder_running_.store(false);
}

void AudioIOServiceImpl::OnPlayerError(const AudioDeviceResult& /*result*/,
                                       const std::string& /*message*/,
                                       const AudioIODeviceInfo& /*device*/) {}

void AudioIOServiceImpl::OnPlayerInterrupted() {}

void AudioIOServiceImpl::OnPlayerResumed() {}

void AudioIOServiceImpl::OnPlayerStarted(const AudioIODeviceInfo& device) {
  player_device_type_.store(device.device.type);
}

void AudioIOServiceImpl::OnPlayerStopped() {}

void AudioIOServiceImpl::HandleDevicePropertiesChanged(AudioIODeviceInfo /*old_info*/,
                                                       AudioIODeviceInfo /*new_info*/) {}

void AudioIOServiceImpl::HandleAudioRouteChanged(AudioDeviceEventMessage /*message*/,
                                                 int32_t /*old_route*/,
                                                 int32_t /*new_route*/) {}

}  // namespace tamrel::audio
