// The seeds of the common resource archive's key and IV, per key id (0-2):
// 8 bytes each, from the build settings unless a deployment or a test sets
// others. Never logged. Any thread.
#ifndef SDK_KELVORA_TTS_OFFLINE_INTERNAL_RESOURCES_RESOURCE_ARCHIVE_SEEDS_H_
#define SDK_KELVORA_TTS_OFFLINE_INTERNAL_RESOURCES_RESOURCE_ARCHIVE_SEEDS_H_

#include <array>
#include <cstdint>

namespace tamrel::kelvora::tts {

inline constexpr uint32_t kResourceArchiveKeyIds = 3;
using ResourceArchiveSeed = std::array<uint8_t, 8>;

struct ResourceArchiveSeeds {
  ResourceArchiveSeed key;
  ResourceArchiveSeed iv;
};

// False for a key id of 3 or more.
bool SetResourceArchiveSeeds(uint32_t key_id, const ResourceArchiveSeeds& seeds);
bool GetResourceArchiveSeeds(uint32_t key_id, ResourceArchiveSeeds* seeds);
// Back to the build settings' values.
void ResetResourceArchiveSeeds();

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_OFFLINE_INTERNAL_RESOURCES_RESOURCE_ARCHIVE_SEEDS_H_
