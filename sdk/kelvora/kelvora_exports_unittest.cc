// Links against libkelvora.so alone, as an application does: each public
// entry point must be exported.
#include <gtest/gtest.h>

#include "sdk/kelvora/log/qk_kelvora_log.h"

namespace {

class NullCallback : public tamrel::IQKKelvoraLogCallback {
 public:
  void onLog(const char*, tamrel::QKKelvoraLogLevel) override {}
};

TEST(KelvoraExportsTest, TheLogInterfaceIsCallable) {
  NullCallback callback;
  tamrel::QKKelvoraLog::setLogLevel(tamrel::QKKelvoraLogLevelWarning);
  tamrel::QKKelvoraLog::setLogPath("/nonexistent/kelvora_logs");
  tamrel::QKKelvoraLog::setLogCallback(&callback);
  tamrel::QKKelvoraLog::setLogCallback(nullptr);
  tamrel::QKKelvoraLog::setLogLevel(tamrel::QKKelvoraLogLevelInfo);
}

}  // namespace
