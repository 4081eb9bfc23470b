// Phoneme symbols to model token ids, built from a voice configuration's
// "phoneme_id_map": every id of 0 .. num_symbols - 1 covered, and the
// begin, end and pad symbols "^", "$" and "_" present. Several symbols may
// share an id. Built once, then read-only: lookups from any thread.
#ifndef SDK_KELVORA_TTS_OFFLINE_INTERNAL_RESOURCES_PHONEME_ID_MAP_H_
#define SDK_KELVORA_TTS_OFFLINE_INTERNAL_RESOURCES_PHONEME_ID_MAP_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

namespace tamrel::kelvora::tts {

// Symbols to ids as the configuration states them.
using RawPhonemeIdMap = std::unordered_map<std::string, int32_t>;

class PhonemeIdMap {
 public:
  // 0, or -1 with the reason logged and the map left empty.
  int32_t Build(const RawPhonemeIdMap& raw_map, int32_t num_symbols);
  // Exact byte match; -1 when absent.
  int32_t GetTokenId(const std::string& symbol) const;
  int32_t BosId() const { return bos_id_; }
  int32_t EosId() const { return eos_id_; }
  int32_t PadId() const { return pad_id_; }
  size_t Size() const { return ids_.size(); }
  // Empty, the three ids -1.
  void Reset();

 private:
  std::unordered_map<std::string, int32_t> ids_;
  int32_t bos_id_ = -1;
  int32_t eos_id_ = -1;
  int32_t pad_id_ = -1;
};

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_OFFLINE_INTERNAL_RESOURCES_PHONEME_ID_MAP_H_
