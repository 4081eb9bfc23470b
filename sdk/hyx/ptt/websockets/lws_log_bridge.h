// Routes the WebSocket library's own log lines into the SDK log.
//
// The library's log settings are process-wide; any thread may call these.
#ifndef SDK_HYX_PTT_WEBSOCKETS_LWS_LOG_BRIDGE_H_
#define SDK_HYX_PTT_WEBSOCKETS_LWS_LOG_BRIDGE_H_

namespace tamrel {

// The source file every line of the WebSocket client carries.
inline constexpr char kWebsocketsLogFile[] = "../../sdk/hyx/ptt/websockets/websockets_client";

// Errors, warnings and notices of the library go to LwsLogCallback. Only the
// first call acts: the setting is global to the library.
void InstallLwsLogSink();

// Error when bit 0 of `level` is set, else warning for bit 1, else info for
// bits 2 and 3; written as "[lws] " and the library's text when the SDK's log
// level lets that severity through.
void LwsLogCallback(int level, const char* line);

}  // namespace tamrel

#endif  // SDK_HYX_PTT_WEBSOCKETS_LWS_LOG_BRIDGE_H_
