/*
 * Implements UDPServerSocket as a thin layer over one SocketPosix. Listen opens a datagram socket
 * of the endpoint's family and binds it. Every other method forwards to that descriptor, so checks
 * on buffers, callbacks, pending calls and state come from SocketPosix, apart from RecvFrom's
 * null-address check.
 */
#include "platform/net/socket/udp_server_socket.h"

#include <sys/socket.h>

#include <utility>

#include "platform/net/base/net_errors.h"

namespace net {

UDPServerSocket::UDPServerSocket() = default;

UDPServerSocket::~UDPServerSocket() = default;

int UDPServerSocket::Listen(const IPEndPoint& address) {
  int rv = socket_.Open(address.GetSockAddrFamily(), SOCK_DGRAM);
  if (rv != OK)
    return rv;
  rv = socket_.Bind(address);
  // A failed bind closes the new descriptor, which returns the socket to its unopened state so
  // Listen can be tried again.
  if (rv != OK)
    socket_.Close();
  return rv;
}

int UDPServerSocket::RecvFrom(IOBuffer* buf, int buf_len, IPEndPoint* address,
                              CompletionOnceCallback callback) {
  // A null address is refused here, before SocketPosix sees the read.
  if (!address)
    return ERR_INVALID_ARGUMENT;
  return socket_.Read(buf, buf_len, address, std::move(callback));
}

int UDPServerSocket::SendTo(IOBuffer* buf, int buf_len, const IPEndPoint& address,
                            CompletionOnceCallback callback) {
  return socket_.Write(buf, buf_len, address, std::move(callback));
}

int UDPServerSocket::SetReceiveBufferSize(int32_t size) {
  return socket_.SetReceiveBufferSize(size);
}

int UDPServerSocket::SetSendBufferSize(int32_t size) {
  return socket_.SetSendBufferSize(size);
}

int UDPServerSocket::GetLocalAddress(IPEndPoint* address) const {
  return socket_.GetLocalAddress(address);
}

void UDPServerSocket::Close() {
  socket_.Close();
}

}  // namespace net
