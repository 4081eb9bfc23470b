// An ordered list of endpoints to try, first to last. A plain value type.
#ifndef PLATFORM_NET_BASE_ADDRESS_LIST_H_
#define PLATFORM_NET_BASE_ADDRESS_LIST_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/net/base/ip_endpoint.h"

namespace net {

// Endpoints keep the order in which they were added.
class AddressList {
 public:
  AddressList() = default;
  // Builds a list holding just this one endpoint.
  explicit AddressList(const IPEndPoint& endpoint) : endpoints_{endpoint} {}

  static AddressList CreateFromIPAddress(const IPAddress& address, uint16_t port) {
    return AddressList(IPEndPoint(address, port));
  }

  const std::vector<IPEndPoint>& endpoints() const { return endpoints_; }
  size_t size() const { return endpoints_.size(); }
  bool empty() const { return endpoints_.empty(); }
  // Calling front() on an empty list is undefined behaviour, as with std::vector; check empty()
  // first.
  const IPEndPoint& front() const { return endpoints_.front(); }
  // No bounds check is made: index must be below size().
  const IPEndPoint& operator[](size_t index) const { return endpoints_[index]; }
  std::vector<IPEndPoint>::const_iterator begin() const { return endpoints_.begin(); }
  std::vector<IPEndPoint>::const_iterator end() const { return endpoints_.end(); }
  // Adds the endpoint at the end, so it is tried last; duplicates are kept.
  void push_back(const IPEndPoint& endpoint) { endpoints_.push_back(endpoint); }
  void clear() { endpoints_.clear(); }

 private:
  std::vector<IPEndPoint> endpoints_;
};

}  // namespace net

#endif  // PLATFORM_NET_BASE_ADDRESS_LIST_H_
