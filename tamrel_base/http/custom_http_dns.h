// The hook through which a custom HTTP-DNS service could hand server
// addresses to the HTTP client. It is present but inactive: it reports
// itself disabled and resolves nothing, so every request uses the system's
// name resolution. Its settable properties keep their values without
// changing any answer. One process-wide object; any thread.
#ifndef TAMREL_BASE_HTTP_CUSTOM_HTTP_DNS_H_
#define TAMREL_BASE_HTTP_CUSTOM_HTTP_DNS_H_

#include <memory>
#include <string>
#include <vector>

#include "platform/base/synchronization/lock.h"

namespace tamrel {

// Declares nothing the client calls.
class CustomHttpDnsDelegate {
 public:
  virtual ~CustomHttpDnsDelegate() = default;
};

class CustomHttpDns {
 public:
  static CustomHttpDns* GetInstance();

  bool IsEnableCustomHttpDNS() const { return false; }
  // An address for `host`: always empty.
  std::string ParseAddressUseCustomHttpDNS(const std::string& host,
                                           const std::string& http_method) const;
  bool IsInWhiteHost(const std::string& host) const;
  bool IsIPAddress(const std::string& text) const;
  bool VerifyCustomHttpDNS(const std::string& host, const std::string& http_method) const;
  // Do nothing.
  void EnableCustomHttpDNS(bool enable, std::shared_ptr<CustomHttpDnsDelegate> delegate);
  void OnCustomHttpDNS(const std::string& host, const std::vector<std::string>& ip_list);

  void set_enable_custom_http_dns(bool enable);
  bool enable_custom_http_dns() const;
  void set_custom_http_dns_delegate(std::weak_ptr<CustomHttpDnsDelegate> delegate);
  std::shared_ptr<CustomHttpDnsDelegate> custom_http_dns_delegate() const;
  void set_white_host_array(std::vector<std::string> hosts);
  std::vector<std::string> white_host_array() const;

 private:
  CustomHttpDns() = default;

  mutable base::Lock lock_;
  bool enable_custom_http_dns_ = false;
  std::weak_ptr<CustomHttpDnsDelegate> delegate_;
  std::vector<std::string> white_hosts_;
};

}  // namespace tamrel

#endif  // TAMREL_BASE_HTTP_CUSTOM_HTTP_DNS_H_
