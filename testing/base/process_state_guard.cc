/*
 * Snapshots the environment, working folder and death test style when each test starts, then
 * compares a fresh snapshot when it ends. Each difference adds a failure, so a leaked change lands
 * on the test that made it.
 */
#include "testing/base/process_state_guard.h"

#include <unistd.h>

#include <climits>

extern char** environ;

namespace base::test {

void ProcessStateGuard::Install(::testing::TestEventListeners& listeners) {
  listeners.Append(new ProcessStateGuard);
}

ProcessStateGuard::State ProcessStateGuard::Take() {
  State state;
  // environ may be null when the environment is empty. An entry without '=' is kept with an empty
  // value.
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string text = *entry;
    const size_t equals = text.find('=');
    state.environment[text.substr(0, equals)] =
        equals == std::string::npos ? std::string() : text.substr(equals + 1);
  }
  char folder[PATH_MAX];
  // A working folder that getcwd cannot report reads as "?", so two such snapshots compare equal.
  state.working_folder = getcwd(folder, sizeof(folder)) ? folder : "?";
  state.death_test_style = GTEST_FLAG_GET(death_test_style);
  return state;
}

void ProcessStateGuard::OnTestStart(const ::testing::TestInfo&) { before_ = Take(); }

void ProcessStateGuard::OnTestEnd(const ::testing::TestInfo&) {
  const State after = Take();
  for (const auto& [name, value] : before_.environment) {
    const auto now = after.environment.find(name);
    if (now == after.environment.end())
      ADD_FAILURE() << "the test removed the environment variable " << name << " (was \"" << value
                    << "\") and did not restore it";
    else if (now->second != value)
      ADD_FAILURE() << "the test changed the environment variable " << name << " from \"" << value
                    << "\" to \"" << now->second << "\" and did not restore it";
  }
  // The first loop catches removed and changed variables. This one catches variables that exist
  // only after the test.
  for (const auto& [name, value] : after.environment) {
    if (!before_.environment.count(name))
      ADD_FAILURE() << "the test set the environment variable " << name << " to \"" << value
                    << "\" and did not remove it";
  }
  if (after.working_folder != before_.working_folder)
    ADD_FAILURE() << "the test changed the working folder from " << before_.working_folder
                  << " to " << after.working_folder << " and did not restore it";
  if (after.death_test_style != before_.death_test_style)
    ADD_FAILURE() << "the test changed Google Test's death test style from "
                  << before_.death_test_style << " to " << after.death_test_style
                  << " and did not restore it";
}

}  // namespace base::test
