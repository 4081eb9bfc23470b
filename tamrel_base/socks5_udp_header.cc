/*
 * Builds and reads the SOCKS5 UDP relay header around a datagram. Wrapping sizes one buffer for
 * header plus payload and fills it in wire order. Parsing reads the address type first and derives
 * the header length from it, and it checks lengths before FRAG or the address are read.
 */
#include "tamrel_base/socks5_udp_header.h"

#include <cstring>
#include <span>

namespace tamrel {

namespace {

// RSV, FRAG and ATYP before the address; the port after it.
constexpr size_t kBytesBeforeAddress = 4;
constexpr size_t kPortSize = 2;
constexpr size_t kFragOffset = 2;
constexpr size_t kAddressTypeOffset = 3;

}  // namespace

base::scoped_refptr<net::IOBufferWithSize> WrapSocks5UdpDatagram(
    const char* data, size_t size, const net::IPEndPoint& destination) {
  const std::span<const uint8_t> address = destination.address().bytes();
  // For an IPv4 destination and a 48-byte payload this is 48 + 4 + 4 + 2 = 58 bytes; IPv6 gives
  // 70.
  auto packet = base::MakeRefCounted<net::IOBufferWithSize>(size + address.size() +
                                                            kBytesBeforeAddress + kPortSize);
  uint8_t* out = reinterpret_cast<uint8_t*>(packet->data());
  // The buffer starts zeroed: RSV and FRAG stay 0.
  out[kAddressTypeOffset] = destination.address().IsIPv6() ? kSocks5AddressTypeIPv6
                                                           : kSocks5AddressTypeIPv4;
  out += kBytesBeforeAddress;
  std::memcpy(out, address.data(), address.size());
  out += address.size();
  *out++ = static_cast<uint8_t>(destination.port() >> 8);
  *out++ = static_cast<uint8_t>(destination.port() & 0xff);
  // An empty payload skips the copy, so `data` is not read.
  if (size > 0)
    std::memcpy(out, data, size);
  return packet;
}

Socks5UdpParseResult ParseSocks5UdpDatagram(const uint8_t* data, size_t size,
                                            Socks5UdpDatagram* out) {
  if (size < kBytesBeforeAddress)
    return Socks5UdpParseResult::kTooShort;
  out->address_type = data[kAddressTypeOffset];
  const size_t address_size = out->address_type == kSocks5AddressTypeIPv6
                                  ? net::IPAddress::kIPv6AddressSize
                                  : net::IPAddress::kIPv4AddressSize;
  out->header_size = kBytesBeforeAddress + address_size + kPortSize;
  // A datagram exactly as long as its header, e.g. 10 bytes for IPv4, has no payload. This check
  // comes before FRAG, so a bare fragment reports kNoPayload.
  if (size <= out->header_size)
    return Socks5UdpParseResult::kNoPayload;
  if (data[kFragOffset] != 0)
    return Socks5UdpParseResult::kFragment;
  const uint8_t* port = data + kBytesBeforeAddress + address_size;
  out->from = net::IPEndPoint(
      net::IPAddress(std::span(data + kBytesBeforeAddress, address_size)),
      static_cast<uint16_t>((port[0] << 8) | port[1]));
  return Socks5UdpParseResult::kOk;
}

}  // namespace tamrel
