/*
 * Turns the writer's tables into the bytes of each Chinese section through one FieldWriter that
 * carries the requested breaks, so any named field can be swapped for test bytes at its chosen
 * occurrence. Sections() copies and sorts each table before writing, leaving the members
 * untouched, and writes the counts and the derived lexicon values from those copies, calling
 * Take() to close each section in turn. Appended bytes are added last. AddTo hands the finished
 * map to a PackBuilder, while the test peer loads such a map straight into a pack.
 */
#include "testing/tts/chinese_pack_writer.h"

#include <algorithm>

#include "testing/tts/section_layout.h"
#include "testing/tts/section_writer.h"

namespace tamrel::kelvora::tts {

int ChineseResourcePackTestPeer::Load(ChineseResourcePack* pack,
                                      const std::map<uint32_t, std::string>& sections,
                                      uint32_t last) {
  // The lambda holds `layout` by reference, so LoadSections must be done with the lookup before
  // Load returns and the layout is destroyed.
  const test::SectionLayout layout(sections, last);
  return pack->LoadSections(
      [&layout](uint32_t id, ResourceSection* out) { return layout.Find(id, out); });
}

namespace test {

namespace {

// Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), which gives one per code
// point in valid UTF-8: the three bytes of 中 count once, and ASCII counts one per byte.
size_t CodePointCount(std::string_view text) {
  return std::count_if(text.begin(), text.end(),
                       [](char c) { return (static_cast<uint8_t>(c) & 0xC0) != 0x80; });
}

}  // namespace

ChinesePackWriter& ChinesePackWriter::Break(std::string field, size_t index, std::string bytes) {
  // A second Break for the same field and index replaces the bytes of the first.
  breaks_[{std::move(field), index}] = std::move(bytes);
  return *this;
}

ChinesePackWriter& ChinesePackWriter::Append(uint32_t section, std::string bytes) {
  // Repeated calls for one section concatenate in call order.
  appended_[section] += bytes;
  return *this;
}

std::map<uint32_t, std::string> ChinesePackWriter::Sections() const {
  FieldWriter out(breaks_);
  std::map<uint32_t, std::string> sections;

  out.Put("manifest.source", SectionWriter().String32("pypinyin-json+jieba").bytes());
  out.Put("manifest.format", SectionWriter().String32("chinese_g2p.resources/v1").bytes());
  sections[kChineseManifestSection] = out.Take();

  auto sorted_characters = characters;
  // Stable, so duplicate code points are all written and keep their input order.
  std::stable_sort(sorted_characters.begin(), sorted_characters.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  out.U32("character.count", static_cast<uint32_t>(sorted_characters.size()));
  for (const auto& [codepoint, readings] : sorted_characters) {
    out.U32("character.codepoint", codepoint);
    out.U8("character.reading_count", static_cast<uint8_t>(readings.size()));
    for (const std::string& reading : readings)
      out.String8("character.reading", reading);
  }
  sections[kChineseCharacterDictionarySection] = out.Take();

  auto sorted_phrases = phrases;
  SortByKey(&sorted_phrases);
  out.U32("phrase.count", static_cast<uint32_t>(sorted_phrases.size()));
  for (const auto& [text, readings] : sorted_phrases) {
    out.U16("phrase.text_length", static_cast<uint16_t>(text.size()));
    out.Put("phrase.text", text);
    out.U8("phrase.reading_count", static_cast<uint8_t>(readings.size()));
    for (const std::string& reading : readings)
      out.String8("phrase.reading", reading);
  }
  sections[kChinesePhraseDictionarySection] = out.Take();

  auto words = lexicon;
  // The same sorted copy is reused for the part-of-speech tags below.
  std::stable_sort(words.begin(), words.end(),
                   [](const auto& a, const auto& b) { return BytewiseLess(a.text, b.text); });
  // Summed in 64 bits, so many 32-bit frequencies cannot wrap. The longest word is measured in
  // code points, not bytes.
  uint64_t sum = 0;
  size_t longest = 0;
  for (const ChineseLexiconWord& word : words) {
    sum += word.frequency;
    longest = std::max(longest, CodePointCount(word.text));
  }
  out.U32("lexicon.entry_count", static_cast<uint32_t>(words.size()));
  // A set total_frequency is written as given, even when it differs from the sum.
  out.U64("lexicon.total_frequency", total_frequency.value_or(sum));
  out.U8("lexicon.max_word_chars", static_cast<uint8_t>(longest));
  // Three zero bytes follow the one-byte max_word_chars.
  out.Put("lexicon.reserved", std::string(3, '\0'));
  for (const ChineseLexiconWord& word : words) {
    out.U16("lexicon.text_length", static_cast<uint16_t>(word.text.size()));
    // Length in bytes, count in code points: 中国 writes text_length 6 and char_count 2.
    out.U8("lexicon.char_count", static_cast<uint8_t>(CodePointCount(word.text)));
    out.U8("lexicon.zero", 0);
    out.U32("lexicon.frequency", word.frequency);
    out.Put("lexicon.text", word.text);
  }
  sections[kJiebaLexiconSection] = out.Take();

  // The start and transition tables have fixed sizes (4 and 16) and are written with no count,
  // while each of the four emission tables is prefixed with its own count.
  for (double start : hmm_start)
    out.F64("hmm.start", start);
  for (double transition : hmm_transitions)
    out.F64("hmm.transition", transition);
  for (auto table : hmm_emissions) {
    std::stable_sort(table.begin(), table.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    out.U32("hmm.emission_count", static_cast<uint32_t>(table.size()));
    for (const auto& [codepoint, log_prob] : table) {
      out.U32("hmm.codepoint", codepoint);
      out.F64("hmm.log_prob", log_prob);
    }
  }
  sections[kJiebaHmmSection] = out.Take();

  // One tag per lexicon word, in the lexicon's bytewise order, so the i-th tag belongs to the i-th
  // lexicon entry written above.
  out.U32("pos.tag_count", static_cast<uint32_t>(words.size()));
  for (const ChineseLexiconWord& word : words)
    out.String8("pos.tag", word.tag);
  out.U16("pos.state_count", static_cast<uint16_t>(pos_states.size()));
  for (const ChinesePosStateRow& state : pos_states) {
    // The tag's length is written before the start probability, but its bytes come after it.
    out.U8("pos.position", state.position);
    out.U8("pos.tag_length", static_cast<uint8_t>(state.tag.size()));
    out.F64("pos.start", state.start_log_prob);
    out.Put("pos.state_tag", state.tag);
  }
  auto transitions = pos_transitions;
  // Ordered by (from, to) only; stable, so repeated pairs keep their input order. Emissions below
  // are sorted the same way by (state, code point).
  std::stable_sort(transitions.begin(), transitions.end(), [](const auto& a, const auto& b) {
    return std::tie(std::get<0>(a), std::get<1>(a)) < std::tie(std::get<0>(b), std::get<1>(b));
  });
  out.U32("pos.transition_count", static_cast<uint32_t>(transitions.size()));
  for (const auto& [from, to, log_prob] : transitions) {
    out.U16("pos.from", from);
    out.U16("pos.to", to);
    out.F64("pos.transition_log_prob", log_prob);
  }
  auto emissions = pos_emissions;
  std::stable_sort(emissions.begin(), emissions.end(), [](const auto& a, const auto& b) {
    return std::tie(std::get<0>(a), std::get<1>(a)) < std::tie(std::get<0>(b), std::get<1>(b));
  });
  out.U32("pos.emission_count", static_cast<uint32_t>(emissions.size()));
  for (const auto& [state, codepoint, log_prob] : emissions) {
    out.U16("pos.emission_state", state);
    out.U32("pos.emission_codepoint", codepoint);
    out.F64("pos.emission_log_prob", log_prob);
  }
  auto pos_chars = pos_characters;
  std::stable_sort(pos_chars.begin(), pos_chars.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  out.U32("pos.character_count", static_cast<uint32_t>(pos_chars.size()));
  // Taken by reference into the copy, so the in-place sort of candidate states leaves
  // pos_characters unchanged.
  for (auto& [codepoint, states] : pos_chars) {
    std::sort(states.begin(), states.end());
    out.U32("pos.character_codepoint", codepoint);
    out.U16("pos.candidate_count", static_cast<uint16_t>(states.size()));
    for (uint16_t state : states)
      out.U16("pos.candidate", state);
  }
  sections[kJiebaPosModelSection] = out.Take();

  // Both lists are written in array order, each sorted bytewise and prefixed with its own count.
  for (auto list : sandhi_lists) {
    std::stable_sort(list.begin(), list.end(), BytewiseLess);
    out.U32("sandhi.word_count", static_cast<uint32_t>(list.size()));
    for (const std::string& word : list)
      out.String16("sandhi.word", word);
  }
  sections[kToneSandhiSection] = out.Take();

  if (polyphone_section) {
    // rule_count counts rules, not fields; each rule writes its three fields.
    out.U32("rules.rule_count", static_cast<uint32_t>(polyphone_rules.size()));
    for (const auto& rule : polyphone_rules) {
      for (const std::string& field : rule)
        out.String8("rules.field", field);
    }
    auto sorted_excludes = excludes;
    std::stable_sort(sorted_excludes.begin(), sorted_excludes.end(), BytewiseLess);
    out.U32("rules.exclude_count", static_cast<uint32_t>(sorted_excludes.size()));
    for (const std::string& exclude : sorted_excludes)
      out.String8("rules.exclude", exclude);
    sections[kPolyphoneRulesSection] = out.Take();
  }

  // Appended bytes follow every field of their section. An id with no written section (the
  // polyphone one when it is off) gets an entry holding only those bytes.
  for (const auto& [id, bytes] : appended_)
    sections[id] += bytes;
  return sections;
}

void ChinesePackWriter::AddTo(PackBuilder* builder) const {
  // Moving out of the temporary map returned by Sections() avoids copying each section's bytes.
  for (auto& [id, bytes] : Sections())
    builder->Add(id, std::move(bytes));
}

}  // namespace test
}  // namespace tamrel::kelvora::tts
