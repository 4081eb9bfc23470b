// Helpers shared by the environment tests.
#ifndef TAMREL_BASE_ENVIRONMENT_ENV_UNITTEST_UTIL_H_
#define TAMREL_BASE_ENVIRONMENT_ENV_UNITTEST_UTIL_H_

#include <cstdio>
#include <string>

namespace tamrel::test {

// What a shell command writes to its standard output.
inline std::string CommandOutput(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr)
    return output;
  char buffer[4096];
  size_t read;
  while ((read = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
    output.append(buffer, read);
  pclose(pipe);
  return output;
}

inline bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace tamrel::test

#endif  // TAMREL_BASE_ENVIRONMENT_ENV_UNITTEST_UTIL_H_
