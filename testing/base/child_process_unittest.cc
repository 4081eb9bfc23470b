// A child test proves something only when it ran: a parent whose child ran
// no case, or skipped it, fails whatever the child's exit status.
#include "testing/base/child_process.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace base::test {
namespace {

constexpr char kChildVariable[] = "KELVORA_CHILD_PROCESS_TEST_CHILD";

TEST(ChildProcessTest, AParentFailsUnlessItsChildRanTheCase) {
  struct Case {
    const char* name;
    const char* child;
    bool ran;
  };
  const Case kCases[] = {
      {"runs", "ChildProcessChild.Runs", true},
      // "Running 0 tests" exits 0 like a pass.
      {"no such case", "ChildProcessChild.Renamed", false},
      {"a pattern of no case", "ChildProcessChild.*Renamed*", false},
      {"skips", "ChildProcessChild.Skips", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ChildResult child;
    if (c.ran) {
      child = RunChildTest(c.child, {{kChildVariable, "1"}});
    } else {
      EXPECT_NONFATAL_FAILURE(child = RunChildTest(c.child, {{kChildVariable, "1"}}),
                              "the child did not run");
    }
    EXPECT_TRUE(child.exited_zero) << child.output;
    EXPECT_EQ(child.ran_case, c.ran) << child.output;
  }
}

TEST(ChildProcessChild, Runs) {
  if (!std::getenv(kChildVariable))
    GTEST_SKIP() << "runs as the child of AParentFailsUnlessItsChildRanTheCase";
}

TEST(ChildProcessChild, Skips) {
  GTEST_SKIP() << "a child that checks nothing";
}

}  // namespace
}  // namespace base::test
