/*
 * Allocated on first call and never deleted, so it outlives static destruction.
 */
#include "tamrel_base/network_binder/network_binder_status.h"

namespace tamrel {

NetworkBinderStatus* NetworkBinderStatus::Instance() {
  static NetworkBinderStatus* const instance = new NetworkBinderStatus();
  return instance;
}

}  // namespace tamrel
