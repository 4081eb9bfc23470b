// ModelFileVersionMonitor: watches the eight beta-version keys of the
// configuration center and turns their values (major x 100 + minor) into
// beta versions of the model table, so that the next download of those
// models fetches the beta package. A value below 1 (or no value) returns the
// model to its default version.
//
// Made by the model file manager, which runs Load once and keeps the monitor
// for the process. Load runs on the caller's thread; OnConfigChanged runs on
// the SDK main queue. Both only read the configuration and call
// ModelFileDefines::SetBetaVersion, which takes the table's lock.
#ifndef SDK_COMMON_MODEL_FILE_MANAGER_MODEL_FILE_VERSION_MONITOR_H_
#define SDK_COMMON_MODEL_FILE_MANAGER_MODEL_FILE_VERSION_MONITOR_H_

#include <memory>
#include <string>
#include <vector>

#include "tamrel_base/config_center/config_observer.h"

namespace tamrel {

class ConfigCenter;
class ModelFileDefines;

class ModelFileVersionMonitor : public ConfigObserver {
 public:
  // Null arguments stand for the process-wide configuration center and model
  // table; both must outlive the monitor.
  static std::shared_ptr<ModelFileVersionMonitor> Create(ConfigCenter* center = nullptr,
                                                         ModelFileDefines* defines = nullptr);
  ~ModelFileVersionMonitor() override;
  ModelFileVersionMonitor(const ModelFileVersionMonitor&) = delete;
  ModelFileVersionMonitor& operator=(const ModelFileVersionMonitor&) = delete;

  // Registers for the eight keys (the registrations run on the SDK main
  // queue), applies their current values and logs them.
  void Load();
  // Withdraws the eight registrations.
  void Unload();
  void OnConfigChanged(const std::string& key) override;

 private:
  ModelFileVersionMonitor(ConfigCenter* center, ModelFileDefines* defines);

  ConfigCenter* const center_;
  ModelFileDefines* const defines_;
  std::weak_ptr<ModelFileVersionMonitor> weak_this_;
  // The watched keys: engine configuration keys 27 to 34, in index order.
  const std::vector<std::string> keys_;
};

}  // namespace tamrel

#endif  // SDK_COMMON_MODEL_FILE_MANAGER_MODEL_FILE_VERSION_MONITOR_H_
