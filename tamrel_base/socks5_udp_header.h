// The header that datagrams carry through a SOCKS5 UDP relay (RFC 1928 §7):
// RSV (2 bytes, zero), FRAG (1 byte), ATYP (1 byte: 1 IPv4, 4 IPv6), the
// address, the port in network byte order, then the payload.
//
// Pure functions, any thread. Parsing checks every length against what the
// relay sent: a datagram it cannot take whole is refused, never read past.
#ifndef TAMREL_BASE_SOCKS5_UDP_HEADER_H_
#define TAMREL_BASE_SOCKS5_UDP_HEADER_H_

#include <cstddef>
#include <cstdint>

#include "net/socket/socks5_client_socket.h"
#include "platform/base/memory/ref_counted.h"
#include "platform/net/base/io_buffer.h"
#include "platform/net/base/ip_endpoint.h"

namespace tamrel {

// A new buffer of `size` + address length + 6 bytes: the header for
// `destination` (ATYP 4 for IPv6, otherwise ATYP 1), then `size` bytes of
// `data`.
base::scoped_refptr<net::IOBufferWithSize> WrapSocks5UdpDatagram(
    const char* data, size_t size, const net::IPEndPoint& destination);

enum class Socks5UdpParseResult {
  kOk,
  kTooShort,   // fewer than 4 bytes: no address type to go by
  kNoPayload,  // not longer than the header of its address type
  kFragment,   // FRAG is not 0; fragments are not reassembled
};

struct Socks5UdpDatagram {
  // Any value but 4 is read as IPv4.
  uint8_t address_type = 0;
  // The sender the relay names; set for kOk only.
  net::IPEndPoint from;
  // Where the payload starts.
  size_t header_size = 0;
};

// `out` gets the address type and header size from 4 bytes on, whatever the
// result.
Socks5UdpParseResult ParseSocks5UdpDatagram(const uint8_t* data, size_t size,
                                            Socks5UdpDatagram* out);

}  // namespace tamrel

#endif  // TAMREL_BASE_SOCKS5_UDP_HEADER_H_
