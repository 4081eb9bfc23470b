/*
 * Runs the client half of a SOCKS5 handshake as a state machine. Connect starts it at the
 * greeting, and each transport completion re-enters it through OnIOComplete until it needs more
 * I/O or finishes. There are three steps: the greeting, an optional username/password login, and a
 * CONNECT or UDP ASSOCIATE request. Each step writes one message built by a Build method and reads
 * the reply into buffer_, with bytes_sent_ and bytes_received_ tracking partial transfers. A
 * one-shot timer bounds the whole handshake and is stopped on completion, failure or Disconnect.
 * After completion, Read and Write go straight to the transport and only note that the socket was
 * used.
 */
#include "net/socket/socks5_client_socket.h"

#include <cstring>
#include <span>
#include <utility>

#include "platform/base/bind.h"
#include "platform/base/check.h"
#include "platform/base/task/thread_task_runner_handle.h"
#include "platform/net/base/net_errors.h"
#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_print.h"

namespace tamrel {
namespace {

// kAuthVersion is the version of the RFC 1929 login sub-negotiation, not of SOCKS itself.
// kCommandUdpAssociate replaces kCommandConnect only for an all-zero IP destination.
constexpr uint8_t kSocksVersion = 0x05;
constexpr uint8_t kAuthVersion = 0x01;
constexpr uint8_t kMethodNoAuth = 0x00;
constexpr uint8_t kMethodUsernamePassword = 0x02;
constexpr uint8_t kCommandConnect = 0x01;
constexpr uint8_t kCommandUdpAssociate = 0x03;
// Every length field of the protocol is one byte.
constexpr size_t kMaxFieldLength = 255;
// Method and status replies are two bytes.
constexpr size_t kShortReplySize = 2;
// Ports travel as two bytes, high byte first.
constexpr size_t kPortSize = 2;
// A reply's bound address starts after the version, reply code, reserved byte and address type, so
// at index 4. For a domain, that index holds the name's length byte instead.
constexpr size_t kReplyAddressOffset = 4;

// Casting through uint8_t makes bytes of 0x80 and above compare correctly with the constants even
// where char is signed. Callers check bytes_received_ first so that index stays below
// bytes.size().
uint8_t ByteAt(const std::string& bytes, size_t index) {
  return static_cast<uint8_t>(bytes[index]);
}

// Big-endian order: port 443 (0x01bb) appends 0x01, then 0xbb.
void AppendPort(uint16_t port, std::string* out) {
  out->push_back(static_cast<char>(port >> 8));
  out->push_back(static_cast<char>(port & 0xff));
}

}  // namespace

// io_callback_ is one repeating callback reused for every handshake read and write, each of which
// re-enters DoLoop through OnIOComplete. It holds this without ownership.
Socks5ClientSocket::Socks5ClientSocket(std::unique_ptr<net::StreamSocket> transport,
                                       const net::HostPortPair& destination)
    : io_callback_(base::BindRepeating(&Socks5ClientSocket::OnIOComplete, base::Unretained(this))),
      transport_(std::move(transport)),
      destination_(destination) {
  CHECK(transport_);
}

// Disconnect runs first, so the timer is stopped and the transport is disconnected while it still
// exists; only then is the transport destroyed.
Socks5ClientSocket::~Socks5ClientSocket() {
  Disconnect();
  transport_.reset();
}

bool Socks5ClientSocket::SetAuth(const std::string& username, const std::string& password) {
  // Both lengths are checked before either is stored, so a refusal keeps both earlier values. 255
  // is accepted because each length is sent in one byte.
  if (username.size() > kMaxFieldLength || password.size() > kMaxFieldLength) {
    LogPrintOnChange(LOG_WARNING, __FILE__, __LINE__,
                     "length of username or password exceeds 255, username.size() = %zu "
                     "password.size() = %zu",
                     username.size(), password.size());
    return false;
  }
  username_ = username;
  password_ = password;
  return true;
}

int Socks5ClientSocket::Connect(net::CompletionOnceCallback callback) {
  // A second Connect after success writes nothing and never runs its callback.
  if (completed_handshake_)
    return net::OK;
  // Every attempt restarts at the greeting with an empty buffer_, so bytes a failed earlier
  // attempt left behind are not taken as part of the new reply.
  next_state_ = STATE_GREET_WRITE;
  buffer_.clear();
  // Started before the first byte goes out, so that the proxy's side sees no
  // handshake without its deadline.
  if (handshake_timeout_.is_positive() && base::ThreadTaskRunnerHandle::IsSet()) {
    handshake_timer_.Start(
        FROM_HERE, handshake_timeout_,
        base::BindOnce(&Socks5ClientSocket::OnHandshakeTimeout, base::Unretained(this)));
  }
  // If DoLoop finishes synchronously, with OK or an error, the callback is dropped and the timer
  // stopped. Only a pending result keeps both, for OnIOComplete or OnHandshakeTimeout to consume
  // later.
  const int rv = DoLoop(net::OK);
  if (rv == net::ERR_IO_PENDING)
    user_callback_ = std::move(callback);
  else
    handshake_timer_.Stop();
  return rv;
}

void Socks5ClientSocket::OnHandshakeTimeout() {
  // Disconnect drops the pending transport operation and the callback.
  net::CompletionOnceCallback callback = std::move(user_callback_);
  Disconnect();
  if (callback)
    std::move(callback).Run(net::ERR_SOCKS_CONNECTION_FAILED);
}

void Socks5ClientSocket::Disconnect() {
  // Stopping the timer keeps a time-out from firing after the socket was disconnected. Clearing
  // completed_handshake_ makes a later Connect run a full handshake again.
  handshake_timer_.Stop();
  completed_handshake_ = false;
  transport_->Disconnect();
  next_state_ = STATE_NONE;
  user_callback_.Reset();
}

// Both checks need the handshake to be done; a live transport alone is not enough.
bool Socks5ClientSocket::IsConnected() const {
  return completed_handshake_ && transport_->IsConnected();
}

bool Socks5ClientSocket::IsConnectedAndIdle() const {
  return completed_handshake_ && transport_->IsConnectedAndIdle();
}

int Socks5ClientSocket::Read(net::IOBuffer* buf, int buf_len,
                             net::CompletionOnceCallback callback) {
  return PassThrough(&net::StreamSocket::Read, buf, buf_len, std::move(callback));
}

int Socks5ClientSocket::Write(net::IOBuffer* buf, int buf_len,
                              net::CompletionOnceCallback callback) {
  return PassThrough(&net::StreamSocket::Write, buf, buf_len, std::move(callback));
}

// Calls the transport's Read or Write through a member pointer and wraps the user's callback in
// OnReadWriteComplete. A positive byte count then marks the socket used whether the transport
// answers at once or later; zero or an error does not. Handshake traffic goes through DoWrite and
// DoRead instead, so it never marks the socket used.
int Socks5ClientSocket::PassThrough(TransportIo io, net::IOBuffer* buf, int buf_len,
                                    net::CompletionOnceCallback callback) {
  const int rv = (transport_.get()->*io)(
      buf, buf_len,
      base::BindOnce(&Socks5ClientSocket::OnReadWriteComplete, base::Unretained(this),
                     std::move(callback)));
  if (rv > 0)
    was_ever_used_ = true;
  return rv;
}

void Socks5ClientSocket::OnReadWriteComplete(net::CompletionOnceCallback callback, int result) {
  if (result > 0)
    was_ever_used_ = true;
  std::move(callback).Run(result);
}

int Socks5ClientSocket::SetReceiveBufferSize(int32_t size) {
  return transport_->SetReceiveBufferSize(size);
}

int Socks5ClientSocket::SetSendBufferSize(int32_t size) {
  return transport_->SetSendBufferSize(size);
}

int Socks5ClientSocket::GetPeerAddress(net::IPEndPoint* address) const {
  return transport_->GetPeerAddress(address);
}

int Socks5ClientSocket::GetLocalAddress(net::IPEndPoint* address) const {
  return transport_->GetLocalAddress(address);
}

bool Socks5ClientSocket::WasAlpnNegotiated() const {
  return transport_ && transport_->WasAlpnNegotiated();
}

int64_t Socks5ClientSocket::GetTotalReceivedBytes() const {
  return transport_->GetTotalReceivedBytes();
}

// Once the loop stops pending, the timer is stopped before the user's callback runs, so no
// time-out can follow the result.
void Socks5ClientSocket::OnIOComplete(int result) {
  const int rv = DoLoop(result);
  if (rv != net::ERR_IO_PENDING) {
    handshake_timer_.Stop();
    std::move(user_callback_).Run(rv);
  }
}

// Runs states until one returns ERR_IO_PENDING or an error, or leaves next_state_ at STATE_NONE.
// The latter happens only when DoHandshakeReadComplete finds the final reply complete. next_state_
// is cleared before each state, so a state that sets nothing ends the loop.
int Socks5ClientSocket::DoLoop(int result) {
  int rv = result;
  do {
    const State state = next_state_;
    next_state_ = STATE_NONE;
    // Each step is four states in a row: write, write complete, read, read
    // complete.
    switch (state) {
      case STATE_GREET_WRITE:
        // The check runs before the first write, so an over-long host fails without any byte
        // reaching the proxy. BuildRequest relies on the length fitting in one byte.
        if (destination_.host().size() > kMaxFieldLength)
          return net::ERR_SOCKS_CONNECTION_FAILED;
        rv = DoWrite(&Socks5ClientSocket::BuildGreeting, STATE_GREET_WRITE_COMPLETE);
        break;
      case STATE_AUTH_WRITE:
        rv = DoWrite(&Socks5ClientSocket::BuildAuthRequest, STATE_AUTH_WRITE_COMPLETE);
        break;
      case STATE_HANDSHAKE_WRITE:
        rv = DoWrite(&Socks5ClientSocket::BuildRequest, STATE_HANDSHAKE_WRITE_COMPLETE);
        break;
      case STATE_GREET_WRITE_COMPLETE:
      case STATE_AUTH_WRITE_COMPLETE:
      case STATE_HANDSHAKE_WRITE_COMPLETE:
        // Relies on the enum order. For example, for STATE_AUTH_WRITE_COMPLETE, state - 1 is
        // STATE_AUTH_WRITE (to write the rest) and state + 1 is STATE_AUTH_READ.
        rv = DoWriteComplete(rv, static_cast<State>(state - 1), static_cast<State>(state + 1));
        break;
      case STATE_GREET_READ:
      case STATE_AUTH_READ:
        // Asks only for what is still missing of the two-byte reply: one byte after a first read
        // that brought one.
        rv = DoRead(static_cast<State>(state + 1), kShortReplySize - bytes_received_);
        break;
      case STATE_HANDSHAKE_READ:
        rv = DoHandshakeRead();
        break;
      case STATE_GREET_READ_COMPLETE:
      case STATE_AUTH_READ_COMPLETE:
      case STATE_HANDSHAKE_READ_COMPLETE:
        rv = DoReadComplete(state, rv);
        break;
      case STATE_NONE:
      default:
        return net::ERR_UNEXPECTED;
    }
  } while (rv >= 0 && next_state_ != STATE_NONE);
  return rv;
}

int Socks5ClientSocket::DoWrite(std::string (Socks5ClientSocket::*build)() const,
                                State complete_state) {
  // A message is built only when none is under way. After a partial write, buffer_ still holds it
  // and bytes_sent_ marks how much went out. For example, the four-byte credential greeting
  // written one byte at a time takes four passes, each copying the remaining tail into a fresh
  // IOBuffer.
  if (buffer_.empty()) {
    buffer_ = (this->*build)();
    bytes_sent_ = 0;
  }
  next_state_ = complete_state;
  const size_t size = buffer_.size() - bytes_sent_;
  handshake_buf_ = base::MakeRefCounted<net::IOBuffer>(size);
  std::memcpy(handshake_buf_->data(), buffer_.data() + bytes_sent_, size);
  return transport_->Write(handshake_buf_.get(), static_cast<int>(size), io_callback_);
}

int Socks5ClientSocket::DoWriteComplete(int result, State write_state, State read_state) {
  if (result < 0)
    return result;
  bytes_sent_ += static_cast<size_t>(result);
  // Once all of buffer_ is sent, it is cleared and bytes_received_ reset, so the reply starts from
  // an empty buffer. Otherwise control returns to write_state to send the rest.
  if (bytes_sent_ == buffer_.size()) {
    buffer_.clear();
    bytes_received_ = 0;
    next_state_ = read_state;
  } else {
    next_state_ = write_state;
  }
  return net::OK;
}

int Socks5ClientSocket::DoRead(State complete_state, size_t missing) {
  next_state_ = complete_state;
  // The buffer holds exactly the missing count, so a read cannot take bytes beyond the current
  // reply.
  handshake_buf_ = base::MakeRefCounted<net::IOBuffer>(missing);
  return transport_->Read(handshake_buf_.get(), static_cast<int>(missing), io_callback_);
}

int Socks5ClientSocket::DoReadComplete(State state, int result) {
  if (result < 0)
    return result;
  // A read of zero bytes means the proxy closed mid-handshake.
  if (result == 0)
    return net::ERR_SOCKS_CONNECTION_FAILED;
  // Bytes accumulate in buffer_ across partial reads; the step checks below look at the whole
  // reply so far.
  buffer_.append(handshake_buf_->data(), static_cast<size_t>(result));
  bytes_received_ += static_cast<size_t>(result);
  switch (state) {
    case STATE_GREET_READ_COMPLETE:
      return DoGreetReadComplete();
    case STATE_AUTH_READ_COMPLETE:
      return DoAuthReadComplete();
    default:
      return DoHandshakeReadComplete();
  }
}

int Socks5ClientSocket::DoGreetReadComplete() {
  // The reply is still short: read again, and DoRead asks only for the remaining byte.
  if (bytes_received_ < kShortReplySize) {
    next_state_ = STATE_GREET_READ;
    return net::OK;
  }
  const uint8_t version = ByteAt(buffer_, 0);
  const uint8_t method = ByteAt(buffer_, 1);
  buffer_.clear();
  if (version != kSocksVersion)
    return net::ERR_SOCKS_CONNECTION_FAILED;
  // The password method is accepted only when the greeting offered it, that is, when a credential
  // is non-empty. A proxy choosing it otherwise, or choosing any other method, fails the
  // handshake.
  if (method == kMethodNoAuth) {
    next_state_ = STATE_HANDSHAKE_WRITE;
  } else if (method == kMethodUsernamePassword && OffersUsernamePassword()) {
    next_state_ = STATE_AUTH_WRITE;
  } else {
    // No acceptable method (0xFF), or one that was not offered.
    return net::ERR_SOCKS_CONNECTION_FAILED;
  }
  return net::OK;
}

int Socks5ClientSocket::DoAuthReadComplete() {
  if (bytes_received_ < kShortReplySize) {
    next_state_ = STATE_AUTH_READ;
    return net::OK;
  }
  // RFC 1929: the reply's version is that of the sub-negotiation.
  const uint8_t version = ByteAt(buffer_, 0);
  const uint8_t status = ByteAt(buffer_, 1);
  buffer_.clear();
  // Any non-zero status is a refusal.
  if (version != kAuthVersion || status != 0)
    return net::ERR_SOCKS_CONNECTION_FAILED;
  next_state_ = STATE_HANDSHAKE_WRITE;
  return net::OK;
}

int Socks5ClientSocket::DoHandshakeRead() {
  // buffer_ is empty only on the first read of the reply, because DoWriteComplete cleared it.
  // Later passes keep the size that DoHandshakeReadComplete already extended.
  if (buffer_.empty()) {
    bytes_received_ = 0;
    read_header_size_ = kReplyHeaderSize;
  }
  return DoRead(STATE_HANDSHAKE_READ_COMPLETE, read_header_size_ - bytes_received_);
}

int Socks5ClientSocket::DoHandshakeReadComplete() {
  // This branch is taken once per reply: afterwards read_header_size_ exceeds kReplyHeaderSize,
  // since the port alone adds 2. The fifth header byte is the first address byte or the domain's
  // length byte. Totals: IPv4 5 + 3 + 2 = 10, IPv6 5 + 15 + 2 = 22, a 10-byte domain 5 + 10 + 2 =
  // 17.
  if (bytes_received_ == kReplyHeaderSize) {
    // The header tells how long the bound address is.
    if (ByteAt(buffer_, 0) != kSocksVersion || ByteAt(buffer_, 1) != 0 || ByteAt(buffer_, 2) != 0)
      return net::ERR_SOCKS_CONNECTION_FAILED;
    switch (ByteAt(buffer_, 3)) {
      case kSocks5AddressTypeIPv4:
        read_header_size_ += net::IPAddress::kIPv4AddressSize - 1;
        break;
      case kSocks5AddressTypeIPv6:
        read_header_size_ += net::IPAddress::kIPv6AddressSize - 1;
        break;
      case kSocks5AddressTypeDomain:
        read_header_size_ += ByteAt(buffer_, 4);
        break;
      default:
        return net::ERR_SOCKS_CONNECTION_FAILED;
    }
    read_header_size_ += kPortSize;
    next_state_ = STATE_HANDSHAKE_READ;
    return net::OK;
  }
  // The reply is still partial: read the rest.
  if (bytes_received_ < read_header_size_) {
    next_state_ = STATE_HANDSHAKE_READ;
    return net::OK;
  }
  // The relay is taken only from a complete reply. buffer_ is cleared afterwards because
  // KeepRelayEndpoint reads from it.
  KeepRelayEndpoint();
  completed_handshake_ = true;
  buffer_.clear();
  return net::OK;
}

// Mirrors BuildRequest: only an all-zero IP literal destination was a UDP ASSOCIATE. A reply with
// a domain leaves relay_endpoint_ as it was.
void Socks5ClientSocket::KeepRelayEndpoint() {
  net::IPAddress destination;
  if (!destination.AssignFromIPLiteral(destination_.host()) || !destination.IsZero())
    return;  // a CONNECT: its bound address is of no use
  size_t address_size = 0;
  if (ByteAt(buffer_, 3) == kSocks5AddressTypeIPv4)
    address_size = net::IPAddress::kIPv4AddressSize;
  else if (ByteAt(buffer_, 3) == kSocks5AddressTypeIPv6)
    address_size = net::IPAddress::kIPv6AddressSize;
  else
    return;
  // The port follows the address, at 4 + 4 = 8 for IPv4 or 4 + 16 = 20 for IPv6, read high byte
  // first. For example, bytes ab cd give 43981.
  const size_t port_offset = kReplyAddressOffset + address_size;
  const auto* bytes = reinterpret_cast<const uint8_t*>(buffer_.data());
  relay_endpoint_ = net::IPEndPoint(
      net::IPAddress(std::span(bytes + kReplyAddressOffset, address_size)),
      static_cast<uint16_t>(bytes[port_offset] << 8 | bytes[port_offset + 1]));
}

std::string Socks5ClientSocket::BuildGreeting() const {
  // The greeting is version, method count, then the methods.
  std::string greeting = {static_cast<char>(kSocksVersion), 1, static_cast<char>(kMethodNoAuth)};
  // With credentials the count becomes 2 and the password method is appended, giving 05 02 00 02.
  if (OffersUsernamePassword()) {
    greeting[1] = 2;
    greeting.push_back(static_cast<char>(kMethodUsernamePassword));
  }
  return greeting;
}

// The length bytes fit because SetAuth rejects anything over 255. For example, "user"/"secret"
// gives 01 04 user 06 secret.
std::string Socks5ClientSocket::BuildAuthRequest() const {
  std::string request(1, static_cast<char>(kAuthVersion));
  request.push_back(static_cast<char>(username_.size()));
  request += username_;
  request.push_back(static_cast<char>(password_.size()));
  request += password_;
  return request;
}

std::string Socks5ClientSocket::BuildRequest() const {
  // Starts as a CONNECT with the reserved byte zero; the command byte may change below.
  std::string request = {static_cast<char>(kSocksVersion), static_cast<char>(kCommandConnect), 0};
  net::IPAddress address;
  // An IP literal is sent as its raw address bytes with type IPv4 or IPv6. The all-zero address
  // switches the command to UDP ASSOCIATE.
  if (address.AssignFromIPLiteral(destination_.host())) {
    if (address.IsZero())
      request[1] = static_cast<char>(kCommandUdpAssociate);
    request.push_back(static_cast<char>(address.IsIPv4() ? kSocks5AddressTypeIPv4 : kSocks5AddressTypeIPv6));
    request.append(reinterpret_cast<const char*>(address.bytes().data()), address.size());
  } else {
    // Anything else goes as a domain: the type, one length byte (DoLoop already refused names over
    // 255), then the name. "example.test" gets length 12.
    request.push_back(static_cast<char>(kSocks5AddressTypeDomain));
    request.push_back(static_cast<char>(destination_.host().size()));
    request += destination_.host();
  }
  AppendPort(destination_.port(), &request);
  return request;
}

}  // namespace tamrel
