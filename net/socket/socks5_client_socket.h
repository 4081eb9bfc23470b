// The client side of a SOCKS5 handshake (RFC 1928, with the username and
// password method of RFC 1929) over an already connected transport; once it
// completes, reads and writes pass through the tunnel.
//
// The destination decides the request: a host that is the all-zero IPv4 or
// IPv6 address asks for a UDP ASSOCIATE (its port is the client's UDP port)
// and keeps the relay endpoint from the reply; any other IP literal or host
// name asks for a CONNECT. The greeting offers no authentication, plus
// username/password once non-empty credentials are set.
//
// Owns the transport. Use it on the transport's thread; callbacks run there,
// and destroying or disconnecting the socket cancels them. A protocol
// violation, a proxy that closes during the handshake, a method that was not
// offered or a host name longer than 255 bytes fail with
// ERR_SOCKS_CONNECTION_FAILED; transport errors pass through unchanged.
// Nothing is logged for them. Call Connect again only after it completed.
//
// A handshake that has not completed within its time-out (10 s unless set)
// fails with ERR_SOCKS_CONNECTION_FAILED and disconnects the transport: a
// proxy that accepts and then stays silent cannot stall its user. The timer
// runs on the thread's task runner; on a thread without one (tests driving
// the transport by hand) there is no time-out.
#ifndef NET_SOCKET_SOCKS5_CLIENT_SOCKET_H_
#define NET_SOCKET_SOCKS5_CLIENT_SOCKET_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/base/time/time.h"
#include "platform/base/timer/timer.h"
#include "platform/net/base/host_port_pair.h"
#include "platform/net/base/io_buffer.h"
#include "platform/net/socket/stream_socket.h"

namespace tamrel {

// Address types of SOCKS5 requests, replies and UDP headers (RFC 1928).
inline constexpr uint8_t kSocks5AddressTypeIPv4 = 0x01;
inline constexpr uint8_t kSocks5AddressTypeDomain = 0x03;
inline constexpr uint8_t kSocks5AddressTypeIPv6 = 0x04;

class Socks5ClientSocket : public net::StreamSocket {
 public:
  static constexpr base::TimeDelta kDefaultHandshakeTimeout = base::TimeDelta::FromSeconds(10);

  // `transport` must not be null.
  Socks5ClientSocket(std::unique_ptr<net::StreamSocket> transport,
                     const net::HostPortPair& destination);
  ~Socks5ClientSocket() override;
  Socks5ClientSocket(const Socks5ClientSocket&) = delete;
  Socks5ClientSocket& operator=(const Socks5ClientSocket&) = delete;

  // Each at most 255 bytes, or a warning and false with the earlier values
  // kept. Empty strings are allowed.
  bool SetAuth(const std::string& username, const std::string& password);

  // For the handshakes Connect starts from now on; a zero or negative value
  // means none.
  void SetHandshakeTimeout(base::TimeDelta timeout) { handshake_timeout_ = timeout; }

  // The relay of the last UDP ASSOCIATE reply with an IPv4 or IPv6 address;
  // empty before one.
  const net::IPEndPoint& GetRelayEndpoint() const { return relay_endpoint_; }

  // net::StreamSocket:
  int Read(net::IOBuffer* buf, int buf_len, net::CompletionOnceCallback callback) override;
  int Write(net::IOBuffer* buf, int buf_len, net::CompletionOnceCallback callback) override;
  int SetReceiveBufferSize(int32_t size) override;
  int SetSendBufferSize(int32_t size) override;
  void SetBeforeConnectCallback(const BeforeConnectCallback&) override {}
  // OK at once when the handshake has completed.
  int Connect(net::CompletionOnceCallback callback) override;
  void Disconnect() override;
  bool IsConnected() const override;
  bool IsConnectedAndIdle() const override;
  int GetPeerAddress(net::IPEndPoint* address) const override;
  int GetLocalAddress(net::IPEndPoint* address) const override;
  bool WasEverUsed() const override { return was_ever_used_; }
  bool WasAlpnNegotiated() const override;
  void GetConnectionAttempts(net::ConnectionAttempts* out) const override { out->clear(); }
  void ClearConnectionAttempts() override {}
  void AddConnectionAttempts(const net::ConnectionAttempts&) override {}
  int64_t GetTotalReceivedBytes() const override;
  void ApplySocketTag(const net::SocketTag&) override {}

 private:
  // Version, reply code, reserved, address type and the first address byte.
  static constexpr size_t kReplyHeaderSize = 5;

  // The order is relied on: each step's write, write complete, read and read
  // complete follow one another.
  enum State {
    STATE_GREET_WRITE,
    STATE_GREET_WRITE_COMPLETE,
    STATE_GREET_READ,
    STATE_GREET_READ_COMPLETE,
    STATE_AUTH_WRITE,
    STATE_AUTH_WRITE_COMPLETE,
    STATE_AUTH_READ,
    STATE_AUTH_READ_COMPLETE,
    STATE_HANDSHAKE_WRITE,
    STATE_HANDSHAKE_WRITE_COMPLETE,
    STATE_HANDSHAKE_READ,
    STATE_HANDSHAKE_READ_COMPLETE,
    STATE_NONE,
  };

  using TransportIo = int (net::StreamSocket::*)(net::IOBuffer*, int, net::CompletionOnceCallback);

  void OnIOComplete(int result);
  void OnHandshakeTimeout();
  // A read or write through the tunnel; data moved marks the socket used.
  int PassThrough(TransportIo io, net::IOBuffer* buf, int buf_len,
                  net::CompletionOnceCallback callback);
  void OnReadWriteComplete(net::CompletionOnceCallback callback, int result);
  int DoLoop(int result);

  // One message out, built by `build` when none is under way, in as many
  // writes as the transport needs.
  int DoWrite(std::string (Socks5ClientSocket::*build)() const, State complete_state);
  int DoWriteComplete(int result, State write_state, State read_state);
  // Reads the `missing` bytes of a reply, or some of them.
  int DoRead(State complete_state, size_t missing);
  // Appends what was read and checks the reply of the step;
  // ERR_SOCKS_CONNECTION_FAILED when the proxy closed.
  int DoReadComplete(State state, int result);

  int DoGreetReadComplete();
  int DoAuthReadComplete();
  int DoHandshakeRead();
  int DoHandshakeReadComplete();

  bool OffersUsernamePassword() const { return !username_.empty() || !password_.empty(); }
  std::string BuildGreeting() const;
  std::string BuildAuthRequest() const;
  std::string BuildRequest() const;
  void KeepRelayEndpoint();

  net::CompletionRepeatingCallback io_callback_;
  std::unique_ptr<net::StreamSocket> transport_;
  State next_state_ = STATE_NONE;
  net::CompletionOnceCallback user_callback_;
  base::scoped_refptr<net::IOBuffer> handshake_buf_;
  // The message being written, or the reply read so far.
  std::string buffer_;
  bool completed_handshake_ = false;
  size_t bytes_sent_ = 0;
  size_t bytes_received_ = 0;
  size_t read_header_size_ = kReplyHeaderSize;
  bool was_ever_used_ = false;
  const net::HostPortPair destination_;
  std::string username_;
  std::string password_;
  net::IPEndPoint relay_endpoint_;
  base::TimeDelta handshake_timeout_ = kDefaultHandshakeTimeout;
  base::OneShotTimer handshake_timer_;
};

}  // namespace tamrel

#endif  // NET_SOCKET_SOCKS5_CLIENT_SOCKET_H_
