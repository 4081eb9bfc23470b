// The public log interface: the log level, the log folder and a callback that
// receives every log line.
//
// The operations may be called from any thread at any time, before or after
// any service object exists; a level or folder set early applies when logging
// starts. The callback runs on the SDK's logging thread, one line at a time,
// never on the application's main thread. The SDK does not own the callback
// object: keep it alive until it has been replaced or removed (null).
#ifndef SDK_KELVORA_LOG_QK_KELVORA_LOG_H_
#define SDK_KELVORA_LOG_QK_KELVORA_LOG_H_

#include <cstdint>

#include "sdk/kelvora/qk_kelvora_export.h"

namespace tamrel {

enum QKKelvoraLogLevel : int32_t {
  QKKelvoraLogLevelVerbose = 0,
  QKKelvoraLogLevelDebug = 1,  // as Verbose; never reported to the callback
  QKKelvoraLogLevelInfo = 2,
  QKKelvoraLogLevelWarning = 3,
  QKKelvoraLogLevelError = 4,
  QKKelvoraLogLevelFatal = 5,  // fatal lines stop the process before any callback
  QKKelvoraLogLevelNone = 6,
};

class IQKKelvoraLogCallback {
 public:
  virtual ~IQKKelvoraLogCallback() {}
  // `log` is the whole line: prefix, message and closing newline.
  virtual void onLog(const char* log, QKKelvoraLogLevel level) = 0;
};

class QK_KELVORA_EXPORT QKKelvoraLog {
 public:
  // Lines below this level are dropped before they are formatted; the line
  // that records a change of level still reaches the log file and the
  // callback. Values outside 0 to 6 select QKKelvoraLogLevelNone.
  static void setLogLevel(QKKelvoraLogLevel level);
  // Null or empty: the SDK's default log folder.
  static void setLogPath(const char* path);
  // Replaces the callback; null removes it.
  static void setLogCallback(IQKKelvoraLogCallback* callback);
};

}  // namespace tamrel

#endif  // SDK_KELVORA_LOG_QK_KELVORA_LOG_H_
