// What a configuration read costs: a key held at the remote level (the one
// this system writes), a key no level holds (answered from the absent-key
// set), and the held key from four reader threads at once. The bare shared
// lock is the floor.
#include <shared_mutex>

#include <benchmark/benchmark.h>

#include "tamrel_base/config_center/config_center.h"
#include "tamrel_base/config_center/config_keys.h"
#include "tamrel_base/file/user_defaults_key_value_store.h"

namespace tamrel {
namespace {

ConfigCenter& Center() {
  // A suite name holding "/" is kept in memory: nothing touches the disk.
  static ConfigCenter* const center = [] {
    auto* made = new ConfigCenter(base::MakeRefCounted<UserDefaultsKeyValueStore>("memory/bench"));
    made->SetInt(kConfigKeyNtpSyncIntervalSeconds, 60, ConfigLevel::kRemote);
    return made;
  }();
  return *center;
}

void BM_GetIntPresent(benchmark::State& state) {
  ConfigCenter& center = Center();
  for (auto _ : state)
    benchmark::DoNotOptimize(center.GetInt(kConfigKeyNtpSyncIntervalSeconds, true, 3600));
}
BENCHMARK(BM_GetIntPresent);
BENCHMARK(BM_GetIntPresent)->Threads(4)->UseRealTime();

void BM_GetIntAbsent(benchmark::State& state) {
  ConfigCenter& center = Center();
  for (auto _ : state)
    benchmark::DoNotOptimize(center.GetInt(kConfigKeyCrashReportEnabled, true, 1));
}
BENCHMARK(BM_GetIntAbsent);

void BM_SharedLockFloor(benchmark::State& state) {
  static std::shared_mutex mutex;
  for (auto _ : state) {
    std::shared_lock<std::shared_mutex> lock(mutex);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_SharedLockFloor);
BENCHMARK(BM_SharedLockFloor)->Threads(4)->UseRealTime();

}  // namespace
}  // namespace tamrel
