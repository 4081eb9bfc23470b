#include "tamrel_base/network_binder/network_adapter.h"

namespace tamrel {

// Adapters are chosen by kind, not by name, and Linux names do not follow the
// kinds' conventions; finding nothing keeps callers on their own address.
bool GetNetworkAdapterAddresses(int32_t, NetworkAdapterInfo*) {
  return false;
}

}  // namespace tamrel
