#include "testing/base/child_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string_view>

#include "platform/base/files/file_path.h"
#include "platform/base/files/file_util.h"

extern char** environ;

namespace base::test {

ChildResult RunChildTest(
    const std::string& test_name,
    const std::vector<std::pair<std::string, std::string>>& extra_environment) {
  std::vector<std::string> environment;
  for (char** variable = environ; *variable; ++variable) {
    if (std::string_view(*variable).substr(0, 6) != "GTEST_")
      environment.push_back(*variable);
  }
  for (const auto& [name, value] : extra_environment)
    environment.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& variable : environment)
    envp.push_back(variable.data());
  envp.push_back(nullptr);

  base::FilePath output_folder;
  if (!base::CreateNewTempDirectory("child_test", &output_folder))
    return {false, "no temporary folder"};
  const std::string log = output_folder.Append("child.log").value();
  std::string program = "/proc/self/exe";
  std::string filter = "--gtest_filter=" + test_name;
  char* argv[] = {program.data(), filter.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t child = 0;
  const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);

  ChildResult result;
  if (spawned != 0) {
    result.output = "posix_spawn failed";
    return result;
  }
  int status = 0;
  if (waitpid(child, &status, 0) == child)
    result.exited_zero = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  base::ReadFileToString(base::FilePath(log), &result.output);
  base::DeletePathRecursively(output_folder);
  return result;
}

}  // namespace base::test
