/*
 * Builds the eleven well-known configuration keys once, on first call, and returns the same vector
 * to every caller. It is never freed, and the C++ guarantee for function-local static
 * initialization makes the first call thread-safe.
 */
#include "tamrel_base/config_center/config_keys.h"

namespace tamrel {

const std::vector<std::string>& GetConfigKeys() {
  // Never destroyed: read from SDK threads that may outlive main().
  static const auto* keys = new std::vector<std::string>{
      kConfigKeyCrashReportEnabled,
      kConfigKeyVideoDecoderReuseThreshold,
      kConfigKeyVideoRenderReuseThreshold,
      kConfigKeyPemzNetworkRemoteReuseThreshold,
      kConfigKeyQualitySamplingInspectExtension,
      kConfigKeyHttpUserAgent,
      kConfigKeyReliableReportCacheOption,
      kConfigKeyNtpSyncIntervalSeconds,
      kConfigKeyEnableOnlineLogReport,
      kConfigKeyDeviceCpuScore,
      kConfigKeyDisableMonitorReport,
  };
  return *keys;
}

}  // namespace tamrel
