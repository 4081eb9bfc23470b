/*
 * Connects a TCP stream to the first address in its list that accepts, trying them in order over
 * one SocketPosix. Each failed address is recorded as a ConnectionAttempt and its descriptor
 * closed, so the next try opens a fresh descriptor for that address's family. While a Connect is
 * under way, next_address_ holds the index of the next address to try; otherwise it is empty. An
 * optional Bind, done before connecting, fixes the local address and its family. Once connected_
 * is set, reads and writes pass straight to the socket.
 */
#include "platform/net/socket/tcp_client_socket.h"

#include <sys/socket.h>

#include <utility>

#include "platform/base/bind.h"

namespace net {

TCPClientSocket::TCPClientSocket(const AddressList& addresses) : addresses_(addresses) {}

// The descriptor closes with socket_, which drops any pending callback.
TCPClientSocket::~TCPClientSocket() = default;

int TCPClientSocket::Bind(const IPEndPoint& address) {
  // Bind is allowed only once, and only before any Connect has started or succeeded.
  if (bind_address_ || next_address_ || connected_)
    return ERR_UNEXPECTED;
  int rv = socket_.Open(address.GetSockAddrFamily(), SOCK_STREAM);
  if (rv == OK)
    rv = socket_.Bind(address);
  if (rv != OK) {
    // Closing on failure lets a later Bind or Connect open a descriptor again.
    socket_.Close();
    return rv;
  }
  bind_address_ = address;
  return OK;
}

int TCPClientSocket::Read(IOBuffer* buf, int buf_len, CompletionOnceCallback callback) {
  if (!connected_)
    return ERR_SOCKET_NOT_CONNECTED;
  return socket_.Read(buf, buf_len, nullptr, std::move(callback));
}

int TCPClientSocket::Write(IOBuffer* buf, int buf_len, CompletionOnceCallback callback) {
  if (!connected_)
    return ERR_SOCKET_NOT_CONNECTED;
  return socket_.Write(buf, buf_len, std::nullopt, std::move(callback));
}

int TCPClientSocket::SetReceiveBufferSize(int32_t size) {
  return socket_.SetReceiveBufferSize(size);
}

int TCPClientSocket::SetSendBufferSize(int32_t size) {
  return socket_.SetSendBufferSize(size);
}

void TCPClientSocket::SetBeforeConnectCallback(
    const BeforeConnectCallback& before_connect_callback) {
  before_connect_callback_ = before_connect_callback;
}

int TCPClientSocket::Connect(CompletionOnceCallback callback) {
  if (connected_)
    return OK;
  // A Connect is already under way.
  if (next_address_)
    return ERR_UNEXPECTED;
  if (callback.is_null())
    return ERR_INVALID_ARGUMENT;
  if (addresses_.empty())
    return ERR_ADDRESS_INVALID;
  next_address_ = 0;
  // The argument is what would be returned if the loop tried nothing, which cannot happen with a
  // non-empty list.
  const int rv = TryNextAddress(ERR_ADDRESS_INVALID);
  if (rv == ERR_IO_PENDING)
    connect_callback_ = std::move(callback);
  return rv;
}

int TCPClientSocket::TryNextAddress(int result) {
  // Each pass advances the index before connecting, so OnConnectComplete finds the address it just
  // tried at next_address_ - 1.
  while (*next_address_ < addresses_.size()) {
    const IPEndPoint& endpoint = addresses_[(*next_address_)++];
    result = ConnectTo(endpoint);
    if (result == ERR_IO_PENDING)
      return result;
    if (result == OK)
      break;
    // A failed address is recorded and its descriptor closed, and the loop moves on; after the
    // last address, that last error is returned.
    RecordFailure(endpoint, result);
  }
  next_address_.reset();
  // The loop ends with OK only through the break, so running out of addresses leaves connected_
  // false.
  connected_ = result == OK;
  return result;
}

int TCPClientSocket::ConnectTo(const IPEndPoint& endpoint) {
  // A bound socket can only reach its own family; for example, with an IPv4 bind an IPv6 address
  // fails without a connect and is recorded.
  if (bind_address_ && bind_address_->GetFamily() != endpoint.GetFamily())
    return ERR_ADDRESS_INVALID;
  // A descriptor is opened only when none exists: after Bind the bound one is reused, and after a
  // failure RecordFailure has closed the old one.
  if (!socket_.IsOpen()) {
    int rv = socket_.Open(endpoint.GetSockAddrFamily(), SOCK_STREAM);
    if (rv == OK && bind_address_)
      rv = socket_.Bind(*bind_address_);
    if (rv != OK)
      return rv;
  }
  if (before_connect_callback_) {
    // Runs before every attempt, on that attempt's descriptor; an error it returns is recorded
    // against this address like a failed connect.
    const int rv = before_connect_callback_.Run();
    if (rv != OK)
      return rv;
  }
  // Unretained: socket_ drops the callback when this goes.
  return socket_.Connect(
      endpoint, base::BindOnce(&TCPClientSocket::OnConnectComplete, base::Unretained(this)));
}

void TCPClientSocket::OnConnectComplete(int result) {
  if (result == OK) {
    next_address_.reset();
    connected_ = true;
  } else {
    RecordFailure(addresses_[*next_address_ - 1], result);
    // Passing the failure keeps it as the result if no address remains.
    result = TryNextAddress(result);
    if (result == ERR_IO_PENDING)
      return;
  }
  // The caller's callback runs once, after the whole list is settled, with OK or the last error.
  std::move(connect_callback_).Run(result);
}

void TCPClientSocket::RecordFailure(const IPEndPoint& endpoint, int result) {
  connection_attempts_.push_back(ConnectionAttempt{endpoint, result});
  socket_.Close();
}

void TCPClientSocket::Disconnect() {
  socket_.Close();
  bind_address_.reset();
  // Drops the callback of a pending Connect unrun.
  connect_callback_.Reset();
  next_address_.reset();
  connected_ = false;
}

bool TCPClientSocket::IsConnected() const {
  // connected_ alone is not enough, since the peer may have closed since the connect.
  return connected_ && socket_.IsConnected();
}

bool TCPClientSocket::IsConnectedAndIdle() const {
  return connected_ && socket_.IsConnectedAndIdle();
}

int TCPClientSocket::GetPeerAddress(IPEndPoint* address) const {
  if (!connected_)
    return ERR_SOCKET_NOT_CONNECTED;
  return socket_.GetPeerAddress(address);
}

int TCPClientSocket::GetLocalAddress(IPEndPoint* address) const {
  return socket_.GetLocalAddress(address);
}

void TCPClientSocket::GetConnectionAttempts(ConnectionAttempts* out) const {
  *out = connection_attempts_;
}

void TCPClientSocket::AddConnectionAttempts(const ConnectionAttempts& attempts) {
  // Appends to the list that GetConnectionAttempts copies out.
  connection_attempts_.insert(connection_attempts_.end(), attempts.begin(), attempts.end());
}

}  // namespace net
