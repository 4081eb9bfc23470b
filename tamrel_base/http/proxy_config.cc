/*
 * Gives out one store, made once and never freed, and copies its value under its lock.
 */
#include "tamrel_base/http/proxy_config.h"

namespace tamrel {

ProxyConfigStore* ProxyConfig::GetInstance() {
  static ProxyConfigStore* const store = new ProxyConfigStore();
  return store;
}

ProxyConfig ProxyConfig::Get(ProxyConfigStore* store) {
  base::AutoLock lock(store->lock_);
  return store->value_;
}

}  // namespace tamrel
