// A TCP client socket: Connect tries the endpoints of its list in order until
// one accepts, then it reads and writes the byte stream.
//
// Threading and cancelling as stream_socket.h says: one thread with an IO
// pump; Disconnect or destruction cancels pending callbacks.
#ifndef PLATFORM_NET_SOCKET_TCP_CLIENT_SOCKET_H_
#define PLATFORM_NET_SOCKET_TCP_CLIENT_SOCKET_H_

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/net/base/address_list.h"
#include "platform/net/socket/socket_posix.h"
#include "platform/net/socket/stream_socket.h"

namespace net {

class TCPClientSocket : public StreamSocket {
 public:
  explicit TCPClientSocket(const AddressList& addresses);
  ~TCPClientSocket() override;
  TCPClientSocket(const TCPClientSocket&) = delete;
  TCPClientSocket& operator=(const TCPClientSocket&) = delete;

  // Binds the local end before Connect, which then tries only endpoints of
  // the same family (others fail with ERR_ADDRESS_INVALID). OK or an error;
  // ERR_UNEXPECTED once bound or connecting.
  int Bind(const IPEndPoint& address);

  // StreamSocket:
  int Read(IOBuffer* buf, int buf_len, CompletionOnceCallback callback) override;
  int Write(IOBuffer* buf, int buf_len, CompletionOnceCallback callback) override;
  int SetReceiveBufferSize(int32_t size) override;
  int SetSendBufferSize(int32_t size) override;
  void SetBeforeConnectCallback(const BeforeConnectCallback& before_connect_callback) override;
  // ERR_ADDRESS_INVALID for an empty list; else OK or the error of the last
  // endpoint tried. Failed attempts are kept until ClearConnectionAttempts.
  int Connect(CompletionOnceCallback callback) override;
  void Disconnect() override;
  bool IsConnected() const override;
  bool IsConnectedAndIdle() const override;
  int GetPeerAddress(IPEndPoint* address) const override;
  int GetLocalAddress(IPEndPoint* address) const override;
  bool WasEverUsed() const override { return socket_.was_ever_used(); }
  bool WasAlpnNegotiated() const override { return false; }
  void GetConnectionAttempts(ConnectionAttempts* out) const override;
  void ClearConnectionAttempts() override { connection_attempts_.clear(); }
  void AddConnectionAttempts(const ConnectionAttempts& attempts) override;
  int64_t GetTotalReceivedBytes() const override { return socket_.total_received_bytes(); }
  void ApplySocketTag(const SocketTag&) override {}

 private:
  // Tries the endpoints from `next_address_` on; OK, ERR_IO_PENDING or the
  // last error, `result` when none is left to try.
  int TryNextAddress(int result);
  int ConnectTo(const IPEndPoint& endpoint);
  void OnConnectComplete(int result);
  // Keeps a failed attempt and frees the descriptor for the next one.
  void RecordFailure(const IPEndPoint& endpoint, int result);

  const AddressList addresses_;
  SocketPosix socket_;
  std::optional<IPEndPoint> bind_address_;
  BeforeConnectCallback before_connect_callback_;
  CompletionOnceCallback connect_callback_;
  std::optional<size_t> next_address_;  // set while connecting
  bool connected_ = false;
  ConnectionAttempts connection_attempts_;
};

}  // namespace net

#endif  // PLATFORM_NET_SOCKET_TCP_CLIENT_SOCKET_H_
