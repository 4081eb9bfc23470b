/*
 * Sends NTP client requests over a UdpAsyncChannel and turns matching replies into clock samples
 * for the delegate. Times are read from base_us_ plus the monotonic clock. Each request's transmit
 * timestamp is kept in a bounded list, and a reply counts only if it echoes one of them from the
 * same endpoint. The channel is rebuilt when the server's address family differs from the current
 * one, or on the next send after OnError sets reset_. The first accepted reply also offers its
 * offset through SetOffsetIfUnset, and a reply gives a sample only when its root dispersion is
 * small enough.
 */
#include "tamrel_base/ntp/ntp_client.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/base/check.h"
#include "platform/net/base/io_buffer.h"

namespace tamrel {

namespace {

constexpr uint8_t kClientHeader = 0x23;  // leap 0, version 4, mode 3 (client)
constexpr uint8_t kPoll = 4;
constexpr uint8_t kPrecision = 0xFA;     // -6
// Root delay and dispersion are NTP short format (16.16 fixed point), so 0x00010000 is one second.
constexpr uint32_t kRootDelay = 0x00010000;
constexpr uint32_t kRootDispersion = 0x00010000;
constexpr uint8_t kModeServer = 4;
// RFC 5905 speaks version 4 and answers version 3 alike; 0 to 2 are older
// protocols or garbage.
constexpr uint8_t kMinVersion = 3;
constexpr uint8_t kMaxVersion = 4;
constexpr uint8_t kLeapUnsynchronised = 3;
// Stratum 0 carries no time, and 16 means unsynchronised, so only 1 to 15 are accepted.
constexpr uint8_t kMaxStratum = 15;

// Byte offsets in the packet; each timestamp takes 8 bytes, with the seconds before the fraction.
constexpr size_t kRootDispersionOffset = 8;
constexpr size_t kOriginateOffset = 24;
constexpr size_t kReceiveOffset = 32;
constexpr size_t kTransmitOffset = 40;

// Big-endian, as NTP fields travel in network byte order.
void WriteUint32(uint8_t* out, uint32_t value) {
  out[0] = static_cast<uint8_t>(value >> 24);
  out[1] = static_cast<uint8_t>(value >> 16);
  out[2] = static_cast<uint8_t>(value >> 8);
  out[3] = static_cast<uint8_t>(value);
}

uint32_t ReadUint32(const uint8_t* in) {
  return (uint32_t{in[0]} << 24) | (uint32_t{in[1]} << 16) | (uint32_t{in[2]} << 8) |
         uint32_t{in[3]};
}

NtpTimestamp ReadTimestamp(const uint8_t* in) {
  return {ReadUint32(in), ReadUint32(in + 4)};
}

}  // namespace

NtpClient::NtpClient(NtpClientDelegate* delegate, int64_t base_us,
                     std::shared_ptr<DispatchQueue> queue)
    : delegate_(delegate), queue_(std::move(queue)), base_us_(base_us) {}

// The channel goes first so that no receive or error callback reaches a half-destroyed client.
NtpClient::~NtpClient() {
  channel_.reset();
  weak_factory_.InvalidateWeakPtrs();
}

void NtpClient::Start() {
  // Start always begins on IPv4 and drops any pending reset; SendRequest switches the family as
  // servers require.
  ipv4_ = true;
  reset_ = false;
  MakeChannel();
}

void NtpClient::Stop() {
  channel_.reset();
}

void NtpClient::MakeChannel() {
  DCHECK(queue_->RunsTasksInCurrentSequence());
  // The old channel is released before the new one binds, and on Init failure channel_ stays null.
  channel_.reset();
  auto channel = std::make_unique<UdpAsyncChannel>(this, GlobalUdpProxySettings(), queue_);
  const net::IPAddress any = ipv4_ ? net::IPAddress::IPv4AllZeros()
                                   : net::IPAddress::IPv6AllZeros();
  // A channel that cannot listen would only drop what it is given.
  if (channel->Init(net::IPEndPoint(any, 0), std::string()))
    channel_ = std::move(channel);
}

void NtpClient::SendRequest(const net::IPEndPoint& server) {
  const bool server_ipv4 = server.address().IsIPv4();
  // After an error, the channel is rebuilt in the server's family, so the family check below does
  // not rebuild it a second time.
  if (reset_) {
    reset_ = false;
    ipv4_ = server_ipv4;
    MakeChannel();
  }

  // The server echoes this value as its originate time; it both matches the reply and serves as
  // t1.
  const NtpTimestamp transmit = ToNtpTimestamp(base_us_ + GetMonotonicMicros());
  uint8_t packet[kPacketSize] = {};
  packet[0] = kClientHeader;
  packet[1] = 0;
  packet[2] = kPoll;
  packet[3] = kPrecision;
  WriteUint32(packet + 4, kRootDelay);
  WriteUint32(packet + kRootDispersionOffset, kRootDispersion);
  WriteUint32(packet + kTransmitOffset, transmit.seconds);
  WriteUint32(packet + kTransmitOffset + 4, transmit.fraction);

  // For example, an IPv4 channel and an IPv6 server flip ipv4_ to false and rebuild the channel on
  // the IPv6 wildcard address.
  if (server_ipv4 != ipv4_) {
    ipv4_ = !ipv4_;
    MakeChannel();
  }
  // With no channel the request is dropped before it is recorded, so the pending list holds only
  // requests that were sent.
  if (!channel_)
    return;
  auto buffer = base::MakeRefCounted<net::IOBufferWithSize>(kPacketSize);
  std::memcpy(buffer->data(), packet, kPacketSize);
  pending_requests_.push_back({transmit, server});
  // Capped at kMaxPendingRequests by dropping the oldest, so a late answer to that request no
  // longer matches.
  if (pending_requests_.size() > kMaxPendingRequests)
    pending_requests_.pop_front();
  channel_->Send(std::move(buffer), server);
}

void NtpClient::OnReceive(const SharedBuffer& data, const net::IPEndPoint& from,
                          int64_t /*receive_time_us*/) {
  HandleReply(data.data(), data.size(), from);
}

void NtpClient::OnError(int32_t /*code*/) {
  reset_ = true;
}

bool NtpClient::TakePendingRequest(NtpTimestamp originate, const net::IPEndPoint& sender) {
  const auto it = std::find_if(pending_requests_.begin(), pending_requests_.end(),
                               [&](const PendingRequest& request) {
                                 // Both the timestamp and the full sender endpoint, port included,
                                 // must match.
                                 return request.transmit == originate && request.server == sender;
                               });
  if (it == pending_requests_.end())
    return false;
  // Erased on match, so a duplicated reply is ignored the second time.
  pending_requests_.erase(it);
  return true;
}

void NtpClient::HandleReply(const uint8_t* data, size_t length, const net::IPEndPoint& sender) {
  if (length < kPacketSize)
    return;
  // RFC 5905 section 8: only a synchronised server's answer to a request of
  // ours, with a transmit time, may say anything about the clock.
  const uint8_t leap = data[0] >> 6;
  // The first byte packs the leap indicator (top 2 bits), the version (next 3) and the mode (low
  // 3).
  const uint8_t version = (data[0] >> 3) & 0x07;
  const uint8_t mode = data[0] & 0x07;
  const uint8_t stratum = data[1];
  const NtpTimestamp originate = ReadTimestamp(data + kOriginateOffset);
  const NtpTimestamp receive = ReadTimestamp(data + kReceiveOffset);
  const NtpTimestamp transmit = ReadTimestamp(data + kTransmitOffset);
  if (version < kMinVersion || version > kMaxVersion || mode != kModeServer || stratum < 1 ||
      stratum > kMaxStratum ||
      leap == kLeapUnsynchronised || transmit == NtpTimestamp() || receive == NtpTimestamp())
    return;
  // Section 9.2: a reply from anywhere but where the request went (another
  // port of the server's host included) is bogus, whatever it echoes.
  if (!TakePendingRequest(originate, sender))
    return;

  const int64_t t1 = FromNtpTimestamp(originate);
  const int64_t t2 = FromNtpTimestamp(receive);
  const int64_t t3 = FromNtpTimestamp(transmit);
  const int64_t t4 = base_us_ + GetMonotonicMicros();
  // Rejects a server whose receive time is after its transmit time, or a reply that reads as
  // earlier than its request.
  if (!(t2 <= t3 && t4 >= t1))
    return;

  // For example, t1=1000, t2=1600, t3=1700, t4=1300 gives (1600+1700-1000-1300)/2 = 500.
  const int64_t offset = (t2 + t3 - t1 - t4) / 2;
  // Given before the dispersion check, so even a reply whose sample is rejected below can set the
  // first offset.
  delegate_->SetOffsetIfUnset(offset);

  const uint32_t root_dispersion = ReadUint32(data + kRootDispersionOffset);
  // Milliseconds: x 1000 / 65536.
  const auto dispersion_ms = static_cast<uint32_t>(
      static_cast<int64_t>(static_cast<double>(root_dispersion) * 0.0152587890625));
  if (dispersion_ms > kMaxRootDispersionMs)
    return;

  // With the numbers above, (1300-1000)-(1700-1600) = 200: the round trip less the server's own
  // hold time.
  const int64_t delay = (t4 - t1) - (t3 - t2);
  delegate_->OnSample(offset, delay, sender);
}

}  // namespace tamrel
