/*
 * Resolves integer keys to paths for PathService. One leaked PathData holds the lock, the provider
 * list, a per-key cache, the overrides and a generation counter. Get checks the overrides, then
 * the cache, under the lock, then walks the providers unlocked so that they may call Get
 * themselves. It caches the answer only if no Override happened in the meantime. RegisterProvider
 * pushes onto the head of the list, so newer providers are asked first.
 */
#include "platform/base/files/path_service.h"

#include <cstdint>
#include <unordered_map>
#include <utility>

#include "platform/base/files/base_paths.h"
#include "platform/base/synchronization/lock.h"

namespace base {

namespace {

// Immutable once linked, and never freed, so Get walks the chain unlocked.
struct Provider {
  PathService::ProviderFunc func;
  int key_start;
  int key_end;
  const Provider* next;
};

struct PathData {
  Lock lock;
  // The base provider is the tail of the list, covering keys in [PATH_START, PATH_END).
  const Provider* providers = new Provider{&PathProvider, PATH_START, PATH_END, nullptr};
  std::unordered_map<int, FilePath> cache;
  std::unordered_map<int, FilePath> overrides;
  // Bumped by Override so that a lookup begun before it does not cache.
  uint64_t generation = 0;
};

// Leaked: providers may be asked for paths while the process exits.
PathData& GetPathData() {
  static PathData* const data = new PathData;
  return *data;
}

}  // namespace

bool PathService::Get(int key, FilePath* result) {
  if (!result)
    return false;
  PathData& data = GetPathData();
  const Provider* provider;
  uint64_t generation;
  {
    AutoLock lock(data.lock);
    if (auto it = data.overrides.find(key); it != data.overrides.end()) {
      *result = it->second;
      return true;
    }
    if (auto it = data.cache.find(key); it != data.cache.end()) {
      *result = it->second;
      return true;
    }
    // Snapshots the list head and the generation; providers registered after this point are not
    // asked by this lookup.
    provider = data.providers;
    generation = data.generation;
  }

  FilePath path;
  for (; provider; provider = provider->next) {
    // A provider that returns true with an empty path counts as declining, and the next one is
    // asked.
    if (key >= provider->key_start && key < provider->key_end && provider->func(key, &path) &&
        !path.empty()) {
      break;
    }
  }
  if (!provider)
    return false;
  // DIR_CURRENT is never cached, since the current folder can change between calls.
  if (key != DIR_CURRENT) {
    AutoLock lock(data.lock);
    // A changed generation means an Override ran during the walk, and the path found may rest on
    // the old value, so it is returned but not cached.
    if (generation == data.generation)
      data.cache[key] = path;
  }
  *result = std::move(path);
  return true;
}

bool PathService::Override(int key, const FilePath& path) {
  if (path.empty())
    return false;
  PathData& data = GetPathData();
  AutoLock lock(data.lock);
  data.overrides[key] = path;
  data.cache.clear();
  ++data.generation;
  return true;
}

bool PathService::RegisterProvider(ProviderFunc provider, int key_start, int key_end) {
  if (!provider || key_start >= key_end)
    return false;
  PathData& data = GetPathData();
  AutoLock lock(data.lock);
  // Nodes are never freed, so a Get still walking an older head keeps valid pointers.
  data.providers = new Provider{provider, key_start, key_end, data.providers};
  return true;
}

}  // namespace base
