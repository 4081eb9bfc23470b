/*
 * Checks a raw symbol-to-id map against the declared symbol count and, if it passes, keeps a copy
 * plus the ids of "^", "$" and "_". Build calls Reset before any check, and ids_ is only assigned
 * once all ids are known to be in range and covered. So every failure leaves the map empty, with
 * all three special ids at -1 and GetTokenId answering -1.
 */
#include "sdk/kelvora/tts/offline/internal/resources/phoneme_id_map.h"

#include <vector>

#include "sdk/kelvora/tts/offline/internal/frontend/offline_tts_log.h"

namespace tamrel::kelvora::tts {

namespace {

int32_t BuildFailed(int line, const char* reason) {
  OfflineTtsLog(kOfflineTtsError, __FILE__, line, "%s", reason);
  return -1;
}

}  // namespace

void PhonemeIdMap::Reset() {
  ids_.clear();
  bos_id_ = eos_id_ = pad_id_ = -1;
}

int32_t PhonemeIdMap::Build(const RawPhonemeIdMap& raw_map, int32_t num_symbols) {
  // The early Reset is what lets each failure path below return without cleaning up.
  Reset();
  if (num_symbols < 1)
    return BuildFailed(__LINE__, "num_symbols must be positive");
  // With fewer entries than symbols, some id must be missing, so this fails before the loop.
  if (raw_map.size() < static_cast<size_t>(num_symbols))
    return BuildFailed(__LINE__, "phoneme_id_map does not cover num_symbols");
  std::vector<bool> seen(static_cast<size_t>(num_symbols), false);
  for (const auto& [symbol, id] : raw_map) {
    // Ids must lie in [0, num_symbols). With 4 symbols, an entry "a": 4 is refused.
    if (symbol.empty() || id < 0 || id >= num_symbols)
      return BuildFailed(__LINE__, "phoneme_id_map contains an invalid entry");
    seen[static_cast<size_t>(id)] = true;
  }
  // Duplicate ids are allowed, but every id must appear. The entries 0,1,2,0,1 pass the size check
  // for 4 symbols yet leave id 3 unseen.
  for (bool covered : seen) {
    if (!covered)
      return BuildFailed(__LINE__, "phoneme_id_map does not cover every symbol ID");
  }
  // The map is copied before the lookups because GetTokenId reads ids_.
  ids_ = raw_map;
  bos_id_ = GetTokenId("^");
  eos_id_ = GetTokenId("$");
  pad_id_ = GetTokenId("_");
  if (bos_id_ < 0 || eos_id_ < 0 || pad_id_ < 0) {
    // ids_ was already filled here, so it is reset to keep failures empty.
    Reset();
    return BuildFailed(__LINE__, "phoneme_id_map is missing ^, $ or _");
  }
  return 0;
}

int32_t PhonemeIdMap::GetTokenId(const std::string& symbol) const {
  const auto found = ids_.find(symbol);
  return found == ids_.end() ? -1 : found->second;
}

}  // namespace tamrel::kelvora::tts
