/*
 * Checks that LwsLogCallback maps the library's level bits to SDK severities and writes a line
 * only when the SDK's minimum severity lets that severity through. Each case sets a minimum,
 * captures the log sink and calls the callback once.
 */
#include "sdk/hyx/ptt/websockets/lws_log_bridge.h"

#include <gtest/gtest.h>

#include "tamrel_base/logger/log_message.h"
#include "testing/tamrel/log_sink_capture.h"

namespace tamrel {
namespace {

// The library's level bits, as its log sink receives them.
constexpr int kLwsError = 1;
// Warning and notice are the next two bits; error is bit 0.
constexpr int kLwsWarning = 2;
constexpr int kLwsNotice = 4;

// TearDown restores the minimum severity saved when the fixture was built, so later tests are
// unaffected by the cases.
class LwsLogBridgeTest : public testing::Test {
 protected:
  void TearDown() override { SetMinLogSeverity(saved_min_severity_); }

 private:
  const int saved_min_severity_ = GetMinLogSeverity();
};

// The library's lines follow the SDK's log level like every other line.
TEST_F(LwsLogBridgeTest, LinesBelowTheLogLevelAreNotMade) {
  struct Case {
    int min_severity;
    int lws_level;
    bool made;
    int severity;
  };
  // A notice maps to info, so a warning minimum suppresses it; error together with notice becomes
  // an error, because the error bit is tested first.
  const Case kCases[] = {
      {LOG_INFO, kLwsNotice, true, LOG_INFO},
      {LOG_INFO, kLwsWarning, true, LOG_WARNING},
      {LOG_WARNING, kLwsNotice, false, 0},
      {LOG_WARNING, kLwsWarning, true, LOG_WARNING},
      {LOG_ERROR, kLwsNotice, false, 0},
      {LOG_ERROR, kLwsWarning, false, 0},
      {LOG_ERROR, kLwsError | kLwsNotice, true, LOG_ERROR},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "minimum " << c.min_severity << ", lws " << c.lws_level);
    SetMinLogSeverity(c.min_severity);
    // A fresh capture per case, so each count starts from zero.
    test::ScopedLogSinkCapture capture;
    LwsLogCallback(c.lws_level, "LWS: 4.1.6-, loglevel 7\n");
    ASSERT_EQ(capture.count(), c.made ? 1u : 0u);
    if (c.made) {
      EXPECT_EQ(capture.lines()[0].severity, c.severity);
      EXPECT_NE(capture.last().find("[lws] LWS: 4.1.6-, loglevel 7\n"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace tamrel
