/*
 * Picks the platform recorder or player for an IO endpoint by its source, and hands construction
 * to the platform makers so that installed makers, such as test fakes, take effect. Loopback
 * capture uses the system-capture recorder only when the disabling key reads zero and the host
 * reports system capture available. In every other case it uses AudioLoopbackRecorder. Sources
 * with no match give null.
 */
#include "audio/engine2/audio_device2/mac/platform_audio_io_factory.h"

#include "audio/engine2/audio_config_keys.h"
#include "audio/engine2/audio_device2/mac/audio_loopback_recorder.h"
#include "audio/engine2/audio_device2/mac/platform_audio_makers.h"
#include "platform/host/system_audio_capture.h"
#include "tamrel_base/config_center/config_center.h"

namespace tamrel::audio {

std::shared_ptr<PlatformAudioRecorder> CreateAudioRecorder(const AudioIODeviceInfo& endpoint) {
  switch (endpoint.source) {
    case kAudioIOSourceRecorder:
      return MakeAudioUnitRecorder();
    case kAudioIOSourceLoopbackRecorder:
      // The config key and the host check are applied there, not here.
      return CreateLoopbackRecorder(endpoint);
    default:
      return nullptr;
  }
}

std::shared_ptr<PlatformAudioPlayer> CreateAudioPlayer(const AudioIODeviceInfo& endpoint) {
  if (endpoint.source != kAudioIOSourcePlayer)
    return nullptr;
  return MakeAudioUnitPlayer();
}

std::shared_ptr<PlatformAudioRecorder> CreateLoopbackRecorder(const AudioIODeviceInfo& endpoint) {
  if (endpoint.source != kAudioIOSourceLoopbackRecorder)
    return nullptr;
  // A missing value reads as 0, so system capture is the default; any non-zero value, including
  // -1, turns it off.
  const int64_t disable_system_capture =
      ConfigCenter::GetInstance()
          ->GetInt(
              AudioConfigKeys::GetAppleKeys()[AudioConfigKeys::kDisableScreenCaptureKitForLoopback],
              true, 0)
          .value.value_or(0);
  // The key is tested first, so the host is only asked about availability when the key allows
  // system capture.
  if (disable_system_capture == 0 && host::IsSystemAudioCaptureAvailable())
    return MakeSystemAudioCaptureRecorder();
  return AudioLoopbackRecorder::Create();
}

}  // namespace tamrel::audio
