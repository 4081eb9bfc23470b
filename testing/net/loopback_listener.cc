#include "testing/net/loopback_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>

#include "testing/net/child_program.h"

namespace tamrel::test {
namespace {

// A TCP socket bound to 127.0.0.1 at a port the system picks; -1 on failure.
int BindLoopback(uint16_t* port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    return -1;
  }
  *port = ntohs(address.sin_port);
  return fd;
}

}  // namespace

pid_t SpawnWithLoopbackListener(const std::vector<std::string>& argv, uint16_t* port,
                                std::string* error) {
  int fd = BindLoopback(port);
  if (fd >= 0 && fd <= kListenerFd) {
    // dup2 onto itself would keep close-on-exec.
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, kListenerFd + 1);
    close(fd);
    fd = moved;
  }
  if (fd < 0 || listen(fd, 64) != 0) {
    *error = "cannot listen on 127.0.0.1";
    if (fd >= 0)
      close(fd);
    return -1;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fd, kListenerFd);
  // Nothing else of the test process: a descriptor it did not mean to share
  // (a death test's status pipe, its saved standard error) would keep its
  // reader waiting as long as the peer lives.
  posix_spawn_file_actions_addclosefrom_np(&actions, kListenerFd + 1);
  const pid_t pid = SpawnProgram(argv, &actions);
  posix_spawn_file_actions_destroy(&actions);
  close(fd);
  if (pid <= 0)
    *error = "cannot run " + argv[0];
  return pid;
}

uint16_t ClosedLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

}  // namespace tamrel::test
