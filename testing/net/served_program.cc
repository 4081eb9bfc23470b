#include "testing/net/served_program.h"

#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "testing/net/child_program.h"

namespace tamrel::test {

ServedProgram::~ServedProgram() {
  Stop();
}

bool ServedProgram::Start() {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
    return false;
  // One socket for the program's input, output and errors (as 2>&1).
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  pid_ = SpawnProgram(argv_, &actions);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (pid_ < 0) {
    close(fds[0]);
    return false;
  }
  socket_ = fds[0];
  return true;
}

void ServedProgram::Stop() {
  if (socket_ >= 0) {
    close(socket_);  // the program's input ends: it exits
    socket_ = -1;
  }
  if (pid_ > 0) {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
}

bool ServedProgram::Run(const std::string& line, std::string* output) {
  output->clear();
  if (socket_ < 0 && !Start()) {
    *output = "the program " + argv_[0] + " did not start";
    return false;
  }
  const std::string job = line + "\n";
  if (send(socket_, job.data(), job.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(job.size())) {
    Stop();
    *output = "the program " + argv_[0] + " took no job";
    return false;
  }
  const std::string end = std::string(kServedJobEnd) + "\n";
  char buffer[65536];
  for (;;) {
    // The end line is the last the program writes before its next job.
    if (output->size() >= end.size() &&
        output->compare(output->size() - end.size(), end.size(), end) == 0 &&
        (output->size() == end.size() || (*output)[output->size() - end.size() - 1] == '\n')) {
      output->resize(output->size() - end.size());
      return true;
    }
    const ssize_t n = recv(socket_, buffer, sizeof(buffer), 0);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    output->append(buffer, static_cast<size_t>(n));
  }
  // The program ended within the job: its output is all there is.
  Stop();
  return false;
}

}  // namespace tamrel::test
