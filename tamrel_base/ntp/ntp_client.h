// Sends NTP version 4 client requests (RFC 5905, 48 bytes) over a UDP channel
// and hands the clock offset and round-trip delay of every acceptable reply
// to its delegate.
//
// A reply counts only when it answers a request of ours: its originate
// timestamp must equal the transmit timestamp of a recent request (each
// request is answered once) and it must come from the address and port that
// request went to; it must be NTP version 3 or 4, come from a server (mode 4)
// that is synchronised (stratum 1-15, leap indicator not 3) and carry receive
// and transmit timestamps. Every time is base + GetMonotonicMicros, so changes of the
// system clock during a measurement do not disturb it.
//
// Threads: everything, the delegate's calls included, runs on the queue given
// at construction, which must run an IO pump. The delegate is not owned and
// must outlive the client.
#ifndef TAMREL_BASE_NTP_NTP_CLIENT_H_
#define TAMREL_BASE_NTP_NTP_CLIENT_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

#include "platform/base/memory/weak_ptr.h"
#include "platform/net/base/ip_endpoint.h"
#include "tamrel_base/dispatch_queue.h"
#include "tamrel_base/ntp/ntp_clock.h"
#include "tamrel_base/udp_async_channel.h"

namespace tamrel {

class NtpClientDelegate {
 public:
  // A reply that passed the checks above and the order checks; returns the
  // offset held before.
  virtual int64_t SetOffsetIfUnset(int64_t offset_us) = 0;
  // A reply whose root dispersion is 100 ms or less as well.
  virtual void OnSample(int64_t offset_us, int64_t delay_us, const net::IPEndPoint& server) = 0;

 protected:
  virtual ~NtpClientDelegate() = default;
};

class NtpClient : public UdpAsyncChannelListener {
 public:
  static constexpr size_t kPacketSize = 48;
  // Requests remembered for matching replies: a few bursts' worth.
  static constexpr size_t kMaxPendingRequests = 128;
  static constexpr uint32_t kMaxRootDispersionMs = 100;

  NtpClient(NtpClientDelegate* delegate, int64_t base_us, std::shared_ptr<DispatchQueue> queue);
  ~NtpClient() override;
  NtpClient(const NtpClient&) = delete;
  NtpClient& operator=(const NtpClient&) = delete;

  // A new channel on the IPv4 any-address.
  void Start();
  // Closes the channel; Start or a request opens a new one.
  void Stop();
  void SetBase(int64_t base_us) { base_us_ = base_us; }
  int64_t GetBase() const { return base_us_; }
  // One request; nothing is sent without a channel.
  void SendRequest(const net::IPEndPoint& server);
  base::WeakPtr<NtpClient> GetWeakPtr() { return weak_factory_.GetWeakPtr(); }

  // UdpAsyncChannelListener:
  void OnReceive(const SharedBuffer& data, const net::IPEndPoint& from,
                 int64_t receive_time_us) override;
  void OnError(int32_t code) override;

  // The reply check, for `length` bytes at `data`.
  void HandleReply(const uint8_t* data, size_t length, const net::IPEndPoint& sender);

 private:
  struct PendingRequest {
    NtpTimestamp transmit;
    net::IPEndPoint server;
  };

  void MakeChannel();
  // Removes the request stamped `originate` and sent to `sender` from the
  // pending requests; false when there is none.
  bool TakePendingRequest(NtpTimestamp originate, const net::IPEndPoint& sender);

  NtpClientDelegate* const delegate_;
  const std::shared_ptr<DispatchQueue> queue_;
  std::unique_ptr<UdpAsyncChannel> channel_;
  bool ipv4_ = false;
  bool reset_ = false;
  int64_t base_us_;
  // The latest requests, oldest first.
  std::deque<PendingRequest> pending_requests_;
  base::WeakPtrFactory<NtpClient> weak_factory_{this};
};

}  // namespace tamrel

#endif  // TAMREL_BASE_NTP_NTP_CLIENT_H_
