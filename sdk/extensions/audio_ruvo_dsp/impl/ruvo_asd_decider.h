// Decides whether the processor's audio scene detection (its music detector)
// is wanted, from the device status, the application scene and three audio
// configuration keys that are read again on every call.
//
// Owned by the DSP configuration decider and used on the capture thread
// only; no locks.
#ifndef SDK_EXTENSIONS_AUDIO_RUVO_DSP_IMPL_RUVO_ASD_DECIDER_H_
#define SDK_EXTENSIONS_AUDIO_RUVO_DSP_IMPL_RUVO_ASD_DECIDER_H_

#include <cstdint>

#include "audio/engine2/audio_records.h"

namespace tamrel {

class ConfigCenter;

class RuvoAsdDecider {
 public:
  // The scene in which music detection may be asked for.
  static constexpr int32_t kMusicDetectAppScene = 3;

  // Reads the keys from `config_center`, the process-wide center when null.
  explicit RuvoAsdDecider(ConfigCenter* config_center = nullptr);
  RuvoAsdDecider(const RuvoAsdDecider&) = delete;
  RuvoAsdDecider& operator=(const RuvoAsdDecider&) = delete;

  // Stores the status and returns the mode: 1 when the adaptive-bitrate test
  // or the smart-3A test holds, else 0. A change of mode is logged.
  uint8_t Update(const audio::AudioDeviceStatus& status);
  // The adaptive-bitrate test on the stored status.
  bool NeedsMusicDetectForBitrate() const;

  // The adaptive-bitrate flag bit of a capture device type; 0 for a type
  // that has none.
  static int64_t AdaptiveBitrateMask(int32_t capture_device_type);

 private:
  friend struct RuvoDspInternals;

  bool NeedsMusicDetectForSmart3a() const;

  ConfigCenter* const config_center_;
  // Nothing in the system sets it, so both tests stay false.
  int32_t app_scene_ = 0;
  uint8_t mode_ = 0;
  audio::AudioDeviceStatus status_;
};

}  // namespace tamrel

#endif  // SDK_EXTENSIONS_AUDIO_RUVO_DSP_IMPL_RUVO_ASD_DECIDER_H_
