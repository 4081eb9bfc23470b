// The filters of every log call site, keyed by module name and call-site key.
//
// At most 100 modules of at most 2000 call sites each are remembered; the
// least recently used are forgotten, and a forgotten call site's next line
// counts as its first. Safe from any thread: the caches are under one lock,
// and each call site's filters under a lock of their own.
#ifndef TAMREL_BASE_LOGGER_LOG_FILTER_REGISTRY_H_
#define TAMREL_BASE_LOGGER_LOG_FILTER_REGISTRY_H_

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/containers/mru_cache.h"
#include "tamrel_base/logger/log_filter.h"

namespace tamrel {

using LogFilterDescriptions = std::vector<std::shared_ptr<const LogFilterDescription>>;

// The filters of one call site, in the order of its last line's descriptions.
struct CallSiteFilterState {
  std::mutex mutex;
  std::vector<std::shared_ptr<LogFilter>> filters;
};

class LogFilterRegistry {
 public:
  static constexpr size_t kMaxModules = 100;
  static constexpr size_t kMaxCallSitesPerModule = 2000;

  static LogFilterRegistry& GetInstance();

  // Brings the call site's filters up to date with its line's descriptions;
  // filters are remade when their number changes.
  void UpdateFilters(const std::string& key, const std::string& module,
                     const LogFilterDescriptions& descriptions);
  // True when the call site has no filter or any filter passes.
  bool ShouldPass(const std::string& key, const std::string& module);
  // Both, as one step, so lines of one call site logged on several threads
  // at once see each other's updates whole.
  bool UpdateAndShouldPass(const std::string& key, const std::string& module,
                           const LogFilterDescriptions& descriptions);
  // Forgets every call site: the next line of each counts as its first. For
  // tests, whose cases share one process.
  void ResetForTesting();

 private:
  using CallSiteTable = base::HashingMRUCache<std::string, std::shared_ptr<CallSiteFilterState>>;

  LogFilterRegistry() = default;
  std::shared_ptr<CallSiteFilterState> GetOrCreate(const std::string& key,
                                                   const std::string& module);

  std::mutex mutex_;
  base::MRUCache<std::string, std::unique_ptr<CallSiteTable>> modules_{kMaxModules};
};

}  // namespace tamrel

#endif  // TAMREL_BASE_LOGGER_LOG_FILTER_REGISTRY_H_
