#include "platform/net/base/host_port_pair.h"

namespace net {

std::string HostPortPair::ToString() const {
  // Only an IPv6 literal can hold a colon.
  const bool bracket = host_.find(':') != std::string::npos;
  return (bracket ? "[" + host_ + "]" : host_) + ":" + std::to_string(port_);
}

}  // namespace net
