/*
 * Pins both the numeric values and the names of the net error codes, and how each errno maps
 * through both mappers. The first table feeds raw integers to ErrorToString, so a renumbered entry
 * in the error list fails here. Values outside the list, whether negative or positive, must come
 * out as ERR_<unknown>. The second table puts each errno's plain and connect-time codes side by
 * side; they differ only for ETIMEDOUT and for an errno with no case of its own.
 */
#include "platform/net/base/net_errors.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace net {
namespace {

TEST(NetErrorsTest, TextNamesTheCode) {
  struct Case {
    int error;
    const char* text;
  };
  // The keys are raw integers rather than enum names, so a match checks the value as well as the
  // text.
  const Case kCases[] = {
      {0, "net::OK"},
      {-1, "net::ERR_IO_PENDING"},
      {-9, "net::ERR_UNEXPECTED"},
      {-10, "net::ERR_ACCESS_DENIED"},
      {-13, "net::ERR_OUT_OF_MEMORY"},
      {-101, "net::ERR_CONNECTION_RESET"},
      {-102, "net::ERR_CONNECTION_REFUSED"},
      {-106, "net::ERR_INTERNET_DISCONNECTED"},
      {-108, "net::ERR_ADDRESS_INVALID"},
      {-109, "net::ERR_ADDRESS_UNREACHABLE"},
      {-120, "net::ERR_SOCKS_CONNECTION_FAILED"},
      {-147, "net::ERR_ADDRESS_IN_USE"},
      {-99999, "net::ERR_<unknown>"},
      {1, "net::ERR_<unknown>"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(ErrorToString(c.error), c.text);
  }
  // The short form is the same text without the "net::" prefix.
  EXPECT_EQ(ErrorToShortString(ERR_MSG_TOO_BIG), "ERR_MSG_TOO_BIG");
}

TEST(NetErrorsTest, MapsErrnoToNetCodes) {
  struct Case {
    int os_error;
    Error system;
    Error connect;
  };
  // ENOENT has no case in MapSystemError, so it reaches both defaults: ERR_FAILED, and
  // ERR_CONNECTION_FAILED on connect.
  const Case kCases[] = {
      {0, OK, OK},
      {EAGAIN, ERR_IO_PENDING, ERR_IO_PENDING},
      {EINPROGRESS, ERR_IO_PENDING, ERR_IO_PENDING},
      {EHOSTUNREACH, ERR_ADDRESS_UNREACHABLE, ERR_ADDRESS_UNREACHABLE},
      {EADDRNOTAVAIL, ERR_ADDRESS_INVALID, ERR_ADDRESS_INVALID},
      {ENETUNREACH, ERR_INTERNET_DISCONNECTED, ERR_INTERNET_DISCONNECTED},
      {ENETDOWN, ERR_INTERNET_DISCONNECTED, ERR_INTERNET_DISCONNECTED},
      {ECONNRESET, ERR_CONNECTION_RESET, ERR_CONNECTION_RESET},
      {EPIPE, ERR_CONNECTION_RESET, ERR_CONNECTION_RESET},
      {EACCES, ERR_ACCESS_DENIED, ERR_ACCESS_DENIED},
      {EPERM, ERR_ACCESS_DENIED, ERR_ACCESS_DENIED},
      {ENOMEM, ERR_OUT_OF_MEMORY, ERR_OUT_OF_MEMORY},
      {ENOBUFS, ERR_OUT_OF_MEMORY, ERR_OUT_OF_MEMORY},
      {ECONNREFUSED, ERR_CONNECTION_REFUSED, ERR_CONNECTION_REFUSED},
      {EADDRINUSE, ERR_ADDRESS_IN_USE, ERR_ADDRESS_IN_USE},
      {EMSGSIZE, ERR_MSG_TOO_BIG, ERR_MSG_TOO_BIG},
      {ETIMEDOUT, ERR_TIMED_OUT, ERR_CONNECTION_TIMED_OUT},
      {ENOENT, ERR_FAILED, ERR_CONNECTION_FAILED},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.os_error);
    EXPECT_EQ(MapSystemError(c.os_error), c.system);
    EXPECT_EQ(MapConnectError(c.os_error), c.connect);
  }
}

}  // namespace
}  // namespace net
