// Python's http.server on 127.0.0.1 as a child process, the independent peer
// of the HTTP client's tests (http_test_server.py lists its paths).
//
// The test binds the listening socket and hands it to the child, so the port
// is known before the child runs and connections wait in the backlog until
// it serves. The child ends with the object. One thread uses a server.
#ifndef TAMREL_BASE_HTTP_TEST_HTTP_TEST_SERVER_H_
#define TAMREL_BASE_HTTP_TEST_HTTP_TEST_SERVER_H_

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace tamrel::test {

class HttpTestServer {
 public:
  HttpTestServer() = default;
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  // The folder whose files /files/NAME serves; before Start.
  void ServeFiles(const std::string& dir) { files_dir_ = dir; }
  // Plain HTTP without a certificate, HTTPS with one. False, with the cause
  // in `error`, when the socket or the child cannot be made.
  bool Start(const std::string& cert_file, const std::string& key_file, std::string* error);
  uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>" or "https://...".
  std::string origin() const;

 private:
  pid_t pid_ = -1;
  uint16_t port_ = 0;
  bool tls_ = false;
  std::string files_dir_;
};

}  // namespace tamrel::test

#endif  // TAMREL_BASE_HTTP_TEST_HTTP_TEST_SERVER_H_
