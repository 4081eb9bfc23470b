/*
 * Maps module and call-site key to a call site's filter state through two levels of MRU caches
 * under mutex_, then drops that lock and takes the call site's own mutex to update its filters and
 * decide. The shared_ptr returned keeps a state alive even if its table evicts it meanwhile.
 */
#include "tamrel_base/logger/log_filter_registry.h"

namespace tamrel {

namespace {

void UpdateLocked(CallSiteFilterState& state, const LogFilterDescriptions& descriptions) {
  // A change in count remakes every filter and feeds each its description once, so the line counts
  // as the call site's first; equal counts update filters position by position.
  if (state.filters.size() != descriptions.size()) {
    state.filters.clear();
    for (const auto& description : descriptions) {
      state.filters.push_back(description->CreateFilter());
      state.filters.back()->Update(description.get());
    }
    return;
  }
  for (size_t i = 0; i < descriptions.size(); ++i)
    state.filters[i]->Update(descriptions[i].get());
}

bool ShouldPassLocked(const CallSiteFilterState& state) {
  // No filters: every line passes.
  if (state.filters.empty())
    return true;
  for (const auto& filter : state.filters) {
    if (filter->ShouldPass())
      return true;
  }
  return false;
}

}  // namespace

LogFilterRegistry& LogFilterRegistry::GetInstance() {
  static LogFilterRegistry* registry = new LogFilterRegistry;  // never destroyed
  return *registry;
}

std::shared_ptr<CallSiteFilterState> LogFilterRegistry::GetOrCreate(const std::string& key,
                                                                    const std::string& module) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto module_it = modules_.Get(module);
  // A null entry counts as missing; Get also marks the entry most recently used, and Put evicts
  // the least recently used beyond the limit.
  if (module_it == modules_.end() || !module_it->second) {
    module_it = modules_.Put(module, std::make_unique<CallSiteTable>(kMaxCallSitesPerModule));
  }
  CallSiteTable& table = *module_it->second;
  auto site = table.Get(key);
  if (site != table.end() && site->second)
    return site->second;
  return table.Put(key, std::make_shared<CallSiteFilterState>())->second;
}

void LogFilterRegistry::UpdateFilters(const std::string& key, const std::string& module,
                                      const LogFilterDescriptions& descriptions) {
  std::shared_ptr<CallSiteFilterState> state = GetOrCreate(key, module);
  std::lock_guard<std::mutex> lock(state->mutex);
  UpdateLocked(*state, descriptions);
}

bool LogFilterRegistry::ShouldPass(const std::string& key, const std::string& module) {
  std::shared_ptr<CallSiteFilterState> state = GetOrCreate(key, module);
  std::lock_guard<std::mutex> lock(state->mutex);
  return ShouldPassLocked(*state);
}

bool LogFilterRegistry::UpdateAndShouldPass(const std::string& key, const std::string& module,
                                            const LogFilterDescriptions& descriptions) {
  std::shared_ptr<CallSiteFilterState> state = GetOrCreate(key, module);
  std::lock_guard<std::mutex> lock(state->mutex);
  UpdateLocked(*state, descriptions);
  return ShouldPassLocked(*state);
}

void LogFilterRegistry::ResetForTesting() {
  std::lock_guard<std::mutex> lock(mutex_);
  modules_.Clear();
}

}  // namespace tamrel
