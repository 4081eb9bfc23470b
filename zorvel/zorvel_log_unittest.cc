/*
 * Checks the printed form of ZorvelLog: the source base name across separator styles, the line
 * number, the trailing newline, and the cut at the buffer size.
 */
#include "zorvel/zorvel_log.h"

#include <gtest/gtest.h>

#include <string>

namespace tamrel::zorvel {
namespace {

TEST(ZorvelLogTest, PrintsTheSourceBaseNameAndLine) {
  struct Case {
    const char* file;
    const char* expected;
  };
  const Case cases[] = {
      {"../../zorvel/layer/dense_layer.cc", "[dense_layer.cc:12] value 7\n"},
      {"C:\\src\\zorvel\\gru_layer.cc", "[gru_layer.cc:12] value 7\n"},
      {"a\\b/mixed.cc", "[mixed.cc:12] value 7\n"},
      {"plain.cc", "[plain.cc:12] value 7\n"},
  };
  for (const Case& c : cases) {
    ::testing::internal::CaptureStdout();
    ZorvelLog(c.file, 12, "Function", "value %d", 7);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.expected) << c.file;
  }
}

TEST(ZorvelLogTest, CutsMessagesAt16383Characters) {
  const std::string long_text(20000, 'x');
  ::testing::internal::CaptureStdout();
  ZorvelLog("f.cc", 1, "F", "%s", long_text.c_str());
  const std::string output = ::testing::internal::GetCapturedStdout();
  // The 16384-byte buffer minus its terminator leaves 16383 characters.
  EXPECT_EQ(output, "[f.cc:1] " + std::string(16383, 'x') + "\n");
}

}  // namespace
}  // namespace tamrel::zorvel
