#include "sdk/hyx/ptt/websockets/lws_log_bridge.h"

#include <libwebsockets.h>

#include <mutex>
#include <string_view>

#include "tamrel_base/logger/log_message.h"

namespace tamrel {
namespace {

constexpr int kLwsLogMask = LLL_ERR | LLL_WARN | LLL_NOTICE;

}  // namespace

void InstallLwsLogSink() {
  static std::once_flag once;
  std::call_once(once, [] { lws_set_log_level(kLwsLogMask, &LwsLogCallback); });
}

void LwsLogCallback(int level, const char* line) {
  LogSeverity severity = LOG_INFO;
  if (level & LLL_ERR)
    severity = LOG_ERROR;
  else if (level & LLL_WARN)
    severity = LOG_WARNING;
  // The library's mask is fixed at install; the SDK's level is applied here.
  if (!ShouldCreateLogMessage(severity))
    return;
  std::string_view text = line ? line : "";
  // The library ends its lines itself; ours are ended by LogMessage.
  while (!text.empty() && text.back() == '\n')
    text.remove_suffix(1);
  LogMessage(kWebsocketsLogFile, __LINE__, "LwsLogCallback", severity).stream() << "[lws] " << text;
}

}  // namespace tamrel
