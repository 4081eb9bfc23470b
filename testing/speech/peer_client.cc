#include "testing/speech/peer_client.h"

#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "testing/net/child_program.h"

namespace tamrel::test {
namespace {

// peer_client_jobs.py's line after each job.
constexpr char kJobEnd[] = "== job end ==\n";

}  // namespace

PeerClient::~PeerClient() {
  Stop();
}

bool PeerClient::Start() {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
    return false;
  // One socket for the client's input, output and errors (as 2>&1).
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  pid_ = SpawnProgram({"/usr/bin/python3", script_, "--serve"}, &actions);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (pid_ < 0) {
    close(fds[0]);
    return false;
  }
  socket_ = fds[0];
  return true;
}

void PeerClient::Stop() {
  if (socket_ >= 0) {
    close(socket_);  // the client's input ends: it exits
    socket_ = -1;
  }
  if (pid_ > 0) {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
}

std::string PeerClient::Run(const std::string& job_file) {
  if (socket_ < 0 && !Start())
    return "the client " + script_ + " did not start";
  const std::string line = job_file + "\n";
  if (send(socket_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
    Stop();
    return "the client " + script_ + " took no job";
  }
  std::string output;
  const std::string end(kJobEnd);
  std::vector<char> buffer(65536);
  for (;;) {
    // The end line is the last the client writes before its next job.
    if (output.size() >= end.size() &&
        output.compare(output.size() - end.size(), end.size(), end) == 0 &&
        (output.size() == end.size() || output[output.size() - end.size() - 1] == '\n')) {
      output.resize(output.size() - end.size());
      return output;
    }
    const ssize_t n = recv(socket_, buffer.data(), buffer.size(), 0);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    output.append(buffer.data(), static_cast<size_t>(n));
  }
  // The client ended within the job: its output is all there is.
  Stop();
  return output;
}

}  // namespace tamrel::test
