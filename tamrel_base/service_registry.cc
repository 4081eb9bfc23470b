#include "tamrel_base/service_registry.h"

#include "platform/base/check.h"

namespace tamrel {

ServiceRegistry* ServiceRegistry::GetInstance() {
  // Never destroyed: services may be reached while the process exits.
  static ServiceRegistry* registry = new ServiceRegistry;
  return registry;
}

ServiceRegistry::ServiceRegistry() = default;
ServiceRegistry::~ServiceRegistry() = default;

std::shared_ptr<void> ServiceRegistry::FindOrMake(int32_t id, const std::type_info& type,
                                                  std::shared_ptr<void> (*make)()) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  auto found = services_.find(id);
  if (found != services_.end()) {
    // A cast to the wrong type would be undefined behaviour.
    CHECK(*found->second.type == type);
    return found->second.service;
  }
  std::shared_ptr<void> service = make();
  if (service)
    services_.emplace(id, Entry{service, &type});
  return service;
}

}  // namespace tamrel
