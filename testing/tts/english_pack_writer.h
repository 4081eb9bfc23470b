// Writes the ten English sections of a common resource pack from plain
// tables, sorted as the format asks, with the model's fixed vocabularies and
// tensors of its fixed shapes filled by a seeded generator. Tests break one
// field at a time by naming it and the occurrence to replace, append bytes
// after a section, or replace a section whole (a converted CMU dictionary).
// EnglishResourcePackTestPeer loads sections straight from memory, with one
// chosen section at the very end of an exactly sized buffer.
#ifndef TESTING_TTS_ENGLISH_PACK_WRITER_H_
#define TESTING_TTS_ENGLISH_PACK_WRITER_H_

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sdk/kelvora/tts/offline/internal/frontend/english_resource_pack.h"
#include "testing/tts/field_writer.h"
#include "testing/tts/pack_builder.h"

namespace tamrel::kelvora::tts {

class EnglishResourcePackTestPeer {
 public:
  // Loads `sections` (id to bytes) laid out in one buffer, `last` (when
  // given) at its end.
  static int Load(EnglishResourcePack* pack, const std::map<uint32_t, std::string>& sections,
                  uint32_t last = 0);
  // Loads the sections `find` gives, as CommonResourcePack::FindSection.
  static int Load(EnglishResourcePack* pack,
                  const std::function<bool(uint32_t id, ResourceSection* out)>& find);
  // Makes `pack` a loaded pack holding only this Unicode mapping (ascending
  // by code point), taken as given: the loader would refuse a replacement
  // outside its domain.
  static void SetUnicodeMapping(EnglishResourcePack* pack,
                                std::vector<UnicodeMappingEntry> mapping);
};

namespace test {

using EnglishPronunciations = std::vector<std::vector<uint16_t>>;
using EnglishDictionaryRows = std::vector<std::pair<std::string, EnglishPronunciations>>;

struct EnglishHomographRow {
  std::string word;
  std::vector<uint16_t> pronunciation1;
  std::vector<uint16_t> pronunciation2;
  std::string pos;
  uint8_t default_choice = 1;
};

struct EnglishNormalizationRow {
  uint8_t kind = 1;
  std::string key;
  std::string replacement;
};

class EnglishPackWriter {
 public:
  // Tensors of the model's shapes, uniform in [-scale, scale] from `seed`.
  explicit EnglishPackWriter(uint32_t seed = 1, float scale = 0.1f);

  // Tables, in any order. The optional dictionaries are left out when unset.
  std::vector<std::pair<uint32_t, std::string>> unicode_mapping;
  EnglishDictionaryRows primary_dictionary;
  std::optional<EnglishDictionaryRows> user_dictionary;
  std::optional<EnglishDictionaryRows> fallback_dictionary;
  EnglishDictionaryRows cmu_dictionary;
  std::vector<EnglishHomographRow> homographs;
  std::vector<std::string> verb_cue_words;
  std::vector<std::string> noun_cue_words;
  std::vector<EnglishNormalizationRow> normalization_entries;
  std::vector<std::string> graphemes;  // kept in order
  std::vector<std::string> phonemes;   // kept in order
  std::vector<OovTensor> tensors;      // kept in order

  // The tensor of that name; ends the process when there is none.
  OovTensor& Tensor(std::string_view name);

  // Writes `bytes` instead of the `index`-th occurrence (from 0, counted per
  // section) of `field`. Fields, by section:
  //   manifest.source, manifest.format (u32-prefixed strings);
  //   mapping.count, mapping.codepoint, mapping.replacement;
  //   primary.*, user.*, fallback.*, cmu.*: count, word, k, length (of each
  //   pronunciation), id;
  //   homograph.count, homograph.word, homograph.length (P1 then P2 of each
  //   entry), homograph.id, homograph.pos, homograph.default;
  //   rules.count (verb list 0, noun list 1), rules.word;
  //   oov.grapheme_count, oov.grapheme, oov.phoneme_count, oov.phoneme,
  //   oov.tensor_count, oov.name, oov.rank, oov.dim, oov.element_count,
  //   oov.values (a tensor's whole float32 block);
  //   normalization.count, normalization.kind, normalization.key,
  //   normalization.replacement.
  EnglishPackWriter& Break(std::string field, size_t index, std::string bytes);
  // Bytes after a section's last field.
  EnglishPackWriter& Append(uint32_t section, std::string bytes);
  // A section's bytes, given whole instead of written from its table.
  EnglishPackWriter& Replace(uint32_t section, std::string bytes);

  // Section id to bytes.
  std::map<uint32_t, std::string> Sections() const;
  void AddTo(PackBuilder* builder) const;

 private:
  FieldBreaks breaks_;
  std::map<uint32_t, std::string> appended_;
  std::map<uint32_t, std::string> replaced_;
};

}  // namespace test
}  // namespace tamrel::kelvora::tts

#endif  // TESTING_TTS_ENGLISH_PACK_WRITER_H_
