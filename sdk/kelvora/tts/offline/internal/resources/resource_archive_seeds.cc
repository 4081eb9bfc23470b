/*
 * Keeps a key seed and an IV seed for each key id in one process-wide table behind a mutex. The
 * table is filled from the build settings' hex strings the first time any of the three functions
 * runs, and again on ResetResourceArchiveSeeds. Set overwrites one id's pair and Get copies one
 * out; both refuse an id of kResourceArchiveKeyIds or more.
 */
#include "sdk/kelvora/tts/offline/internal/resources/resource_archive_seeds.h"

#include <mutex>

#include "sdk/kelvora/tts/offline/internal/resources/resource_archive_seed_settings.h"

namespace tamrel::kelvora::tts {

namespace {

ResourceArchiveSeed FromHex(const char* hex) {
  auto digit = [](char c) {
    // Digits map by subtraction from '0'. OR-ing 0x20 folds 'A'..'F' onto 'a'..'f', so 'B' and 'b'
    // both give 11.
    return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
  };
  ResourceArchiveSeed seed{};
  // Two characters make each byte, high nibble first, so a seed string must hold two hex digits
  // per byte of the seed.
  for (size_t i = 0; i < seed.size(); ++i)
    seed[i] = static_cast<uint8_t>(digit(hex[2 * i]) << 4 | digit(hex[2 * i + 1]));
  return seed;
}

struct SeedTable {
  std::mutex mutex;
  ResourceArchiveSeeds seeds[kResourceArchiveKeyIds];

  void Reset() {
    static constexpr const char* kKeySeeds[] = KELVORA_TTS_RESOURCE_KEY_SEEDS;
    static constexpr const char* kIvSeeds[] = KELVORA_TTS_RESOURCE_IV_SEEDS;
    for (uint32_t id = 0; id < kResourceArchiveKeyIds; ++id)
      seeds[id] = {FromHex(kKeySeeds[id]), FromHex(kIvSeeds[id])};
  }
};

SeedTable& Table() {
  // Built on the first call and never deleted, so the table stays usable during static
  // destruction.
  static SeedTable* table = [] {
    auto* t = new SeedTable;
    t->Reset();
    return t;
  }();
  return *table;
}

}  // namespace

bool SetResourceArchiveSeeds(uint32_t key_id, const ResourceArchiveSeeds& seeds) {
  if (key_id >= kResourceArchiveKeyIds)
    return false;
  SeedTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  table.seeds[key_id] = seeds;
  return true;
}

bool GetResourceArchiveSeeds(uint32_t key_id, ResourceArchiveSeeds* seeds) {
  if (key_id >= kResourceArchiveKeyIds || !seeds)
    return false;
  SeedTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  *seeds = table.seeds[key_id];
  return true;
}

void ResetResourceArchiveSeeds() {
  SeedTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  table.Reset();
}

}  // namespace tamrel::kelvora::tts
