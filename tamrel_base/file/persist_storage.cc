/*
 * Keeps one global UserDefaultsKeyValueStore and one store per other domain in a locked registry
 * that lives for the whole process, making each on first use. Get returns the global store itself,
 * or wraps the global store and the domain's store in a fresh FallbackKeyValueStore view.
 * ResetForTesting empties both, so the next Get opens its suites again.
 */
#include "tamrel_base/file/persist_storage.h"

#include <map>

#include "platform/base/synchronization/lock.h"
#include "tamrel_base/file/fallback_key_value_store.h"
#include "tamrel_base/file/user_defaults_key_value_store.h"

namespace tamrel {

namespace {

struct Registry {
  base::Lock lock;
  base::scoped_refptr<KeyValueStore> global_store;                    // guarded by lock
  std::map<std::string, base::scoped_refptr<KeyValueStore>> domains;  // guarded by lock
};

// Never destroyed: stores may be asked for while the process exits.
Registry& GetRegistry() {
  static auto* registry = new Registry;
  return *registry;
}

}  // namespace

void PersistStorage::Initialize() {
  GetRegistry();
}

base::scoped_refptr<KeyValueStore> PersistStorage::Get(const std::string& domain) {
  Registry& registry = GetRegistry();
  base::AutoLock hold(registry.lock);
  // The global store is made first on every path, because each domain view is built over it.
  if (!registry.global_store)
    registry.global_store = new UserDefaultsKeyValueStore(kGlobalDomain);
  if (domain == kGlobalDomain)
    return registry.global_store;
  // operator[] inserts a null entry for an unseen domain. The reference lets the next lines fill
  // that entry in place.
  base::scoped_refptr<KeyValueStore>& domain_store = registry.domains[domain];
  if (!domain_store)
    domain_store = new UserDefaultsKeyValueStore(domain);
  // A new view is made on every call for the same domain, while the two stores under it are
  // shared.
  return new FallbackKeyValueStore(registry.global_store, domain_store);
}

void PersistStorage::ResetForTesting() {
  Registry& registry = GetRegistry();
  base::AutoLock hold(registry.lock);
  registry.global_store = nullptr;
  registry.domains.clear();
}

}  // namespace tamrel
