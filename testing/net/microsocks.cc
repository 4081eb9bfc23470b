/*
 * Runs microsocks, a SOCKS5 server with a login, as a child process on a loopback port chosen in
 * advance, and learns that it is listening by connecting to that port. Start takes a port from
 * UnusedLoopbackPort, spawns the program with that port and the login, and then WaitUntilListening
 * polls until a connection is accepted or the child exits. When a try fails, Stop kills and reaps
 * the child, and Start tries again, up to three times. Stop does nothing while pid_ is not
 * positive, so Stop and the destructor can run in any state.
 */
#include "testing/net/microsocks.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "testing/net/child_program.h"

namespace tamrel::test {

namespace {

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

// Probes with a single connect. A refused connection and a failed socket both give false. The
// socket is closed either way, so repeated polling leaks no descriptors.
bool Accepts(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = Loopback(port);
  const bool connected =
      fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  if (fd >= 0)
    close(fd);
  return connected;
}

}  // namespace

// Binding port 0 makes the kernel assign a free port, which getsockname reads back. Closing the
// socket frees the port again, so another process may take it before microsocks binds it. Returns
// 0 if the socket, the bind or the lookup fails.
uint16_t UnusedLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return 0;
  sockaddr_in address = Loopback(0);
  socklen_t length = sizeof(address);
  uint16_t port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

Microsocks::~Microsocks() {
  Stop();
}

bool Microsocks::Available() {
  return access(kMicrosocksPath, X_OK) == 0;
}

bool Microsocks::Start(const std::string& user, const std::string& password) {
  // Each try takes a fresh port. A port lost to another process shows up as an early exit or as no
  // listener, and the next try picks a different port.
  for (int attempt = 0; attempt < 3; ++attempt) {
    port_ = UnusedLoopbackPort();
    pid_ = SpawnProgram({kMicrosocksPath, "-i", "127.0.0.1", "-p", std::to_string(port_), "-u",
                         user, "-P", password},
                        nullptr);
    // A failed spawn ends Start at once, with no retry.
    if (pid_ <= 0)
      return false;
    if (WaitUntilListening())
      return true;
    // Kills and reaps a child that never listened. If WaitUntilListening already reaped it, pid_
    // is -1 and this call does nothing.
    Stop();
  }
  return false;
}

// microsocks says nothing once it listens, so its port is polled, for at
// most 10 s; an early exit (its port was taken) ends the wait.
bool Microsocks::WaitUntilListening() {
  for (int i = 0; i < 1000; ++i) {
    // The port is checked before the exit status, so a child that is already listening counts as
    // started.
    if (Accepts(port_))
      return true;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // The child was reaped here, so pid_ is cleared to keep Stop from signalling or waiting on
      // it again.
      pid_ = -1;
      return false;
    }
    // A poll with no descriptors serves as a 10 ms sleep; 1000 rounds give the 10 s limit.
    poll(nullptr, 0, 10);
  }
  return false;
}

void Microsocks::Stop() {
  if (pid_ <= 0)
    return;
  // SIGTERM followed by a blocking waitpid reaps the child before pid_ is cleared, so no zombie is
  // left behind.
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

}  // namespace tamrel::test
