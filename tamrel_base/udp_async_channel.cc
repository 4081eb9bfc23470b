/*
 * Runs a UDP socket on one dispatch queue and hands received datagrams to a listener, either
 * directly or through a SOCKS5 UDP relay. Init settles the proxy host and calls ResetSocket, which
 * opens the socket and, with a proxy, starts the chain ConnectTcp, OnTcpConnected,
 * OnSocks5Handshake, WatchTcp that sets up the association. Init then starts DoReadLoop. Send
 * queues packets that FlushSendQueue writes one at a time, and each write or read completion
 * resumes its loop. An error either drops the datagram, resets the socket at most once per
 * kResetIntervalUs, or is reported to the listener; socket callbacks are bound unretained to this.
 */
#include "tamrel_base/udp_async_channel.h"

#include <cstring>
#include <utility>

#include "platform/base/bind.h"
#include "platform/base/check.h"
#include "platform/base/time/time.h"
#include "platform/net/base/host_port_pair.h"
#include "platform/net/base/net_errors.h"
#include "tamrel_base/address_resolver.h"
#include "tamrel_base/http/proxy_config.h"
#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_print.h"
#include "tamrel_base/network_binder/network_binder.h"
#include "tamrel_base/socks5_udp_header.h"
#include "tamrel_base/thread_manager.h"
#include "tamrel_base/thread_options.h"

namespace tamrel {

namespace {

// Errors after which the socket is still worth using: the datagram is
// dropped (after one more try when sending), the socket kept.
bool IsTransientError(int result) {
  switch (result) {
    case net::ERR_ADDRESS_UNREACHABLE:
    case net::ERR_ADDRESS_INVALID:
    case net::ERR_INTERNET_DISCONNECTED:
    case net::ERR_CONNECTION_RESET:
    case net::ERR_ACCESS_DENIED:
    case net::ERR_OUT_OF_MEMORY:
      return true;
    default:
      return false;
  }
}

// Send errors that belong to the one datagram, not to the socket: too long
// (EMSGSIZE), or refused by the kernel for it alone (EPERM, EACCES). Trying
// again cannot help, and a new socket would only lose what is on its way to
// the old port.
bool IsDatagramError(int result) {
  // ERR_ACCESS_DENIED is in IsTransientError too; SendTo checks this first, so such a send is not
  // retried, and HandleSendResult drops it without a reset.
  return result == net::ERR_MSG_TOO_BIG || result == net::ERR_ACCESS_DENIED;
}

int64_t NowUs() {
  // TimeTicks are monotonic, so the reset interval is not thrown off by wall-clock changes.
  return base::TimeTicks::Now().ToInternalValue();
}

net::IPAddress AllZerosLike(const net::IPAddress& address) {
  // Keeps the family of the given address, both for the UDP ASSOCIATE request and for binding the
  // TCP socket to the proxy's family.
  return address.IsIPv4() ? net::IPAddress::IPv4AllZeros() : net::IPAddress::IPv6AllZeros();
}

SharedBuffer CopyBytes(const uint8_t* data, size_t size) {
  // The listener gets its own copy because recv_buffer_ is reused by the next read.
  SharedBuffer buffer(size);
  std::memcpy(buffer.MutableData(), data, size);
  return buffer;
}

}  // namespace

UdpProxySettings GlobalUdpProxySettings() {
  const ProxyConfig config = ProxyConfig::Get(ProxyConfig::GetInstance());
  // The proxy applies to UDP only when configured so; the empty result has an empty host, which
  // Init takes as no proxy.
  if (!config.use_for_udp)
    return UdpProxySettings();
  return {config.host, config.port, config.user, config.password};
}

UdpAsyncChannel::UdpAsyncChannel(UdpAsyncChannelListener* listener,
                                 const UdpProxySettings& proxy)
    : UdpAsyncChannel(listener, proxy, ThreadManager::GetDispatchQueue(kBizIdCommon)) {}

UdpAsyncChannel::UdpAsyncChannel(UdpAsyncChannelListener* listener,
                                 const UdpProxySettings& proxy,
                                 std::shared_ptr<DispatchQueue> queue)
    : listener_(listener),
      queue_(std::move(queue)),
      proxy_(proxy),
      recv_buffer_(base::MakeRefCounted<net::IOBufferWithSize>(kReceiveBufferSize)) {}

UdpAsyncChannel::~UdpAsyncChannel() {
  DCHECK(queue_->RunsTasksInCurrentSequence());
  // The UDP socket first: none of its callbacks may see a half-gone channel.
  socket_.reset();
  socks5_socket_.reset();
  tcp_socket_.reset();
}

bool UdpAsyncChannel::Init(const net::IPEndPoint& local_endpoint,
                           const std::string& network_adapter_name) {
  DCHECK(queue_->RunsTasksInCurrentSequence());
  local_address_ = local_endpoint;
  network_adapter_name_ = network_adapter_name;

  // Both a host and a nonzero port are needed to use the proxy.
  if (!proxy_.host.empty() && proxy_.port != 0) {
    enable_socks5_ = true;
    LogPrintOnChange(LOG_INFO, __FILE__, __LINE__,
                     "UdpAsyncChannel::Init enable_socks5_=%d,socks5_host=%s,socks5_port=%d", 1,
                     proxy_.host.c_str(), static_cast<int>(proxy_.port));
    net::IPAddress literal;
    // A host name is resolved here, synchronously, and replaced by its first address, because
    // ConnectTcp accepts only literals. If it does not resolve, the name stays and ConnectTcp
    // reports kProxyConnectFailed on every reset.
    if (!literal.AssignFromIPLiteral(proxy_.host)) {
      const std::vector<net::IPAddress> addresses = AddressResolver::Resolve(proxy_.host);
      if (addresses.empty()) {
        LogPrintOnChange(LOG_ERROR, __FILE__, __LINE__, "resolve host failed:%s",
                         proxy_.host.c_str());
      } else {
        proxy_.host = addresses.front().ToString();
      }
    }
  } else {
    LogPrintOnChange(LOG_INFO, __FILE__, __LINE__, "UdpAsyncChannel::Init enable_socks5_=%d", 0);
  }

  // Reading starts only once a socket is listening; false means listening or reading the local
  // address failed.
  if (!ResetSocket())
    return false;
  DoReadLoop();
  return true;
}

void UdpAsyncChannel::Send(base::scoped_refptr<net::IOBufferWithSize> data,
                           const net::IPEndPoint& destination) {
  DCHECK(queue_->RunsTasksInCurrentSequence());
  DCHECK(socket_);
  // Until the handshake succeeds, datagrams are dropped, not queued.
  if (enable_socks5_ && !socks5_handshake_success_) {
    LogPrintOnChange(LOG_WARNING, __FILE__, __LINE__, "socks5_handshake_success=%d", 0);
    return;
  }
  if (!data || data->size() == 0) {
    LogPrintOnChange(LOG_WARNING, __FILE__, __LINE__, "data is nullptr or data_size is 0");
    LogPrintOnChange(LOG_WARNING, __FILE__, __LINE__, "send_data is null");
    return;
  }
  if (enable_socks5_) {
    // Wrapped in a SOCKS5 UDP header that names the real destination, and sent to the relay
    // instead.
    send_queue_.push_back(
        {WrapSocks5UdpDatagram(data->data(), static_cast<size_t>(data->size()), destination),
         socks5_relay_endpoint_});
  } else {
    send_queue_.push_back({std::move(data), destination});
  }
  // Through the queue even when idle, so that packets left over from a
  // reset or a failed send still go first.
  FlushSendQueue();
}

bool UdpAsyncChannel::ResetSocket() {
  // Both flags are cleared so the new socket starts with no write or read counted as in flight;
  // otherwise FlushSendQueue and DoReadLoop would stay stopped.
  write_pending_ = false;
  read_pending_ = false;
  // Stamped before anything can fail, so a failed reset also starts the reset interval.
  last_reset_time_us_ = NowUs();
  socket_ = std::make_unique<net::UDPServerSocket>();
  socket_->UseNonBlockingIO();

  // The adapter is used only when named. If binding to it fails, the socket falls back to Listen
  // on local_address_, and the owner hears kAdapterBindFailed only after that succeeds.
  const bool bound = !network_adapter_name_.empty() &&
                     BindSocket(network_adapter_name_, socket_.get(), &local_address_);
  if (!bound) {
    socket_->Close();
    const int rv = socket_->Listen(local_address_);
    if (rv < 0) {
      LogPrintOnChange(LOG_ERROR, __FILE__, __LINE__, "socket listen failed %s",
                       net::ErrorToString(rv).c_str());
      return false;
    }
    if (!network_adapter_name_.empty())
      listener_->OnError(UdpAsyncChannelListener::kAdapterBindFailed);
  }

  // Buffer size failures are only logged; the socket is still used.
  if (socket_->SetReceiveBufferSize(kSocketReceiveBufferSize) < 0) {
    LogPrintOnChange(LOG_WARNING, __FILE__, __LINE__,
                     "Failed to set socket receive buffer size to %d", kSocketReceiveBufferSize);
  }
  if (socket_->SetSendBufferSize(kSocketSendBufferSize) < 0) {
    LogPrintOnChange(LOG_WARNING, __FILE__, __LINE__, "Failed to set socket send buffer size to %d",
                     kSocketSendBufferSize);
  }

  net::IPEndPoint local;
  const int rv = socket_->GetLocalAddress(&local);
  if (rv < 0) {
    LogPrintOnChange(LOG_ERROR, __FILE__, __LINE__,
                     "UdpAsyncChannel::Init(): unable to get local address: %d", rv);
    return false;
  }
  if (GetVlogLevelForFile(__FILE__) >= 1)
    LogMessage(__FILE__, __LINE__, "ResetSocket", -1).stream() << "Local address: "
                                                               << local.ToString();
  socks5_local_address_list_ =
      net::AddressList(net::IPEndPoint(AllZerosLike(local.address()), local.port()));
  // Every reset redoes the SOCKS5 association, since the association names the new socket's port.
  ConnectTcp();
  return true;
}

bool UdpAsyncChannel::ResetSocketIfNeeded(int result, bool restart_read_loop) {
  // Anything not below ERR_IO_PENDING, including 0 and byte counts, counts as no error and causes
  // no reset.
  if (result >= net::ERR_IO_PENDING)
    return true;
  // Within kResetIntervalUs of the last reset nothing is done, and false leaves the decision to
  // the caller. The receive path passes restart_read_loop false because its own loop goes on
  // reading the new socket.
  if (NowUs() - last_reset_time_us_ <= kResetIntervalUs)
    return false;
  LogPrintOnChange(LOG_INFO, __FILE__, __LINE__, "socket error:%s,reset socket now!",
                   net::ErrorToString(result).c_str());
  if (!ResetSocket())
    return false;
  if (restart_read_loop)
    DoReadLoop();
  return true;
}

void UdpAsyncChannel::ConnectTcp() {
  // Cleared first, so Send drops datagrams until a new handshake; without a proxy nothing more
  // happens.
  socks5_handshake_success_ = false;
  if (!enable_socks5_)
    return;
  // The old association belongs to the old socket; none of its callbacks may
  // arrive once the new one is under way.
  socks5_socket_.reset();

  net::IPAddress proxy_address;
  // Only a literal proxy host yields a TCP socket; Init has already replaced any name that
  // resolved.
  if (proxy_address.AssignFromIPLiteral(proxy_.host)) {
    tcp_socket_ = std::make_unique<net::TCPClientSocket>(
        net::AddressList::CreateFromIPAddress(proxy_address, proxy_.port));
    net::IPEndPoint local(AllZerosLike(proxy_address), 0);
    // Bound to the same adapter as the UDP socket, on any port; a bind failure is reported, but
    // the connect is still made.
    if (!network_adapter_name_.empty() &&
        !BindSocket(network_adapter_name_, tcp_socket_.get(), &local)) {
      listener_->OnError(UdpAsyncChannelListener::kAdapterBindFailed);
    }
  }
  if (!tcp_socket_) {
    // The proxy name did not resolve: nothing can be sent, so the owner must
    // hear of it.
    LogPrintOnChange(LOG_WARNING, __FILE__, __LINE__,
                     "Error from tcp_socket_ is null, enable_socks5_=%d", 1);
    listener_->OnError(UdpAsyncChannelListener::kProxyConnectFailed);
    return;
  }
  const int rv = tcp_socket_->Connect(
      base::BindOnce(&UdpAsyncChannel::OnTcpConnected, base::Unretained(this)));
  // At each step of the chain, a result other than pending is fed straight to the next handler.
  if (rv != net::ERR_IO_PENDING)
    OnTcpConnected(rv);
}

void UdpAsyncChannel::OnTcpConnected(int result) {
  // Failure is only reported; no retry is made from here.
  if (result != net::OK) {
    LogPrintOnChange(LOG_WARNING, __FILE__, __LINE__,
                     "Error from connecting socket, result=%s, enable_socks5_=%d",
                     net::ErrorToString(result).c_str(), 1);
    listener_->OnError(UdpAsyncChannelListener::kProxyConnectFailed);
    return;
  }
  if (socks5_local_address_list_.empty()) {
    LogPrintOnChange(LOG_WARNING, __FILE__, __LINE__,
                     "socks5_local_address_list_ is null for socks5");
    listener_->OnError(UdpAsyncChannelListener::kSocks5Failed);
    return;
  }
  // The all-zero address asks for a UDP ASSOCIATE from our UDP port.
  const net::IPEndPoint& local = socks5_local_address_list_.front();
  socks5_socket_ = std::make_unique<Socks5ClientSocket>(
      std::move(tcp_socket_), net::HostPortPair(local.ToStringWithoutPort(), local.port()));
  socks5_socket_->SetHandshakeTimeout(proxy_.handshake_timeout);
  if (!socks5_socket_->SetAuth(proxy_.user, proxy_.password)) {
    LogPrintOnChange(LOG_WARNING, __FILE__, __LINE__,
                     "Error from socks5_socket_ or sockes5 config");
    listener_->OnError(UdpAsyncChannelListener::kSocks5Failed);
    return;
  }
  const int rv = socks5_socket_->Connect(
      base::BindOnce(&UdpAsyncChannel::OnSocks5Handshake, base::Unretained(this)));
  if (rv != net::ERR_IO_PENDING)
    OnSocks5Handshake(rv);
}

void UdpAsyncChannel::OnSocks5Handshake(int result) {
  if (result != net::OK) {
    LogPrintOnChange(LOG_WARNING, __FILE__, __LINE__,
                     "UdpAsyncChannel try to reconncet, enable_socks5=%d", 1);
    listener_->OnError(UdpAsyncChannelListener::kSocks5Failed);
    return;
  }
  // The relay endpoint becomes the target of every proxied send and the only sender
  // DeliverDatagram accepts.
  socks5_relay_endpoint_ = socks5_socket_->GetRelayEndpoint();
  socks5_handshake_success_ = true;
  LogPrintOnChange(LOG_INFO, __FILE__, __LINE__,
                   "UdpAsyncChannel OnSocks5Handshake ok, enable_socks5_=%d", 1);
  // Last: a control connection that is already gone ends the association.
  WatchTcp();
}

void UdpAsyncChannel::WatchTcp() {
  // One byte is enough: the read is made only to learn when the control connection ends.
  if (!tcp_read_buffer_)
    tcp_read_buffer_ = base::MakeRefCounted<net::IOBuffer>(1);
  const int rv = socks5_socket_->Read(
      tcp_read_buffer_.get(), 1,
      base::BindOnce(&UdpAsyncChannel::OnTcpWatchRead, base::Unretained(this)));
  if (rv != net::ERR_IO_PENDING)
    OnTcpWatchRead(rv);
}

void UdpAsyncChannel::OnTcpWatchRead(int result) {
  if (result < 0) {
    LogPrintOnChange(LOG_ERROR, __FILE__, __LINE__, "Error when reading from TCP socket: %s",
                     net::ErrorToString(result).c_str());
  } else if (result == 0) {
    LogPrintOnChange(LOG_ERROR, __FILE__, __LINE__,
                     "Server has shutdown TCP socket or you are behind a proxy.");
  } else {
    LogPrintOnChange(LOG_ERROR, __FILE__, __LINE__,
                     "Socks5 socket should not receive msg from tcp after handshake.");
    return;
  }
  // The relay forgets the association with its control connection (RFC 1928
  // §7): stop sending to it, and start over or let the owner decide.
  socks5_handshake_success_ = false;
  // A clean close (0) becomes ERR_SOCKS_CONNECTION_FAILED so ResetSocketIfNeeded sees an error; if
  // no reset happens, the owner is told instead.
  const int error = result < 0 ? result : net::ERR_SOCKS_CONNECTION_FAILED;
  if (!ResetSocketIfNeeded(error, true))
    listener_->OnError(UdpAsyncChannelListener::kSocks5Failed);
}

void UdpAsyncChannel::FlushSendQueue() {
  // The popped packet is gone either way. The loop pauses while a write is pending, and
  // OnSendComplete resumes it. It stops on a send error that HandleSendResult treats as fatal,
  // leaving the rest queued.
  while (!write_pending_ && !send_queue_.empty()) {
    Packet packet = std::move(send_queue_.front());
    send_queue_.pop_front();
    if (!SendTo(packet))
      return;
  }
}

bool UdpAsyncChannel::SendTo(const Packet& packet) {
  const auto send = [&] {
    return socket_->SendTo(
        packet.data.get(), packet.data->size(), packet.target,
        base::BindOnce(&UdpAsyncChannel::OnSendComplete, base::Unretained(this)));
  };
  int rv = send();
  // One immediate retry: a send failing with ERR_CONNECTION_RESET is made again, while
  // ERR_MSG_TOO_BIG and ERR_ACCESS_DENIED are not retried.
  if (IsTransientError(rv) && !IsDatagramError(rv))
    rv = send();
  if (rv == net::ERR_IO_PENDING) {
    write_pending_ = true;
    return true;
  }
  return HandleSendResult(rv);
}

void UdpAsyncChannel::OnSendComplete(int result) {
  // Cleared before handling, so the flush that follows can start the next write.
  write_pending_ = false;
  if (HandleSendResult(result))
    FlushSendQueue();
}

bool UdpAsyncChannel::HandleSendResult(int result) {
  if (result >= 0)
    return true;
  if (IsDatagramError(result)) {
    LogPrintThrottled(LOG_ERROR, __FILE__, __LINE__, kDroppedPacketLogIntervalMs,
                      "sendto() refused the datagram: %s. Dropping the packet.",
                      net::ErrorToString(result).c_str());
    return true;
  }
  // After a reset, or for a transient error, the packet is dropped and flushing goes on. Only a
  // non-transient error inside the reset interval, or a failed reset, stops it.
  if (!ResetSocketIfNeeded(result, true) && !IsTransientError(result)) {
    LogPrintOnChange(LOG_ERROR, __FILE__, __LINE__, "Error when sending data in UDP socket: %d",
                     result);
    return false;
  }
  // This drop message is rate-limited by dropped_packet_log_limiter_.
  if (GetVlogLevelForFile(__FILE__) >= 0 && dropped_packet_log_limiter_.Check()) {
    LogMessage(__FILE__, __LINE__, "HandleSendResult", LOG_INFO).stream()
        << "sendto() has failed twice returning a error " << net::ErrorToString(result)
        << ". Dropping the packet.";
  }
  return true;
}

void UdpAsyncChannel::DoReadLoop() {
  // A reset inside the loop starts reading the new socket itself; this loop
  // then stops at the pending read.
  while (!read_pending_) {
    const int rv = socket_->RecvFrom(
        recv_buffer_.get(), recv_buffer_->size(), &recv_address_,
        base::BindOnce(&UdpAsyncChannel::OnReceiveComplete, base::Unretained(this)));
    // A pending read ends the loop, and OnReceiveComplete restarts it.
    if (rv == net::ERR_IO_PENDING) {
      read_pending_ = true;
      return;
    }
    // Stops only on an error that neither reset the socket nor counts as transient.
    if (!HandleReceiveResult(rv))
      return;
  }
}

void UdpAsyncChannel::OnReceiveComplete(int result) {
  read_pending_ = false;
  if (HandleReceiveResult(result))
    DoReadLoop();
}

bool UdpAsyncChannel::HandleReceiveResult(int result) {
  if (result > 0) {
    DeliverDatagram(reinterpret_cast<const uint8_t*>(recv_buffer_->data()),
                    static_cast<size_t>(result), recv_address_, NowUs());
    return true;
  }
  // An empty datagram is skipped, and reading continues.
  if (result == 0)
    return true;
  if (ResetSocketIfNeeded(result, false) || IsTransientError(result))
    return true;
  LogPrintOnChange(LOG_ERROR, __FILE__, __LINE__, "Error when reading from UDP socket: %s",
                   net::ErrorToString(result).c_str());
  return false;
}

void UdpAsyncChannel::DeliverDatagram(const uint8_t* data, size_t size,
                                      const net::IPEndPoint& sender, int64_t time_us) {
  if (!enable_socks5_) {
    // Direct mode reports the socket's sender as it is.
    listener_->OnReceive(CopyBytes(data, size), sender, time_us);
    return;
  }
  // The header names any sender it likes; only the relay may speak through it.
  if (sender != socks5_relay_endpoint_) {
    LogPrintThrottled(LOG_WARNING, __FILE__, __LINE__, kDroppedPacketLogIntervalMs,
                      "datagram from %s is not from the socks5 relay, dropped",
                      sender.ToString().c_str());
    return;
  }
  Socks5UdpDatagram datagram;
  switch (ParseSocks5UdpDatagram(data, size, &datagram)) {
    // Too short for a header, so it is dropped without a log.
    case Socks5UdpParseResult::kTooShort:
      return;
    case Socks5UdpParseResult::kNoPayload:
      LogPrintOnChange(LOG_WARNING, __FILE__, __LINE__,
                       "buffer.size is too small, buffer.size = %zu, recv_from_address_type = %d",
                       size, static_cast<int>(datagram.address_type));
      return;
    case Socks5UdpParseResult::kFragment:
      LogPrintThrottled(LOG_WARNING, __FILE__, __LINE__, kDroppedPacketLogIntervalMs,
                        "socks5 udp fragment dropped, no reassembly");
      return;
    case Socks5UdpParseResult::kOk:
      // The payload after the header goes to the listener, with the sender named in the header
      // rather than the relay.
      listener_->OnReceive(CopyBytes(data + datagram.header_size, size - datagram.header_size),
                           datagram.from, time_us);
      return;
  }
}

}  // namespace tamrel
