// Host name to numeric addresses through the system resolver.
//
// Resolve blocks for as long as the resolver takes, so callers run it on a
// worker queue of their own. Any thread. A name that does not resolve gives
// an empty list and an error line with the resolver's message.
#ifndef TAMREL_BASE_ADDRESS_RESOLVER_H_
#define TAMREL_BASE_ADDRESS_RESOLVER_H_

#include <string>
#include <vector>

#include "platform/net/base/ip_address.h"

namespace tamrel {

class AddressResolver {
 public:
  // IPv4 and IPv6 addresses in the resolver's order, not deduplicated (one
  // socket type is asked for, so the resolver lists each address once). An
  // IP literal gives itself.
  static std::vector<net::IPAddress> Resolve(const std::string& host);
};

}  // namespace tamrel

#endif  // TAMREL_BASE_ADDRESS_RESOLVER_H_
