/*
 * Tests the English resource pack by writing packs with EnglishPackWriter and loading them either
 * through a built CommonResourcePack or through the test peer with a section finder. A small pack
 * is made once and its sections are laid out once. LoadOver then lays out anew only the sections a
 * case changes and takes every other section from that shared layout. Failure and limit cases load
 * over a pack that already holds the small pack, then check the return value, the single logged
 * line and that the earlier content still answers. Further tests cover the buffer's lifetime, a
 * full converted CMU dictionary and random byte edits.
 */
#include "sdk/kelvora/tts/offline/internal/frontend/english_resource_pack.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/files/temp_dir_test.h"
#include "sdk/kelvora/tts/offline/internal/frontend/offline_tts_log.h"
#include "testing/tamrel/log_sink_capture.h"
#include "testing/tts/cmu_section_fixture.h"
#include "testing/tts/english_pack_writer.h"
#include "testing/tts/pack_builder.h"
#include "testing/tts/section_layout.h"
#include "testing/tts/section_mutations.h"
#include "testing/tts/section_writer.h"

namespace tamrel::kelvora::tts::test {
namespace {

using ::tamrel::test::ScopedLogSinkCapture;

// Phoneme ids of space-separated vocabulary symbols.
std::vector<uint16_t> Ids(std::string_view symbols) {
  // A linear search of the 74-symbol table gives each symbol's index: "HH AH0" gives {37, 10}. An
  // unknown symbol fails the expectation, but the loop goes on and pushes the end position, 74.
  std::vector<uint16_t> ids;
  std::istringstream in{std::string(symbols)};
  for (std::string symbol; in >> symbol;) {
    auto it = std::find(kEnglishPhonemeVocabulary.begin(), kEnglishPhonemeVocabulary.end(), symbol);
    EXPECT_NE(it, kEnglishPhonemeVocabulary.end()) << symbol;
    ids.push_back(static_cast<uint16_t>(it - kEnglishPhonemeVocabulary.begin()));
  }
  return ids;
}

// Each helper gives the bytes SectionWriter writes for one field value, so a failure case can
// overwrite a single field of a written section through Break, encoded as the section encodes it.
std::string U8(uint8_t v) { return SectionWriter().U8(v).bytes(); }
std::string U16(uint16_t v) { return SectionWriter().U16(v).bytes(); }
std::string U32(uint32_t v) { return SectionWriter().U32(v).bytes(); }
std::string U64(uint64_t v) { return SectionWriter().U64(v).bytes(); }
std::string Str32(std::string_view v) { return SectionWriter().String32(v).bytes(); }

// A few mapped characters, words in every dictionary (ab and abc among
// them), two homographs, cue words and normalisation entries of each kind.
EnglishPackWriter MakeSmallPack() {
  EnglishPackWriter pack;
  // Every codepoint is above 127, and each replacement holds only letters and an apostrophe. The
  // edge forms below show that codepoint 127, a digit or a space is refused.
  pack.unicode_mapping = {{0xE9, "e"}, {0xDF, "ss"}, {0x2019, "'"}, {0xC6, "AE"}};
  pack.primary_dictionary = {
      {"a", {Ids("EY1"), Ids("AH0")}},
      {"b", {Ids("B IY1")}},
      {"x-ray", {Ids("EH1 K S R EY2")}},
  };
  pack.user_dictionary = EnglishDictionaryRows{{"kelvora", {Ids("K EH1 L V AO2 R AH0")}}};
  pack.fallback_dictionary = EnglishDictionaryRows{{"zzz", {Ids("Z IY1"), Ids("S L IY1 P")}}};
  // These rows are given out of order and still load, so the writer lays each table out sorted.
  // The field indexes of the failure cases count in that sorted order: cmu.word 3 is hello, after
  // ab, abc and don't.
  pack.cmu_dictionary = {
      {"hello", {Ids("HH AH0 L OW1"), Ids("HH EH0 L OW1")}},
      {"ab", {Ids("AE1 B")}},
      {"abc", {Ids("EY1 B IY1 S IY1")}},
      {"don't", {Ids("D OW1 N T")}},
      {"read", {Ids("R IY1 D"), Ids("R EH1 D")}},
      {"zebra", {Ids("Z IY1 B R AH0")}},
  };
  // read defaults to its first pronunciation and live to its second; the part-of-speech strings
  // come back exactly as written.
  pack.homographs = {
      {"read", Ids("R IY1 D"), Ids("R EH1 D"), "V", 1},
      {"live", Ids("L IH1 V"), Ids("L AY1 V"), "ADJ", 2},
  };
  pack.verb_cue_words = {"will", "to"};
  pack.noun_cue_words = {"the", "a"};
  // Kinds 3, 1, 1 and 2 are given out of order; the loaded entries come back ordered by kind, then
  // key.
  pack.normalization_entries = {
      {3, "e.g.", "for example"}, {1, "mr", "mister"}, {1, "dr", "doctor"}, {2, "st", "street"}};
  return pack;
}

// Made once: filling the model's tensors is the costly part.
EnglishPackWriter SmallPack() {
  // The writer is never destroyed, so no static destructor runs at exit. Each call returns a copy
  // that a test may change freely.
  static const EnglishPackWriter* const pack = new EnglishPackWriter(MakeSmallPack());
  return *pack;
}

// The small pack's tables without the model's tensors: LoadOver then takes
// the model section from the small pack.
EnglishPackWriter SmallTables() {
  // With its tensors cleared, the writer makes LoadOver take the model section from the small
  // pack's layout, so cases that change no model data skip rewriting the weights.
  static const EnglishPackWriter* const pack = [] {
    auto* tables = new EnglishPackWriter(MakeSmallPack());
    tables->tensors.clear();
    return tables;
  }();
  return *pack;
}

// The small pack's sections, laid out once.
struct SmallPackLayout {
  // Section bytes by id: the reference LoadOver compares a writer's sections against to decide
  // what changed.
  std::map<uint32_t, std::string> sections;
  // The same bytes placed in memory; it answers Find for every section a case leaves alone.
  SectionLayout layout;
};

const SmallPackLayout& Base() {
  // Built on first use and kept for the whole test binary. Every LoadOver call and the mutation
  // test share it.
  static const SmallPackLayout* const base = [] {
    auto sections = SmallPack().Sections();
    return new SmallPackLayout{sections, SectionLayout(sections)};
  }();
  return *base;
}

// Loads the sections `writer` writes, without `missing`, in memory. Those
// equal to the small pack's, and the model section of a writer without
// tensors, come from the small pack's layout (fresh memory is slow to fault
// in, and most cases change one small section); the others are laid out
// anew.
int LoadOver(EnglishResourcePack* pack, const EnglishPackWriter& writer, uint32_t missing = 0) {
  const SmallPackLayout& base = Base();
  // A writer section that is empty stands for the base's bytes: it is neither laid out again nor
  // counted as absent.
  std::map<uint32_t, std::string> sections = writer.Sections();
  if (writer.tensors.empty())
    sections[kEnglishOovModelSection] = "";
  std::map<uint32_t, std::string> changed;
  std::set<uint32_t> absent = {missing};
  // Each base section the writer no longer writes, such as a reset user dictionary, becomes
  // absent, and each one whose bytes differ is moved into changed. Sections found only in the
  // writer's map are never looked at.
  for (const auto& [id, bytes] : base.sections) {
    auto it = sections.find(id);
    if (it == sections.end())
      absent.insert(id);
    else if (!it->second.empty() && it->second != bytes)
      changed[id] = std::move(it->second);
  }
  // Only the changed sections get fresh memory. A case that breaks one homograph field lays out
  // the homograph section alone.
  const SectionLayout layout(changed);
  // The finder clears out first, so a refused id leaves no stale section behind. It then answers
  // from the fresh layout for changed ids and from the shared layout otherwise.
  return EnglishResourcePackTestPeer::Load(pack, [&](uint32_t id, ResourceSection* out) {
    *out = ResourceSection{};
    if (absent.count(id))
      return false;
    return changed.count(id) ? layout.Find(id, out) : base.layout.Find(id, out);
  });
}

std::vector<uint16_t> Cmu(const EnglishResourcePack& pack, std::string_view word) {
  // The output is seeded with special ids that no valid pronunciation holds. A miss must clear
  // them to pass the check below, and a hit must replace them.
  std::vector<uint16_t> ids = {1, 2, 3};
  if (!pack.FindCmuPronunciation(word, &ids))
    EXPECT_TRUE(ids.empty());
  return ids;
}

// What the small pack answers once loaded.
void ExpectSmallPack(const EnglishResourcePack& pack) {
  // Checks one answer each from the CMU dictionary, the homographs, the user dictionary, the
  // normalisation entries and the model, so a failed load that altered any of them shows up.
  EXPECT_TRUE(pack.IsLoaded());
  EXPECT_EQ(Cmu(pack, "hello"), Ids("HH AH0 L OW1"));
  ASSERT_TRUE(pack.FindHomograph("live"));
  EXPECT_EQ(pack.FindHomograph("live")->default_choice, 2);
  ASSERT_TRUE(pack.FindUserPronunciation("kelvora"));
  EXPECT_EQ(pack.text_normalization_entries().size(), 4u);
  EXPECT_EQ(pack.oov_resources().tensors.size(), 12u);
}

bool LastLineEndsWith(const ScopedLogSinkCapture& log, std::string_view message) {
  // Trailing newlines are dropped and only the end of the line is compared, so the sink's line
  // prefix need not be known.
  std::string last = log.last();
  while (!last.empty() && last.back() == '\n')
    last.pop_back();
  return last.ends_with(message);
}

// PackBuilder writes the built pack into the fixture's temporary directory, dir_.
class EnglishResourcePackTest : public base::test::TempDirTest {};

TEST(StringDiffersFromCStringTest, ComparesLengthsAndBytes) {
  struct Case {
    std::string value;
    const char* text;
    bool differs;
  };
  // A null C string counts as empty, and an embedded NUL makes the lengths differ (3 against 2).
  // The comparison is exact in case and in bytes, including bytes above 0x7F.
  const Case kCases[] = {
      {"g2p-en 2.1.0", "g2p-en 2.1.0", false}, {"", "", false},          {"", nullptr, false},
      {"g2p-en 2.1.", "g2p-en 2.1.0", true},   {"g2p-en 2.1.0x", "g2p-en 2.1.0", true},
      {std::string("ab\0", 3), "ab", true},     {"aB", "ab", true},       {"\xE9", "\xC9", true},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(StringDiffersFromCString(c.value, c.text), c.differs) << c.value;
}

TEST_F(EnglishResourcePackTest, HandWrittenPackAnswersEveryLookup) {
  // Unlike the cases that use LoadOver, this load goes through a real built CommonResourcePack
  // rather than the in-memory finder.
  PackBuilder builder(dir_);
  SmallPack().AddTo(&builder);
  std::unique_ptr<CommonResourcePack> common = builder.Build();
  ASSERT_TRUE(common);
  ScopedLogSinkCapture log;
  EnglishResourcePack pack;
  EXPECT_FALSE(pack.IsLoaded());
  ASSERT_EQ(pack.Load(*common), 0);
  // A successful load logs exactly one info line with the counts: six CMU words, two homographs,
  // one user entry and four rules.
  ASSERT_EQ(log.count(), 1u);
  EXPECT_EQ(log.lines()[0].severity, kOfflineTtsInfo);
  EXPECT_NE(log.last().find("Loaded English G2P resources: 6 CMU entries, 2 homographs, "
                            "1 user entries, 4 text normalization rules"),
            std::string::npos)
      << log.last();
  ExpectSmallPack(pack);

  EXPECT_EQ(*pack.FindUnicodeMapping(0xDF), "ss");
  EXPECT_EQ(*pack.FindUnicodeMapping(0x2019), "'");
  EXPECT_EQ(*pack.FindUnicodeMapping(0xC6), "AE");
  // 0xE8 sits next to the mapped 0xE9, and plain 'e' has no mapping, so the bisection must match
  // exactly.
  EXPECT_EQ(pack.FindUnicodeMapping(0xE8), nullptr);
  EXPECT_EQ(pack.FindUnicodeMapping('e'), nullptr);

  const EnglishPronunciationEntry* a = pack.FindPrimaryPronunciation("a");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->pronunciations, (EnglishPronunciations{Ids("EY1"), Ids("AH0")}));
  EXPECT_TRUE(pack.FindPrimaryPronunciation("x-ray"));
  // A prefix of x-ray misses, and hello lives only in the CMU dictionary: each dictionary answers
  // from its own table.
  EXPECT_EQ(pack.FindPrimaryPronunciation("x"), nullptr);
  EXPECT_EQ(pack.FindPrimaryPronunciation("hello"), nullptr);
  EXPECT_EQ(pack.FindUserPronunciation("a"), nullptr);
  const EnglishPronunciationEntry* zzz = pack.FindFallbackPronunciation("zzz");
  ASSERT_TRUE(zzz);
  EXPECT_EQ(zzz->pronunciations.size(), 2u);
  EXPECT_EQ(pack.FindFallbackPronunciation("zz"), nullptr);

  struct CmuCase {
    std::string_view word;
    std::vector<uint16_t> ids;  // empty: not found
  };
  // Neighbours of stored words miss: a is a prefix of ab, abcd extends abc, hell is a prefix of
  // hello, zzz is only a fallback word and Hello differs in case. read answers its first
  // pronunciation.
  const CmuCase kCmu[] = {
      {"ab", Ids("AE1 B")},     {"abc", Ids("EY1 B IY1 S IY1")}, {"read", Ids("R IY1 D")},
      {"don't", Ids("D OW1 N T")}, {"zebra", Ids("Z IY1 B R AH0")}, {"a", {}},
      {"abcd", {}},             {"hell", {}},                      {"zzz", {}},
      {"", {}},                 {"Hello", {}},
  };
  for (const CmuCase& c : kCmu)
    EXPECT_EQ(Cmu(pack, c.word), c.ids) << c.word;
  // A null output is refused even for a stored word.
  EXPECT_FALSE(pack.FindCmuPronunciation("hello", nullptr));

  const EnglishHomographEntry* read = pack.FindHomograph("read");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->pronunciation2, Ids("R EH1 D"));
  EXPECT_EQ(read->pos, "V");
  EXPECT_EQ(pack.FindHomograph("reads"), nullptr);
  EXPECT_TRUE(pack.IsVerbCueWord("to"));
  EXPECT_TRUE(pack.IsVerbCueWord("will"));
  EXPECT_FALSE(pack.IsVerbCueWord("the"));
  EXPECT_TRUE(pack.IsNounCueWord("the"));
  EXPECT_FALSE(pack.IsNounCueWord("to"));

  std::vector<std::string> keys;
  for (const auto& entry : pack.text_normalization_entries())
    keys.push_back(std::to_string(entry.kind) + entry.key + "=" + entry.replacement);
  // The entries come back ordered by kind, then key, whatever order the writer was given.
  EXPECT_EQ(keys, (std::vector<std::string>{"1dr=doctor", "1mr=mister", "2st=street",
                                            "3e.g.=for example"}));
  EXPECT_TRUE(std::equal(pack.phoneme_vocabulary().begin(), pack.phoneme_vocabulary().end(),
                         kEnglishPhonemeVocabulary.begin(), kEnglishPhonemeVocabulary.end()));
  const EnglishOovResources& oov = pack.oov_resources();
  EXPECT_EQ(oov.graphemes.size(), 29u);
  // Three specials come first, so index 3 holds the first letter.
  EXPECT_EQ(oov.graphemes[3], "a");
  const EnglishPackWriter written = SmallPack();
  // Tensor values are compared element by element, so the weights must have been copied out of the
  // section exactly.
  for (size_t i = 0; i < oov.tensors.size(); ++i) {
    EXPECT_EQ(oov.tensors[i].name, written.tensors[i].name);
    EXPECT_EQ(oov.tensors[i].dims, written.tensors[i].dims);
    EXPECT_EQ(oov.tensors[i].data, written.tensors[i].data);
  }
}

TEST_F(EnglishResourcePackTest, AbsentOptionalDictionariesLoadEmpty) {
  EnglishPackWriter writer = SmallPack();
  // Resetting the optional dictionaries stops the writer from writing their sections at all.
  writer.user_dictionary.reset();
  writer.fallback_dictionary.reset();
  PackBuilder builder(dir_);
  writer.AddTo(&builder);
  std::unique_ptr<CommonResourcePack> common = builder.Build();
  ASSERT_TRUE(common);
  ScopedLogSinkCapture log;
  EnglishResourcePack pack;
  ASSERT_EQ(pack.Load(*common), 0);
  // An absent optional section is no error: the only log line is the info line, reporting zero
  // user entries.
  EXPECT_EQ(log.count(), 1u);
  EXPECT_NE(log.last().find("0 user entries"), std::string::npos);
  EXPECT_EQ(pack.FindUserPronunciation("kelvora"), nullptr);
  EXPECT_EQ(pack.FindFallbackPronunciation("zzz"), nullptr);
  EXPECT_EQ(Cmu(pack, "ab"), Ids("AE1 B"));
}

TEST_F(EnglishResourcePackTest, BufferLivesAsLongAsTheEnglishPackHoldsIt) {
  PackBuilder builder(dir_);
  SmallPack().AddTo(&builder);
  std::unique_ptr<CommonResourcePack> common = builder.Build();
  ASSERT_TRUE(common);
  auto pack = std::make_unique<EnglishResourcePack>();
  ASSERT_EQ(pack->Load(*common), 0);
  // The buffer is held weakly so the test can see when its last owner lets it go.
  std::weak_ptr<const std::vector<uint8_t>> buffer;
  {
    ResourceSection section;
    ASSERT_TRUE(common->FindSection(kCmuDictionarySection, &section));
    buffer = section.data;
  }
  // Dropping the common pack leaves the English pack as the buffer's only owner, and CMU lookups
  // still decode from it.
  common.reset();
  EXPECT_FALSE(buffer.expired());
  EXPECT_EQ(Cmu(*pack, "zebra"), Ids("Z IY1 B R AH0"));
  // Destroying the English pack releases the last reference.
  pack.reset();
  EXPECT_TRUE(buffer.expired());
}

// The pack's messages in the loader's order, each from one broken field of
// the small pack, loaded over a pack that held the small pack.
TEST(EnglishResourcePackFailureTest, EachBrokenFieldFailsWithItsMessageAndKeepsTheContent) {
  struct Case {
    const char* message;
    std::function<void(EnglishPackWriter*)> breaks;
    uint32_t missing = 0;
  };
  // Each helper returns a change to apply to a fresh writer. field overwrites one named field, at
  // an index counted among fields of that name, with the given bytes. append adds one byte after a
  // section's end, so only the trailing-data check fails. primary_id sets the first id of b's
  // pronunciation.
  auto field = [](const char* name, size_t index, std::string bytes) {
    return [=](EnglishPackWriter* w) { w->Break(name, index, bytes); };
  };
  auto append = [](uint32_t id) { return [=](EnglishPackWriter* w) { w->Append(id, "\x01"); }; };
  auto primary_id = [](uint16_t id) {
    return [=](EnglishPackWriter* w) { w->primary_dictionary[1].second[0][0] = id; };
  };
  // Cases without a message prefix are the missing-section ones. The rank case writes a rank of 4
  // with dims of 0xFFFFFFFF, whose product would pass 2^64. An element count of 73 for fc_b, whose
  // dims give 74, is refused as a count.
  const Case kCases[] = {
      {"invalid common_resources.pack: required English section is absent", {},
       kEnglishManifestSection},
      {"invalid common_resources.pack: required English section is absent", {},
       kTextNormalisationSection},
      {"manifest mismatch", field("manifest.source", 0, Str32("g2p-en 2.1.1"))},
      {"manifest mismatch", append(kEnglishManifestSection)},
      {"invalid Unicode mapping count", field("mapping.count", 0, U32(4097))},
      {"invalid or unsorted Unicode mapping", field("mapping.codepoint", 0, U32(127))},
      {"invalid or unsorted Unicode mapping", field("mapping.codepoint", 2, U32(0xDF))},
      {"invalid or unsorted Unicode mapping", field("mapping.replacement", 3, U32(0))},
      {"Unicode mapping replacement is outside the allowed domain",
       field("mapping.replacement", 1, Str32("e1"))},
      {"Unicode mapping has trailing data", append(kEnglishUnicodeMappingSection)},
      {"invalid pronunciation dictionary count", field("primary.count", 0, U32(500001))},
      {"truncated pronunciation dictionary entry", field("primary.k", 1, U16(33))},
      {"truncated pronunciation dictionary entry", field("primary.word", 2, U32(0))},
      {"invalid pronunciation sequence", field("primary.length", 2, U16(129))},
      {"pronunciation dictionary is unsorted or has trailing data",
       append(kEnglishDictionarySection)},
      {"pronunciation dictionary is unsorted or has trailing data",
       field("primary.word", 0, Str32("A"))},
      {"invalid homograph count", field("homograph.count", 0, U32(10001))},
      {"invalid or unsorted homograph entry", field("homograph.default", 1, U8(3))},
      {"invalid or unsorted homograph entry", field("homograph.word", 1, Str32("la"))},
      {"invalid or unsorted homograph entry", field("homograph.length", 3, U16(0))},
      {"homograph section has trailing data", append(kEnglishHomographsSection)},
      {"invalid rule word count", field("rules.count", 1, U32(10001))},
      {"invalid or unsorted rule word", field("rules.word", 2, Str32("th e"))},
      {"simple rules have trailing data", append(kEnglishSimpleRulesSection)},
      {"invalid CMU dictionary count", field("cmu.count", 0, U32(500001))},
      {"invalid or unsorted CMU entry", field("cmu.k", 0, U16(0))},
      {"invalid or unsorted CMU entry", field("cmu.word", 3, Str32("don't"))},
      {"invalid or unsorted CMU entry", field("cmu.word", 0, Str32("a.b"))},
      {"invalid CMU pronunciation", field("cmu.length", 0, U16(0))},
      {"CMU dictionary has trailing data", append(kCmuDictionarySection)},
      {"invalid OOV grapheme count", field("oov.grapheme_count", 0, U32(257))},
      {"truncated OOV grapheme vocabulary", field("oov.grapheme", 28, U32(0))},
      {"invalid OOV phoneme count", field("oov.phoneme_count", 0, U32(257))},
      {"truncated OOV phoneme vocabulary", field("oov.phoneme", 0, U32(0))},
      {"invalid OOV tensor count", field("oov.tensor_count", 0, U32(65))},
      {"invalid OOV tensor header", field("oov.rank", 3, U32(5))},
      {"invalid OOV tensor header", field("oov.name", 0, U32(0))},
      {"invalid OOV tensor dimensions", field("oov.dim", 1, U32(0))},
      {"invalid OOV tensor dimensions",
       field("oov.rank", 0, U32(4) + U32(0xFFFFFFFF) + U32(0xFFFFFFFF) + U32(0xFFFFFFFF))},
      {"invalid OOV tensor element count", field("oov.element_count", 11, U64(73))},
      {"truncated OOV tensor data",
       [](EnglishPackWriter* w) {
         // fc_b's values are replaced by 73 zero floats while its header still counts 74, so the
         // data runs short.
         w->Break("oov.values", 11, std::string(73 * 4, '\0'));
       }},
      {"OOV section has trailing data", append(kEnglishOovModelSection)},
      {"OOV vocabulary or tensor count mismatch",
       [](EnglishPackWriter* w) { w->graphemes.pop_back(); }},
      {"OOV vocabulary or tensor count mismatch",
       [](EnglishPackWriter* w) { w->tensors.pop_back(); }},
      {"OOV vocabulary or tensor count mismatch",
       [](EnglishPackWriter* w) { w->phonemes[2] = "<S>"; }},
      {"OOV grapheme vocabulary mismatch", [](EnglishPackWriter* w) { w->graphemes[28] = "Z"; }},
      {"OOV phoneme vocabulary mismatch",
       [](EnglishPackWriter* w) { std::swap(w->phonemes[4], w->phonemes[5]); }},
      {"OOV tensor shape mismatch: enc_w_hh",
       [](EnglishPackWriter* w) { std::swap(w->Tensor("enc_w_hh").dims[0], w->Tensor("enc_w_hh").dims[1]); }},
      {"OOV tensor shape mismatch: fc_b", [](EnglishPackWriter* w) { w->Tensor("fc_b").name = "fc_c"; }},
      {"invalid text normalization entry count", field("normalization.count", 0, U32(4097))},
      {"invalid text normalization entry", field("normalization.kind", 0, U8(0))},
      {"invalid text normalization entry", field("normalization.kind", 3, U8(4))},
      {"invalid text normalization entry",
       field("normalization.replacement", 1, Str32("mister2"))},
      {"unsorted text normalization entries", field("normalization.kind", 3, U8(1))},
      {"unsorted text normalization entries", field("normalization.key", 1, Str32("dr"))},
      {"text normalization section has trailing data", append(kTextNormalisationSection)},
      {"pronunciation contains an invalid phoneme ID", primary_id(3)},
      {"pronunciation contains an invalid phoneme ID",
       [](EnglishPackWriter* w) { (*w->user_dictionary)[0].second[0].back() = 74; }},
      {"pronunciation contains an invalid phoneme ID", field("cmu.id", 5, U16(0))},
      {"pronunciation contains an invalid phoneme ID",
       [](EnglishPackWriter* w) { (*w->fallback_dictionary)[0].second[1][2] = 74; }},
      {"homograph pronunciation contains an invalid phoneme ID",
       [](EnglishPackWriter* w) { w->homographs[0].pronunciation2[1] = 3; }},
  };
  // One pack, loaded once: every failure keeps it.
  EnglishResourcePack pack;
  // The small tables are loaded once first; every case then loads over this content and must leave
  // it answering as before.
  ASSERT_EQ(LoadOver(&pack, SmallTables()), 0);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.message);
    // Only a case on the model section writes it.
    EnglishPackWriter writer =
        std::string_view(c.message).find("OOV") != std::string_view::npos ? SmallPack()
                                                                           : SmallTables();
    if (c.breaks)
      c.breaks(&writer);
    ScopedLogSinkCapture log;
    EXPECT_EQ(LoadOver(&pack, writer, c.missing), -1);
    // A missing section is logged without the invalid-resource prefix, so the expected ending
    // differs for those cases.
    const std::string expected = std::string(c.missing ? "" : "invalid English resource: ") +
                                 c.message;
    // Each failed load must log exactly one line, at error severity.
    ASSERT_EQ(log.count(), 1u);
    EXPECT_TRUE(LastLineEndsWith(log, expected)) << log.last();
    EXPECT_EQ(log.lines().back().severity, kOfflineTtsError);
    ExpectSmallPack(pack);
  }
}

// Distinct dictionary words, ascending with i.
std::string LimitWord(size_t i) {
  // Five base-26 digits, most significant first: i = 0 gives aaaaa and i = 27 gives aaabb. 26^5 is
  // over eleven million, so the words stay distinct far beyond the half-million limit.
  std::string w(5, 'a');
  for (int p = 4; p >= 0; --p, i /= 26)
    w[p] = static_cast<char>('a' + i % 26);
  return w;
}

std::vector<std::string> LimitWords(size_t n) {
  std::vector<std::string> list;
  for (size_t i = 0; i < n; ++i)
    list.push_back(LimitWord(i));
  return list;
}

// Limit rows 0 … n − 1 in `rows`. Rows a call for fewer left are kept, so
// that one more row costs one row, not half a million.
void FillLimitDictionary(EnglishDictionaryRows* rows, size_t n) {
  // Rows are kept only when they come from an earlier fill (first word aaaaa) and number no more
  // than n. The small pack's rows, or a longer fill, are cleared first.
  if (rows->size() > n || (!rows->empty() && rows->front().first != LimitWord(0)))
    rows->clear();
  rows->reserve(n);
  for (size_t i = rows->size(); i < n; ++i) {
    EnglishPronunciations pronunciations(1);
    // The ids cycle through 4 to 73, the range the loader accepts.
    pronunciations[0].push_back(static_cast<uint16_t>(4 + i % 70));
    rows->emplace_back(LimitWord(i), std::move(pronunciations));
  }
}

struct Limit {
  const char* name;
  size_t limit;
  // Sets the field under test to n items. It is called on the same writer again for n + 1.
  std::function<void(EnglishPackWriter*, size_t)> fill;
  const char* above;    // the message one above the limit
  const char* at = "";  // the message at the limit; "" loads
};

// The count at its limit, then one more, loaded over `pack`. Both fill one
// writer: each fill sets its whole field.
void ExpectLimit(EnglishResourcePack* pack, const Limit& c) {
  // Only a case expected to fail at its limit (the tensor case) needs the writer with tensors. The
  // other cases leave the model section to the shared layout.
  EnglishPackWriter writer = c.at[0] ? SmallPack() : SmallTables();
  // Both fills use one writer, so a dictionary fill for limit + 1 just appends one row to the fill
  // for the limit.
  for (size_t n : {c.limit, c.limit + 1}) {
    SCOPED_TRACE(testing::Message() << c.name << " " << n);
    c.fill(&writer, n);
    ScopedLogSinkCapture log;
    const std::string message = n == c.limit ? c.at : c.above;
    // An empty expected message means the load must pass.
    EXPECT_EQ(LoadOver(pack, writer), message.empty() ? 0 : -1);
    if (!message.empty())
      EXPECT_TRUE(LastLineEndsWith(log, message)) << log.last();
  }
}

// Tests of their own for the sanitizer lane's time limit.
TEST(EnglishResourcePackFailureTest, HalfAMillionCmuEntriesLoadAndOneMoreFails) {
  // 500,000 words load, and 500,001 are refused with the count message.
  EnglishResourcePack pack;
  ExpectLimit(&pack, {"CMU entries", 500000,
                      [](auto* w, size_t n) { FillLimitDictionary(&w->cmu_dictionary, n); },
                      "invalid CMU dictionary count"});
}

TEST(EnglishResourcePackFailureTest, HalfAMillionPrimaryEntriesLoadAndOneMoreFails) {
  EnglishResourcePack pack;
  ExpectLimit(&pack, {"primary entries", 500000,
                      [](auto* w, size_t n) { FillLimitDictionary(&w->primary_dictionary, n); },
                      "invalid pronunciation dictionary count"});
}

// Each other count at its limit loads and one more fails; the forms at the
// edges of the format, accepted or refused.
TEST(EnglishResourcePackFailureTest, LimitsAndEdgeForms) {
  const Limit kLimits[] = {
      {"mappings", 4096,
       [](auto* w, size_t n) {
         w->unicode_mapping.clear();
         // Codepoints run upward from 128, ascending and distinct.
         for (size_t i = 0; i < n; ++i)
           w->unicode_mapping.push_back({static_cast<uint32_t>(128 + i), "x"});
       },
       "invalid Unicode mapping count"},
      {"homographs", 10000,
       [](auto* w, size_t n) {
         w->homographs.clear();
         // Words from LimitWord keep the homographs ascending and distinct.
         for (size_t i = 0; i < n; ++i)
           w->homographs.push_back({LimitWord(i), Ids("R IY1 D"), Ids("R EH1 D"), "N", 1});
       },
       "invalid homograph count"},
      {"verb cue words", 10000, [](auto* w, size_t n) { w->verb_cue_words = LimitWords(n); },
       "invalid rule word count"},
      {"noun cue words", 10000, [](auto* w, size_t n) { w->noun_cue_words = LimitWords(n); },
       "invalid rule word count"},
      {"normalisation entries", 4096,
       [](auto* w, size_t n) {
         w->normalization_entries.clear();
         // Every entry has kind 2 and the keys ascend, so the order by kind, then key, holds.
         for (size_t i = 0; i < n; ++i)
           w->normalization_entries.push_back({2, LimitWord(i), "x"});
       },
       "invalid text normalization entry count"},
      {"ids in a sequence", 128,
       [](auto* w, size_t n) { w->primary_dictionary[0].second[0].assign(n, 4); },
       "invalid pronunciation sequence"},
      {"pronunciations of an entry", 32,
       [](auto* w, size_t n) { w->primary_dictionary[0].second.assign(n, Ids("EY1")); },
       "truncated pronunciation dictionary entry"},
      {"ids in a CMU sequence", 128,
       [](auto* w, size_t n) { w->cmu_dictionary[0].second[1].assign(n, 73); },
       "invalid CMU pronunciation"},
      {"pronunciations of a CMU entry", 32,
       [](auto* w, size_t n) { w->cmu_dictionary[0].second.assign(n, Ids("EY1")); },
       "invalid or unsorted CMU entry"},
      {"ids in a homograph sequence", 128,
       [](auto* w, size_t n) { w->homographs[1].pronunciation1.assign(n, 5); },
       "invalid or unsorted homograph entry"},
      // The element count passes at its limit; the shape check then refuses
      // the tensor.
      {"tensor elements", 2000000,
       [](auto* w, size_t n) {
         // fc_b becomes a rank-1 tensor of n values. 2,000,000 values pass the element count and
         // then fail the shape check, which wants 74; 2,000,001 are refused by count.
         OovTensor& fc_b = w->Tensor("fc_b");
         fc_b.dims = {static_cast<uint32_t>(n)};
         fc_b.data.assign(n, 0.5f);
       },
       "invalid OOV tensor element count", "OOV tensor shape mismatch: fc_b"},
  };
  // One pack for every case: a load that passes reuses the model's storage.
  EnglishResourcePack pack;
  // One pack serves all cases: each load goes over whatever the previous case left.
  for (const Limit& c : kLimits)
    ExpectLimit(&pack, c);

  struct Form {
    const char* name;
    std::function<void(EnglishPackWriter*)> change;
    const char* message;  // "" loads
  };
  // Writes abc at index and ab at index + 1, reversing two words that sort with ab first. Break
  // returns the writer, so the two calls chain.
  auto swap_words = [](const char* field, size_t index) {
    return [=](EnglishPackWriter* w) {
      w->Break(field, index, Str32("abc")).Break(field, index + 1, Str32("ab"));
    };
  };
  const Form kForms[] = {
      {"an empty sequence", [](auto* w) { w->primary_dictionary[0].second[1].clear(); },
       "invalid pronunciation sequence"},
      {"no pronunciations", [](auto* w) { w->primary_dictionary[0].second.clear(); },
       "truncated pronunciation dictionary entry"},
      {"no CMU pronunciations", [](auto* w) { w->cmu_dictionary[0].second.clear(); },
       "invalid or unsorted CMU entry"},
      {"an empty CMU sequence", [](auto* w) { w->cmu_dictionary[0].second[0].clear(); },
       "invalid CMU pronunciation"},
      {"codepoint 128", [](auto* w) { w->unicode_mapping.push_back({128, "x"}); }, ""},
      {"codepoint 127", [](auto* w) { w->unicode_mapping.push_back({127, "x"}); },
       "invalid or unsorted Unicode mapping"},
      {"a digit in a replacement", [](auto* w) { w->unicode_mapping[0].second = "e2"; },
       "Unicode mapping replacement is outside the allowed domain"},
      {"a space in a replacement", [](auto* w) { w->unicode_mapping[0].second = "a e"; },
       "Unicode mapping replacement is outside the allowed domain"},
      {"equal mapped codepoints", [](auto* w) { w->unicode_mapping.push_back({0xE9, "e"}); },
       "invalid or unsorted Unicode mapping"},
      {"equal primary words", [](auto* w) { w->primary_dictionary.push_back({"b", {Ids("B")}}); },
       "pronunciation dictionary is unsorted or has trailing data"},
      {"equal CMU words", [](auto* w) { w->cmu_dictionary.push_back({"ab", {Ids("B")}}); },
       "invalid or unsorted CMU entry"},
      {"equal homographs", [](auto* w) { w->homographs.push_back(w->homographs[0]); },
       "invalid or unsorted homograph entry"},
      {"equal cue words", [](auto* w) { w->noun_cue_words.push_back("the"); },
       "invalid or unsorted rule word"},
      {"equal normalisation keys",
       [](auto* w) { w->normalization_entries.push_back({1, "mr", "master"}); },
       "unsorted text normalization entries"},
      {"ab before abc everywhere",
       [](auto* w) {
         // Here abc comes before ab only in the rows, which the writer sorts, so the pack loads.
         // The swapped cases below put abc before ab in the section's bytes themselves.
         w->primary_dictionary = {{"ab", {Ids("B")}}, {"abc", {Ids("B")}}};
         w->homographs = {{"ab", Ids("B"), Ids("B"), "N", 1}, {"abc", Ids("B"), Ids("B"), "N", 2}};
         w->verb_cue_words = {"abc", "ab"};
       },
       ""},
      {"abc before ab in the CMU dictionary", swap_words("cmu.word", 0),
       "invalid or unsorted CMU entry"},
      {"abc before ab in the primary dictionary",
       [&](auto* w) {
         // Setting these two words first makes primary.word 0 and 1 hold ab and abc before they
         // are swapped.
         w->primary_dictionary = {{"ab", {Ids("B")}}, {"abc", {Ids("B")}}};
         swap_words("primary.word", 0)(w);
       },
       "pronunciation dictionary is unsorted or has trailing data"},
      {"abc before ab in the cue words",
       [&](auto* w) {
         w->verb_cue_words = {"ab", "abc"};
         swap_words("rules.word", 0)(w);
       },
       "invalid or unsorted rule word"},
      {"ids 4 and 73", [](auto* w) { w->primary_dictionary[1].second[0] = {4, 73}; }, ""},
      {"id 3 in the primary dictionary", [](auto* w) { w->primary_dictionary[1].second[0][0] = 3; },
       "pronunciation contains an invalid phoneme ID"},
      {"id 74 in the CMU dictionary", [](auto* w) { w->cmu_dictionary[2].second[0][1] = 74; },
       "pronunciation contains an invalid phoneme ID"},
      {"id 74 in a homograph", [](auto* w) { w->homographs[1].pronunciation1[0] = 74; },
       "homograph pronunciation contains an invalid phoneme ID"},
      {"id 3 in a homograph", [](auto* w) { w->homographs[0].pronunciation1[0] = 3; },
       "homograph pronunciation contains an invalid phoneme ID"},
  };
  for (const Form& c : kForms) {
    SCOPED_TRACE(c.name);
    // Each form starts from the small tables, so the model section always comes from the shared
    // layout.
    EnglishPackWriter writer = SmallTables();
    c.change(&writer);
    ScopedLogSinkCapture log;
    const std::string message = c.message;
    EXPECT_EQ(LoadOver(&pack, writer), message.empty() ? 0 : -1);
    if (!message.empty())
      EXPECT_TRUE(LastLineEndsWith(log, message)) << log.last();
  }
}

// Debian festlex-cmu's dictionary, converted into the CMU section by the
// test kit's script at build time: every kept word answers its first source
// pronunciation.
TEST_F(EnglishResourcePackTest, ConvertedCmuDictionaryAnswersEveryWord) {
  // The fixture holds the converted section and each word's first pronunciation in source order.
  CmuSectionFixture cmu;
  ASSERT_TRUE(ReadCmuSection(&cmu));
  EnglishPackWriter writer = SmallTables();
  // Only the CMU section is replaced; every other table stays the small pack's.
  writer.Replace(kCmuDictionarySection, cmu.section);
  ScopedLogSinkCapture log;
  EnglishResourcePack pack;
  ASSERT_EQ(LoadOver(&pack, writer), 0) << log.last();
  std::set<std::string> kept;
  size_t mismatches = 0;
  for (const auto& [word, ids] : cmu.first_pronunciations) {
    // Only the first nine mismatches are reported by word; the total is checked afterwards.
    if (Cmu(pack, word) != ids && ++mismatches < 10)
      ADD_FAILURE() << word;
    kept.insert(word);
  }
  EXPECT_EQ(mismatches, 0u);
  // About 106,000 entries in the source, some 105,500 distinct kept words.
  EXPECT_GT(kept.size(), 100000u);
  // The info line must count exactly the distinct kept words.
  EXPECT_NE(log.last().find(std::to_string(kept.size()) + " CMU entries"), std::string::npos);
  // The first of several entries of a word, in source order.
  EXPECT_EQ(Cmu(pack, "read"), Ids("R EH1 D"));
  EXPECT_EQ(Cmu(pack, "live"), Ids("L AY1 V"));

  // The fixed seed gives the same thousand absent words on every run. Random words that happen to
  // be kept are skipped and not counted.
  std::mt19937 random(17);
  std::uniform_int_distribution<int> letter('a', 'z');
  std::uniform_int_distribution<int> length(3, 9);
  int absent = 0;
  while (absent < 1000) {
    std::string word(length(random), 'a');
    for (char& c : word)
      c = static_cast<char>(letter(random));
    if (kept.count(word))
      continue;
    ++absent;
    EXPECT_TRUE(Cmu(pack, word).empty()) << word;
  }
}

// Random byte edits of one section at a time, that section at the very end
// of a buffer of its own (AddressSanitizer sees any read past it): Load
// answers 0 or -1, and a failure keeps what the pack held.
TEST(EnglishResourcePackModelTest, SurvivesRandomByteMutations) {
  const std::map<uint32_t, std::string>& valid = Base().sections;
  const SectionLayout& base = Base().layout;
  // One buffer per section, reused by every round (fresh memory is slow to
  // fault in): the edits add at most 3 bytes.
  constexpr size_t kMaxGrowth = 3;  // MutateSection's
  // Each section gets a buffer of its own, with the edited bytes copied to its very end.
  std::map<uint32_t, std::shared_ptr<std::vector<uint8_t>>> tails;
  std::vector<uint32_t> ids;
  size_t largest = 0;
  for (const auto& [id, bytes] : valid) {
    ids.push_back(id);
    largest = std::max(largest, bytes.size());
  }
  std::string bytes;
  bytes.reserve(largest + kMaxGrowth);
  // With a fixed seed, a failing round repeats on every run.
  std::mt19937 random(1215);
  // What a load leaves visible.
  auto state = [](const EnglishResourcePack& pack) {
    // For six words, the summary records the size of the CMU answer and whether a homograph
    // exists, then the normalisation and tensor counts. A miss clears ids, so it reads 0.
    std::vector<uint16_t> ids;
    std::string summary = pack.IsLoaded() ? "loaded" : "empty";
    for (const char* word : {"ab", "abc", "hello", "read", "zebra", "don't"}) {
      pack.FindCmuPronunciation(word, &ids);
      summary += " " + std::to_string(ids.size());
      summary += pack.FindHomograph(word) ? "h" : "";
    }
    summary += " " + std::to_string(pack.text_normalization_entries().size());
    summary += " " + std::to_string(pack.oov_resources().tensors.size());
    return summary;
  };
  EnglishResourcePack pack;
  ScopedLogSinkCapture log;
  int loaded = 0;
  for (int round = 0; round < 10000; ++round) {
    // Rounds cycle over the section ids in map order, so each section is edited in turn.
    const uint32_t id = ids[round % ids.size()];
    bytes.assign(valid.at(id));
    // Half the edits land in the first 4 KiB, where the OOV section keeps its
    // vocabularies and first headers.
    MutateSection(&bytes, &random, 4096);
    // A buffer the loaded pack still holds (the CMU section's) is not reused.
    auto& tail = tails[id];
    // A use_count above 1 means a loaded pack still owns the buffer. A fresh buffer, the original
    // size plus the growth allowance, then takes its place.
    if (!tail || tail.use_count() > 1)
      tail = std::make_shared<std::vector<uint8_t>>(valid.at(id).size() + kMaxGrowth);
    // The bytes end exactly at the buffer's end: a section grown by 3 bytes starts at 0, and a
    // shorter one starts further in.
    const size_t offset = tail->size() - bytes.size();
    // An empty edit copies nothing and gives a zero-length section at the buffer's end.
    if (!bytes.empty())
      memcpy(tail->data() + offset, bytes.data(), bytes.size());
    const ResourceSection mutated{tail, offset, bytes.size()};
    // The state is taken before the load so that a failure can be compared with it.
    const std::string before = state(pack);
    const int result = EnglishResourcePackTestPeer::Load(
        &pack, [&](uint32_t section, ResourceSection* out) {
          if (section != id)
            return base.Find(section, out);
          *out = mutated;
          return true;
        });
    ASSERT_TRUE(result == 0 || result == -1);
    if (result != 0) {
      // A refused load must leave every part of the summary unchanged.
      ASSERT_EQ(state(pack), before);
      continue;
    }
    ++loaded;
    std::vector<uint16_t> found;
    // Lookups over hits, prefixes and misses make the pack search and decode the mutated data it
    // accepted.
    for (const char* word : {"a", "ab", "abc", "abd", "don't", "hello", "zebra", "zz"}) {
      pack.FindCmuPronunciation(word, &found);
      pack.FindPrimaryPronunciation(word);
      pack.FindHomograph(word);
    }
  }
  // Some edits leave a valid pack (a changed weight, an id within range).
  EXPECT_GT(loaded, 0);
  // Not every edit may pass: 10000 accepted loads would mean the checks refused nothing.
  EXPECT_LT(loaded, 10000);
}

}  // namespace
}  // namespace tamrel::kelvora::tts::test
