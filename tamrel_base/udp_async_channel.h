// An asynchronous UDP endpoint: one socket that sends datagrams to any
// endpoint, reads continuously and hands every datagram to its listener.
// Sends wait in order while the socket is busy; transient send errors are
// retried once, then the datagram is dropped; hard errors recreate the socket
// (and the proxy association), at most once per 4 s. A datagram the kernel
// refuses for itself (too long, or not permitted) is dropped with an error
// line and the socket kept.
//
// With a SOCKS5 proxy it opens a TCP connection to the proxy, asks for a UDP
// ASSOCIATE and sends every datagram to the relay behind the SOCKS5 UDP
// header; datagrams are taken only from that relay, with the header removed.
// Sends before the association is up are dropped. Proxy failures (a name
// that does not resolve, and a handshake that does not finish in time,
// included) reach the listener's OnError; the channel does not retry them.
// Losing the proxy's control connection ends the association: the channel
// recreates itself, or reports kSocks5Failed when the 4 s limit forbids that.
//
// Threads: the channel lives on `queue`, which must run an IO pump. Init,
// Send and destruction happen there, and every listener call comes from
// there. The listener is not owned, must outlive the channel and must not
// destroy it from within a call (post the destruction instead).
#ifndef TAMREL_BASE_UDP_ASYNC_CHANNEL_H_
#define TAMREL_BASE_UDP_ASYNC_CHANNEL_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "net/socket/socks5_client_socket.h"
#include "platform/base/memory/ref_counted.h"
#include "platform/net/base/address_list.h"
#include "platform/net/base/io_buffer.h"
#include "platform/net/base/ip_endpoint.h"
#include "platform/net/socket/tcp_client_socket.h"
#include "platform/net/socket/udp_server_socket.h"
#include "tamrel_base/core/shared_buffer.h"
#include "tamrel_base/dispatch_queue.h"
#include "tamrel_base/logger/interval_limiter.h"

namespace tamrel {

class UdpAsyncChannelListener {
 public:
  enum Error : int32_t {
    kProxyConnectFailed = 0,  // the TCP connection to the proxy failed
    kSocks5Failed = 1,        // SOCKS5 set-up, handshake or association failed
    kAdapterBindFailed = 2,   // the channel works on its own local address
  };

  // One datagram's payload and its sender; `receive_time_us` is
  // base::TimeTicks::Now in microseconds.
  virtual void OnReceive(const SharedBuffer& data, const net::IPEndPoint& from,
                         int64_t receive_time_us) = 0;
  virtual void OnError(int32_t code) = 0;
  virtual ~UdpAsyncChannelListener() = default;
};

// The proxy to tunnel through, copied once at construction. An empty host or
// port 0 means none; the host may be an IP literal or a name.
struct UdpProxySettings {
  std::string host;
  uint16_t port = 0;
  std::string user;
  std::string password;
  // The longest the SOCKS5 handshake (greeting, login, UDP ASSOCIATE) may
  // take before it fails as kSocks5Failed.
  base::TimeDelta handshake_timeout = Socks5ClientSocket::kDefaultHandshakeTimeout;
};

// The process-wide proxy setting (ProxyConfig) when its UDP flag is set, else
// no proxy: what a channel made for the library takes.
UdpProxySettings GlobalUdpProxySettings();

class UdpAsyncChannel {
 public:
  static constexpr int kReceiveBufferSize = 65536;
  static constexpr int32_t kSocketReceiveBufferSize = 1048576;
  static constexpr int32_t kSocketSendBufferSize = 65536;
  // A reset needs more than this since the last one.
  static constexpr int64_t kResetIntervalUs = 4000000;
  static constexpr int kDroppedPacketLogIntervalMs = 3000;

  // On the "tamrel_common" queue.
  UdpAsyncChannel(UdpAsyncChannelListener* listener, const UdpProxySettings& proxy);
  UdpAsyncChannel(UdpAsyncChannelListener* listener, const UdpProxySettings& proxy,
                  std::shared_ptr<DispatchQueue> queue);
  ~UdpAsyncChannel();
  UdpAsyncChannel(const UdpAsyncChannel&) = delete;
  UdpAsyncChannel& operator=(const UdpAsyncChannel&) = delete;

  // Once. Listens on `local_endpoint` (port 0: the system picks one), or on
  // an address of the named adapter when one is given and binds; starts
  // reading and, with a proxy, the association. False when the socket cannot
  // listen. Resolving a proxy name blocks.
  bool Init(const net::IPEndPoint& local_endpoint, const std::string& network_adapter_name);
  // One datagram of `data`'s whole size; a null or empty buffer is dropped.
  void Send(base::scoped_refptr<net::IOBufferWithSize> data,
            const net::IPEndPoint& destination);

 private:
  struct Packet {
    base::scoped_refptr<net::IOBufferWithSize> data;
    net::IPEndPoint target;
  };

  // A new socket on the local address, then the proxy association.
  bool ResetSocket();
  // Resets for a hard `result` when the last reset is old enough; true
  // when nothing was wrong or the reset worked.
  bool ResetSocketIfNeeded(int result, bool restart_read_loop);

  void ConnectTcp();
  void OnTcpConnected(int result);
  void OnSocks5Handshake(int result);
  // Reads the proxy's control connection, which must stay silent and open.
  void WatchTcp();
  void OnTcpWatchRead(int result);

  void FlushSendQueue();
  bool SendTo(const Packet& packet);
  void OnSendComplete(int result);
  bool HandleSendResult(int result);

  void DoReadLoop();
  void OnReceiveComplete(int result);
  bool HandleReceiveResult(int result);
  // Hands one datagram to the listener, through the relay's header when
  // there is a proxy.
  void DeliverDatagram(const uint8_t* data, size_t size, const net::IPEndPoint& sender,
                       int64_t time_us);

  IntervalLimiter dropped_packet_log_limiter_{kDroppedPacketLogIntervalMs};
  UdpAsyncChannelListener* const listener_;
  const std::shared_ptr<DispatchQueue> queue_;
  net::AddressList socks5_local_address_list_;
  bool enable_socks5_ = false;
  bool socks5_handshake_success_ = false;
  UdpProxySettings proxy_;
  net::IPEndPoint socks5_relay_endpoint_;
  std::unique_ptr<net::UDPServerSocket> socket_;
  std::unique_ptr<Socks5ClientSocket> socks5_socket_;
  std::unique_ptr<net::TCPClientSocket> tcp_socket_;
  const base::scoped_refptr<net::IOBufferWithSize> recv_buffer_;
  net::IPEndPoint recv_address_;
  // A RecvFrom is pending on the current socket.
  bool read_pending_ = false;
  bool write_pending_ = false;
  std::deque<Packet> send_queue_;
  int64_t last_reset_time_us_ = 0;
  net::IPEndPoint local_address_;
  base::scoped_refptr<net::IOBuffer> tcp_read_buffer_;
  std::string network_adapter_name_;
};

}  // namespace tamrel

#endif  // TAMREL_BASE_UDP_ASYNC_CHANNEL_H_
