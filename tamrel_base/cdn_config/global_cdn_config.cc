/*
 * Backs GlobalCdnConfig's static calls with one CdnConfigState that is built on first use and
 * never destroyed. The state receives the global key/value store, the low-priority queue, the CDN
 * configuration folder and a fetcher maker as callbacks. The fetcher maker asks a factory that
 * tests may replace under a lock, and falls back to the HTTP client when that factory is null.
 */
#include "tamrel_base/cdn_config/global_cdn_config.h"

#include <utility>

#include "platform/base/bind.h"
#include "platform/base/files/path_service.h"
#include "platform/base/synchronization/lock.h"
#include "tamrel_base/cdn_config/cdn_config_state.h"
#include "tamrel_base/cdn_config/http_cdn_config_fetcher.h"
#include "tamrel_base/environment/build_in_env.h"
#include "tamrel_base/environment/live_env_config.h"
#include "tamrel_base/environment/placeholder_url.h"
#include "tamrel_base/file/persist_storage.h"
#include "tamrel_base/file/sdk_paths.h"
#include "tamrel_base/main_queue.h"

namespace tamrel {

namespace {

base::Lock& FactoryLock() {
  // Allocated and never freed, like the other statics here, so it stays usable during process
  // exit.
  static base::Lock* const lock = new base::Lock();
  return *lock;
}

// Null: the HTTP client.
CdnConfigFetcherFactory& TestFactory() {
  static CdnConfigFetcherFactory* const factory = new CdnConfigFetcherFactory();
  return *factory;
}

std::unique_ptr<CdnConfigFetcher> CreateFetcher() {
  // Copies the factory under the lock and runs it outside, so creating a fetcher never holds the
  // lock.
  CdnConfigFetcherFactory factory;
  {
    base::AutoLock lock(FactoryLock());
    factory = TestFactory();
  }
  return factory ? factory.Run() : CreateHttpCdnConfigFetcher();
}

base::scoped_refptr<KeyValueStore> GlobalStore() {
  return PersistStorage::Get(PersistStorage::kGlobalDomain);
}

bool CdnConfigDirectory(base::FilePath* path) {
  return base::PathService::Get(base::DIR_CDN_CONFIG, path);
}

CdnConfigState& State() {
  // Registers the SDK path provider before the state exists so base::DIR_CDN_CONFIG can be
  // resolved; the static initialiser runs this once even with concurrent first calls.
  static CdnConfigState* const state = [] {
    RegisterSdkPathProvider();
    return new CdnConfigState({
        .store = base::BindRepeating(&GlobalStore),
        .work_queue = base::BindRepeating(&LowPriorityQueue),
        .directory = base::BindRepeating(&CdnConfigDirectory),
        .fetcher_factory = base::BindRepeating(&CreateFetcher),
    });
  }();
  return *state;
}

}  // namespace

void GlobalCdnConfig::Initialize() {
  // Only forces the state into being.
  State();
}

void GlobalCdnConfig::SetUrls(const std::vector<std::string>& urls, const std::string& key_text) {
  State().SetUrls(urls, key_text);
}

void GlobalCdnConfig::SetUrlsFromEnvironment() {
  const ServerConfigSource source = BuildInEnv::GetInstance()->GetServerConfigSource(
      static_cast<int32_t>(LiveEnvConfig::GetInstance()->GetEnvType()));
  // A table of placeholder hosts (the one that ships with the sources) names
  // no service: nothing to download.
  SetUrls(WithoutPlaceholderUrls(source.urls), source.public_key);
}

std::vector<std::string> GlobalCdnConfig::Get(uint32_t key_id) {
  return State().Get(key_id);
}

void GlobalCdnConfig::SetFetcherFactoryForTesting(CdnConfigFetcherFactory factory) {
  base::AutoLock lock(FactoryLock());
  TestFactory() = std::move(factory);
}

}  // namespace tamrel
