// An IP address and a 16-bit port. A plain value type; the empty endpoint has
// the empty address and port 0.
#ifndef PLATFORM_NET_BASE_IP_ENDPOINT_H_
#define PLATFORM_NET_BASE_IP_ENDPOINT_H_

#include <sys/socket.h>

#include <compare>
#include <cstdint>
#include <string>

#include "platform/net/base/ip_address.h"

namespace net {

enum AddressFamily {
  ADDRESS_FAMILY_UNSPECIFIED,
  ADDRESS_FAMILY_IPV4,
  ADDRESS_FAMILY_IPV6,
};

class IPEndPoint {
 public:
  IPEndPoint() = default;
  IPEndPoint(const IPAddress& address, uint16_t port) : address_(address), port_(port) {}

  const IPAddress& address() const { return address_; }
  uint16_t port() const { return port_; }

  AddressFamily GetFamily() const;
  // AF_INET, AF_INET6, or AF_UNSPEC for the empty endpoint.
  int GetSockAddrFamily() const;

  // Writes a sockaddr_in or sockaddr_in6 into `address`, which has room for
  // `*address_length` bytes, and sets the length used. False for the empty
  // endpoint or too little room.
  bool ToSockAddr(sockaddr* address, socklen_t* address_length) const;
  // Reads a sockaddr_in or sockaddr_in6 of `address_length` bytes. False, and
  // this endpoint unchanged, for any other family or a short length.
  [[nodiscard]] bool FromSockAddr(const sockaddr* address, socklen_t address_length);

  // "192.0.2.1:80", "[2001:db8::1]:443"; empty for the empty endpoint.
  std::string ToString() const;
  std::string ToStringWithoutPort() const { return address_.ToString(); }

  auto operator<=>(const IPEndPoint&) const = default;

 private:
  IPAddress address_;
  uint16_t port_ = 0;
};

}  // namespace net

#endif  // PLATFORM_NET_BASE_IP_ENDPOINT_H_
