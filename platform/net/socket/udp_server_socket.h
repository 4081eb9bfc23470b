// A UDP socket bound by Listen that sends to and receives from any endpoint.
//
// Create, use and destroy it on one thread, which must run an IO pump
// (base::CurrentIOThread); callbacks run there. At most one RecvFrom and one
// SendTo may be pending (another gives ERR_UNEXPECTED). Close or destruction
// cancels them: their callbacks never run.
#ifndef PLATFORM_NET_SOCKET_UDP_SERVER_SOCKET_H_
#define PLATFORM_NET_SOCKET_UDP_SERVER_SOCKET_H_

#include <cstdint>

#include "platform/net/base/completion_once_callback.h"
#include "platform/net/base/io_buffer.h"
#include "platform/net/base/ip_endpoint.h"
#include "platform/net/socket/socket_posix.h"

namespace net {

class UDPServerSocket {
 public:
  UDPServerSocket();
  ~UDPServerSocket();
  UDPServerSocket(const UDPServerSocket&) = delete;
  UDPServerSocket& operator=(const UDPServerSocket&) = delete;

  // Sockets here are always non-blocking; kept for callers that ask.
  void UseNonBlockingIO() {}

  // Opens a socket of the address's family and binds it (port 0: the system
  // picks one). OK or an error such as ERR_ADDRESS_IN_USE; ERR_UNEXPECTED
  // while open (Close first).
  int Listen(const IPEndPoint& address);

  // Receives one datagram into `buf` and its sender into `*address`; both
  // must stay valid until the callback. The byte count, ERR_MSG_TOO_BIG when
  // the datagram was longer than `buf_len` (it is dropped), an error, or
  // ERR_IO_PENDING. `buf_len` must be within the buffer's size.
  int RecvFrom(IOBuffer* buf, int buf_len, IPEndPoint* address, CompletionOnceCallback callback);
  // Sends `buf_len` bytes of `buf` as one datagram to `address`. The byte
  // count, an error, or ERR_IO_PENDING.
  int SendTo(IOBuffer* buf, int buf_len, const IPEndPoint& address,
             CompletionOnceCallback callback);

  // The system may round the size; ERR_SOCKET_NOT_CONNECTED before Listen.
  int SetReceiveBufferSize(int32_t size);
  int SetSendBufferSize(int32_t size);
  int GetLocalAddress(IPEndPoint* address) const;

  void Close();

 private:
  SocketPosix socket_;
};

}  // namespace net

#endif  // PLATFORM_NET_SOCKET_UDP_SERVER_SOCKET_H_
