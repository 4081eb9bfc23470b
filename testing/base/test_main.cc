// The tests' main. Google Test marks a suite's tests skipped when the suite's
// own set-up fails, and ctest counts a run that printed the skip marker as
// skipped whatever its exit status, so such a failure looked like a skip.
// A run ended by a signal fails in ctest whatever it printed.
//
// Many cases of different components run one after another in one process:
// death tests run their statement in a new process started afresh (the
// threadsafe style; a fork of a process where earlier cases left threads
// could hang on a lock one of them held), and a case must leave the process's
// environment and working folder as it found them (ProcessStateGuard).
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "testing/base/process_state_guard.h"

int main(int argc, char** argv) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testing::InitGoogleTest(&argc, argv);
  base::test::ProcessStateGuard::Install(testing::UnitTest::GetInstance()->listeners());
  const int result = RUN_ALL_TESTS();
  if (result != 0 && testing::UnitTest::GetInstance()->skipped_test_count() > 0) {
    std::fprintf(stderr,
                 "kelvora: failed with tests marked skipped; aborting so the run counts "
                 "as failed\n");
    std::fflush(nullptr);
    std::signal(SIGABRT, SIG_DFL);
    std::abort();
  }
  return result;
}
