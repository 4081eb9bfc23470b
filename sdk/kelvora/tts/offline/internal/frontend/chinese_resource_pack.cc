/*
 * Loads the Chinese G2P resources from sections of a shared pack buffer and checks every field
 * strictly. LoadSections parses each required section into a local Tables and commits it to
 * tables_ only when all of them succeed, so a failed load leaves the object unloaded. Phrases,
 * Jieba words and POS tags are not copied: their buffer offsets are stored, and the lookups read
 * text, counts and readings back from the pack bytes. Jieba word frequencies come from a code
 * point trie. Lookups by code point bisect sorted tables, and the word lists use binary search, so
 * each reader rejects entries that are out of order.
 */
#include "sdk/kelvora/tts/offline/internal/frontend/chinese_resource_pack.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "sdk/kelvora/tts/offline/internal/frontend/offline_tts_log.h"
#include "sdk/kelvora/tts/offline/internal/resources/binary_reader.h"

namespace tamrel::kelvora::tts {

namespace {

// The manifest must carry exactly these two strings.
constexpr char kSource[] = "pypinyin-json+jieba";
constexpr char kFormat[] = "chinese_g2p.resources/v1";
// Caps on the counts read from the pack bound memory and loop work before the entries themselves
// are read.
constexpr uint32_t kMaxCharacters = 200000;
constexpr uint8_t kMaxReadings = 32;
constexpr uint32_t kMaxPhrases = 1000000;
constexpr uint32_t kMaxLexiconEntries = 1000000;
constexpr uint32_t kMaxHmmEmissions = 200000;
constexpr uint16_t kMaxPosStates = 1024;
constexpr uint32_t kMaxPosTransitions = 1000000;
constexpr uint32_t kMaxPosEmissions = 1000000;
constexpr uint32_t kMaxPosCharacters = 200000;
constexpr uint32_t kMaxSandhiWords = 100000;
constexpr uint32_t kMaxRules = 4096;
// Offsets are stored as uint32_t, so any position above this is rejected.
constexpr uint64_t kMaxOffset = 0xFFFFFFFF;
// The CJK Unified Ideographs block, where nearly every lexicon word begins.
constexpr uint32_t kFirstUnifiedIdeograph = 0x4E00;
constexpr uint32_t kLastUnifiedIdeograph = 0x9FFF;

// Logs the message and returns -1 for the caller to pass on.
int Fail(const char* message) {
  OfflineTtsLog(kOfflineTtsError, __FILE__, __LINE__, "%s", message);
  return -1;
}

int Invalid(const char* what) {
  OfflineTtsLog(kOfflineTtsError, __FILE__, __LINE__, "invalid Chinese resource: %s", what);
  return -1;
}

bool IsValidCodePoint(uint32_t c) {
  // Excludes the surrogates and values above 0x10FFFF.
  return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
}

bool IsLowerAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// One syllable: lower-case letters and a tone digit 1..5.
bool IsReading(std::string_view text) {
  // zhong1 passes. 1 alone is too short, and a capital letter or the tone 6 fails.
  return text.size() >= 2 && IsLowerAscii(text.substr(0, text.size() - 1)) &&
         text.back() >= '1' && text.back() <= '5';
}

// Reserves for `count` entries, but never more than the section's bytes can
// hold, so a hostile count costs no memory before the entries fail to read.
template <typename T>
void ReserveFor(std::vector<T>* vector, uint64_t count, const ResourceSection& section,
                uint64_t min_entry_bytes) {
  // Example: a count of 1000000 in a 600-byte section with 6-byte entries reserves only 100.
  vector->reserve(std::min<uint64_t>(count, section.size / min_entry_bytes));
}

uint64_t LittleAt(const std::vector<uint8_t>& data, uint64_t offset, int width) {
  // Reads `width` little-endian bytes: 0x34 0x12 with width 2 gives 0x1234. It does no bounds
  // check, so callers keep [offset, offset + width) inside data.
  uint64_t value = 0;
  for (int i = width - 1; i >= 0; --i)
    value = (value << 8) | data[offset + i];
  return value;
}

// A cursor over one section, with views of its text fields in the buffer.
class SectionReader {
 public:
  // Keeps a reference to the pack buffer, which must outlive the reader. The cursor is limited to
  // the section's range.
  explicit SectionReader(const ResourceSection& section)
      : data_(*section.data), reader_(data_, section.offset, section.size) {}

  BinaryReader& operator*() { return reader_; }
  BinaryReader* operator->() { return &reader_; }

  // The next `length` bytes, as a view of the buffer.
  bool View(uint64_t length, std::string_view* view) {
    // ReadBytes does the bounds check and moves the cursor; the view is taken from the buffer at
    // the old position, not from scratch_, so it lives as long as the buffer does.
    const uint64_t position = reader_.Position();
    if (!reader_.ReadBytes(length, &scratch_))
      return false;
    *view = std::string_view(reinterpret_cast<const char*>(data_.data()) + position, length);
    return true;
  }

  // A u8-length-prefixed field of non-zero length.
  bool Field8(std::string_view* view) {
    uint8_t length = 0;
    // A zero length fails, so every field read this way is non-empty.
    return reader_.ReadU8(&length) && length != 0 && View(length, view);
  }

  // NaN and the infinities are rejected.
  bool Finite(double* value) { return reader_.ReadF64(value) && std::isfinite(*value); }

 private:
  const std::vector<uint8_t>& data_;
  BinaryReader reader_;
  std::string scratch_;
};

// Decodes strictly (the decoder logs its own message) and counts.
bool CountCodePoints(std::string_view text, std::string* scratch,
                     std::vector<Utf8CodePoint>* codepoints, size_t* count) {
  // DecodeUtf8 takes a std::string, so the view is copied into the reused scratch; reusing it and
  // the code point vector avoids an allocation for each entry.
  scratch->assign(text);
  if (DecodeUtf8(*scratch, codepoints) != 0)
    return false;
  *count = codepoints->size();
  return true;
}

// The bytes of code points [begin, end) of the text.
std::string_view SpanBytes(const std::string& text, const std::vector<Utf8CodePoint>& codepoints,
                           size_t begin, size_t end) {
  // Example: for 中国人, whose code points start at bytes 0, 3 and 6, begin 1 and end 2 give bytes
  // [3, 6). An end equal to the code point count runs to the end of the text.
  const size_t from = std::min(codepoints[begin].byte_offset, text.size());
  const size_t to = end == codepoints.size() ? text.size()
                                             : std::clamp(codepoints[end].byte_offset, from,
                                                          text.size());
  return std::string_view(text).substr(from, to - from);
}

bool ValidSpan(const std::vector<Utf8CodePoint>& codepoints, size_t begin, size_t end) {
  // True only for a non-empty span within the decoded text.
  return end > begin && end <= codepoints.size();
}

// Bisection of byte-sorted texts [low, high); `text_at(i, &text)` reads the
// i-th one after its head checks. -1 when the key is absent or a probe's head
// fails its checks.
template <typename TextAt>
ptrdiff_t FindSorted(size_t low, size_t high, const TextAt& text_at, std::string_view key) {
  while (low < high) {
    const size_t middle = low + (high - low) / 2;
    std::string_view probe;
    // A probe that fails its checks stops the search, since no direction can be chosen.
    if (!text_at(middle, &probe))
      return -1;
    const int order = probe.compare(key);
    if (order == 0)
      return static_cast<ptrdiff_t>(middle);
    if (order > 0)
      high = middle;
    else
      low = middle + 1;
  }
  return -1;
}

// Calls `on_match(length, index)` for each length 1..max_length whose span
// [start, start + length) is the index-th text, searching [low, high). The
// texts that begin with the span's first L characters are a contiguous range,
// so each length only narrows the range of the one before, and the walk ends
// as soon as no text continues the span.
template <typename TextAt, typename OnMatch>
void WalkPrefixes(size_t low, size_t high, const TextAt& text_at, const std::string& text,
                  const std::vector<Utf8CodePoint>& codepoints, size_t start, size_t max_length,
                  const OnMatch& on_match) {
  // Example with the texts 中, 中国, 中国人, 中间 and the span 中国人民. Length 1 keeps all four and matches
  // 中. Length 2 narrows to 中国 and 中国人, since 中间 does not begin with 中国, and matches 中国. Length 3
  // matches 中国人. Length 4 leaves no text, and the walk ends.
  std::string_view probe;
  for (size_t length = 1; length <= max_length && low < high; ++length) {
    const std::string_view key = SpanBytes(text, codepoints, start, start + length);
    // The first text not below the key, then the first not beginning with it.
    size_t a = low;
    size_t b = high;
    while (a < b) {
      const size_t middle = a + (b - a) / 2;
      if (!text_at(middle, &probe))
        return;
      if (probe.compare(key) < 0)
        a = middle + 1;
      else
        b = middle;
    }
    // The texts that begin with the key form a run starting at the lower bound, so the second
    // search starts there and finds where the run ends.
    low = a;
    b = high;
    while (a < b) {
      const size_t middle = a + (b - a) / 2;
      if (!text_at(middle, &probe))
        return;
      if (probe.substr(0, key.size()) == key)
        a = middle + 1;
      else
        b = middle;
    }
    high = a;
    if (low == high || !text_at(low, &probe))
      return;
    // A key sorts before every longer text it begins, so only the first text of the run can equal
    // it.
    if (probe == key)
      on_match(length, low);
  }
}

template <typename T>
const T* FindByCodePoint(const std::vector<T>& table, uint32_t codepoint) {
  // The table must be in ascending code point order. The readers enforce strict order for
  // characters, HMM emissions and POS characters, and the range tables are built in order.
  auto it = std::lower_bound(table.begin(), table.end(), codepoint,
                             [](const T& entry, uint32_t c) { return entry.codepoint < c; });
  return it != table.end() && it->codepoint == codepoint ? &*it : nullptr;
}

// Extends the ranges of texts by first code point with the text of entry
// `index`; the texts come in byte order, which is code point order.
template <typename Range>
void AddToFirstCharacterRanges(std::vector<Range>* ranges, uint32_t codepoint, size_t index) {
  // Example: entries 0 to 2 begin with 中 and entry 3 with 人, giving {中, 0, 3} and {人, 3, 4}.
  // Entries must be added in index order, and byte order keeps a code point from coming back after
  // another.
  if (ranges->empty() || ranges->back().codepoint != codepoint)
    ranges->push_back({codepoint, static_cast<uint32_t>(index), static_cast<uint32_t>(index)});
  ranges->back().end = static_cast<uint32_t>(index + 1);
}

bool Contains(const std::vector<std::string>& sorted, const std::string& word) {
  // The lists are checked strictly ascending when loaded, so the search is valid and has no
  // duplicates.
  return std::binary_search(sorted.begin(), sorted.end(), word);
}

// A list of u16-length words, strictly ascending, strict UTF-8.
int ReadSandhiList(SectionReader* reader, std::vector<std::string>* words,
                   const ResourceSection& section) {
  uint32_t count = 0;
  if (!(*reader)->ReadU32(&count) || count == 0 || count > kMaxSandhiWords)
    return Invalid("invalid tone sandhi word count");
  // An entry takes at least 3 bytes: the u16 length and one byte of text.
  ReserveFor(words, count, section, 3);
  std::string scratch;
  std::vector<Utf8CodePoint> codepoints;
  for (uint32_t i = 0; i < count; ++i) {
    uint16_t length = 0;
    std::string_view word;
    // Strict ascent rejects duplicates and keeps Contains valid.
    if (!(*reader)->ReadU16(&length) || length == 0 || !reader->View(length, &word) ||
        (!words->empty() && word <= std::string_view(words->back())))
      return Invalid("invalid tone sandhi word");
    size_t characters = 0;
    if (!CountCodePoints(word, &scratch, &codepoints, &characters) || characters == 0)
      return Invalid("invalid tone sandhi UTF-8");
    words->emplace_back(word);
  }
  return 0;
}

}  // namespace

ChineseResourcePack::ChineseResourcePack() = default;

ChineseResourcePack::~ChineseResourcePack() = default;

int ChineseResourcePack::Load(const CommonResourcePack& pack) {
  // Adapts CommonResourcePack::FindSection to the finder that LoadSections takes.
  return LoadSections(
      [&pack](uint32_t id, ResourceSection* out) { return pack.FindSection(id, out); });
}

int ChineseResourcePack::LoadSections(const SectionFinder& find) {
  // A second call after a successful load rereads nothing.
  if (loaded_)
    return 0;
  constexpr uint32_t kRequired[] = {
      kChineseManifestSection, kChineseCharacterDictionarySection,
      kChinesePhraseDictionarySection, kJiebaLexiconSection,
      kJiebaHmmSection, kJiebaPosModelSection,
      kToneSandhiSection,
  };
  std::array<ResourceSection, std::size(kRequired)> sections;
  for (size_t i = 0; i < sections.size(); ++i) {
    // The order matters below: sections[0] is the manifest, and so on through sections[6], the
    // tone sandhi lists.
    if (!find(kRequired[i], &sections[i]) || !sections[i].data)
      return Fail("invalid common_resources.pack: Chinese section is absent");
  }
  Tables tables;
  // ReadPosModel runs after ReadJiebaLexicon because it needs the record count and fills in each
  // record's tag_offset.
  if (ReadManifest(sections[0]) != 0 || ReadCharacterDictionary(sections[1], &tables) != 0 ||
      ReadPhraseDictionary(sections[2], &tables) != 0 ||
      ReadJiebaLexicon(sections[3], &tables) != 0 || ReadJiebaHmm(sections[4], &tables) != 0 ||
      ReadPosModel(sections[5], &tables) != 0 || ReadToneSandhiLists(sections[6], &tables) != 0)
    return -1;
  ResourceSection rules;
  // The polyphone section is optional: an absent one only logs a warning, but a malformed one
  // fails the load.
  if (!find(kPolyphoneRulesSection, &rules) || !rules.data) {
    OfflineTtsLog(kOfflineTtsWarning, __FILE__, __LINE__,
                  "common_resources.pack has no polyphone rule section");
  } else if (ReadPolyphoneRules(rules, &tables) != 0) {
    return -1;
  }
  // Offsets from every section are later resolved against this one buffer, so the sections are
  // expected to share it.
  tables.pack_bytes = sections[0].data;
  // Tables are committed and loaded_ is set only after every read succeeds.
  tables_ = std::move(tables);
  loaded_ = true;
  OfflineTtsLog(kOfflineTtsInfo, __FILE__, __LINE__,
                "Loaded Chinese G2P resources: %zu characters, %zu phrases, %zu Jieba words, "
                "%zu POS states",
                tables_.characters.size(), tables_.phrase_offsets.size(),
                tables_.jieba_records.size(), tables_.pos_states.size());
  return 0;
}

int ChineseResourcePack::ReadManifest(const ResourceSection& section) {
  BinaryReader reader(*section.data, section.offset, section.size);
  std::string source;
  std::string format;
  // Exact strings are required, and nothing may follow them.
  if (!reader.ReadString(&source) || source != kSource || !reader.ReadString(&format) ||
      format != kFormat || !reader.AtEnd())
    return Invalid("manifest mismatch");
  return 0;
}

int ChineseResourcePack::ReadCharacterDictionary(const ResourceSection& section,
                                                 Tables* tables) {
  SectionReader reader(section);
  uint32_t count = 0;
  // Entry layout: a u32 code point, a u8 reading count, then that many u8-length readings. That
  // makes at least 8 bytes per entry.
  if (!reader->ReadU32(&count) || count == 0 || count > kMaxCharacters)
    return Invalid("invalid character dictionary count");
  auto& characters = tables->characters;
  ReserveFor(&characters, count, section, 8);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t codepoint = 0;
    uint8_t reading_count = 0;
    // The code points must be strictly ascending for FindByCodePoint, and there must be 1 to 32
    // readings.
    if (!reader->ReadU32(&codepoint) || !reader->ReadU8(&reading_count) ||
        !IsValidCodePoint(codepoint) || reading_count == 0 || reading_count > kMaxReadings ||
        (!characters.empty() && codepoint <= characters.back().codepoint))
      return Invalid("invalid or unsorted character entry");
    ChineseCharacterEntry entry;
    entry.codepoint = codepoint;
    entry.readings.reserve(reading_count);
    for (uint8_t r = 0; r < reading_count; ++r) {
      std::string_view reading;
      if (!reader.Field8(&reading) || !IsReading(reading))
        return Invalid("invalid character reading");
      entry.readings.emplace_back(reading);
    }
    characters.push_back(std::move(entry));
  }
  if (!reader->AtEnd())
    return Invalid("character dictionary has trailing data");
  return 0;
}

int ChineseResourcePack::ReadPhraseDictionary(const ResourceSection& section, Tables* tables) {
  SectionReader reader(section);
  uint32_t count = 0;
  // Unlike the other tables, this one may be empty; MatchLongestPhrase then returns its start at
  // once because max_phrase_chars stays 0.
  if (!reader->ReadU32(&count) || count > kMaxPhrases)
    return Invalid("invalid phrase dictionary count");
  auto& offsets = tables->phrase_offsets;
  ReserveFor(&offsets, count, section, 6);
  std::string_view previous;
  std::string scratch;
  std::vector<Utf8CodePoint> codepoints;
  for (uint32_t i = 0; i < count; ++i) {
    uint16_t length = 0;
    uint8_t reading_count = 0;
    if (!reader->ReadU16(&length) || length == 0)
      return Invalid("invalid or unsorted phrase entry");
    // The stored position is the start of the text, just after its u16 length. PhraseText reads
    // that length back at offset - 2, and the reading count at offset + length.
    const uint64_t position = reader->Position();
    std::string_view text;
    if (!reader.View(length, &text) || !reader->ReadU8(&reading_count) || reading_count == 0 ||
        (i > 0 && text <= previous))
      return Invalid("invalid or unsorted phrase entry");
    size_t characters = 0;
    // The reading count must equal the phrase's code point count. LookupPhraseReadings and
    // MatchLongestPhrase rely on this.
    if (!CountCodePoints(text, &scratch, &codepoints, &characters) ||
        characters != reading_count)
      return Invalid("phrase character count mismatch");
    if (position > kMaxOffset)
      return Invalid("phrase offset is too large");
    // The readings are checked here but not stored; LookupPhraseReadings reads them again from the
    // buffer.
    for (uint8_t r = 0; r < reading_count; ++r) {
      std::string_view reading;
      if (!reader.Field8(&reading) || !IsReading(reading))
        return Invalid("invalid phrase reading");
    }
    // The range is extended before the push, so offsets.size() is the new entry's index.
    AddToFirstCharacterRanges(&tables->phrase_ranges, codepoints[0].codepoint, offsets.size());
    offsets.push_back(static_cast<uint32_t>(position));
    tables->max_phrase_chars = std::max<size_t>(tables->max_phrase_chars, reading_count);
    previous = text;
  }
  if (!reader->AtEnd())
    return Invalid("phrase dictionary has trailing data");
  return 0;
}

int ChineseResourcePack::ReadJiebaLexicon(const ResourceSection& section, Tables* tables) {
  SectionReader reader(section);
  uint32_t count = 0;
  uint64_t total = 0;
  uint8_t max_chars = 0;
  uint8_t reserved[3] = {1, 1, 1};
  // Header layout: a u32 count, a u64 frequency total, a u8 longest word length in characters,
  // then three reserved bytes that must be zero.
  if (!reader->ReadU32(&count) || count == 0 || count > kMaxLexiconEntries ||
      !reader->ReadU64(&total) || total == 0 || !reader->ReadU8(&max_chars) || max_chars == 0 ||
      !reader->ReadU8(&reserved[0]) || !reader->ReadU8(&reserved[1]) ||
      !reader->ReadU8(&reserved[2]) || reserved[0] != 0 || reserved[1] != 0 || reserved[2] != 0)
    return Invalid("invalid Jieba lexicon header");
  auto& records = tables->jieba_records;
  ReserveFor(&records, count, section, 9);
  uint64_t sum = 0;
  size_t largest = 0;
  std::string_view previous;
  std::string scratch;
  std::vector<Utf8CodePoint> codepoints;
  // The words' code points and frequencies, for the trie.
  std::vector<uint32_t> key_codepoints;
  std::vector<uint32_t> key_starts = {0};
  std::vector<uint32_t> frequencies;
  ReserveFor(&key_codepoints, count * uint64_t{3}, section, 3);
  ReserveFor(&key_starts, count + uint64_t{1}, section, 9);
  ReserveFor(&frequencies, count, section, 9);
  for (uint32_t i = 0; i < count; ++i) {
    uint16_t length = 0;
    uint8_t char_count = 0;
    uint8_t zero = 1;
    uint32_t frequency = 0;
    // Entry layout before the text: a u16 byte length, a u8 character count, a zero byte and a u32
    // frequency. WordText checks these same 8 bytes back from the stored offset.
    if (!reader->ReadU16(&length) || length == 0 || !reader->ReadU8(&char_count) ||
        char_count == 0 || !reader->ReadU8(&zero) || zero != 0 ||
        !reader->ReadU32(&frequency) || frequency == 0)
      return Invalid("invalid Jieba lexicon entry");
    const uint64_t position = reader->Position();
    if (position > kMaxOffset)
      return Invalid("Jieba word offset is too large");
    std::string_view text;
    if (!reader.View(length, &text) || (i > 0 && text <= previous))
      return Invalid("unsorted Jieba lexicon entry");
    size_t characters = 0;
    // sum + frequency < sum catches a sum that wraps past 64 bits.
    if (!CountCodePoints(text, &scratch, &codepoints, &characters) ||
        characters != char_count || char_count > max_chars || sum + frequency < sum)
      return Invalid("invalid Jieba lexicon word");
    sum += frequency;
    largest = std::max<size_t>(largest, char_count);
    AddToFirstCharacterRanges(&tables->word_ranges, codepoints[0].codepoint, records.size());
    // tag_offset stays 0 until ReadPosModel fills it in.
    records.push_back({static_cast<uint32_t>(position), 0});
    // Words are laid out end to end. key_starts[i] to key_starts[i + 1] is word i: 中 and 中国 give
    // the code points 中, 中, 国 with starts 0, 1, 3.
    for (const Utf8CodePoint& c : codepoints)
      key_codepoints.push_back(c.codepoint);
    key_starts.push_back(static_cast<uint32_t>(key_codepoints.size()));
    frequencies.push_back(frequency);
    previous = text;
  }
  // The frequencies may not sum above the header total, and the declared longest word must
  // actually occur.
  if (!reader->AtEnd() || sum > total || largest != max_chars)
    return Invalid("Jieba lexicon totals mismatch");
  tables->jieba_total = total;
  tables->max_word_chars = max_chars;
  // Byte order of strict UTF-8 is code point order, so the keys ascend.
  tables->word_trie.Build(key_codepoints, key_starts, frequencies, kFirstUnifiedIdeograph,
                          kLastUnifiedIdeograph);
  return 0;
}

int ChineseResourcePack::ReadJiebaHmm(const ResourceSection& section, Tables* tables) {
  SectionReader reader(section);
  // The sizes of the fixed arrays in Tables set how many doubles are read: start values, then the
  // transition rows.
  for (double& start : tables->hmm_start) {
    if (!reader.Finite(&start))
      return Invalid("invalid Jieba HMM start probability");
  }
  for (auto& row : tables->hmm_transitions) {
    for (double& value : row) {
      if (!reader.Finite(&value))
        return Invalid("invalid Jieba HMM transition probability");
    }
  }
  for (auto& table : tables->hmm_emissions) {
    uint32_t count = 0;
    // One emission table per state. Each table needs at least one entry, in strictly ascending
    // code point order, for FindByCodePoint.
    if (!reader->ReadU32(&count) || count == 0 || count > kMaxHmmEmissions)
      return Invalid("invalid Jieba HMM emission count");
    ReserveFor(&table, count, section, 12);
    for (uint32_t i = 0; i < count; ++i) {
      HmmEmission emission;
      if (!reader->ReadU32(&emission.codepoint) || !IsValidCodePoint(emission.codepoint) ||
          (!table.empty() && emission.codepoint <= table.back().codepoint) ||
          !reader.Finite(&emission.log_prob))
        return Invalid("invalid Jieba HMM emission");
      table.push_back(emission);
    }
  }
  if (!reader->AtEnd())
    return Invalid("Jieba HMM has trailing data");
  return 0;
}

int ChineseResourcePack::ReadPosModel(const ResourceSection& section, Tables* tables) {
  SectionReader reader(section);
  uint32_t tag_count = 0;
  // There is one tag for each Jieba record, in record order, stored as a u8 length followed by
  // lower-case letters.
  if (!reader->ReadU32(&tag_count) || tag_count != tables->jieba_records.size())
    return Invalid("invalid Jieba POS tag count");
  for (JiebaLexiconRecord& record : tables->jieba_records) {
    std::string_view tag;
    uint8_t length = 0;
    if (!reader->ReadU8(&length) || length == 0)
      return Invalid("invalid Jieba POS tag");
    const uint64_t position = reader->Position();
    if (!reader.View(length, &tag) || !IsLowerAscii(tag))
      return Invalid("invalid Jieba POS tag");
    if (position > kMaxOffset)
      return Invalid("Jieba POS tag offset is too large");
    record.tag_offset = static_cast<uint32_t>(position);
  }

  uint16_t state_count = 0;
  if (!reader->ReadU16(&state_count) || state_count == 0 || state_count > kMaxPosStates)
    return Invalid("invalid Jieba POS state count");
  auto& states = tables->pos_states;
  states.reserve(state_count);
  for (uint16_t i = 0; i < state_count; ++i) {
    PosState state;
    uint8_t tag_length = 0;
    std::string_view tag;
    // State layout: a u8 position of at most 3, a u8 tag length, the start value, then the tag
    // bytes.
    if (!reader->ReadU8(&state.position) || state.position > 3 ||
        !reader->ReadU8(&tag_length) || tag_length == 0 || !reader.Finite(&state.start_log_prob) ||
        !reader.View(tag_length, &tag) || !IsLowerAscii(tag))
      return Invalid("invalid Jieba POS state");
    state.tag.assign(tag);
    states.push_back(std::move(state));
  }

  uint32_t transition_count = 0;
  if (!reader->ReadU32(&transition_count) || transition_count > kMaxPosTransitions)
    return Invalid("invalid Jieba POS transitions");
  uint32_t previous_pair = 0;
  for (uint32_t i = 0; i < transition_count; ++i) {
    uint16_t from = 0;
    PosTransition transition;
    if (!reader->ReadU16(&from) || !reader->ReadU16(&transition.to) || from >= state_count ||
        transition.to >= state_count || !reader.Finite(&transition.log_prob))
      return Invalid("invalid Jieba POS transition");
    // (from, to) is packed into one 32-bit key. For example, 1 to 2 gives 0x00010002. Strict
    // ascent of the key keeps each state's transition list sorted by target, with no duplicates.
    const uint32_t pair = (uint32_t{from} << 16) | transition.to;
    if (i > 0 && pair <= previous_pair)
      return Invalid("invalid Jieba POS transition");
    previous_pair = pair;
    states[from].transitions.push_back(transition);
  }

  uint32_t emission_count = 0;
  if (!reader->ReadU32(&emission_count) || emission_count > kMaxPosEmissions)
    return Invalid("invalid Jieba POS emissions");
  uint64_t previous_key = 0;
  for (uint32_t i = 0; i < emission_count; ++i) {
    uint16_t state = 0;
    HmmEmission emission;
    if (!reader->ReadU16(&state) || !reader->ReadU32(&emission.codepoint) ||
        state >= state_count || !IsValidCodePoint(emission.codepoint) ||
        !reader.Finite(&emission.log_prob))
      return Invalid("invalid Jieba POS emission");
    // (state, code point) is packed into one 64-bit key, so each state's emission list comes out
    // strictly ascending by code point.
    const uint64_t key = (uint64_t{state} << 32) | emission.codepoint;
    if (i > 0 && key <= previous_key)
      return Invalid("invalid Jieba POS emission");
    previous_key = key;
    states[state].emissions.push_back(emission);
  }

  uint32_t character_count = 0;
  if (!reader->ReadU32(&character_count) || character_count > kMaxPosCharacters)
    return Invalid("invalid Jieba POS characters");
  auto& characters = tables->pos_characters;
  auto& candidates = tables->pos_candidates;
  ReserveFor(&characters, character_count, section, 8);
  for (uint32_t i = 0; i < character_count; ++i) {
    PosCharacterStates entry;
    if (!reader->ReadU32(&entry.codepoint) || !reader->ReadU16(&entry.count) ||
        entry.count == 0 || entry.codepoint > 0x10FFFF ||
        (!characters.empty() && entry.codepoint <= characters.back().codepoint) ||
        candidates.size() > kMaxOffset)
      return Invalid("invalid Jieba POS character");
    // The candidate lists are stored end to end in pos_candidates; first and count locate this
    // character's list.
    entry.first = static_cast<uint32_t>(candidates.size());
    for (uint16_t k = 0; k < entry.count; ++k) {
      uint16_t state = 0;
      // Each character's candidate states must be strictly ascending.
      if (!reader->ReadU16(&state) || state >= state_count ||
          (k > 0 && state <= candidates.back()))
        return Invalid("invalid Jieba POS candidate");
      candidates.push_back(state);
    }
    characters.push_back(entry);
  }
  if (!reader->AtEnd())
    return Invalid("Jieba POS has trailing data");
  return 0;
}

int ChineseResourcePack::ReadToneSandhiLists(const ResourceSection& section, Tables* tables) {
  SectionReader reader(section);
  // Two lists come back to back, must-neutral first, then must-not-neutral, each read by
  // ReadSandhiList.
  if (ReadSandhiList(&reader, &tables->must_neutral_words, section) != 0 ||
      ReadSandhiList(&reader, &tables->must_not_neutral_words, section) != 0)
    return -1;
  if (!reader->AtEnd())
    return Invalid("tone sandhi has trailing data");
  return 0;
}

int ChineseResourcePack::ReadPolyphoneRules(const ResourceSection& section, Tables* tables) {
  SectionReader reader(section);
  uint32_t rule_count = 0;
  if (!reader->ReadU32(&rule_count) || rule_count > kMaxRules)
    return Invalid("invalid polyphone rule count");
  tables->polyphone_rules.reserve(rule_count);
  for (uint32_t i = 0; i < rule_count; ++i) {
    std::string_view character;
    std::string_view pos_prefix;
    std::string_view reading;
    // Each rule is three non-empty u8-length fields: the character, the POS prefix and the
    // reading. Rules keep the order in the file.
    if (!reader.Field8(&character) || !reader.Field8(&pos_prefix) || !reader.Field8(&reading))
      return Invalid("invalid polyphone rule field");
    tables->polyphone_rules.push_back(
        {std::string(character), std::string(pos_prefix), std::string(reading)});
  }
  uint32_t exclude_count = 0;
  if (!reader->ReadU32(&exclude_count) || exclude_count > kMaxRules)
    return Invalid("invalid segmentation exclude count");
  auto& excludes = tables->segmentation_excludes;
  excludes.reserve(exclude_count);
  for (uint32_t i = 0; i < exclude_count; ++i) {
    std::string_view word;
    // Excludes must be strictly ascending, for IsSegmentationExclude's binary search.
    if (!reader.Field8(&word) || (!excludes.empty() && word <= std::string_view(excludes.back())))
      return Invalid("invalid segmentation exclude entry");
    excludes.emplace_back(word);
  }
  // Bytes after the excludes are left for later versions of the section.
  return 0;
}

bool ChineseResourcePack::PhraseText(uint32_t offset, std::string_view* text) const {
  const auto& data = *tables_.pack_bytes;
  if (offset < 2)
    return false;
  // The u16 length sits just before the text, as ReadPhraseDictionary stored it.
  const uint64_t length = LittleAt(data, offset - 2, 2);
  // The reading count byte follows the text and must not be 0.
  if (length == 0 || offset + length >= data.size() || ByteAt(offset + length) == 0)
    return false;
  *text = std::string_view(reinterpret_cast<const char*>(data.data()) + offset, length);
  return true;
}

bool ChineseResourcePack::WordText(uint32_t offset, std::string_view* text) const {
  const auto& data = *tables_.pack_bytes;
  if (offset < 8 || offset > data.size())
    return false;
  const uint64_t length = LittleAt(data, offset - 8, 2);
  // Checks the entry head 8 bytes back: the character count at offset - 6 and the frequency at
  // offset - 4 must be non-zero, and the text must fit in the buffer.
  if (length == 0 || ByteAt(offset - 6) == 0 || LittleAt(data, offset - 4, 4) == 0 ||
      length > data.size() - offset)
    return false;
  *text = std::string_view(reinterpret_cast<const char*>(data.data()) + offset, length);
  return true;
}

const uint32_t* ChineseResourcePack::FindPhraseOffset(std::string_view key) const {
  const auto& offsets = tables_.phrase_offsets;
  const ptrdiff_t index = FindSorted(
      0, offsets.size(),
      [this, &offsets](size_t i, std::string_view* text) { return PhraseText(offsets[i], text); },
      key);
  // The pointer is into phrase_offsets and is valid while tables_ stays unchanged.
  return index < 0 ? nullptr : &offsets[index];
}

const JiebaLexiconRecord* ChineseResourcePack::FindJiebaRecord(uint32_t first_codepoint,
                                                               std::string_view key) const {
  // Only the words beginning with the key's first character can match.
  const FirstCharacterRange* range = FindByCodePoint(tables_.word_ranges, first_codepoint);
  // No word begins with this code point.
  if (!range)
    return nullptr;
  const auto& records = tables_.jieba_records;
  const ptrdiff_t index = FindSorted(
      range->begin, range->end,
      [this, &records](size_t i, std::string_view* text) {
        return WordText(records[i].word_offset, text);
      },
      key);
  return index < 0 ? nullptr : &records[index];
}

const ChineseCharacterEntry* ChineseResourcePack::FindCharacter(uint32_t codepoint) const {
  return FindByCodePoint(tables_.characters, codepoint);
}

bool ChineseResourcePack::LookupPhraseReadings(const std::string& text,
                                               const std::vector<Utf8CodePoint>& codepoints,
                                               size_t begin, size_t end,
                                               std::vector<std::string>* readings) const {
  if (!readings || !ValidSpan(codepoints, begin, end))
    return false;
  readings->clear();
  const std::string_view key = SpanBytes(text, codepoints, begin, end);
  const uint32_t* offset = FindPhraseOffset(key);
  if (!offset)
    return false;
  const auto& data = *tables_.pack_bytes;
  uint64_t position = *offset + key.size();
  // The count byte right after the text must equal the span's code point count.
  const size_t count = ByteAt(position++);
  if (count != end - begin)
    return false;
  for (size_t i = 0; i < count; ++i) {
    const uint64_t length = position < data.size() ? ByteAt(position) : 0;
    // A byte past the buffer reads as length 0 and fails. Otherwise the reading's bytes [position
    // + 1, position + 1 + length) must lie inside the buffer. On failure the list is cleared
    // again, so a caller never sees a partial list.
    if (length == 0 || length > data.size() - position - 1) {
      readings->clear();
      return false;
    }
    readings->emplace_back(reinterpret_cast<const char*>(data.data()) + position + 1, length);
    position += 1 + length;
  }
  return true;
}

size_t ChineseResourcePack::MatchLongestPhrase(const std::string& text,
                                               const std::vector<Utf8CodePoint>& codepoints,
                                               size_t start, size_t end) const {
  // Returning start means no phrase matched.
  if (!ValidSpan(codepoints, start, end) || tables_.max_phrase_chars == 0)
    return start;
  const FirstCharacterRange* range =
      FindByCodePoint(tables_.phrase_ranges, codepoints[start].codepoint);
  if (!range)
    return start;
  const auto& offsets = tables_.phrase_offsets;
  size_t longest = 0;
  WalkPrefixes(
      range->begin, range->end,
      [this, &offsets](size_t i, std::string_view* text) { return PhraseText(offsets[i], text); },
      text, codepoints, start, std::min(end - start, tables_.max_phrase_chars),
      [this, &offsets, &longest](size_t length, size_t index) {
        // The byte after the text is the reading count, which the loader tied to the phrase's code
        // point count. Lengths come in ascending order, so the last match left in longest is the
        // longest one.
        const uint64_t after_text = offsets[index] + LittleAt(*tables_.pack_bytes,
                                                              offsets[index] - 2, 2);
        if (ByteAt(after_text) == length)
          longest = length;
      });
  return start + longest;
}

uint32_t ChineseResourcePack::WordFrequency(const std::vector<Utf8CodePoint>& codepoints,
                                            size_t begin, size_t end) const {
  // A span longer than any word has frequency 0.
  if (end - begin > tables_.max_word_chars)
    return 0;
  uint32_t node = CodepointTrie::kRoot;
  for (size_t i = begin; i < end; ++i) {
    node = tables_.word_trie.Child(node, codepoints[i].codepoint);
    // A missing child means no word spells this span.
    if (node == CodepointTrie::kNoNode)
      return 0;
  }
  return tables_.word_trie.Value(node);
}

bool ChineseResourcePack::GetJiebaCandidates(const std::string& /*text*/,
                                             const std::vector<Utf8CodePoint>& codepoints,
                                             size_t start, size_t end,
                                             std::vector<JiebaCandidate>* out) const {
  if (!out || !ValidSpan(codepoints, start, end))
    return false;
  out->clear();
  // Each node on the path spells the span's first `length` characters.
  const size_t max_length = std::min(end - start, tables_.max_word_chars);
  uint32_t node = CodepointTrie::kRoot;
  // Each node on the path spells one more character, so candidates come out in ascending length.
  // The walk stops at the first missing child, since no longer word can continue the span.
  for (size_t length = 1; length <= max_length; ++length) {
    node = tables_.word_trie.Child(node, codepoints[start + length - 1].codepoint);
    if (node == CodepointTrie::kNoNode)
      break;
    if (const uint32_t frequency = tables_.word_trie.Value(node); frequency != 0)
      out->push_back({length, frequency});
  }
  return true;
}

bool ChineseResourcePack::IsJiebaWord(const std::string& /*text*/,
                                      const std::vector<Utf8CodePoint>& codepoints, size_t begin,
                                      size_t end) const {
  return ValidSpan(codepoints, begin, end) && WordFrequency(codepoints, begin, end) != 0;
}

bool ChineseResourcePack::GetJiebaWordTag(const std::string& text,
                                          const std::vector<Utf8CodePoint>& codepoints,
                                          size_t begin, size_t end, std::string* tag) const {
  if (!tag || !ValidSpan(codepoints, begin, end))
    return false;
  const JiebaLexiconRecord* record = FindJiebaRecord(codepoints[begin].codepoint,
                                                     SpanBytes(text, codepoints, begin, end));
  // The character count byte six bytes before the word must equal the span length, and a
  // tag_offset of 0 means ReadPosModel never set it.
  if (!record || ByteAt(record->word_offset - 6) != end - begin || record->tag_offset == 0)
    return false;
  const auto& data = *tables_.pack_bytes;
  // The tag's u8 length sits just before it, as ReadPosModel read it.
  const uint64_t length = ByteAt(record->tag_offset - 1);
  if (length == 0 || length > data.size() - record->tag_offset)
    return false;
  tag->assign(reinterpret_cast<const char*>(data.data()) + record->tag_offset, length);
  return true;
}

double ChineseResourcePack::GetHmmStart(uint8_t state) const {
  // Only states 0 to 3 exist; any other state gives 0.0.
  return state > 3 ? 0.0 : tables_.hmm_start[state];
}

double ChineseResourcePack::GetHmmTransition(uint8_t from, uint8_t to) const {
  return from > 3 || to > 3 ? 0.0 : tables_.hmm_transitions[from][to];
}

bool ChineseResourcePack::GetHmmEmission(uint8_t state, uint32_t codepoint,
                                         double* log_prob) const {
  // Fails for a state above 3 or a character with no emission in that state.
  if (state > 3 || !log_prob)
    return false;
  const HmmEmission* emission = FindByCodePoint(tables_.hmm_emissions[state], codepoint);
  if (!emission)
    return false;
  *log_prob = emission->log_prob;
  return true;
}

bool ChineseResourcePack::GetPosCandidates(uint32_t codepoint, const uint16_t** states,
                                           size_t* count) const {
  if (!states || !count)
    return false;
  const PosCharacterStates* entry = FindByCodePoint(tables_.pos_characters, codepoint);
  // On a miss, both outputs are reset so the caller never keeps stale values.
  if (!entry) {
    *states = nullptr;
    *count = 0;
    return false;
  }
  *states = tables_.pos_candidates.data() + entry->first;
  *count = entry->count;
  return true;
}

bool ChineseResourcePack::IsMustNeutralToneWord(const std::string& word) const {
  // Looks the word up in the must-neutral list loaded from the tone sandhi section.
  return Contains(tables_.must_neutral_words, word);
}

bool ChineseResourcePack::IsMustNotNeutralToneWord(const std::string& word) const {
  // Looks the word up in the must-not-neutral list from the same section.
  return Contains(tables_.must_not_neutral_words, word);
}

bool ChineseResourcePack::IsSegmentationExclude(const std::string& word) const {
  // The excludes list stays empty when the optional polyphone section is absent, so this is then
  // false for every word.
  return Contains(tables_.segmentation_excludes, word);
}

}  // namespace tamrel::kelvora::tts
