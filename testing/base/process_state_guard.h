// Fails a test that leaves the process's environment variables or working
// folder changed. A test executable runs many components' cases one after
// another in one process, where such a change reaches every later case:
// tests change them only in scope (ScopedEnvironmentVariable, a fixture's
// TearDown) and restore them before they end.
#ifndef TESTING_BASE_PROCESS_STATE_GUARD_H_
#define TESTING_BASE_PROCESS_STATE_GUARD_H_

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace base::test {

class ProcessStateGuard : public ::testing::EmptyTestEventListener {
 public:
  // Installs the guard on `listeners` so that its failures are reported as
  // the test's own (Google Test reports a test's end to its listeners in
  // reverse order: the guard comes after the printer).
  static void Install(::testing::TestEventListeners& listeners);

  void OnTestStart(const ::testing::TestInfo& test) override;
  void OnTestEnd(const ::testing::TestInfo& test) override;

 private:
  struct State {
    std::map<std::string, std::string> environment;
    std::string working_folder;
    std::string death_test_style;
  };
  static State Take();

  State before_;
};

}  // namespace base::test

#endif  // TESTING_BASE_PROCESS_STATE_GUARD_H_
