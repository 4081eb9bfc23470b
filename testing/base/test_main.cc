// The tests' main. Google Test marks a suite's tests skipped when the suite's
// own set-up fails, and ctest counts a run that printed the skip marker as
// skipped whatever its exit status, so such a failure looked like a skip.
// A run ended by a signal fails in ctest whatever it printed.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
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
