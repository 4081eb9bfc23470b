/*
 * Starts the Python peer script as a child process, with TLS and file-serving flags when asked,
 * keeps its pid and port, and kills and reaps that child when the object is destroyed.
 */
#include "tamrel_base/http/test/http_test_server.h"

#include <signal.h>
#include <sys/wait.h>

#include <vector>

#include "testing/base/source_paths.h"
#include "testing/net/loopback_listener.h"

namespace tamrel::test {

namespace {

constexpr char kPython[] = "/usr/bin/python3";

}  // namespace

HttpTestServer::~HttpTestServer() {
  // Only a started child (pid above 0) is signalled; waitpid reaps it, so no zombie process
  // outlives the object.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
}

bool HttpTestServer::Start(const std::string& cert_file, const std::string& key_file,
                           std::string* error) {
  // An empty certificate path means plain HTTP, and origin() takes its scheme from the same flag.
  tls_ = !cert_file.empty();
  std::vector<std::string> argv = {kPython, "-u", base::test::SourcePath(KELVORA_HTTP_TEST_SERVER)};
  if (tls_)
    argv.insert(argv.end(), {"--cert", cert_file, "--key", key_file});
  if (!files_dir_.empty())
    argv.insert(argv.end(), {"--files", files_dir_});
  pid_ = SpawnWithLoopbackListener(argv, &port_, error);
  return pid_ > 0;
}

std::string HttpTestServer::origin() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

}  // namespace tamrel::test
