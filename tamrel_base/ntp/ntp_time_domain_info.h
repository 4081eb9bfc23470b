// One NTP server host name: its resolved addresses, the one in use, the retry
// count of each, and the samples of the current attempt.
//
// Lives on the NTP time manager's queue; no locks. Copies share the address
// entries.
#ifndef TAMREL_BASE_NTP_NTP_TIME_DOMAIN_INFO_H_
#define TAMREL_BASE_NTP_NTP_TIME_DOMAIN_INFO_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/net/base/ip_address.h"
#include "platform/net/base/ip_endpoint.h"

namespace tamrel {

inline constexpr uint16_t kNtpPort = 123;

struct NtpIpEntry {
  uint32_t index = 0;  // position in the domain's list
  net::IPAddress address;
  uint16_t port = kNtpPort;
  uint32_t retry_count = 0;
};

// One accepted reply.
struct NtpSample {
  int64_t offset_us = 0;
  int64_t delay_us = 0;

  bool operator==(const NtpSample&) const = default;
};

// "address:port" for log lines; empty for an empty endpoint.
std::string NtpEndpointText(const net::IPEndPoint& endpoint);

class NtpTimeDomainInfo {
 public:
  static constexpr uint32_t kMaxRetryCount = 3;
  static constexpr uint32_t kMaxSwitchCount = 3;

  // Resolves `domain` (blocking) unless it is empty; every address gets
  // `port`. The first address becomes current.
  explicit NtpTimeDomainInfo(const std::string& domain, uint16_t port = kNtpPort);
  // With addresses resolved already, in the resolver's order.
  NtpTimeDomainInfo(const std::string& domain, const std::vector<net::IPAddress>& addresses,
                    uint16_t port);

  const std::string& domain() const { return domain_; }
  const std::vector<std::shared_ptr<NtpIpEntry>>& ips() const { return ips_; }

  // (current address, port); empty when there is no current entry.
  net::IPEndPoint GetCurrentEndpoint() const;
  // Whether another request may be made: the current address again (up to
  // kMaxRetryCount retries), else the next address while the caller's
  // `switch_count`, shared by all domains of one synchronisation, allows.
  bool NextIp(uint32_t* switch_count);
  // Retry counts to 0, the first address current, samples cleared.
  void Reset();
  void AddSample(int64_t offset_us, int64_t delay_us);
  std::vector<NtpSample>* samples() { return &samples_; }

 private:
  std::string domain_;
  std::vector<std::shared_ptr<NtpIpEntry>> ips_;
  std::shared_ptr<NtpIpEntry> current_;
  std::vector<NtpSample> samples_;
};

}  // namespace tamrel

#endif  // TAMREL_BASE_NTP_NTP_TIME_DOMAIN_INFO_H_
