// The stream-socket interface: a connected byte stream (TCP, or a tunnel over
// one) whose operations return OK, a byte count, a negative net error, or
// ERR_IO_PENDING and later run their completion callback.
//
// A socket belongs to the thread that uses it, which must run an IO pump;
// callbacks run there. Destroying a socket or disconnecting it cancels what is
// pending: those callbacks never run. At most one Read and one Write may be
// pending at a time.
#ifndef PLATFORM_NET_SOCKET_STREAM_SOCKET_H_
#define PLATFORM_NET_SOCKET_STREAM_SOCKET_H_

#include <cstdint>
#include <vector>

#include "platform/base/callback.h"
#include "platform/net/base/completion_once_callback.h"
#include "platform/net/base/io_buffer.h"
#include "platform/net/base/ip_endpoint.h"
#include "platform/net/base/net_errors.h"

namespace net {

// One failed connect: where to, and the net error.
struct ConnectionAttempt {
  IPEndPoint endpoint;
  int result = OK;

  bool operator==(const ConnectionAttempt&) const = default;
};
using ConnectionAttempts = std::vector<ConnectionAttempt>;

// Traffic tags exist for other platforms' accounting; Linux sockets take none,
// so a tag carries nothing here.
struct SocketTag {
  bool operator==(const SocketTag&) const = default;
};

class StreamSocket {
 public:
  // Runs after the descriptor is made and before it connects; a result other
  // than OK fails that connect attempt with it.
  using BeforeConnectCallback = base::RepeatingCallback<int()>;

  virtual ~StreamSocket() = default;

  // Bytes read (0 at the end of the stream). `buf_len` must be above 0.
  virtual int Read(IOBuffer* buf, int buf_len, CompletionOnceCallback callback) = 0;
  // Not supported by the sockets here: ERR_READ_IF_READY_NOT_IMPLEMENTED.
  virtual int ReadIfReady(IOBuffer* buf, int buf_len, CompletionOnceCallback callback);
  virtual int CancelReadIfReady();
  // Bytes written, possibly fewer than `buf_len`, which must be above 0.
  virtual int Write(IOBuffer* buf, int buf_len, CompletionOnceCallback callback) = 0;

  virtual int SetReceiveBufferSize(int32_t size) = 0;
  virtual int SetSendBufferSize(int32_t size) = 0;

  virtual void SetBeforeConnectCallback(const BeforeConnectCallback& before_connect_callback) = 0;
  // OK at once when already connected.
  virtual int Connect(CompletionOnceCallback callback) = 0;
  // Sockets without a handshake of their own return OK.
  virtual int ConfirmHandshake(CompletionOnceCallback callback);
  virtual void Disconnect() = 0;
  // Connected, and the peer has not closed its end.
  virtual bool IsConnected() const = 0;
  // Connected, and no unread data waits.
  virtual bool IsConnectedAndIdle() const = 0;
  virtual int GetPeerAddress(IPEndPoint* address) const = 0;
  virtual int GetLocalAddress(IPEndPoint* address) const = 0;
  // True once a read or write moved data.
  virtual bool WasEverUsed() const = 0;
  // True when an application protocol was negotiated on the connection.
  virtual bool WasAlpnNegotiated() const = 0;

  // The failed attempts of the last Connect, replacing `out`.
  virtual void GetConnectionAttempts(ConnectionAttempts* out) const = 0;
  virtual void ClearConnectionAttempts() = 0;
  virtual void AddConnectionAttempts(const ConnectionAttempts& attempts) = 0;
  virtual int64_t GetTotalReceivedBytes() const = 0;
  virtual void ApplySocketTag(const SocketTag& tag) = 0;
};

}  // namespace net

#endif  // PLATFORM_NET_SOCKET_STREAM_SOCKET_H_
