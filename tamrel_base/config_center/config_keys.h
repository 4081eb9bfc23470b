// The well-known keys of the configuration center. Each reader passes its own
// default; the comment after a key gives its type and the default its reader
// uses.
#ifndef TAMREL_BASE_CONFIG_CENTER_CONFIG_KEYS_H_
#define TAMREL_BASE_CONFIG_CENTER_CONFIG_KEYS_H_

#include <string>
#include <vector>

namespace tamrel {

inline constexpr char kConfigKeyCrashReportEnabled[] =
    "com.tamrel.base.crash.report.enabled";  // integer, 1
inline constexpr char kConfigKeyVideoDecoderReuseThreshold[] =
    "com.tamrel.base.thread.video.decoder.begin.reuse.threshold";  // integer, 8
inline constexpr char kConfigKeyVideoRenderReuseThreshold[] =
    "com.tamrel.base.thread.video.render.begin.reuse.threshold";  // integer, 0xFFFFFFFF
inline constexpr char kConfigKeyPemzNetworkRemoteReuseThreshold[] =
    "com.tamrel.base.thread.pemz.network.remote.begin.reuse.threshold";  // integer, 8
inline constexpr char kConfigKeyQualitySamplingInspectExtension[] =
    "com.tamrel.base.quality.sampling.inspect.extension.enabled";  // no reader
inline constexpr char kConfigKeyHttpUserAgent[] =
    "com.tamrel.base.http.client.global.user.agent";  // string, ""
inline constexpr char kConfigKeyReliableReportCacheOption[] =
    "com.tamrel.base.reliable.report.cache.option";  // integer, 2
inline constexpr char kConfigKeyNtpSyncIntervalSeconds[] =
    "Tamrel.Network.ntp.sync.interval.seconds";  // integer, 3600
inline constexpr char kConfigKeyEnableOnlineLogReport[] =
    "Tamrel.engine.enable.online.log.report";  // integer, 0
inline constexpr char kConfigKeyDeviceCpuScore[] = "com.tamrel.base.device.cpu.score";  // no reader
inline constexpr char kConfigKeyDisableMonitorReport[] =
    "Tamrel.engine.disable.monitor.report";  // no reader

// The eleven keys above, in this order; built once. Any thread.
const std::vector<std::string>& GetConfigKeys();

}  // namespace tamrel

#endif  // TAMREL_BASE_CONFIG_CENTER_CONFIG_KEYS_H_
