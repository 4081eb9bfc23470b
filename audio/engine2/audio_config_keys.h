// The audio engine's configuration keys, in three fixed tables: a reader takes
// the key at its index and passes it, with its own default, to
// ConfigCenter::GetInt (or to AddObserver). Each table is built once,
// thread-safely, and never destroyed; any thread may read it.
#ifndef AUDIO_ENGINE2_AUDIO_CONFIG_KEYS_H_
#define AUDIO_ENGINE2_AUDIO_CONFIG_KEYS_H_

#include <cstddef>
#include <string>
#include <vector>

namespace tamrel::audio {

class AudioConfigKeys {
 public:
  // Indices of the common keys that components read, with the default each
  // reader supplies.
  enum CommonKey : size_t {
    kForceSetAecLevel = 4,          // none: used only when set
    kForceSetAnsLevel = 5,          // none
    kForceSetAgcLevel = 6,          // none
    kAiModuleEnabled = 8,           // 0
    kEnableAiEcModule = 9,          // 0
    kAiEcModelType = 10,            // 4
    kRestartUnhealthyDevice = 11,   // 1; bit 0 IO watchdog, bit 1 power save
    kAgcVersion = 16,               // 2
    kMusicDetectReportFlags = 21,   // 0
    // The same key as the DSP extension names it: adaptive-bitrate flags by
    // capture device type that ask for music detection.
    kAdaptiveBitrateFlagByMusicDetecting = 21,  // 0
    kAnsVersion = 24,               // 2
    kVolumeAdjusterStrategy = 25,   // 0; 1 linear, else logarithmic
    kDisableStereo3aProcessing = 28,  // 5
    kAinsStyle = 33,                // 0
    kSmart3aStrategyFlag = 34,      // 0
    kDspVersion = 36,               // 2
    kAinsNearFieldThreshold = 37,   // 50
    kEarMonitoringIncludesEffects = 38,  // 0
    kDisable3aOptimizationForSoundCard = 40,  // 0
    kDspFeedPatchStrategy = 41,     // 6
    kAecBeginningMuteConfig = 42,   // 0
    kBgmMemoryCacheSeconds = 43,    // 31
    kTimestampCorrectionThresholdMs = 45,  // 100
    kBgmVolumeEqualizeMode = 47,    // 3
    kDelayEstimateMode = 48,        // 0
    kAdaptiveAnsMode = 50,          // 0
    kDisableReadPlayoutDataAsync = 51,  // 0
  };

  enum DesktopKey : size_t {
    kEnableBlacklist = 0,             // 0
    kMicrophoneSwitchStrategy = 1,    // 2
    kSpeakerSwitchStrategy = 2,       // 2
    kDisableHdmiAudioDevice = 4,      // 0
  };

  enum AppleKey : size_t {
    kDisableDeviceIoRecorderForLoopback = 6,   // 0
    kDisableScreenCaptureKitForLoopback = 10,  // 0
  };

  // 52 keys.
  static const std::vector<std::string>& GetCommonKeys();
  // 8 keys.
  static const std::vector<std::string>& GetDesktopKeys();
  // 11 keys.
  static const std::vector<std::string>& GetAppleKeys();
};

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_AUDIO_CONFIG_KEYS_H_
