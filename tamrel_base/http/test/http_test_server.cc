#include "tamrel_base/http/test/http_test_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "testing/net/child_program.h"

namespace tamrel::test {

namespace {

constexpr char kPython[] = "/usr/bin/python3";
// The descriptor the script serves on.
constexpr int kServerSocketFd = 3;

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

HttpTestServer::~HttpTestServer() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
}

bool HttpTestServer::Start(const std::string& cert_file, const std::string& key_file,
                           std::string* error) {
  int fd = BindLoopback(&port_);
  if (fd >= 0 && fd <= kServerSocketFd) {
    // dup2 onto itself would keep close-on-exec.
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, kServerSocketFd + 1);
    close(fd);
    fd = moved;
  }
  if (fd < 0 || listen(fd, 64) != 0) {
    *error = "cannot listen on 127.0.0.1";
    if (fd >= 0)
      close(fd);
    return false;
  }
  tls_ = !cert_file.empty();
  std::vector<std::string> argv = {kPython, "-u", KELVORA_HTTP_TEST_SERVER};
  if (tls_)
    argv.insert(argv.end(), {"--cert", cert_file, "--key", key_file});
  if (!files_dir_.empty())
    argv.insert(argv.end(), {"--files", files_dir_});
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fd, kServerSocketFd);
  pid_ = SpawnProgram(argv, &actions);
  posix_spawn_file_actions_destroy(&actions);
  close(fd);
  if (pid_ <= 0) {
    *error = "cannot run /usr/bin/python3";
    return false;
  }
  return true;
}

std::string HttpTestServer::origin() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

}  // namespace tamrel::test
