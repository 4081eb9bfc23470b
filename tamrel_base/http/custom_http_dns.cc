/*
 * Implements the process-wide DNS hook with fixed answers: resolution gives an empty address,
 * every host counts as whitelisted, no text counts as an IP address, verification fails, and the
 * enable and result calls do nothing. The property setters and getters store and return their
 * values under one lock, but no answer reads them.
 */
#include "tamrel_base/http/custom_http_dns.h"

#include <utility>

namespace tamrel {

// The local static is set up once even when first calls race, and the object is never deleted, so
// the pointer stays valid until the process ends.
CustomHttpDns* CustomHttpDns::GetInstance() {
  static CustomHttpDns* const instance = new CustomHttpDns();
  return instance;
}

std::string CustomHttpDns::ParseAddressUseCustomHttpDNS(const std::string&,
                                                        const std::string&) const {
  return std::string();
}

bool CustomHttpDns::IsInWhiteHost(const std::string&) const {
  return true;
}

bool CustomHttpDns::IsIPAddress(const std::string&) const {
  return false;
}

bool CustomHttpDns::VerifyCustomHttpDNS(const std::string&, const std::string&) const {
  return false;
}

void CustomHttpDns::EnableCustomHttpDNS(bool, std::shared_ptr<CustomHttpDnsDelegate>) {}

void CustomHttpDns::OnCustomHttpDNS(const std::string&, const std::vector<std::string>&) {}

void CustomHttpDns::set_enable_custom_http_dns(bool enable) {
  base::AutoLock lock(lock_);
  enable_custom_http_dns_ = enable;
}

bool CustomHttpDns::enable_custom_http_dns() const {
  base::AutoLock lock(lock_);
  return enable_custom_http_dns_;
}

void CustomHttpDns::set_custom_http_dns_delegate(std::weak_ptr<CustomHttpDnsDelegate> delegate) {
  base::AutoLock lock(lock_);
  delegate_ = std::move(delegate);
}

std::shared_ptr<CustomHttpDnsDelegate> CustomHttpDns::custom_http_dns_delegate() const {
  base::AutoLock lock(lock_);
  return delegate_.lock();
}

void CustomHttpDns::set_white_host_array(std::vector<std::string> hosts) {
  base::AutoLock lock(lock_);
  white_hosts_ = std::move(hosts);
}

std::vector<std::string> CustomHttpDns::white_host_array() const {
  base::AutoLock lock(lock_);
  return white_hosts_;
}

}  // namespace tamrel
