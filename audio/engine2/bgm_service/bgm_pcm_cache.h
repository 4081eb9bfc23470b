// The decoded-audio cache of the background-music service: path -> the whole
// file's PCM (48000 Hz stereo 16-bit from its first byte), least recently used
// entries leaving first. Buffers are shared with the providers that play
// them, never copied.
//
// No lock of its own: the service and its sources use it on the SDK main
// queue only.
#ifndef AUDIO_ENGINE2_BGM_SERVICE_BGM_PCM_CACHE_H_
#define AUDIO_ENGINE2_BGM_SERVICE_BGM_PCM_CACHE_H_

#include <cstddef>
#include <string>

#include "platform/base/containers/mru_cache.h"
#include "tamrel_base/core/shared_buffer.h"

namespace tamrel::audio {

class BgmPcmCache {
 public:
  static constexpr size_t kServiceCapacity = 10;

  // The most entries kept; 0 keeps every entry.
  explicit BgmPcmCache(size_t capacity);
  virtual ~BgmPcmCache();
  BgmPcmCache(const BgmPcmCache&) = delete;
  BgmPcmCache& operator=(const BgmPcmCache&) = delete;

  // The PCM of `path`, whose entry becomes the most recent; null when absent.
  // Valid until the next Insert or Erase.
  const SharedBuffer* Lookup(const std::string& path);
  // Replaces a present entry, or evicts the least recent when full; the
  // entry becomes the most recent.
  void Insert(const std::string& path, SharedBuffer pcm);
  void Erase(const std::string& path);
  void Clear() { entries_.Clear(); }

  size_t size() const { return entries_.size(); }
  size_t capacity() const { return capacity_; }

 private:
  const size_t capacity_;
  base::MRUCache<std::string, SharedBuffer> entries_;
};

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_BGM_SERVICE_BGM_PCM_CACHE_H_
