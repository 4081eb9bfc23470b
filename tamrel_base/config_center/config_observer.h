// What a component implements to hear that a configuration key's effective
// value changed. Registered by weak reference (ConfigCenter::AddObserver); the
// center never keeps an observer alive. Called on the SDK main queue with the
// key only: read the current value there, which may already be newer than
// the change that caused the call.
#ifndef TAMREL_BASE_CONFIG_CENTER_CONFIG_OBSERVER_H_
#define TAMREL_BASE_CONFIG_CENTER_CONFIG_OBSERVER_H_

#include <string>

namespace tamrel {

class ConfigObserver {
 public:
  virtual ~ConfigObserver() = default;
  virtual void OnConfigChanged(const std::string& key) = 0;
};

}  // namespace tamrel

#endif  // TAMREL_BASE_CONFIG_CENTER_CONFIG_OBSERVER_H_
