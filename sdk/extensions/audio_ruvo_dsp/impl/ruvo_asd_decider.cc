/*
 * Decides the audio scene detection mode from the stored device status, the app scene and
 * configuration keys. The keys are read again on each Update, so a changed key takes effect on the
 * next call without any notification.
 */
#include "sdk/extensions/audio_ruvo_dsp/impl/ruvo_asd_decider.h"

#include "audio/engine2/audio_config_keys.h"
#include "sdk/extensions/audio_ruvo_dsp/impl/ruvo_dsp_keys.h"
#include "sdk/extensions/audio_ruvo_dsp/impl/ruvo_dsp_log_tag.h"
#include "tamrel_base/config_center/config_center.h"
#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_print.h"

namespace tamrel {

using audio::AudioConfigKeys;

RuvoAsdDecider::RuvoAsdDecider(ConfigCenter* config_center)
    : config_center_(config_center ? config_center : ConfigCenter::GetInstance()) {}

// Each capture device group answers to one flag bit. For example, a flag key of 15 passes every
// grouped type, while 2 passes only the two built-in types.
int64_t RuvoAsdDecider::AdaptiveBitrateMask(int32_t capture_device_type) {
  switch (capture_device_type) {
    case audio::kAudioDeviceTypeLabBuiltIn:
    case audio::kAudioDeviceTypeCameraBuiltInMic:
      return 2;
    case audio::kAudioDeviceType3Point5mm:
      return 1;
    case audio::kAudioDeviceTypeBluetoothHfp:
    case audio::kAudioDeviceTypeBluetoothA2dp:
      return 4;
    case audio::kAudioDeviceTypeUsb:
    case audio::kAudioDeviceTypeSoundcard:
      return 8;
    default:
      return 0;
  }
}

uint8_t RuvoAsdDecider::Update(const audio::AudioDeviceStatus& status) {
  // The status is stored before the tests run because the bitrate test reads the capture type from
  // status_.
  status_ = status;
  const bool for_bitrate = NeedsMusicDetectForBitrate();
  const bool for_smart_3a = NeedsMusicDetectForSmart3a();
  const uint8_t mode = (for_bitrate || for_smart_3a) ? 1 : 0;
  // mode_ starts at 0, so a first Update that yields 0 logs nothing.
  if (mode != mode_) {
    mode_ = mode;
    LogPrintTagged(LOG_INFO, __FILE__, __LINE__, &kRuvoDspLogTag,
                   "asd mode changed to %d is_zdx_adaptive_bitrate_need_music_detect: %d "
                   "is_smart_3a_strategy_need_music_detect: %d",
                   mode, for_bitrate, for_smart_3a);
  }
  return mode_;
}

bool RuvoAsdDecider::NeedsMusicDetectForBitrate() const {
  const int64_t flags =
      ReadRuvoDspKey(config_center_, AudioConfigKeys::kAdaptiveBitrateFlagByMusicDetecting, 0);
  return flags != 0 && (flags & AdaptiveBitrateMask(status_.capture_device_type)) != 0 &&
         app_scene_ == kMusicDetectAppScene;
}

bool RuvoAsdDecider::NeedsMusicDetectForSmart3a() const {
  // Any DSP version other than 2, which is also the default when the key is absent, turns this
  // test off.
  if (ReadRuvoDspKey(config_center_, AudioConfigKeys::kDspVersion, 2) != 2)
    return false;
  const int64_t smart = ReadRuvoDspKey(config_center_, AudioConfigKeys::kSmart3aStrategyFlag, 0);
  const int64_t adaptive = ReadRuvoDspKey(config_center_, AudioConfigKeys::kAdaptiveAnsMode, 0);
  // For example, a smart flag of 106 (2|8|32|64) has neither bit 4 nor bit 16, so it fails unless
  // the adaptive ANS mode has bit 2.
  return ((smart & (4 | 16)) != 0 || (adaptive & 2) != 0) && app_scene_ == kMusicDetectAppScene;
}

}  // namespace tamrel
