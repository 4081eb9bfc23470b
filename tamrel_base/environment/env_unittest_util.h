// Helpers shared by the environment tests.
#ifndef TAMREL_BASE_ENVIRONMENT_ENV_UNITTEST_UTIL_H_
#define TAMREL_BASE_ENVIRONMENT_ENV_UNITTEST_UTIL_H_

#include <string>

#include "testing/base/command_output.h"

namespace tamrel::test {

using base::test::CommandOutput;

// True when s ends with tail; for example "abc" ends with "bc" and with "", while a tail longer
// than s never matches.
inline bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace tamrel::test

#endif  // TAMREL_BASE_ENVIRONMENT_ENV_UNITTEST_UTIL_H_
