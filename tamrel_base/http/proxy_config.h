// The process-wide SOCKS5 proxy setting. HTTP users copy it into their
// HttpClientConfig when use_for_http is set; the UDP channel keeps a copy
// when use_for_udp is set. Nothing changes it after it is made, so every
// copy holds the defaults. Any thread; Get copies under the object's lock.
#ifndef TAMREL_BASE_HTTP_PROXY_CONFIG_H_
#define TAMREL_BASE_HTTP_PROXY_CONFIG_H_

#include <cstdint>
#include <string>

#include "platform/base/synchronization/lock.h"

namespace tamrel {

class ProxyConfigStore;

struct ProxyConfig {
  std::string host;
  uint16_t port = 0;
  std::string user;
  std::string password;
  bool use_for_http = true;
  bool use_for_tcp = true;  // read by no component
  bool use_for_udp = true;

  // The process-wide object, made on first use and never destroyed.
  static ProxyConfigStore* GetInstance();
  // A copy of every field.
  static ProxyConfig Get(ProxyConfigStore* store);
};

// The process-wide setting behind ProxyConfig::GetInstance.
class ProxyConfigStore {
 public:
  ProxyConfigStore() = default;
  ProxyConfigStore(const ProxyConfigStore&) = delete;
  ProxyConfigStore& operator=(const ProxyConfigStore&) = delete;

 private:
  friend struct ProxyConfig;
  base::Lock lock_;
  ProxyConfig value_;
};

}  // namespace tamrel

#endif  // TAMREL_BASE_HTTP_PROXY_CONFIG_H_
