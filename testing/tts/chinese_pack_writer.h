// Writes the eight Chinese sections of a common resource pack from plain
// tables: the writer sorts them as the format asks and computes the counts,
// the lexicon total and its longest word. Tests break one field at a time by
// naming it and the occurrence to replace. ChineseResourcePackTestPeer loads
// sections straight from memory (for tables too large or packs too many for
// the archive script), with one chosen section at the very end of an exactly
// sized buffer, so AddressSanitizer sees any read past it.
#ifndef TESTING_TTS_CHINESE_PACK_WRITER_H_
#define TESTING_TTS_CHINESE_PACK_WRITER_H_

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "sdk/kelvora/tts/offline/internal/frontend/chinese_resource_pack.h"
#include "testing/tts/field_writer.h"
#include "testing/tts/pack_builder.h"

namespace tamrel::kelvora::tts {

class ChineseResourcePackTestPeer {
 public:
  // Loads `sections` (id to bytes) laid out one after another in one buffer,
  // `last` (when given) at its end.
  static int Load(ChineseResourcePack* pack, const std::map<uint32_t, std::string>& sections,
                  uint32_t last = 0);
  // Drops a loaded pack's part-of-speech states, which its loader never
  // leaves empty, to reach the checks of the components behind it.
  static void DropPosStates(ChineseResourcePack* pack) { pack->tables_.pos_states.clear(); }
};

namespace test {

struct ChineseLexiconWord {
  std::string text;
  uint32_t frequency = 1;
  std::string tag;
};

struct ChinesePosStateRow {
  uint8_t position = 0;
  std::string tag;
  double start_log_prob = 0.0;
};

class ChinesePackWriter {
 public:
  // Tables, in any order.
  std::vector<std::pair<uint32_t, std::vector<std::string>>> characters;
  std::vector<std::pair<std::string, std::vector<std::string>>> phrases;
  std::vector<ChineseLexiconWord> lexicon;
  std::optional<uint64_t> total_frequency;  // the frequencies' sum when unset
  std::array<double, 4> hmm_start{};
  std::array<double, 16> hmm_transitions{};  // [from * 4 + to]
  std::array<std::vector<std::pair<uint32_t, double>>, 4> hmm_emissions;
  std::vector<ChinesePosStateRow> pos_states;                       // kept in order
  std::vector<std::tuple<uint16_t, uint16_t, double>> pos_transitions;  // from, to
  std::vector<std::tuple<uint16_t, uint32_t, double>> pos_emissions;    // state, code point
  std::vector<std::pair<uint32_t, std::vector<uint16_t>>> pos_characters;
  std::array<std::vector<std::string>, 2> sandhi_lists;  // must, must not take the neutral tone
  std::vector<std::array<std::string, 3>> polyphone_rules;  // character, POS prefix, reading
  std::vector<std::string> excludes;
  bool polyphone_section = true;

  // Writes `bytes` instead of the `index`-th occurrence (from 0, counted over
  // the whole section) of `field`. Fields, by section:
  //   manifest.source, manifest.format (u32-prefixed strings);
  //   character.count, character.codepoint, character.reading_count,
  //   character.reading (u8-prefixed);
  //   phrase.count, phrase.text_length, phrase.text, phrase.reading_count,
  //   phrase.reading (u8-prefixed);
  //   lexicon.entry_count, lexicon.total_frequency, lexicon.max_word_chars,
  //   lexicon.reserved (3 bytes), lexicon.text_length, lexicon.char_count,
  //   lexicon.zero, lexicon.frequency, lexicon.text;
  //   hmm.start, hmm.transition, hmm.emission_count, hmm.codepoint,
  //   hmm.log_prob;
  //   pos.tag_count, pos.tag (u8-prefixed), pos.state_count, pos.position,
  //   pos.tag_length, pos.start, pos.state_tag, pos.transition_count,
  //   pos.from, pos.to, pos.transition_log_prob, pos.emission_count,
  //   pos.emission_state, pos.emission_codepoint, pos.emission_log_prob,
  //   pos.character_count, pos.character_codepoint, pos.candidate_count,
  //   pos.candidate;
  //   sandhi.word_count, sandhi.word (u16-prefixed);
  //   rules.rule_count, rules.field (u8-prefixed), rules.exclude_count,
  //   rules.exclude (u8-prefixed).
  ChinesePackWriter& Break(std::string field, size_t index, std::string bytes);
  // Bytes after a section's last field.
  ChinesePackWriter& Append(uint32_t section, std::string bytes);

  // Section id to bytes; the polyphone section only when asked for.
  std::map<uint32_t, std::string> Sections() const;
  void AddTo(PackBuilder* builder) const;

 private:
  FieldBreaks breaks_;
  std::map<uint32_t, std::string> appended_;
};

}  // namespace test
}  // namespace tamrel::kelvora::tts

#endif  // TESTING_TTS_CHINESE_PACK_WRITER_H_
