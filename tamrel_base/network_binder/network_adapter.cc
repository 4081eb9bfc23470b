/*
 * Sorts adapter names into kinds by their prefix and returns the addresses of a named adapter in
 * the family of a given endpoint. The addresses come from the platform lookup, or from a test hook
 * when one is stored in the atomic global.
 */
#include "tamrel_base/network_binder/network_adapter.h"

#include <sys/socket.h>

#include <atomic>

namespace tamrel {
namespace {

// Null means the platform lookup is used; the hook is atomic because callers may run on any
// thread.
std::atomic<NetworkAdapterAddressesHook> g_addresses_hook{nullptr};

}  // namespace

int32_t GetNetworkAdapterKind(const std::string& network_adapter_name) {
  // "pdp_ip" first: such a name may also hold "en" further on.
  if (network_adapter_name.starts_with("pdp_ip"))
    return kNetworkAdapterCellular;
  if (network_adapter_name.starts_with("en"))
    return kNetworkAdapterEthernetOrWifi;
  return kNetworkAdapterOther;
}

std::vector<std::string> GetAdapterLocalAddresses(const std::string& network_adapter_name,
                                                  const net::IPEndPoint& local_endpoint) {
  NetworkAdapterInfo info;
  // Loaded once, so a single call uses a single lookup even if the hook changes meanwhile.
  const NetworkAdapterAddressesHook hook = g_addresses_hook.load();
  const int32_t kind = GetNetworkAdapterKind(network_adapter_name);
  if (!(hook ? hook(kind, &info) : GetNetworkAdapterAddresses(kind, &info)))
    return {};
  // The endpoint only picks the list; for example, IPv4AllZeros returns info.ipv4_addresses.
  switch (local_endpoint.GetSockAddrFamily()) {
    case AF_INET:
      return info.ipv4_addresses;
    case AF_INET6:
      return info.ipv6_addresses;
    default:
      return {};
  }
}

void SetNetworkAdapterAddressesHookForTesting(NetworkAdapterAddressesHook hook) {
  g_addresses_hook.store(hook);
}

}  // namespace tamrel
