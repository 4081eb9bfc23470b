// Net error codes: OK (0) or a negative ERR_* value; ERR_IO_PENDING means the
// result comes later through a completion callback.
#ifndef PLATFORM_NET_BASE_NET_ERRORS_H_
#define PLATFORM_NET_BASE_NET_ERRORS_H_

#include <string>

namespace net {

enum Error {
  OK = 0,
#define NET_ERROR(label, value) ERR_##label = value,
#include "platform/net/base/net_error_list.h"
#undef NET_ERROR
};

// "net::ERR_CONNECTION_REFUSED", "net::OK"; "net::ERR_<unknown>" for a value
// not in the list.
std::string ErrorToString(int error);
// The same without "net::".
std::string ErrorToShortString(int error);

// The net code of an errno value; ERR_FAILED for one without its own code.
Error MapSystemError(int os_error);
// The same for a failed connect: a time-out is ERR_CONNECTION_TIMED_OUT, and
// an errno without its own code ERR_CONNECTION_FAILED.
Error MapConnectError(int os_error);

}  // namespace net

#endif  // PLATFORM_NET_BASE_NET_ERRORS_H_
