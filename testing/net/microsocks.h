// Debian's microsocks, a SOCKS5 server with a login, on 127.0.0.1 as a child
// process: the independent proxy of the networking tests. The child ends
// with the object. One thread uses it.
#ifndef TESTING_NET_MICROSOCKS_H_
#define TESTING_NET_MICROSOCKS_H_

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace tamrel::test {

inline constexpr char kMicrosocksPath[] = "/usr/bin/microsocks";

// A port on 127.0.0.1 that was free a moment ago; 0 when none was handed out.
uint16_t UnusedLoopbackPort();

class Microsocks {
 public:
  Microsocks() = default;
  ~Microsocks();
  Microsocks(const Microsocks&) = delete;
  Microsocks& operator=(const Microsocks&) = delete;

  // True when the program is installed.
  static bool Available();

  // Starts it with a login and waits until it listens; false when it never
  // does. microsocks cannot report a port it picked, so the port is taken
  // in advance; one that another process grabbed meanwhile costs a retry.
  bool Start(const std::string& user, const std::string& password);
  uint16_t port() const { return port_; }

 private:
  bool WaitUntilListening();
  void Stop();

  pid_t pid_ = -1;
  uint16_t port_ = 0;
};

}  // namespace tamrel::test

#endif  // TESTING_NET_MICROSOCKS_H_
