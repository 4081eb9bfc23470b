// The local addresses of a named network adapter, as the binder needs them.
//
// The platform lookup beneath (GetNetworkAdapterAddresses) finds nothing on
// Linux: it reports failure and the binder's callers keep their ordinary
// local address. Any thread.
#ifndef TAMREL_BASE_NETWORK_BINDER_NETWORK_ADAPTER_H_
#define TAMREL_BASE_NETWORK_BINDER_NETWORK_ADAPTER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/net/base/ip_endpoint.h"

namespace tamrel {

// What the lookup fills. The first two fields are neither filled nor read.
struct NetworkAdapterInfo {
  int32_t reserved = 0;
  std::string name;
  std::vector<std::string> ipv4_addresses;
  std::vector<std::string> ipv6_addresses;
};

// Adapter kinds, told apart by the name's start.
inline constexpr int32_t kNetworkAdapterOther = 0;
inline constexpr int32_t kNetworkAdapterEthernetOrWifi = 1;  // "en..."
inline constexpr int32_t kNetworkAdapterCellular = 2;        // "pdp_ip..."

int32_t GetNetworkAdapterKind(const std::string& network_adapter_name);

// The platform lookup: true with `info` filled, or false with it untouched.
bool GetNetworkAdapterAddresses(int32_t kind, NetworkAdapterInfo* info);

// The address texts of the named adapter in the family of `local_endpoint`;
// empty when the lookup fails or the endpoint is neither IPv4 nor IPv6.
std::vector<std::string> GetAdapterLocalAddresses(const std::string& network_adapter_name,
                                                  const net::IPEndPoint& local_endpoint);

// Tests only: replaces the platform lookup that GetAdapterLocalAddresses
// uses; null restores it.
using NetworkAdapterAddressesHook = bool (*)(int32_t kind, NetworkAdapterInfo* info);
void SetNetworkAdapterAddressesHookForTesting(NetworkAdapterAddressesHook hook);

}  // namespace tamrel

#endif  // TAMREL_BASE_NETWORK_BINDER_NETWORK_ADAPTER_H_
