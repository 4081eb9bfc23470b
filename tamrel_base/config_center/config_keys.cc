#include "tamrel_base/config_center/config_keys.h"

namespace tamrel {

const std::vector<std::string>& GetConfigKeys() {
  static const std::vector<std::string> keys = {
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
  return keys;
}

}  // namespace tamrel
