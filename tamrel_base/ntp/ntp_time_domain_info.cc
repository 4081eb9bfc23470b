/*
 * Keeps one NTP host's resolved addresses as shared entries in resolver order and walks them for
 * retries. The current entry is retried up to kMaxRetryCount times before NextIp moves to the next
 * index, and each move is charged to a counter the caller shares. Reset rewinds to the first entry
 * and drops the collected samples.
 */
#include "tamrel_base/ntp/ntp_time_domain_info.h"

#include "tamrel_base/address_resolver.h"
#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_print.h"

namespace tamrel {

std::string NtpEndpointText(const net::IPEndPoint& endpoint) {
  if (!endpoint.address().IsValid())
    return std::string();
  return endpoint.address().ToString() + ":" + std::to_string(endpoint.port());
}

NtpTimeDomainInfo::NtpTimeDomainInfo(const std::string& domain, uint16_t port)
    : NtpTimeDomainInfo(domain,
                        domain.empty() ? std::vector<net::IPAddress>()
                                       : AddressResolver::Resolve(domain),
                        port) {}

NtpTimeDomainInfo::NtpTimeDomainInfo(const std::string& domain,
                                     const std::vector<net::IPAddress>& addresses, uint16_t port)
    : domain_(domain) {
  // With an empty domain the given addresses are ignored, so the list stays empty and there is no
  // current entry.
  if (!domain_.empty()) {
    std::string text = "NTP service resolved {" + domain_ + "} to ip [";
    for (size_t i = 0; i < addresses.size(); ++i) {
      auto entry = std::make_shared<NtpIpEntry>();
      entry->index = static_cast<uint32_t>(i);
      entry->address = addresses[i];
      entry->port = port;
      ips_.push_back(entry);
      text += NtpEndpointText(net::IPEndPoint(addresses[i], port)) + ", ";
    }
    text += "]";
    LogPrintOnChange(LOG_INFO, __FILE__, __LINE__, "%s", text.c_str());
  }
  current_ = ips_.empty() ? nullptr : ips_.front();
}

net::IPEndPoint NtpTimeDomainInfo::GetCurrentEndpoint() const {
  if (!current_)
    return net::IPEndPoint();
  return net::IPEndPoint(current_->address, current_->port);
}

bool NtpTimeDomainInfo::NextIp(uint32_t* switch_count) {
  if (!current_)
    return false;
  // Each address gets its first request plus up to kMaxRetryCount retries, four requests with the
  // value 3, before a switch is considered.
  if (current_->retry_count < kMaxRetryCount) {
    ++current_->retry_count;
    return true;
  }
  // The counter is shared by all domains of one synchronisation, so three switches in any mix of
  // domains end further switching.
  if (*switch_count >= kMaxSwitchCount)
    return false;
  const size_t next = static_cast<size_t>(current_->index) + 1;
  // Past the last address current_ becomes null, so later calls return false and
  // GetCurrentEndpoint gives an empty endpoint until Reset.
  current_ = next < ips_.size() ? ips_[next] : nullptr;
  if (!current_)
    return false;
  LogPrintOnChange(LOG_INFO, __FILE__, __LINE__, "%s retry next ip: %s", domain_.c_str(),
                   NtpEndpointText(GetCurrentEndpoint()).c_str());
  ++*switch_count;
  return true;
}

void NtpTimeDomainInfo::Reset() {
  for (const auto& entry : ips_)
    entry->retry_count = 0;
  current_ = ips_.empty() ? nullptr : ips_.front();
  samples_.clear();
}

void NtpTimeDomainInfo::AddSample(int64_t offset_us, int64_t delay_us) {
  samples_.push_back({offset_us, delay_us});
}

}  // namespace tamrel
