/*
 * Turns net error codes into their names and maps errno values onto net codes. The name switch
 * comes from expanding the shared error list as case labels, so each listed code returns its own
 * label. MapConnectError refines MapSystemError for connect failures only.
 */
#include "platform/net/base/net_errors.h"

#include <cerrno>

namespace net {

std::string ErrorToString(int error) {
  return "net::" + ErrorToShortString(error);
}

std::string ErrorToShortString(int error) {
  // OK is declared apart from the list, so it has no case in the switch and is handled first.
  if (error == OK)
    return "OK";
  switch (error) {
// Each list entry becomes a case that returns its label with the ERR_ prefix; for example,
// ERR_MSG_TOO_BIG gives "ERR_MSG_TOO_BIG".
#define NET_ERROR(label, value) \
  case ERR_##label:             \
    return "ERR_" #label;
#include "platform/net/base/net_error_list.h"
#undef NET_ERROR
    // Reached by any value not in the list, including positive ones such as byte counts.
    default:
      return "ERR_<unknown>";
  }
}

Error MapSystemError(int os_error) {
  switch (os_error) {
    case 0:
      return OK;
    case EAGAIN:  // EWOULDBLOCK on Linux
    case EINPROGRESS:
      return ERR_IO_PENDING;
    case EACCES:
    case EPERM:
      return ERR_ACCESS_DENIED;
    case ENETDOWN:
    case ENETUNREACH:
      return ERR_INTERNET_DISCONNECTED;
    case ETIMEDOUT:
      return ERR_TIMED_OUT;
    case ECONNRESET:
    case ENETRESET:
    case EPIPE:
      return ERR_CONNECTION_RESET;
    case ECONNABORTED:
      return ERR_CONNECTION_ABORTED;
    case ECONNREFUSED:
      return ERR_CONNECTION_REFUSED;
    case EHOSTUNREACH:
    case EHOSTDOWN:
    case EAFNOSUPPORT:
      return ERR_ADDRESS_UNREACHABLE;
    case EADDRNOTAVAIL:
      return ERR_ADDRESS_INVALID;
    case EADDRINUSE:
      return ERR_ADDRESS_IN_USE;
    case EMSGSIZE:
      return ERR_MSG_TOO_BIG;
    case ENOTCONN:
      return ERR_SOCKET_NOT_CONNECTED;
    case EISCONN:
      return ERR_SOCKET_IS_CONNECTED;
    case EINVAL:
      return ERR_INVALID_ARGUMENT;
    case EBADF:
      return ERR_INVALID_HANDLE;
    case EMFILE:
    case ENFILE:
      return ERR_INSUFFICIENT_RESOURCES;
    case ENOMEM:
    case ENOBUFS:
      return ERR_OUT_OF_MEMORY;
    default:
      return ERR_FAILED;
  }
}

Error MapConnectError(int os_error) {
  // Checked before MapSystemError, which would give the plain ERR_TIMED_OUT.
  if (os_error == ETIMEDOUT)
    return ERR_CONNECTION_TIMED_OUT;
  const Error error = MapSystemError(os_error);
  // Only the catch-all is narrowed, and every specific code passes through; for example,
  // ECONNREFUSED stays ERR_CONNECTION_REFUSED.
  return error == ERR_FAILED ? ERR_CONNECTION_FAILED : error;
}

}  // namespace net
