// For a case that tests what happens once per process and is its group's
// only case, so that the group's ctest entry is its own process: when other
// cases share the process (a whole executable run by hand), it skips and
// says how to run it alone. Cases of larger groups are named ALONE in their
// group's declaration instead (cmake/KelvoraTests.cmake).
#ifndef TESTING_BASE_PROCESS_OF_ITS_OWN_H_
#define TESTING_BASE_PROCESS_OF_ITS_OWN_H_

#include <string>

#include <gtest/gtest.h>

namespace base::test {

inline bool OtherCasesShareThisProcess() {
  return testing::UnitTest::GetInstance()->test_to_run_count() > 1;
}

inline std::string RunAloneHint() {
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  return std::string("needs a process of its own; run it alone: --gtest_filter=") +
         info->test_suite_name() + "." + info->name();
}

}  // namespace base::test

// In the case's body, before anything else.
#define KELVORA_SKIP_UNLESS_ALONE()                    \
  if (::base::test::OtherCasesShareThisProcess())      \
  GTEST_SKIP() << ::base::test::RunAloneHint()

#endif  // TESTING_BASE_PROCESS_OF_ITS_OWN_H_
