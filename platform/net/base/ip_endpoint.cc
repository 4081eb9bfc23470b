/*
 * Converts IPEndPoint values to and from the socket sockaddr_in and sockaddr_in6 structures, and
 * to text. The family comes from the address size: 4 bytes is IPv4, 16 is IPv6, and the empty
 * address is unspecified, for which conversions fail and text is empty. Ports are switched between
 * host and network byte order only at the sockaddr boundary.
 */
#include "platform/net/base/ip_endpoint.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace net {

namespace {

// Fails without writing anything when the caller's room is too small; on success it sets
// *to_length to the bytes actually written.
template <typename SockAddrIn>
bool CopySockAddr(const SockAddrIn& from, sockaddr* to, socklen_t* to_length) {
  if (*to_length < sizeof(from))
    return false;
  std::memcpy(to, &from, sizeof(from));
  *to_length = sizeof(from);
  return true;
}

}  // namespace

AddressFamily IPEndPoint::GetFamily() const {
  if (address_.IsIPv4())
    return ADDRESS_FAMILY_IPV4;
  if (address_.IsIPv6())
    return ADDRESS_FAMILY_IPV6;
  return ADDRESS_FAMILY_UNSPECIFIED;
}

int IPEndPoint::GetSockAddrFamily() const {
  switch (GetFamily()) {
    case ADDRESS_FAMILY_IPV4:
      return AF_INET;
    case ADDRESS_FAMILY_IPV6:
      return AF_INET6;
    case ADDRESS_FAMILY_UNSPECIFIED:
      break;
  }
  return AF_UNSPEC;
}

bool IPEndPoint::ToSockAddr(sockaddr* address, socklen_t* address_length) const {
  if (address_.IsIPv4()) {
    // Zero-initializing the structure first clears the fields and padding that are never set
    // below.
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(port_);
    std::memcpy(&in.sin_addr, address_.bytes().data(), IPAddress::kIPv4AddressSize);
    return CopySockAddr(in, address, address_length);
  }
  if (address_.IsIPv6()) {
    sockaddr_in6 in6{};
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(port_);
    std::memcpy(&in6.sin6_addr, address_.bytes().data(), IPAddress::kIPv6AddressSize);
    return CopySockAddr(in6, address, address_length);
  }
  return false;
}

bool IPEndPoint::FromSockAddr(const sockaddr* address, socklen_t address_length) {
  // The length is checked before sa_family is read, so a buffer too short to hold the family is
  // never read.
  if (!address || address_length < sizeof(sa_family_t))
    return false;
  // Copied rather than cast: the caller's storage need not be a sockaddr_in.
  if (address->sa_family == AF_INET && address_length >= sizeof(sockaddr_in)) {
    sockaddr_in in;
    std::memcpy(&in, address, sizeof(in));
    *this = IPEndPoint(
        IPAddress(std::span(reinterpret_cast<const uint8_t*>(&in.sin_addr), sizeof(in.sin_addr))),
        ntohs(in.sin_port));
    return true;
  }
  // A matching family with too short a length falls through to false and leaves this endpoint
  // unchanged.
  if (address->sa_family == AF_INET6 && address_length >= sizeof(sockaddr_in6)) {
    sockaddr_in6 in6;
    std::memcpy(&in6, address, sizeof(in6));
    *this = IPEndPoint(IPAddress(std::span(in6.sin6_addr.s6_addr)), ntohs(in6.sin6_port));
    return true;
  }
  return false;
}

std::string IPEndPoint::ToString() const {
  if (address_.IsIPv4())
    return address_.ToString() + ":" + std::to_string(port_);
  if (address_.IsIPv6()) {
    // Appended rather than "[" + ...: GCC 12 at -O3 reports a false overlap
    // in the prepend.
    std::string text = "[";
    text += address_.ToString();
    text += "]:";
    text += std::to_string(port_);
    return text;
  }
  return std::string();
}

}  // namespace net
