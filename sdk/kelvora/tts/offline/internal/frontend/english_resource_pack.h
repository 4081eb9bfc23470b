// Every English resource of the offline frontend, from the English sections
// of the common resource pack: the sanitizer's Unicode mapping, the primary,
// user and fallback pronunciation dictionaries, the CMU dictionary, the
// homographs with their verb and noun cue words, the normaliser's entries and
// the out-of-vocabulary model's vocabularies and tensors.
//
// Load reads and checks every section into a temporary and exchanges it with
// the current content only when all of them pass, so a failed load (or
// reload) leaves the pack as it was. The CMU dictionary stays in the pack's
// shared buffer, which the pack keeps alive: one offset per entry, decoded
// when a lookup hits it. Every table is searched by bisection.
//
// Load runs on one thread before any lookup; a loaded pack is read-only and
// its lookups may run on any thread. Load logs each failure once through
// OfflineTtsLog; lookups never log.
#ifndef SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_ENGLISH_RESOURCE_PACK_H_
#define SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_ENGLISH_RESOURCE_PACK_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/kelvora/tts/offline/internal/frontend/string_differs.h"
#include "sdk/kelvora/tts/offline/internal/resources/common_resource_pack.h"

namespace tamrel::kelvora::tts {

// The out-of-vocabulary model's phoneme vocabulary: four specials, then the
// ARPAbet symbols. Pronunciations store indexes into it, 4 to 73.
inline constexpr std::array<std::string_view, 74> kEnglishPhonemeVocabulary = {
    "<pad>", "<unk>", "<s>", "</s>", "AA0", "AA1", "AA2", "AE0", "AE1", "AE2", "AH0", "AH1", "AH2",
    "AO0",   "AO1",   "AO2", "AW0",  "AW1", "AW2", "AY0", "AY1", "AY2", "B",   "CH",  "D",   "DH",
    "EH0",   "EH1",   "EH2", "ER0",  "ER1", "ER2", "EY0", "EY1", "EY2", "F",   "G",   "HH",  "IH0",
    "IH1",   "IH2",   "IY0", "IY1",  "IY2", "JH",  "K",   "L",   "M",   "N",   "NG",  "OW0", "OW1",
    "OW2",   "OY0",   "OY1", "OY2",  "P",   "R",   "S",   "SH",  "T",   "TH",  "UH0", "UH1", "UH2",
    "UW",    "UW0",   "UW1", "UW2",  "V",   "W",   "Y",   "Z",   "ZH",
};
inline constexpr uint16_t kFirstEnglishPhonemeId = 4;

// The model's graphemes: three specials, then 'a' to 'z'.
inline constexpr size_t kOovGraphemeCount = 29;
inline constexpr size_t kOovHiddenSize = 256;

struct OovTensorShape {
  std::string_view name;
  std::array<uint32_t, 2> dims;
  size_t rank;
};

// The model's tensors, in the order the shape check looks for them.
inline constexpr std::array<OovTensorShape, 12> kOovTensorShapes = {{
    {"enc_emb", {29, 256}, 2},
    {"enc_w_ih", {768, 256}, 2},
    {"enc_w_hh", {768, 256}, 2},
    {"enc_b_ih", {768, 0}, 1},
    {"enc_b_hh", {768, 0}, 1},
    {"dec_emb", {74, 256}, 2},
    {"dec_w_ih", {768, 256}, 2},
    {"dec_w_hh", {768, 256}, 2},
    {"dec_b_ih", {768, 0}, 1},
    {"dec_b_hh", {768, 0}, 1},
    {"fc_w", {74, 256}, 2},
    {"fc_b", {74, 0}, 1},
}};

using EnglishPronunciation = std::vector<uint16_t>;

struct UnicodeMappingEntry {
  uint32_t codepoint = 0;
  std::string replacement;
};

struct EnglishPronunciationEntry {
  std::string word;
  std::vector<EnglishPronunciation> pronunciations;  // section order; lookups use the first
};

struct EnglishHomographEntry {
  std::string word;
  EnglishPronunciation pronunciation1;
  EnglishPronunciation pronunciation2;
  std::string pos;
  uint8_t default_choice = 0;  // 1 or 2
};

struct EnglishTextNormalizationEntry {
  static constexpr uint8_t kAbbreviation = 1;
  static constexpr uint8_t kWord = 2;
  static constexpr uint8_t kExact = 3;

  uint8_t kind = 0;
  std::string key;
  std::string replacement;
};

struct OovTensor {
  std::string name;
  std::vector<uint32_t> dims;
  std::vector<float> data;  // row-major
};

struct EnglishOovResources {
  std::vector<std::string> graphemes;
  std::vector<std::string> phonemes;
  std::vector<OovTensor> tensors;
};

class EnglishResourcePackTestPeer;

class EnglishResourcePack {
 public:
  EnglishResourcePack();
  // Frees every list and drops the reference to the pack buffer.
  ~EnglishResourcePack();
  EnglishResourcePack(const EnglishResourcePack&) = delete;
  EnglishResourcePack& operator=(const EnglishResourcePack&) = delete;

  // 0 when every section passed (the content is replaced), -1 otherwise
  // (logged once; the content is kept).
  int Load(const CommonResourcePack& pack);
  bool IsLoaded() const { return content_.loaded; }

  const EnglishPronunciationEntry* FindUserPronunciation(std::string_view word) const;
  const EnglishPronunciationEntry* FindPrimaryPronunciation(std::string_view word) const;
  const EnglishPronunciationEntry* FindFallbackPronunciation(std::string_view word) const;
  // The first pronunciation of the CMU entry for `word`; `ids` is cleared
  // first, and false leaves it empty.
  bool FindCmuPronunciation(std::string_view word, std::vector<uint16_t>* ids) const;
  const EnglishHomographEntry* FindHomograph(std::string_view word) const;
  const std::string* FindUnicodeMapping(uint32_t codepoint) const;
  bool IsVerbCueWord(std::string_view word) const;
  bool IsNounCueWord(std::string_view word) const;

  const std::vector<EnglishTextNormalizationEntry>& text_normalization_entries() const {
    return content_.text_normalization_entries;
  }
  const std::vector<std::string>& phoneme_vocabulary() const { return content_.oov.phonemes; }
  const EnglishOovResources& oov_resources() const { return content_.oov; }

 private:
  friend class EnglishResourcePackTestPeer;

  // Everything a load fills, in the pack's field order.
  struct Content {
    bool loaded = false;
    std::shared_ptr<const std::vector<uint8_t>> data;
    std::vector<UnicodeMappingEntry> unicode_mapping;
    std::vector<EnglishPronunciationEntry> primary_dictionary;
    std::vector<EnglishPronunciationEntry> user_dictionary;
    std::vector<uint32_t> cmu_offsets;
    std::vector<EnglishPronunciationEntry> fallback_dictionary;
    std::vector<EnglishHomographEntry> homographs;
    std::vector<std::string> verb_cue_words;
    std::vector<std::string> noun_cue_words;
    std::vector<EnglishTextNormalizationEntry> text_normalization_entries;
    EnglishOovResources oov;
    // Where each tensor's values lie in the OOV section: they are copied
    // only once every check has passed, so a failed load costs no copy of
    // the model's weights.
    std::shared_ptr<const std::vector<uint8_t>> oov_bytes;
    std::vector<uint64_t> oov_value_offsets;
  };

  // Finds a section by id, as CommonResourcePack::FindSection does.
  using SectionFinder = std::function<bool(uint32_t id, ResourceSection* out)>;
  int LoadSections(const SectionFinder& find);

  static int ReadManifest(const ResourceSection& section);
  static int ReadUnicodeMapping(const ResourceSection& section, Content* content);
  static int ReadPronunciationDictionary(const ResourceSection& section,
                                         std::vector<EnglishPronunciationEntry>* entries);
  static int ReadHomographs(const ResourceSection& section, Content* content);
  static int ReadSimpleRules(const ResourceSection& section, Content* content);
  static int ReadCmuDictionary(const ResourceSection& section, Content* content);
  static int ReadOovSection(const ResourceSection& section, Content* content);
  static void CopyOovValues(Content* content, Content* previous);
  static int ReadTextNormalizationEntries(const ResourceSection& section, Content* content);
  static int ValidateOovShapes(const EnglishOovResources& oov);
  static int ValidatePhonemeIds(const Content& content);

  Content content_;
};

// Whether every word is a non-empty dictionary word ('a'..'z', apostrophe,
// hyphen) with at least one pronunciation, strictly ascending bytewise.
bool IsSortedPronunciationDictionary(const std::vector<EnglishPronunciationEntry>& entries);

// Re-parses every stored CMU entry at its offset in `data`: a non-empty word,
// 1 to 32 pronunciations, each of 1 to 128 ids in 4 .. vocabulary_size - 1,
// all inside the buffer.
bool ValidateCmuEntries(const std::vector<uint8_t>& data, const std::vector<uint32_t>& offsets,
                        size_t vocabulary_size);

// The pronunciation sequence at `position` of `data` (a uint16 length of 1 to
// 128, then the ids), all of it inside the buffer; `ids` is replaced.
bool DecodeCmuPronunciation(const std::vector<uint8_t>& data, uint64_t position,
                            std::vector<uint16_t>* ids);

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_ENGLISH_RESOURCE_PACK_H_
