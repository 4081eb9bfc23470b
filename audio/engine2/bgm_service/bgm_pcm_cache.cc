#include "audio/engine2/bgm_service/bgm_pcm_cache.h"

#include <limits>
#include <utility>

namespace tamrel::audio {

// The underlying cache keeps nothing at 0; "no limit" is its largest size.
BgmPcmCache::BgmPcmCache(size_t capacity)
    : capacity_(capacity),
      entries_(capacity == 0 ? std::numeric_limits<size_t>::max() : capacity) {}

BgmPcmCache::~BgmPcmCache() = default;

const SharedBuffer* BgmPcmCache::Lookup(const std::string& path) {
  const auto found = entries_.Get(path);
  return found == entries_.end() ? nullptr : &found->second;
}

void BgmPcmCache::Insert(const std::string& path, SharedBuffer pcm) {
  entries_.Put(path, std::move(pcm));
}

void BgmPcmCache::Erase(const std::string& path) {
  entries_.Erase(path);
}

}  // namespace tamrel::audio
