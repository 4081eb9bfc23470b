/*
 * Reads the English G2P sections of a common resource pack into one Content value: a manifest
 * check, a Unicode mapping, three pronunciation dictionaries, homographs, verb and noun cue words,
 * a CMU dictionary left in its raw buffer and indexed by entry offsets, the OOV model's
 * vocabularies and tensors, and text normalization entries. LoadSections runs one reader per
 * section into a fresh Content. The readers check counts against fixed limits, strict sort order
 * and that no bytes trail, and a second pass checks phoneme ids once the OOV phoneme vocabulary is
 * known. Only after all of that passes are the OOV weights copied out of the buffer and the new
 * Content swapped into content_, so a failed load leaves the previous content in place. The Find
 * and Is methods then bisect the sorted data in content_.
 */
#include "sdk/kelvora/tts/offline/internal/frontend/english_resource_pack.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "sdk/kelvora/tts/offline/internal/frontend/offline_tts_log.h"
#include "sdk/kelvora/tts/offline/internal/resources/binary_reader.h"

namespace tamrel::kelvora::tts {

namespace {

// ReadManifest accepts only these exact strings.
constexpr char kManifestSource[] = "g2p-en 2.1.0";
constexpr char kManifestFormat[] = "english_g2p.resources/v1";
// Caps on counts read from the file, checked before any storage is reserved or any entry read.
constexpr uint32_t kMaxMappings = 4096;
constexpr uint32_t kMaxDictionaryEntries = 500000;
constexpr uint16_t kMaxPronunciations = 32;
constexpr uint16_t kMaxSequenceLength = 128;
constexpr uint32_t kMaxHomographs = 10000;
constexpr uint32_t kMaxRuleWords = 10000;
constexpr uint32_t kMaxVocabulary = 256;
constexpr uint32_t kMaxTensors = 64;
constexpr uint32_t kMaxRank = 4;
constexpr uint64_t kMaxTensorElements = 2000000;
constexpr uint32_t kMaxNormalizationEntries = 4096;
// CMU entry offsets are kept as uint32, so an entry starting beyond this cannot be indexed and is
// rejected.
constexpr uint64_t kMaxOffset = 0xFFFFFFFF;

constexpr char kInvalidPhonemeId[] = "pronunciation contains an invalid phoneme ID";

// Logs the message unchanged and returns -1, so callers can return the result directly.
int Fail(const char* message) {
  OfflineTtsLog(kOfflineTtsError, __FILE__, __LINE__, "%s", message);
  return -1;
}

int Invalid(const char* what) {
  OfflineTtsLog(kOfflineTtsError, __FILE__, __LINE__, "invalid English resource: %s", what);
  return -1;
}

bool IsLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Only lowercase a-z, apostrophe and hyphen, and at least one byte; uppercase is rejected here
// even though IsLetter accepts it.
bool IsDictionaryWord(std::string_view word) {
  return !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || c == '\'' || c == '-';
  });
}

// The bytes left in the section after the reader's position.
uint64_t Remaining(const BinaryReader& reader, const ResourceSection& section) {
  // Assumes the reader lies within the section; every caller passes a reader built on that
  // section.
  return section.offset + section.size - reader.Position();
}

// Reserves for `count` entries, but never more than the rest of the section
// can hold, so a hostile count costs no memory before its entries fail.
template <typename T>
void ReserveFor(std::vector<T>* vector, uint64_t count, const BinaryReader& reader,
                const ResourceSection& section, uint64_t min_entry_bytes) {
  // min_entry_bytes is the smallest encoding one entry can have; for example, a count of 500000
  // with 110 bytes left and 11 bytes per entry reserves 10.
  vector->reserve(std::min<uint64_t>(count, Remaining(reader, section) / min_entry_bytes));
}

// A uint16 count of 1 to 128, then that many uint16 ids.
bool ReadSequence(BinaryReader* reader, EnglishPronunciation* ids) {
  uint16_t length = 0;
  if (!reader->ReadU16(&length) || length == 0 || length > kMaxSequenceLength)
    return false;
  ids->resize(length);
  for (uint16_t& id : *ids) {
    if (!reader->ReadU16(&id))
      return false;
  }
  return true;
}

// Assembles `width` bytes at `offset` as a little-endian value, highest byte first; for example,
// bytes 0x34 0x12 with width 2 give 0x1234. No bounds are checked, so callers check first.
uint32_t Little(const std::vector<uint8_t>& data, uint64_t offset, int width) {
  uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i)
    value = (value << 8) | data[offset + i];
  return value;
}

// The head of a stored CMU entry at `offset`: its word and the position after
// its pronunciation count. False when any of it leaves the buffer, the word
// is empty or the count lies outside 1..32.
bool StoredCmuHead(const std::vector<uint8_t>& data, uint64_t offset, std::string_view* word,
                   uint64_t* after_count) {
  const uint64_t size = data.size();
  // Each check compares against size minus the bytes needed rather than adding to the offset, so
  // no sum can wrap.
  if (size < 4 || offset > size - 4)
    return false;
  const uint64_t length = Little(data, offset, 4);
  const uint64_t word_at = offset + 4;
  if (length == 0 || length > size - word_at)
    return false;
  const uint64_t count_at = word_at + length;
  if (size - count_at < 2)
    return false;
  const uint32_t count = Little(data, count_at, 2);
  if (count == 0 || count > kMaxPronunciations)
    return false;
  *word = std::string_view(reinterpret_cast<const char*>(data.data()) + word_at, length);
  *after_count = count_at + 2;
  return true;
}

// The length of the stored sequence at `position` when it is 1..128 and the
// whole sequence lies inside the buffer, else 0.
uint32_t StoredSequenceLength(const std::vector<uint8_t>& data, uint64_t position) {
  const uint64_t size = data.size();
  if (size < 2 || position > size - 2)
    return 0;
  const uint32_t length = Little(data, position, 2);
  // The subtraction cannot underflow, since position is at most size - 2 here.
  if (length == 0 || length > kMaxSequenceLength || uint64_t{length} * 2 > size - position - 2)
    return 0;
  return length;
}

bool IdsInRange(const EnglishPronunciation& ids, size_t vocabulary_size) {
  return std::all_of(ids.begin(), ids.end(), [vocabulary_size](uint16_t id) {
    // Ids below kFirstEnglishPhonemeId, the vocabulary's leading entries, are refused in a
    // pronunciation, as are ids at or past the vocabulary size.
    return id >= kFirstEnglishPhonemeId && id < vocabulary_size;
  });
}

bool DictionaryIdsInRange(const std::vector<EnglishPronunciationEntry>& entries,
                          size_t vocabulary_size) {
  return std::all_of(entries.begin(), entries.end(), [vocabulary_size](const auto& entry) {
    return std::all_of(entry.pronunciations.begin(), entry.pronunciations.end(),
                       [vocabulary_size](const auto& ids) { return IdsInRange(ids, vocabulary_size); });
  });
}

// Bisection for the first entry whose key is not below `key`, then an exact
// comparison.
template <typename T, typename Key, typename KeyOf>
const T* FindSorted(const std::vector<T>& entries, const Key& key, const KeyOf& key_of) {
  // Requires entries sorted ascending by key_of, which every reader enforces strictly, so the
  // match, if any, is unique.
  auto it = std::lower_bound(entries.begin(), entries.end(), key,
                             [&key_of](const T& entry, const Key& k) { return key_of(entry) < k; });
  return it != entries.end() && key_of(*it) == key ? &*it : nullptr;
}

const EnglishPronunciationEntry* FindWord(const std::vector<EnglishPronunciationEntry>& entries,
                                          std::string_view word) {
  return FindSorted(entries, word, [](const auto& entry) { return std::string_view(entry.word); });
}

bool ContainsWord(const std::vector<std::string>& words, std::string_view word) {
  return FindSorted(words, word, [](const std::string& w) { return std::string_view(w); });
}

// A list of rule words: a uint32 count of at most 10000, then the strings,
// dictionary words, strictly ascending.
int ReadRuleWords(BinaryReader* reader, const ResourceSection& section,
                  std::vector<std::string>* words) {
  uint32_t count = 0;
  if (!reader->ReadU32(&count) || count > kMaxRuleWords)
    return Invalid("invalid rule word count");
  ReserveFor(words, count, *reader, section, 5);
  std::string word;
  for (uint32_t i = 0; i < count; ++i) {
    // `word <= back` rejects both disorder and duplicates, which keeps the bisection in
    // ContainsWord exact.
    if (!reader->ReadString(&word) || !IsDictionaryWord(word) ||
        (!words->empty() && word <= words->back()))
      return Invalid("invalid or unsorted rule word");
    words->push_back(word);
  }
  return 0;
}

// A vocabulary of the OOV model: a uint32 count of at most 256, then strings.
int ReadVocabulary(BinaryReader* reader, const ResourceSection& section,
                   std::vector<std::string>* symbols, const char* count_message,
                   const char* truncated_message) {
  uint32_t count = 0;
  // The symbols themselves are not checked here; ValidateOovShapes compares them with the fixed
  // vocabularies after the whole section is read.
  if (!reader->ReadU32(&count) || count > kMaxVocabulary)
    return Invalid(count_message);
  ReserveFor(symbols, count, *reader, section, 5);
  std::string symbol;
  for (uint32_t i = 0; i < count; ++i) {
    if (!reader->ReadString(&symbol))
      return Invalid(truncated_message);
    symbols->push_back(symbol);
  }
  return 0;
}

// A tensor's header; its values are checked to be there and skipped, their
// position kept in `values_at`.
int ReadTensor(BinaryReader* reader, const ResourceSection& section, OovTensor* tensor,
               uint64_t* values_at) {
  uint32_t rank = 0;
  // Dims are appended to tensor->dims, so the tensor must arrive empty, as the freshly resized
  // vector in ReadOovSection provides.
  if (!reader->ReadString(&tensor->name) || !reader->ReadU32(&rank) || rank == 0 ||
      rank > kMaxRank)
    return Invalid("invalid OOV tensor header");
  uint64_t product = 1;
  for (uint32_t i = 0; i < rank; ++i) {
    uint32_t dim = 0;
    // Dividing before multiplying keeps the running product from wrapping; for example, dims 2 and
    // 3 give 6 elements.
    if (!reader->ReadU32(&dim) || dim == 0 || product > UINT64_MAX / dim)
      return Invalid("invalid OOV tensor dimensions");
    product *= dim;
    tensor->dims.push_back(dim);
  }
  uint64_t elements = 0;
  if (!reader->ReadU64(&elements) || elements != product || elements > kMaxTensorElements)
    return Invalid("invalid OOV tensor element count");
  // Each value takes 4 bytes; for example, 6 elements need at least 24 bytes left in the section.
  if (Remaining(*reader, section) / 4 < elements)
    return Invalid("truncated OOV tensor data");
  *values_at = reader->Position();
  const uint64_t next = *values_at + elements * 4;
  *reader = BinaryReader(*section.data, next, section.offset + section.size - next);
  return 0;
}

}  // namespace

bool IsSortedPronunciationDictionary(const std::vector<EnglishPronunciationEntry>& entries) {
  // Words must be strictly ascending, each a dictionary word with at least one pronunciation; this
  // order is what lets FindWord bisect.
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!IsDictionaryWord(entries[i].word) || entries[i].pronunciations.empty() ||
        (i > 0 && entries[i].word <= entries[i - 1].word))
      return false;
  }
  return true;
}

bool ValidateCmuEntries(const std::vector<uint8_t>& data, const std::vector<uint32_t>& offsets,
                        size_t vocabulary_size) {
  // Walks each stored entry from its offset, apart from the reader that indexed it, and checks
  // every phoneme id against the vocabulary size. This runs after loading because the CMU section
  // is read before the OOV section that supplies the vocabulary.
  for (uint32_t offset : offsets) {
    std::string_view word;
    uint64_t position = 0;
    if (!StoredCmuHead(data, offset, &word, &position))
      return false;
    // position points just past the count, so the count sits two bytes before it.
    const uint32_t count = Little(data, position - 2, 2);
    for (uint32_t p = 0; p < count; ++p) {
      const uint32_t length = StoredSequenceLength(data, position);
      if (length == 0)
        return false;
      // Skips the length field to reach the first id.
      position += 2;
      for (uint32_t i = 0; i < length; ++i, position += 2) {
        const uint32_t id = Little(data, position, 2);
        if (id < kFirstEnglishPhonemeId || id >= vocabulary_size)
          return false;
      }
    }
  }
  return true;
}

bool DecodeCmuPronunciation(const std::vector<uint8_t>& data, uint64_t position,
                            std::vector<uint16_t>* ids) {
  // Decodes the single sequence at position; FindCmuPronunciation passes the spot after the count,
  // so only an entry's first pronunciation comes back.
  const uint32_t length = StoredSequenceLength(data, position);
  if (length == 0)
    return false;
  ids->resize(length);
  for (uint32_t i = 0; i < length; ++i)
    (*ids)[i] = static_cast<uint16_t>(Little(data, position + 2 + 2 * uint64_t{i}, 2));
  return true;
}

EnglishResourcePack::EnglishResourcePack() = default;

EnglishResourcePack::~EnglishResourcePack() = default;

int EnglishResourcePack::Load(const CommonResourcePack& pack) {
  return LoadSections(
      [&pack](uint32_t id, ResourceSection* out) { return pack.FindSection(id, out); });
}

// Runs the readers below in order into `next`, which replaces content_ only at the end; any
// failure returns -1 and leaves content_ as it was. An absent optional section is skipped, while
// an absent required one fails the load. The phoneme-id check follows all the readers because it
// needs the OOV vocabulary, and the weights are copied last because copying can take storage out
// of content_.
int EnglishResourcePack::LoadSections(const SectionFinder& find) {
  using Reader = int (*)(const ResourceSection&, Content*);
  struct Step {
    uint32_t id;
    bool required;
    Reader read;
  };
  static constexpr Step kSteps[] = {
      {kEnglishManifestSection, true,
       [](const ResourceSection& s, Content*) { return ReadManifest(s); }},
      {kEnglishUnicodeMappingSection, true, &ReadUnicodeMapping},
      {kEnglishDictionarySection, true,
       [](const ResourceSection& s, Content* c) {
         return ReadPronunciationDictionary(s, &c->primary_dictionary);
       }},
      {kEnglishHomographsSection, true, &ReadHomographs},
      {kEnglishSimpleRulesSection, true, &ReadSimpleRules},
      {kCmuDictionarySection, true, &ReadCmuDictionary},
      {kEnglishOovModelSection, true,
       &ReadOovSection},
      {kEnglishExtraDictionarySection1, false,
       [](const ResourceSection& s, Content* c) {
         return ReadPronunciationDictionary(s, &c->user_dictionary);
       }},
      {kEnglishExtraDictionarySection2, false,
       [](const ResourceSection& s, Content* c) {
         return ReadPronunciationDictionary(s, &c->fallback_dictionary);
       }},
      {kTextNormalisationSection, true, &ReadTextNormalizationEntries},
  };
  Content next;
  for (const Step& step : kSteps) {
    ResourceSection section;
    // A section that is found but has no data counts as absent.
    if (!find(step.id, &section) || !section.data) {
      if (!step.required)
        continue;
      return Fail("invalid common_resources.pack: required English section is absent");
    }
    // Readers log their own errors, so nothing more is logged here.
    if (step.read(section, &next) != 0)
      return -1;
  }
  if (ValidatePhonemeIds(next) != 0)
    return -1;
  // Nothing after this point can fail, which matters because this step may move weight storage out
  // of content_.
  CopyOovValues(&next, &content_);
  next.loaded = true;
  // content_ takes the new data and the old content ends up in next, which is destroyed on return,
  // so pointers returned earlier by the Find methods no longer hold.
  std::swap(content_, next);
  OfflineTtsLog(kOfflineTtsInfo, __FILE__, __LINE__,
                "Loaded English G2P resources: %zu CMU entries, %zu homographs, %zu user entries, "
                "%zu text normalization rules",
                content_.cmu_offsets.size(), content_.homographs.size(),
                content_.user_dictionary.size(), content_.text_normalization_entries.size());
  return 0;
}

int EnglishResourcePack::ValidatePhonemeIds(const Content& content) {
  const size_t vocabulary_size = content.oov.phonemes.size();
  // vocabulary_size is the OOV phoneme count; a missing CMU buffer also fails the check.
  if (!DictionaryIdsInRange(content.primary_dictionary, vocabulary_size) ||
      !DictionaryIdsInRange(content.user_dictionary, vocabulary_size) || !content.data ||
      !ValidateCmuEntries(*content.data, content.cmu_offsets, vocabulary_size) ||
      !DictionaryIdsInRange(content.fallback_dictionary, vocabulary_size))
    return Invalid(kInvalidPhonemeId);
  for (const EnglishHomographEntry& entry : content.homographs) {
    if (!IdsInRange(entry.pronunciation1, vocabulary_size) ||
        !IdsInRange(entry.pronunciation2, vocabulary_size))
      return Invalid("homograph pronunciation contains an invalid phoneme ID");
  }
  return 0;
}

int EnglishResourcePack::ReadManifest(const ResourceSection& section) {
  BinaryReader reader(*section.data, section.offset, section.size);
  std::string source;
  std::string format;
  // The section must hold exactly the two strings and nothing after them.
  if (!reader.ReadString(&source) || !reader.ReadString(&format) ||
      StringDiffersFromCString(source, kManifestSource) ||
      StringDiffersFromCString(format, kManifestFormat) || !reader.AtEnd())
    return Invalid("manifest mismatch");
  return 0;
}

// Codepoints must be at least 128 and strictly ascending for FindUnicodeMapping; a replacement may
// use letters of either case, apostrophes and hyphens, and may be empty.
int EnglishResourcePack::ReadUnicodeMapping(const ResourceSection& section, Content* content) {
  BinaryReader reader(*section.data, section.offset, section.size);
  uint32_t count = 0;
  if (!reader.ReadU32(&count) || count > kMaxMappings)
    return Invalid("invalid Unicode mapping count");
  auto& mapping = content->unicode_mapping;
  ReserveFor(&mapping, count, reader, section, 9);
  for (uint32_t i = 0; i < count; ++i) {
    UnicodeMappingEntry entry;
    if (!reader.ReadU32(&entry.codepoint) || !reader.ReadString(&entry.replacement) ||
        entry.codepoint < 128 || (!mapping.empty() && entry.codepoint <= mapping.back().codepoint))
      return Invalid("invalid or unsorted Unicode mapping");
    if (!std::all_of(entry.replacement.begin(), entry.replacement.end(),
                     [](char c) { return IsLetter(c) || c == '\'' || c == '-'; }))
      return Invalid("Unicode mapping replacement is outside the allowed domain");
    mapping.push_back(std::move(entry));
  }
  if (!reader.AtEnd())
    return Invalid("Unicode mapping has trailing data");
  return 0;
}

// Unlike the other readers, this one checks order only after every entry is read, through
// IsSortedPronunciationDictionary, which also rejects words outside the dictionary alphabet.
int EnglishResourcePack::ReadPronunciationDictionary(
    const ResourceSection& section, std::vector<EnglishPronunciationEntry>* entries) {
  BinaryReader reader(*section.data, section.offset, section.size);
  uint32_t count = 0;
  if (!reader.ReadU32(&count) || count > kMaxDictionaryEntries)
    return Invalid("invalid pronunciation dictionary count");
  ReserveFor(entries, count, reader, section, 11);
  for (uint32_t i = 0; i < count; ++i) {
    EnglishPronunciationEntry entry;
    uint16_t k = 0;
    if (!reader.ReadString(&entry.word) || !reader.ReadU16(&k) || k == 0 ||
        k > kMaxPronunciations)
      return Invalid("truncated pronunciation dictionary entry");
    entry.pronunciations.resize(k);
    for (EnglishPronunciation& ids : entry.pronunciations) {
      if (!ReadSequence(&reader, &ids))
        return Invalid("invalid pronunciation sequence");
    }
    entries->push_back(std::move(entry));
  }
  if (!reader.AtEnd() || !IsSortedPronunciationDictionary(*entries))
    return Invalid("pronunciation dictionary is unsorted or has trailing data");
  return 0;
}

// Each entry needs a dictionary word, two pronunciations, a pos string and a default_choice of 1
// or 2, with words strictly ascending for FindHomograph.
int EnglishResourcePack::ReadHomographs(const ResourceSection& section, Content* content) {
  BinaryReader reader(*section.data, section.offset, section.size);
  uint32_t count = 0;
  if (!reader.ReadU32(&count) || count > kMaxHomographs)
    return Invalid("invalid homograph count");
  auto& homographs = content->homographs;
  ReserveFor(&homographs, count, reader, section, 24);
  for (uint32_t i = 0; i < count; ++i) {
    EnglishHomographEntry entry;
    if (!reader.ReadString(&entry.word) || !ReadSequence(&reader, &entry.pronunciation1) ||
        !ReadSequence(&reader, &entry.pronunciation2) || !reader.ReadString(&entry.pos) ||
        !reader.ReadU8(&entry.default_choice) || !IsDictionaryWord(entry.word) ||
        (!homographs.empty() && entry.word <= homographs.back().word) ||
        (entry.default_choice != 1 && entry.default_choice != 2))
      return Invalid("invalid or unsorted homograph entry");
    homographs.push_back(std::move(entry));
  }
  if (!reader.AtEnd())
    return Invalid("homograph section has trailing data");
  return 0;
}

int EnglishResourcePack::ReadSimpleRules(const ResourceSection& section, Content* content) {
  BinaryReader reader(*section.data, section.offset, section.size);
  // The verb list comes first and then the noun list, each with its own count and sorted run, in
  // one section.
  if (ReadRuleWords(&reader, section, &content->verb_cue_words) != 0 ||
      ReadRuleWords(&reader, section, &content->noun_cue_words) != 0)
    return -1;
  if (!reader.AtEnd())
    return Invalid("simple rules have trailing data");
  return 0;
}

// Only checks the entries and records where each one starts; the bytes stay in the section buffer,
// which content->data keeps referenced, and are decoded at lookup.
int EnglishResourcePack::ReadCmuDictionary(const ResourceSection& section, Content* content) {
  content->data = section.data;
  BinaryReader reader(*section.data, section.offset, section.size);
  uint32_t count = 0;
  if (!reader.ReadU32(&count) || count > kMaxDictionaryEntries)
    return Invalid("invalid CMU dictionary count");
  auto& offsets = content->cmu_offsets;
  ReserveFor(&offsets, count, reader, section, 11);
  const char* bytes = reinterpret_cast<const char*>(section.data->data());
  std::string_view previous;
  EnglishPronunciation ids;
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t offset = reader.Position();
    uint32_t length = 0;
    uint16_t k = 0;
    std::string_view word;
    // The offset is checked against kMaxOffset before the cast below narrows it to uint32.
    if (offset > kMaxOffset || !reader.ReadU32(&length) || length == 0 ||
        Remaining(reader, section) < length)
      return Invalid("invalid or unsorted CMU entry");
    // The word is a view into the buffer itself, so `previous` stays valid across iterations.
    word = std::string_view(bytes + reader.Position(), length);
    // The word was taken without the reader, so rebuilding the reader past it skips those bytes.
    reader = BinaryReader(*section.data, reader.Position() + length,
                          Remaining(reader, section) - length);
    if (!reader.ReadU16(&k) || k == 0 || k > kMaxPronunciations || !IsDictionaryWord(word) ||
        (i > 0 && word <= previous))
      return Invalid("invalid or unsorted CMU entry");
    for (uint16_t p = 0; p < k; ++p) {
      // Sequences are parsed only to check them and step past them; ids is scratch storage.
      if (!ReadSequence(&reader, &ids))
        return Invalid("invalid CMU pronunciation");
    }
    previous = word;
    offsets.push_back(static_cast<uint32_t>(offset));
  }
  if (!reader.AtEnd())
    return Invalid("CMU dictionary has trailing data");
  return 0;
}

int EnglishResourcePack::ReadOovSection(const ResourceSection& section, Content* content) {
  EnglishOovResources* oov = &content->oov;
  // Reads both vocabularies, then the tensor headers; the values stay in the buffer, which
  // oov_bytes keeps until CopyOovValues. Shapes and vocabularies are checked last, against the
  // fixed tables.
  BinaryReader reader(*section.data, section.offset, section.size);
  if (ReadVocabulary(&reader, section, &oov->graphemes, "invalid OOV grapheme count",
                     "truncated OOV grapheme vocabulary") != 0 ||
      ReadVocabulary(&reader, section, &oov->phonemes, "invalid OOV phoneme count",
                     "truncated OOV phoneme vocabulary") != 0)
    return -1;
  uint32_t count = 0;
  if (!reader.ReadU32(&count) || count > kMaxTensors)
    return Invalid("invalid OOV tensor count");
  oov->tensors.resize(count);
  // One value offset per tensor, matched by index.
  content->oov_value_offsets.resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    if (ReadTensor(&reader, section, &oov->tensors[i], &content->oov_value_offsets[i]) != 0)
      return -1;
  }
  if (!reader.AtEnd())
    return Invalid("OOV section has trailing data");
  content->oov_bytes = section.data;
  return ValidateOovShapes(*oov);
}

void EnglishResourcePack::CopyOovValues(Content* content, Content* previous) {
  // Little-endian float32, as the host's: copied in one go, into the storage
  // of the content this load replaces where it has the same size (a reload
  // then costs no fresh memory for the weights).
  static_assert(std::endian::native == std::endian::little);
  auto& old_tensors = previous->oov.tensors;
  for (size_t i = 0; i < content->oov.tensors.size(); ++i) {
    OovTensor& tensor = content->oov.tensors[i];
    // elements is the product of dims, which ReadTensor capped at kMaxTensorElements, so it cannot
    // overflow.
    uint64_t elements = 1;
    for (uint32_t dim : tensor.dims)
      elements *= dim;
    // The swap hands the old tensor this tensor's still empty vector, so previous loses those
    // weights; the caller then swaps previous away.
    if (i < old_tensors.size() && old_tensors[i].data.size() == elements)
      tensor.data.swap(old_tensors[i].data);
    else
      tensor.data.resize(elements);
    memcpy(tensor.data.data(), content->oov_bytes->data() + content->oov_value_offsets[i],
           elements * sizeof(float));
  }
  // The buffer and the offsets are no longer needed once the values are copied.
  content->oov_bytes.reset();
  content->oov_value_offsets = {};
}

int EnglishResourcePack::ValidateOovShapes(const EnglishOovResources& oov) {
  const auto& graphemes = oov.graphemes;
  const auto& phonemes = oov.phonemes;
  // The grapheme, phoneme and tensor counts must match the tables, and graphemes 0 to 2 must be
  // the three special symbols.
  if (graphemes.size() != kOovGraphemeCount || phonemes.size() != kEnglishPhonemeVocabulary.size() ||
      oov.tensors.size() != kOovTensorShapes.size() || graphemes[0] != "<pad>" ||
      graphemes[1] != "<unk>" || graphemes[2] != "</s>" ||
      !std::equal(phonemes.begin(), phonemes.begin() + kFirstEnglishPhonemeId,
                  kEnglishPhonemeVocabulary.begin()))
    return Invalid("OOV vocabulary or tensor count mismatch");
  for (size_t i = 3; i < kOovGraphemeCount; ++i) {
    // Index i must hold the single letter 'a' + i - 3; for example, index 3 is "a" and index 5 is
    // "c".
    if (graphemes[i] != std::string(1, static_cast<char>('a' + i - 3)))
      return Invalid("OOV grapheme vocabulary mismatch");
  }
  if (!std::equal(phonemes.begin(), phonemes.end(), kEnglishPhonemeVocabulary.begin()))
    return Invalid("OOV phoneme vocabulary mismatch");
  for (const OovTensorShape& shape : kOovTensorShapes) {
    // Tensors are matched by name, not by position, and the first tensor with that name is used;
    // the four-iterator std::equal also requires the rank to match.
    auto it = std::find_if(oov.tensors.begin(), oov.tensors.end(),
                           [&shape](const OovTensor& t) { return t.name == shape.name; });
    if (it == oov.tensors.end() ||
        !std::equal(it->dims.begin(), it->dims.end(), shape.dims.begin(),
                    shape.dims.begin() + shape.rank)) {
      OfflineTtsLog(kOfflineTtsError, __FILE__, __LINE__,
                    "invalid English resource: OOV tensor shape mismatch: %.*s",
                    static_cast<int>(shape.name.size()), shape.name.data());
      return -1;
    }
  }
  return 0;
}

int EnglishResourcePack::ReadTextNormalizationEntries(const ResourceSection& section,
                                                      Content* content) {
  BinaryReader reader(*section.data, section.offset, section.size);
  uint32_t count = 0;
  if (!reader.ReadU32(&count) || count > kMaxNormalizationEntries)
    return Invalid("invalid text normalization entry count");
  auto& entries = content->text_normalization_entries;
  ReserveFor(&entries, count, reader, section, 11);
  for (uint32_t i = 0; i < count; ++i) {
    EnglishTextNormalizationEntry entry;
    // Kinds must lie between kAbbreviation and kExact; replacements may hold letters of either
    // case, spaces, apostrophes and hyphens.
    if (!reader.ReadU8(&entry.kind) || !reader.ReadString(&entry.key) ||
        !reader.ReadString(&entry.replacement) ||
        entry.kind < EnglishTextNormalizationEntry::kAbbreviation ||
        entry.kind > EnglishTextNormalizationEntry::kExact ||
        !std::all_of(entry.replacement.begin(), entry.replacement.end(),
                     [](char c) { return IsLetter(c) || c == ' ' || c == '\'' || c == '-'; }))
      return Invalid("invalid text normalization entry");
    // Entries are sorted by kind, then strictly by key within a kind, so the same key may recur
    // under different kinds.
    if (!entries.empty() &&
        (entry.kind < entries.back().kind ||
         (entry.kind == entries.back().kind && entry.key <= entries.back().key)))
      return Invalid("unsorted text normalization entries");
    entries.push_back(std::move(entry));
  }
  if (!reader.AtEnd())
    return Invalid("text normalization section has trailing data");
  return 0;
}

// Returns a pointer into content_, or null when the word is absent; the pointer holds until the
// next successful load.
const EnglishPronunciationEntry* EnglishResourcePack::FindUserPronunciation(
    std::string_view word) const {
  return FindWord(content_.user_dictionary, word);
}

const EnglishPronunciationEntry* EnglishResourcePack::FindPrimaryPronunciation(
    std::string_view word) const {
  return FindWord(content_.primary_dictionary, word);
}

const EnglishPronunciationEntry* EnglishResourcePack::FindFallbackPronunciation(
    std::string_view word) const {
  return FindWord(content_.fallback_dictionary, word);
}

// Bisects the offsets, reading each probed word straight from the buffer, and on a match decodes
// only the first pronunciation. When ids is given it is cleared first, so it is empty on every
// false return.
bool EnglishResourcePack::FindCmuPronunciation(std::string_view word,
                                               std::vector<uint16_t>* ids) const {
  if (!ids)
    return false;
  ids->clear();
  const auto& offsets = content_.cmu_offsets;
  if (!content_.data || word.empty() || offsets.empty())
    return false;
  const std::vector<uint8_t>& data = *content_.data;
  size_t low = 0;
  size_t high = offsets.size();
  while (low < high) {
    const size_t middle = low + (high - low) / 2;
    std::string_view stored;
    uint64_t after_count = 0;
    // A head that does not parse ends the search as not found.
    if (!StoredCmuHead(data, offsets[middle], &stored, &after_count))
      return false;
    const int order = stored.compare(word);
    if (order == 0) {
      if (DecodeCmuPronunciation(data, after_count, ids))
        return true;
      ids->clear();
      return false;
    }
    if (order < 0)
      low = middle + 1;
    else
      high = middle;
  }
  return false;
}

const EnglishHomographEntry* EnglishResourcePack::FindHomograph(std::string_view word) const {
  return FindSorted(content_.homographs, word,
                    [](const EnglishHomographEntry& entry) { return std::string_view(entry.word); });
}

// Codepoints are unique and ascending, so at most one entry matches.
const std::string* EnglishResourcePack::FindUnicodeMapping(uint32_t codepoint) const {
  const UnicodeMappingEntry* entry =
      FindSorted(content_.unicode_mapping, codepoint,
                 [](const UnicodeMappingEntry& e) { return e.codepoint; });
  return entry ? &entry->replacement : nullptr;
}

// An exact, case-sensitive match against the sorted verb cue list.
bool EnglishResourcePack::IsVerbCueWord(std::string_view word) const {
  return ContainsWord(content_.verb_cue_words, word);
}

bool EnglishResourcePack::IsNounCueWord(std::string_view word) const {
  return ContainsWord(content_.noun_cue_words, word);
}

}  // namespace tamrel::kelvora::tts
