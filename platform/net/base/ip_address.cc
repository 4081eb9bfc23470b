/*
 * Builds IPAddress values from raw bytes, from four octets and from text, and turns them back into
 * text. Parsing and printing are handed to the url library's IP routines, which decide what text
 * is accepted and how IPv6 is written; this code only picks the family and keeps the size and byte
 * invariants.
 */
#include "platform/net/base/ip_address.h"

#include <algorithm>

#include "platform/url/url_canon_ip.h"

namespace net {

// Any other length returns early and leaves the default empty address, with every byte still zero.
IPAddress::IPAddress(std::span<const uint8_t> address) {
  if (address.size() != kIPv4AddressSize && address.size() != kIPv6AddressSize)
    return;
  size_ = static_cast<uint8_t>(address.size());
  std::copy(address.begin(), address.end(), bytes_.begin());
}

IPAddress::IPAddress(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3)
    : size_(kIPv4AddressSize), bytes_{b0, b1, b2, b3} {}

IPAddress IPAddress::IPv4Localhost() {
  return IPAddress(127, 0, 0, 1);
}

IPAddress IPAddress::IPv6Localhost() {
  std::array<uint8_t, kIPv6AddressSize> bytes{};
  // Only the last of the 16 bytes is set, which gives ::1.
  bytes[15] = 1;
  return IPAddress(bytes);
}

IPAddress IPAddress::IPv4AllZeros() {
  return IPAddress(0, 0, 0, 0);
}

IPAddress IPAddress::IPv6AllZeros() {
  return IPAddress(std::array<uint8_t, kIPv6AddressSize>{});
}

bool IPAddress::IsZero() const {
  // The empty check keeps a default address from counting as zero; checking all 16 bytes also
  // works for IPv4 because bytes beyond size_ are kept at zero.
  return !empty() && std::all_of(bytes_.begin(), bytes_.end(), [](uint8_t b) { return b == 0; });
}

bool IPAddress::AssignFromIPLiteral(std::string_view ip_literal) {
  *this = IPAddress();
  std::array<uint8_t, kIPv6AddressSize> bytes{};
  if (ip_literal.find(':') != std::string_view::npos) {
    if (!url::IPv6AddressToNumber(ip_literal, bytes))
      return false;
    *this = IPAddress(bytes);
    return true;
  }
  // The IPv4 parser writes only into the first 4 bytes of the zeroed array, so the address built
  // from it keeps the rest of its bytes at zero.
  std::span<uint8_t, kIPv4AddressSize> v4(bytes.data(), kIPv4AddressSize);
  if (!url::IPv4AddressToNumber(ip_literal, v4))
    return false;
  *this = IPAddress(v4);
  return true;
}

std::string IPAddress::ToString() const {
  if (IsIPv4())
    return url::IPv4AddressToString(std::span<const uint8_t, kIPv4AddressSize>(bytes_.data(), 4));
  if (IsIPv6())
    return url::IPv6AddressToString(bytes_);
  return std::string();
}

}  // namespace net
