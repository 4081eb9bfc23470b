/*
 * Starts test child programs with posix_spawn and passes them this process's environment.
 * RunProgram sends the child's standard output and error to the end of a log file and waits for
 * it. It notes the file's size first, so that on failure it prints only the part the child wrote.
 */
#include "testing/net/child_program.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

extern char** environ;

namespace tamrel::test {

pid_t SpawnProgram(const std::vector<std::string>& argv,
                   const posix_spawn_file_actions_t* actions) {
  // The arguments are copied because posix_spawn takes non-const char pointers, and the copy must
  // outlive the call.
  std::vector<std::string> args = argv;
  std::vector<char*> pointers;
  for (std::string& arg : args)
    pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  pid_t child = -1;
  // posix_spawn does not search PATH, so argv[0] must be a path. An empty argv leaves a null first
  // pointer and returns -1 without spawning.
  if (pointers[0] == nullptr ||
      posix_spawn(&child, pointers[0], actions, nullptr, pointers.data(), environ) != 0)
    return -1;
  return child;
}

bool RunProgram(const std::vector<std::string>& argv, const std::string& log_file) {
  struct stat before;
  const off_t start = stat(log_file.c_str(), &before) == 0 ? before.st_size : 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log_file.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0600);
  // Standard error duplicates the opened standard output, so both streams share one append-mode
  // descriptor and keep their relative order.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  const pid_t child = SpawnProgram(argv, &actions);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
      WEXITSTATUS(status) == 0) {
    return true;
  }
  // The test's own output is all a CI log keeps: a full disk, say, shows up
  // here as the program's error.
  std::ifstream log(log_file);
  log.seekg(start);
  std::ostringstream output;
  output << log.rdbuf();
  std::string command;
  for (size_t i = 0; i < argv.size() && i < 2; ++i)
    command += (i ? " " : "") + argv[i];
  // When the child never started, status stays 0 and is not examined.
  const std::string how = child <= 0 ? "did not start"
                          : WIFSIGNALED(status)
                              ? "died of signal " + std::to_string(WTERMSIG(status))
                              : "exited with " + std::to_string(WEXITSTATUS(status));
  std::fprintf(stderr, "%s %s; its output:\n%s\n", command.c_str(), how.c_str(),
               output.str().c_str());
  return false;
}

}  // namespace tamrel::test
