// Every table the Chinese G2P path reads, from the Chinese sections of the
// common resource pack: character and phrase readings, the Jieba lexicon
// with its tags, the segmentation and part-of-speech hidden Markov models,
// the tone sandhi word lists, the polyphone rules and the segmentation
// excludes.
//
// Load checks every field and moves the tables in only once every required
// section has read, so a failed load leaves the pack as it was (empty). Texts,
// frequencies, phrase readings and tags stay in the pack's shared buffer,
// which the pack keeps alive; each table keeps 4 or 8 bytes per entry and is
// searched by bisection, reading the text at the stored offset. The Jieba
// lexicon's prefix lookups (candidates, word tests) walk a code point trie
// derived from it at load instead (12 bytes per distinct prefix).
//
// Load runs once, on one thread, before any lookup; a loaded pack is
// read-only and its lookups may run on any thread. Load logs each failure
// once through OfflineTtsLog; lookups never log. Lookups address characters
// by code point index into the decoded text: [begin, end) runs from the
// begin code point's first byte to the end code point's first byte, or to
// the end of the text when end is the number of code points.
#ifndef SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_CHINESE_RESOURCE_PACK_H_
#define SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_CHINESE_RESOURCE_PACK_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/kelvora/tts/offline/internal/frontend/codepoint_trie.h"
#include "sdk/kelvora/tts/offline/internal/frontend/utf8.h"
#include "sdk/kelvora/tts/offline/internal/resources/common_resource_pack.h"

namespace tamrel::kelvora::tts {

struct ChineseCharacterEntry {
  uint32_t codepoint = 0;
  std::vector<std::string> readings;  // file order
};

// Absolute offsets into the pack buffer. The word's length, character count
// and frequency sit in the 8 bytes before its text, the tag's length in the
// byte before the tag.
struct JiebaLexiconRecord {
  uint32_t word_offset = 0;
  uint32_t tag_offset = 0;
};

struct HmmEmission {
  uint32_t codepoint = 0;
  double log_prob = 0.0;
};

struct PosTransition {
  uint16_t to = 0;
  double log_prob = 0.0;
};

struct PosState {
  uint8_t position = 0;  // 0 B, 1 E, 2 M, 3 S
  std::string tag;
  double start_log_prob = 0.0;
  std::vector<PosTransition> transitions;  // ascending by `to`
  std::vector<HmmEmission> emissions;      // ascending by code point
};

struct PosCharacterStates {
  uint32_t codepoint = 0;
  uint32_t first = 0;  // index of the first candidate in the candidate list
  uint16_t count = 0;
};

struct PolyphoneRule {
  std::string character;
  std::string pos_prefix;
  std::string reading;
};

struct JiebaCandidate {
  size_t length = 0;  // in characters
  uint32_t frequency = 0;

  friend bool operator==(const JiebaCandidate&, const JiebaCandidate&) = default;
};

class ChineseResourcePackTestPeer;

class ChineseResourcePack {
 public:
  ChineseResourcePack();
  // Drops the tables and the reference to the pack buffer.
  ~ChineseResourcePack();
  ChineseResourcePack(const ChineseResourcePack&) = delete;
  ChineseResourcePack& operator=(const ChineseResourcePack&) = delete;

  // 0 on success or when already loaded (then nothing is read), -1 on any
  // failure, logged once.
  int Load(const CommonResourcePack& pack);
  bool IsLoaded() const { return loaded_; }

  const ChineseCharacterEntry* FindCharacter(uint32_t codepoint) const;
  // The readings of the phrase spelled by [begin, end), one per character.
  // False, with `readings` untouched, for an empty span, a null output or an
  // end past the code points; otherwise `readings` is cleared first.
  bool LookupPhraseReadings(const std::string& text, const std::vector<Utf8CodePoint>& codepoints,
                            size_t begin, size_t end, std::vector<std::string>* readings) const;
  // The end index of the longest phrase starting at `start` within `end`,
  // or `start` when there is none.
  size_t MatchLongestPhrase(const std::string& text, const std::vector<Utf8CodePoint>& codepoints,
                            size_t start, size_t end) const;
  // The lexicon words starting at `start` within `end`, in increasing length.
  bool GetJiebaCandidates(const std::string& text, const std::vector<Utf8CodePoint>& codepoints,
                          size_t start, size_t end, std::vector<JiebaCandidate>* out) const;
  bool IsJiebaWord(const std::string& text, const std::vector<Utf8CodePoint>& codepoints,
                   size_t begin, size_t end) const;
  // `tag` is left unchanged when the answer is false.
  bool GetJiebaWordTag(const std::string& text, const std::vector<Utf8CodePoint>& codepoints,
                       size_t begin, size_t end, std::string* tag) const;
  uint64_t GetJiebaTotal() const { return tables_.jieba_total; }

  // Segmentation model; states 0 B, 1 E, 2 M, 3 S. Out-of-range states give
  // 0.0 (and false, with `log_prob` untouched, for emissions).
  double GetHmmStart(uint8_t state) const;
  double GetHmmTransition(uint8_t from, uint8_t to) const;
  bool GetHmmEmission(uint8_t state, uint32_t codepoint, double* log_prob) const;

  const std::vector<PosState>& GetPosStates() const { return tables_.pos_states; }
  // The candidate states of `codepoint`; null and 0 when it has none. Nothing
  // is written when either output is null.
  bool GetPosCandidates(uint32_t codepoint, const uint16_t** states, size_t* count) const;

  bool IsMustNeutralToneWord(const std::string& word) const;
  bool IsMustNotNeutralToneWord(const std::string& word) const;
  const std::vector<PolyphoneRule>& GetPolyphoneRules() const { return tables_.polyphone_rules; }
  bool IsSegmentationExclude(const std::string& word) const;

 private:
  friend class ChineseResourcePackTestPeer;

  // The entries of a byte-sorted table whose text begins with one code
  // point: [begin, end). Searches start there instead of in the whole table.
  struct FirstCharacterRange {
    uint32_t codepoint = 0;
    uint32_t begin = 0;
    uint32_t end = 0;
  };

  // Everything a load fills, read into a temporary and moved in whole.
  struct Tables {
    std::vector<ChineseCharacterEntry> characters;
    std::shared_ptr<const std::vector<uint8_t>> pack_bytes;
    std::vector<uint32_t> phrase_offsets;
    size_t max_phrase_chars = 0;
    std::vector<JiebaLexiconRecord> jieba_records;
    uint64_t jieba_total = 0;
    size_t max_word_chars = 0;
    std::array<double, 4> hmm_start{};
    std::array<std::array<double, 4>, 4> hmm_transitions{};
    std::array<std::vector<HmmEmission>, 4> hmm_emissions;
    std::vector<PosState> pos_states;
    std::vector<PosCharacterStates> pos_characters;
    std::vector<uint16_t> pos_candidates;
    std::vector<std::string> must_neutral_words;
    std::vector<std::string> must_not_neutral_words;
    std::vector<PolyphoneRule> polyphone_rules;
    std::vector<std::string> segmentation_excludes;
    std::vector<FirstCharacterRange> phrase_ranges;
    std::vector<FirstCharacterRange> word_ranges;
    // The lexicon's words by code point, valued by frequency: built at load
    // from the checked entries, so that candidates of a position cost one
    // short walk rather than bisections into the lexicon's text.
    CodepointTrie word_trie;
  };

  // Finds a section by id, as CommonResourcePack::FindSection does.
  using SectionFinder = std::function<bool(uint32_t id, ResourceSection* out)>;
  int LoadSections(const SectionFinder& find);

  static int ReadManifest(const ResourceSection& section);
  static int ReadCharacterDictionary(const ResourceSection& section, Tables* tables);
  static int ReadPhraseDictionary(const ResourceSection& section, Tables* tables);
  static int ReadJiebaLexicon(const ResourceSection& section, Tables* tables);
  static int ReadJiebaHmm(const ResourceSection& section, Tables* tables);
  static int ReadPosModel(const ResourceSection& section, Tables* tables);
  static int ReadToneSandhiLists(const ResourceSection& section, Tables* tables);
  static int ReadPolyphoneRules(const ResourceSection& section, Tables* tables);

  // The text of a stored phrase or lexicon word, after its head checks
  // against the buffer; false when they fail.
  bool PhraseText(uint32_t offset, std::string_view* text) const;
  bool WordText(uint32_t offset, std::string_view* text) const;
  const uint32_t* FindPhraseOffset(std::string_view key) const;
  // The record of `key`, a text beginning with `first_codepoint`.
  const JiebaLexiconRecord* FindJiebaRecord(uint32_t first_codepoint, std::string_view key) const;
  // The frequency of the lexicon word spelled by [begin, end), 0 when it is
  // none.
  uint32_t WordFrequency(const std::vector<Utf8CodePoint>& codepoints, size_t begin,
                         size_t end) const;
  uint8_t ByteAt(uint64_t offset) const { return (*tables_.pack_bytes)[offset]; }

  bool loaded_ = false;
  Tables tables_;
};

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_CHINESE_RESOURCE_PACK_H_
