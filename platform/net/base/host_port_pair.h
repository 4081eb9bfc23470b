// A host (a name or an IP literal, without brackets) and a 16-bit port. A
// plain value type; nothing is resolved or checked.
#ifndef PLATFORM_NET_BASE_HOST_PORT_PAIR_H_
#define PLATFORM_NET_BASE_HOST_PORT_PAIR_H_

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/net/base/ip_endpoint.h"

namespace net {

class HostPortPair {
 public:
  HostPortPair() = default;
  HostPortPair(std::string_view host, uint16_t port) : host_(host), port_(port) {}

  // The address text and the port.
  static HostPortPair FromIPEndPoint(const IPEndPoint& endpoint) {
    return HostPortPair(endpoint.ToStringWithoutPort(), endpoint.port());
  }

  const std::string& host() const { return host_; }
  uint16_t port() const { return port_; }
  void set_host(std::string_view host) { host_ = host; }
  void set_port(uint16_t port) { port_ = port; }
  bool IsEmpty() const { return host_.empty() && port_ == 0; }

  // "host:port"; an IPv6 literal host goes in brackets: "[::1]:1080".
  std::string ToString() const;

  auto operator<=>(const HostPortPair&) const = default;

 private:
  std::string host_;
  uint16_t port_ = 0;
};

}  // namespace net

#endif  // PLATFORM_NET_BASE_HOST_PORT_PAIR_H_
