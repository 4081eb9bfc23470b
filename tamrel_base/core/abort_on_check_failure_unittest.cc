/*
 * Checks that AbortOnCheckFailure ends the process with SIGABRT and that failed base CHECKs go
 * through it.
 */
#include "tamrel_base/core/abort_on_check_failure.h"

#include <csignal>

#include <gtest/gtest.h>

#include "platform/base/check.h"

namespace tamrel {
namespace {

class AbortOnCheckFailureTest : public testing::Test {
 protected:
  // Re-executes the test binary for each death: safe with threads around.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(AbortOnCheckFailureTest, EndsTheProcessAbnormally) {
  EXPECT_EXIT(AbortOnCheckFailure(), testing::KilledBySignal(SIGABRT), "");
}

TEST_F(AbortOnCheckFailureTest, IsWhereFailedBaseChecksEnd) {
  // Reads the installed routine by swapping in null, then puts it back at once so later checks
  // still route through it.
  const base::CheckFailureAbortFunction installed = base::SetCheckFailureAbortFunction(nullptr);
  base::SetCheckFailureAbortFunction(installed);
  EXPECT_EQ(installed, &AbortOnCheckFailure);
  // The message is a regular expression, so "+" is escaped.
  EXPECT_EXIT(CHECK(1 + 1 == 3), testing::KilledBySignal(SIGABRT), "Check failed: 1 \\+ 1 == 3");
}

}  // namespace
}  // namespace tamrel
