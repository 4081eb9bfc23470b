// What a shell command writes to its standard output, for tests that check
// results with an outside program (python3, openssl, protoc).
#ifndef TESTING_BASE_COMMAND_OUTPUT_H_
#define TESTING_BASE_COMMAND_OUTPUT_H_

#include <cstdio>
#include <string>

namespace base::test {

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

}  // namespace base::test

#endif  // TESTING_BASE_COMMAND_OUTPUT_H_
