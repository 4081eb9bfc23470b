// An IPv4 (4 bytes) or IPv6 (16 bytes) address, or the empty address. A plain
// value type; safe to copy between threads.
#ifndef PLATFORM_NET_BASE_IP_ADDRESS_H_
#define PLATFORM_NET_BASE_IP_ADDRESS_H_

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace net {

class IPAddress {
 public:
  static constexpr size_t kIPv4AddressSize = 4;
  static constexpr size_t kIPv6AddressSize = 16;

  IPAddress() = default;
  // Network byte order. Any length but 4 or 16 gives the empty address.
  explicit IPAddress(std::span<const uint8_t> address);
  IPAddress(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3);

  static IPAddress IPv4Localhost();
  static IPAddress IPv6Localhost();
  static IPAddress IPv4AllZeros();
  static IPAddress IPv6AllZeros();

  bool IsIPv4() const { return size_ == kIPv4AddressSize; }
  bool IsIPv6() const { return size_ == kIPv6AddressSize; }
  bool IsValid() const { return IsIPv4() || IsIPv6(); }
  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }
  // 0.0.0.0 or ::; the empty address is not zero.
  bool IsZero() const;
  std::span<const uint8_t> bytes() const { return std::span(bytes_).first(size_); }

  // Parses dotted-decimal IPv4 or IPv6 text without brackets (see
  // platform/url/url_canon_ip.h for what is accepted). On failure the
  // address becomes empty.
  [[nodiscard]] bool AssignFromIPLiteral(std::string_view ip_literal);
  // "192.0.2.1", or the RFC 5952 text of IPv6 ("2001:db8::1", and
  // "::ffff:192.0.2.1" for IPv4-mapped); empty for the empty address.
  std::string ToString() const;

  // IPv4 sorts before IPv6, then by bytes.
  auto operator<=>(const IPAddress&) const = default;

 private:
  uint8_t size_ = 0;
  std::array<uint8_t, kIPv6AddressSize> bytes_{};  // zero beyond size_
};

}  // namespace net

#endif  // PLATFORM_NET_BASE_IP_ADDRESS_H_
