// Child programs that serve on a listening TCP socket of 127.0.0.1 bound by
// the test: the port is known before the child runs, and connections wait in
// the backlog until it serves.
#ifndef TESTING_NET_LOOPBACK_LISTENER_H_
#define TESTING_NET_LOOPBACK_LISTENER_H_

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tamrel::test {

// The descriptor the child serves on.
inline constexpr int kListenerFd = 3;

// Binds and listens on 127.0.0.1 at a port the system picks, then runs
// `argv` (argv[0] a full path) with that socket as descriptor 3. The child's
// id, with the port in `port`; -1, with the cause in `error`, on failure.
pid_t SpawnWithLoopbackListener(const std::vector<std::string>& argv, uint16_t* port,
                                std::string* error);

// A port of 127.0.0.1 that nothing listens on: the system picked it for a
// socket that was then closed.
uint16_t ClosedLoopbackPort();

}  // namespace tamrel::test

#endif  // TESTING_NET_LOOPBACK_LISTENER_H_
