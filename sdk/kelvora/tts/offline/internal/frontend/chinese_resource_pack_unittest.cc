/*
 * Exercises ChineseResourcePack end to end. SmallPack describes a small hand-written set of
 * Chinese sections, and ChinesePackWriter turns them into section bytes. Each test then loads
 * those bytes either from a pack file built in a temporary directory or straight through
 * ChineseResourcePackTestPeer::Load. One group checks every lookup against known answers, and
 * another breaks one field or count per case and expects -1, a specific error line and a pack that
 * still answers as unloaded. The rest compare lookups with a naive std::map search or feed random
 * byte mutations; every span passed to a lookup is a half-open codepoint range [begin, end) into
 * the decoded text.
 */
#include "sdk/kelvora/tts/offline/internal/frontend/chinese_resource_pack.h"

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/files/temp_dir_test.h"
#include "sdk/kelvora/tts/offline/internal/frontend/offline_tts_log.h"
#include "testing/tamrel/log_sink_capture.h"
#include "testing/tts/chinese_pack_writer.h"
#include "testing/tts/pack_builder.h"
#include "testing/tts/section_mutations.h"
#include "testing/tts/section_writer.h"
#include "testing/tts/utf8_codepoints.h"

namespace tamrel::kelvora::tts::test {
namespace {

using ::tamrel::test::ScopedLogSinkCapture;

// Each helper returns the bytes of one encoded value, so a failure case can splice exactly that
// field's encoding into a section through Break.
std::string U8(uint8_t v) { return SectionWriter().U8(v).bytes(); }
std::string U16(uint16_t v) { return SectionWriter().U16(v).bytes(); }
std::string U32(uint32_t v) { return SectionWriter().U32(v).bytes(); }
std::string U64(uint64_t v) { return SectionWriter().U64(v).bytes(); }
std::string F64(double v) { return SectionWriter().F64(v).bytes(); }
std::string Str8(std::string_view v) { return SectionWriter().String8(v).bytes(); }
std::string Str16(std::string_view v) { return SectionWriter().String16(v).bytes(); }
std::string Str32(std::string_view v) { return SectionWriter().String32(v).bytes(); }

// A few characters with several readings, phrases such as 银行 and 重庆, a
// tagged lexicon whose frequencies sum below the header total, a four-state
// model and a part-of-speech model of five states.
ChinesePackWriter SmallPack() {
  ChinesePackWriter pack;
  pack.characters = {
      {U'中', {"zhong1", "zhong4"}}, {U'重', {"zhong4", "chong2"}}, {U'行', {"xing2", "hang2"}},
      {U'银', {"yin2"}},             {U'庆', {"qing4"}},            {U'长', {"chang2", "zhang3"}},
      {U'了', {"le5", "liao3"}},     {U'我', {"wo3"}},
  };
  pack.phrases = {
      {"银行", {"yin2", "hang2"}},
      {"重庆", {"chong2", "qing4"}},
      {"重庆银行", {"chong2", "qing4", "yin2", "hang2"}},
      {"行长", {"hang2", "zhang3"}},
  };
  // The ten frequencies sum to 518, below the header total of 1000; the failure table shows 517,
  // one below the sum, is refused. The longest word, 重庆银行, has four characters, and a
  // max_word_chars of 3 or of 5 is refused.
  pack.lexicon = {
      {"中", 100, "f"},  {"重庆", 50, "ns"}, {"银行", 40, "n"}, {"行长", 20, "n"},
      {"重", 30, "a"},   {"庆", 5, "v"},     {"银", 10, "n"},   {"行", 60, "v"},
      {"我", 200, "r"},  {"重庆银行", 3, "nt"},
  };
  pack.total_frequency = 1000;
  // States 1 and 2 start at the log floor while 0 and 3 carry real values; a NaN start is refused.
  pack.hmm_start = {-0.26, kHmmLogFloor, kHmmLogFloor, -1.46};
  // The sixteen entries form a 4 by 4 table read row by row: GetHmmTransition(1, 2) reads index 1
  // * 4 + 2 = 6, giving -0.125 * 7 = -0.875.
  for (int i = 0; i < 16; ++i)
    pack.hmm_transitions[i] = -0.125 * (i + 1);
  // State 0 lists 银 before 中, and the failure table refuses a second 中 in that state; an emission
  // count of 0 for a state is also refused.
  pack.hmm_emissions[0] = {{U'银', -6.0}, {U'中', -5.0}};
  pack.hmm_emissions[1] = {{U'行', -4.0}};
  pack.hmm_emissions[2] = {{U'庆', -7.0}};
  pack.hmm_emissions[3] = {{U'我', -3.0}, {U'了', -2.5}};
  // Each state is a position, a tag and a start log-probability; a position of 4 is refused, and
  // the count-limit test cycles positions through 0..3.
  pack.pos_states = {{0, "n", -1.0}, {1, "n", -2.0}, {3, "v", -1.5}, {3, "r", -0.5},
                     {0, "ns", -3.0}};
  // Rows are from, to and log-probability, written out of order; the loaded state 1 lists its
  // targets as 2 then 3.
  pack.pos_transitions = {{1, 3, -0.9}, {0, 1, -0.1}, {1, 2, -0.7}, {2, 0, -1.1}};
  pack.pos_emissions = {{3, U'我', -0.2}, {0, U'银', -2.0}, {1, U'行', -1.0}, {2, U'行', -1.3}};
  // Candidate lists are written unsorted, such as {4, 0} for 银, and GetPosCandidates returns them
  // ascending, {0, 4}.
  pack.pos_characters = {{U'银', {4, 0}}, {U'我', {3}}, {U'行', {2, 1}}};
  // The first list answers IsMustNeutralToneWord and the second IsMustNotNeutralToneWord; the
  // loader refuses either list when it is empty.
  pack.sandhi_lists = {{{"先生", "东西"}, {"东西南北"}}};
  // Each rule is a character, a part-of-speech prefix and a reading; the excludes travel in the
  // same section as these rules.
  pack.polyphone_rules = {{"了", "ul", "le5"}, {"行", "q", "hang2"}};
  pack.excludes = {"行长"};
  return pack;
}

// Loads the writer's sections from memory, with no pack file; `last` goes to the peer, which the
// mutation test uses to place the mutated section at the end of its buffer.
int LoadInMemory(ChineseResourcePack* pack, const ChinesePackWriter& writer, uint32_t last = 0) {
  return ChineseResourcePackTestPeer::Load(pack, writer.Sections(), last);
}

// What a pack that never loaded answers.
void ExpectEmpty(const ChineseResourcePack& pack) {
  const std::string text = "重庆银行";
  const auto cps = DecodeOrFail(text);
  std::vector<JiebaCandidate> candidates;
  std::vector<std::string> readings;
  double log_prob = 0;
  const uint16_t* states = nullptr;
  // Starts at 7 so the check below shows that GetPosCandidates writes 0 to the count when it
  // answers false.
  size_t count = 7;
  EXPECT_FALSE(pack.IsLoaded());
  EXPECT_EQ(pack.FindCharacter(U'重'), nullptr);
  EXPECT_FALSE(pack.LookupPhraseReadings(text, cps, 0, 2, &readings));
  EXPECT_EQ(pack.MatchLongestPhrase(text, cps, 0, 4), 0u);
  // An unloaded pack accepts a valid span here and returns an empty candidate list rather than
  // false.
  EXPECT_TRUE(pack.GetJiebaCandidates(text, cps, 0, 4, &candidates));
  EXPECT_TRUE(candidates.empty());
  EXPECT_FALSE(pack.IsJiebaWord(text, cps, 0, 2));
  EXPECT_EQ(pack.GetJiebaTotal(), 0u);
  EXPECT_EQ(pack.GetHmmStart(0), 0.0);
  EXPECT_FALSE(pack.GetHmmEmission(0, U'中', &log_prob));
  EXPECT_TRUE(pack.GetPosStates().empty());
  EXPECT_FALSE(pack.GetPosCandidates(U'行', &states, &count));
  EXPECT_EQ(count, 0u);
  EXPECT_FALSE(pack.IsMustNeutralToneWord("东西"));
  EXPECT_TRUE(pack.GetPolyphoneRules().empty());
  EXPECT_FALSE(pack.IsSegmentationExclude("行长"));
}

// Whether the last line logged ends with `message`.
bool LastLineEndsWith(const ScopedLogSinkCapture& log, std::string_view message) {
  // Log lines may carry trailing newlines; stripping them lets the suffix test match the message
  // alone.
  std::string last = log.last();
  while (!last.empty() && last.back() == '\n')
    last.pop_back();
  return last.ends_with(message);
}

// TempDirTest supplies dir_, where PackBuilder writes the pack file for tests that load through
// CommonResourcePack.
class ChineseResourcePackTest : public base::test::TempDirTest {};

TEST_F(ChineseResourcePackTest, HandWrittenPackAnswersEveryLookup) {
  PackBuilder builder(dir_);
  SmallPack().AddTo(&builder);
  std::unique_ptr<CommonResourcePack> common = builder.Build();
  ASSERT_TRUE(common);
  ScopedLogSinkCapture log;
  ChineseResourcePack pack;
  ASSERT_EQ(pack.Load(*common), 0);
  // A successful load logs exactly one info line, whose sizes come from SmallPack: 8 characters, 4
  // phrases, 10 lexicon words and 5 POS states.
  ASSERT_EQ(log.count(), 1u);
  EXPECT_NE(log.last().find("Loaded Chinese G2P resources: 8 characters, 4 phrases, "
                            "10 Jieba words, 5 POS states"),
            std::string::npos)
      << log.last();
  EXPECT_EQ(log.lines()[0].severity, kOfflineTtsInfo);
  EXPECT_TRUE(pack.IsLoaded());
  // A second load reads nothing and says nothing.
  EXPECT_EQ(pack.Load(CommonResourcePack()), 0);
  EXPECT_EQ(log.count(), 1u);

  const ChineseCharacterEntry* zhong = pack.FindCharacter(U'重');
  ASSERT_TRUE(zhong);
  // Readings keep the order written, zhong4 before chong2.
  EXPECT_EQ(zhong->readings, (std::vector<std::string>{"zhong4", "chong2"}));
  EXPECT_EQ(pack.FindCharacter(U'在'), nullptr);

  // Codepoint indices are 0 我, 1 在, 2 重, 3 庆, 4 银, 5 行, 6 了; seven codepoints, so 7 is the largest
  // valid end.
  const std::string text = "我在重庆银行了";
  const auto cps = DecodeOrFail(text);
  std::vector<std::string> readings = {"kept"};
  // A hit replaces the whole output vector, dropping the "kept" sentinel.
  EXPECT_TRUE(pack.LookupPhraseReadings(text, cps, 2, 6, &readings));
  EXPECT_EQ(readings, (std::vector<std::string>{"chong2", "qing4", "yin2", "hang2"}));
  EXPECT_TRUE(pack.LookupPhraseReadings(text, cps, 4, 6, &readings));
  EXPECT_EQ(readings, (std::vector<std::string>{"yin2", "hang2"}));
  // A valid span that is not a phrase answers false and clears the output.
  EXPECT_FALSE(pack.LookupPhraseReadings(text, cps, 2, 3, &readings));
  EXPECT_TRUE(readings.empty());
  readings = {"kept"};
  // A span past the end (end 8) or an empty one (3, 3) answers false without touching the output.
  EXPECT_FALSE(pack.LookupPhraseReadings(text, cps, 2, 8, &readings));
  EXPECT_FALSE(pack.LookupPhraseReadings(text, cps, 3, 3, &readings));
  EXPECT_EQ(readings, std::vector<std::string>{"kept"});

  // The result is the end index of the longest phrase starting at begin that fits before end: from
  // 2 with end 7, 重庆银行 ends at 6; with end 5 only 重庆 fits, ending at 4; from 3 nothing matches and
  // begin itself comes back, as it does for the out-of-range end 8.
  EXPECT_EQ(pack.MatchLongestPhrase(text, cps, 2, 7), 6u);
  EXPECT_EQ(pack.MatchLongestPhrase(text, cps, 2, 5), 4u);
  EXPECT_EQ(pack.MatchLongestPhrase(text, cps, 3, 7), 3u);
  EXPECT_EQ(pack.MatchLongestPhrase(text, cps, 2, 8), 2u);

  std::vector<JiebaCandidate> candidates;
  // Candidates are every lexicon word starting at begin that fits, as {length in codepoints,
  // frequency} by ascending length: 重 30, 重庆 50, 重庆银行 3; end 5 drops the four-character word.
  EXPECT_TRUE(pack.GetJiebaCandidates(text, cps, 2, 7, &candidates));
  EXPECT_EQ(candidates, (std::vector<JiebaCandidate>{{1, 30}, {2, 50}, {4, 3}}));
  EXPECT_TRUE(pack.GetJiebaCandidates(text, cps, 2, 5, &candidates));
  EXPECT_EQ(candidates, (std::vector<JiebaCandidate>{{1, 30}, {2, 50}}));
  // 在 starts no word, so the answer is true and the earlier contents are replaced by an empty
  // list.
  EXPECT_TRUE(pack.GetJiebaCandidates(text, cps, 1, 7, &candidates));
  EXPECT_TRUE(candidates.empty());
  // An empty span or a null output answers false.
  EXPECT_FALSE(pack.GetJiebaCandidates(text, cps, 2, 2, &candidates));
  EXPECT_FALSE(pack.GetJiebaCandidates(text, cps, 2, 4, nullptr));

  // Membership is for the whole span: 重庆 and 我 are lexicon words, 庆银 is not, and an end past the
  // text answers false.
  EXPECT_TRUE(pack.IsJiebaWord(text, cps, 2, 4));
  EXPECT_TRUE(pack.IsJiebaWord(text, cps, 0, 1));
  EXPECT_FALSE(pack.IsJiebaWord(text, cps, 3, 5));
  EXPECT_FALSE(pack.IsJiebaWord(text, cps, 6, 8));
  std::string tag = "kept";
  // 重庆银行 carries nt and 重庆 ns; on a miss the tag string is left as it was.
  EXPECT_TRUE(pack.GetJiebaWordTag(text, cps, 2, 6, &tag));
  EXPECT_EQ(tag, "nt");
  EXPECT_TRUE(pack.GetJiebaWordTag(text, cps, 2, 4, &tag));
  EXPECT_EQ(tag, "ns");
  tag = "kept";
  EXPECT_FALSE(pack.GetJiebaWordTag(text, cps, 1, 2, &tag));
  EXPECT_EQ(tag, "kept");
  EXPECT_EQ(pack.GetJiebaTotal(), 1000u);

  // State indices run 0..3; index 4, and any transition touching it, answers 0.0 rather than the
  // floor value.
  EXPECT_EQ(pack.GetHmmStart(0), -0.26);
  EXPECT_EQ(pack.GetHmmStart(1), kHmmLogFloor);
  EXPECT_EQ(pack.GetHmmStart(4), 0.0);
  EXPECT_EQ(pack.GetHmmTransition(1, 2), -0.125 * 7);
  EXPECT_EQ(pack.GetHmmTransition(4, 0), 0.0);
  EXPECT_EQ(pack.GetHmmTransition(0, 4), 0.0);
  double log_prob = 1.0;
  EXPECT_TRUE(pack.GetHmmEmission(0, U'中', &log_prob));
  EXPECT_EQ(log_prob, -5.0);
  log_prob = 1.0;
  // A miss, an out-of-range state and a null output all answer false, and log_prob stays at 1.0.
  EXPECT_FALSE(pack.GetHmmEmission(1, U'中', &log_prob));
  EXPECT_FALSE(pack.GetHmmEmission(4, U'中', &log_prob));
  EXPECT_FALSE(pack.GetHmmEmission(0, U'中', nullptr));
  EXPECT_EQ(log_prob, 1.0);

  const auto& states = pack.GetPosStates();
  ASSERT_EQ(states.size(), 5u);
  // States come back in the order written, so index 4 holds the fifth row: position 0, tag ns,
  // start -3.0.
  EXPECT_EQ(states[4].position, 0);
  EXPECT_EQ(states[4].tag, "ns");
  EXPECT_EQ(states[4].start_log_prob, -3.0);
  // State 1 was given 1→3 before 1→2; the two read back sorted by target, and state 3 has no
  // outgoing rows.
  ASSERT_EQ(states[1].transitions.size(), 2u);
  EXPECT_EQ(states[1].transitions[0].to, 2);
  EXPECT_EQ(states[1].transitions[1].to, 3);
  EXPECT_EQ(states[1].transitions[1].log_prob, -0.9);
  ASSERT_EQ(states[2].emissions.size(), 1u);
  EXPECT_EQ(states[2].emissions[0].codepoint, uint32_t{U'行'});
  EXPECT_TRUE(states[3].transitions.empty());
  const uint16_t* candidate_states = nullptr;
  size_t count = 0;
  // 行 was written as {2, 1} and comes back as 1, 2.
  EXPECT_TRUE(pack.GetPosCandidates(U'行', &candidate_states, &count));
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(candidate_states[0], 1);
  EXPECT_EQ(candidate_states[1], 2);
  EXPECT_TRUE(pack.GetPosCandidates(U'银', &candidate_states, &count));
  EXPECT_EQ(std::vector<uint16_t>(candidate_states, candidate_states + count),
            (std::vector<uint16_t>{0, 4}));
  // A miss sets the pointer to null and the count to 0.
  EXPECT_FALSE(pack.GetPosCandidates(U'在', &candidate_states, &count));
  EXPECT_EQ(candidate_states, nullptr);
  EXPECT_EQ(count, 0u);
  count = 9;
  // With a null states pointer the call answers false and leaves the count at 9.
  EXPECT_FALSE(pack.GetPosCandidates(U'行', nullptr, &count));
  EXPECT_EQ(count, 9u);

  // Matching is by whole word: 东西南北 contains 东西 yet is only in the must-not list.
  EXPECT_TRUE(pack.IsMustNeutralToneWord("东西"));
  EXPECT_TRUE(pack.IsMustNeutralToneWord("先生"));
  EXPECT_FALSE(pack.IsMustNeutralToneWord("东西南北"));
  EXPECT_TRUE(pack.IsMustNotNeutralToneWord("东西南北"));
  EXPECT_FALSE(pack.IsMustNotNeutralToneWord("东西"));
  ASSERT_EQ(pack.GetPolyphoneRules().size(), 2u);
  EXPECT_EQ(pack.GetPolyphoneRules()[0].character, "了");
  EXPECT_EQ(pack.GetPolyphoneRules()[1].pos_prefix, "q");
  EXPECT_EQ(pack.GetPolyphoneRules()[1].reading, "hang2");
  // Excludes match the exact word; 行 alone is not excluded although 行长 is.
  EXPECT_TRUE(pack.IsSegmentationExclude("行长"));
  EXPECT_FALSE(pack.IsSegmentationExclude("行"));
}

TEST_F(ChineseResourcePackTest, MissingOptionalSectionWarnsOnceAndLoads) {
  ChinesePackWriter writer = SmallPack();
  // Leaves the polyphone rule section out of the pack; the section is optional, so the load still
  // returns 0.
  writer.polyphone_section = false;
  PackBuilder builder(dir_);
  writer.AddTo(&builder);
  std::unique_ptr<CommonResourcePack> common = builder.Build();
  ASSERT_TRUE(common);
  ScopedLogSinkCapture log;
  ChineseResourcePack pack;
  ASSERT_EQ(pack.Load(*common), 0);
  // The warning appears exactly once, among two logged lines.
  const auto warnings = log.LinesContaining("common_resources.pack has no polyphone rule section");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].severity, kOfflineTtsWarning);
  EXPECT_EQ(log.count(), 2u);
  // Without the section both rules and excludes are empty, so 行长 is no longer excluded.
  EXPECT_TRUE(pack.GetPolyphoneRules().empty());
  EXPECT_FALSE(pack.IsSegmentationExclude("行长"));

  // Bytes after the excludes are the one tail the loader accepts.
  writer.polyphone_section = true;
  // Extra bytes after this section's data are accepted, unlike appends to the other sections,
  // which the failure table refuses.
  writer.Append(kPolyphoneRulesSection, "later");
  ChineseResourcePack tailed;
  EXPECT_EQ(LoadInMemory(&tailed, writer), 0);
  EXPECT_TRUE(tailed.IsSegmentationExclude("行长"));
}

TEST_F(ChineseResourcePackTest, BufferLivesAsLongAsEitherPackHoldsIt) {
  // Runs once with a good pack and once with one the loader refuses, to see what keeps the shared
  // buffer alive.
  for (bool broken : {false, true}) {
    SCOPED_TRACE(broken ? "failed load" : "loaded");
    ChinesePackWriter writer = SmallPack();
    if (broken)
      writer.Append(kToneSandhiSection, "x");
    PackBuilder builder(dir_);
    writer.AddTo(&builder);
    std::unique_ptr<CommonResourcePack> common = builder.Build();
    ASSERT_TRUE(common);
    auto pack = std::make_unique<ChineseResourcePack>();
    ScopedLogSinkCapture log;
    EXPECT_EQ(pack->Load(*common), broken ? -1 : 0);
    // Watches the manifest section's buffer without owning it; the inner block drops its
    // ResourceSection so the test itself holds no reference.
    std::weak_ptr<const std::vector<uint8_t>> buffer;
    {
      ResourceSection section;
      ASSERT_TRUE(common->FindSection(kChineseManifestSection, &section));
      buffer = section.data;
    }
    common.reset();
    // Once the CommonResourcePack is gone, the buffer survives only if the Chinese pack loaded; a
    // failed load has released it.
    EXPECT_EQ(buffer.expired(), broken);
    pack.reset();
    EXPECT_TRUE(buffer.expired());
  }
}

// One row per failure message, in the order of the loader's table; each
// breaks one field of the small pack.
TEST(ChineseResourcePackFailureTest, EachBrokenFieldFailsWithItsMessage) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* message;
    std::function<void(ChinesePackWriter*)> breaks;
    // When nonzero, names a section removed before loading; those cases expect the absent-section
    // message without the usual prefix.
    uint32_t missing = 0;
  };
  // Returns a breaker that replaces the index-th value of the named field with the given bytes, so
  // each case changes one field.
  auto field = [](const char* name, size_t index, std::string bytes) {
    return [=](ChinesePackWriter* w) { w->Break(name, index, bytes); };
  };
  // Appends one byte to a section; the table shows this read as trailing data, as a totals
  // mismatch for the lexicon and as a manifest mismatch for the manifest.
  auto append = [](uint32_t id) { return [=](ChinesePackWriter* w) { w->Append(id, "\x01"); }; };
  // Values behind the cases: counts one above 1000000 phrases, transitions and emissions, 200000
  // POS characters and 4096 rules and excludes are refused; a lexicon total of 517 is one below
  // the sum 518; max_word_chars of 3 and 5 both miss the true 4; a state or target of 5 equals the
  // state count; 0x110000 lies past the last Unicode codepoint.
  const Case kCases[] = {
      {"invalid common_resources.pack: Chinese section is absent", {}, kJiebaPosModelSection},
      {"invalid common_resources.pack: Chinese section is absent", {}, kChineseManifestSection},
      {"manifest mismatch", field("manifest.format", 0, Str32("chinese_g2p.resources/v2"))},
      {"manifest mismatch", append(kChineseManifestSection)},
      {"invalid character dictionary count", field("character.count", 0, U32(0))},
      {"invalid or unsorted character entry", field("character.reading_count", 3, U8(0))},
      {"invalid or unsorted character entry", field("character.codepoint", 1, U32(U'中'))},
      {"invalid character reading", field("character.reading", 2, Str8(""))},
      {"character dictionary has trailing data", append(kChineseCharacterDictionarySection)},
      {"invalid phrase dictionary count", field("phrase.count", 0, U32(1000001))},
      {"invalid or unsorted phrase entry", field("phrase.text_length", 0, U16(0))},
      {"invalid or unsorted phrase entry", field("phrase.reading_count", 1, U8(0))},
      {"invalid or unsorted phrase entry", field("phrase.text", 3, "重庆")},
      {"phrase character count mismatch", field("phrase.reading_count", 0, U8(3))},
      {"invalid phrase reading", field("phrase.reading", 0, Str8("hang6"))},
      {"phrase dictionary has trailing data", append(kChinesePhraseDictionarySection)},
      {"invalid Jieba lexicon header", field("lexicon.reserved", 0, std::string("\0\1\0", 3))},
      {"invalid Jieba lexicon header", field("lexicon.total_frequency", 0, U64(0))},
      {"invalid Jieba lexicon entry", field("lexicon.frequency", 0, U32(0))},
      {"invalid Jieba lexicon entry", field("lexicon.zero", 4, U8(1))},
      {"unsorted Jieba lexicon entry", field("lexicon.text", 1, "中")},
      {"invalid Jieba lexicon word", field("lexicon.char_count", 0, U8(2))},
      {"invalid Jieba lexicon word", field("lexicon.max_word_chars", 0, U8(3))},
      {"Jieba lexicon totals mismatch", append(kJiebaLexiconSection)},
      {"Jieba lexicon totals mismatch", field("lexicon.total_frequency", 0, U64(517))},
      {"Jieba lexicon totals mismatch", field("lexicon.max_word_chars", 0, U8(5))},
      {"invalid Jieba HMM start probability", field("hmm.start", 2, F64(nan))},
      {"invalid Jieba HMM transition probability", field("hmm.transition", 15, F64(-inf))},
      {"invalid Jieba HMM emission count", field("hmm.emission_count", 1, U32(0))},
      {"invalid Jieba HMM emission", field("hmm.log_prob", 3, F64(inf))},
      {"invalid Jieba HMM emission", field("hmm.codepoint", 1, U32(U'中'))},
      {"Jieba HMM has trailing data", append(kJiebaHmmSection)},
      {"invalid Jieba POS tag count", field("pos.tag_count", 0, U32(9))},
      {"invalid Jieba POS tag", field("pos.tag", 9, Str8("nT"))},
      {"invalid Jieba POS tag", field("pos.tag", 0, U8(0))},
      {"invalid Jieba POS state count", field("pos.state_count", 0, U16(0))},
      {"invalid Jieba POS state", field("pos.position", 4, U8(4))},
      {"invalid Jieba POS state", field("pos.start", 0, F64(nan))},
      {"invalid Jieba POS transitions", field("pos.transition_count", 0, U32(1000001))},
      {"invalid Jieba POS transition", field("pos.to", 0, U16(5))},
      {"invalid Jieba POS transition", field("pos.to", 2, U16(2))},
      {"invalid Jieba POS emissions", field("pos.emission_count", 0, U32(1000001))},
      {"invalid Jieba POS emission", field("pos.emission_state", 3, U16(5))},
      {"invalid Jieba POS emission", field("pos.emission_state", 2, U16(1))},
      {"invalid Jieba POS characters", field("pos.character_count", 0, U32(200001))},
      {"invalid Jieba POS character", field("pos.candidate_count", 1, U16(0))},
      {"invalid Jieba POS character", field("pos.character_codepoint", 0, U32(0x110000))},
      {"invalid Jieba POS candidate", field("pos.candidate", 2, U16(1))},
      {"invalid Jieba POS candidate", field("pos.candidate", 0, U16(5))},
      {"Jieba POS has trailing data", append(kJiebaPosModelSection)},
      {"invalid tone sandhi word count", field("sandhi.word_count", 1, U32(0))},
      {"invalid tone sandhi word", field("sandhi.word", 1, Str16("东西"))},
      {"invalid tone sandhi word", field("sandhi.word", 0, U16(0))},
      {"invalid tone sandhi UTF-8", field("sandhi.word", 2, Str16("\xE4\xB8"))},
      {"tone sandhi has trailing data", append(kToneSandhiSection)},
      {"invalid polyphone rule count", field("rules.rule_count", 0, U32(4097))},
      {"invalid polyphone rule field", field("rules.field", 4, Str8(""))},
      {"invalid segmentation exclude count", field("rules.exclude_count", 0, U32(4097))},
      {"invalid segmentation exclude entry", field("rules.exclude", 0, Str8(""))},
  };
  // Each case starts from a fresh SmallPack, so its one change is the only difference from a pack
  // that loads.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.message);
    ChinesePackWriter writer = SmallPack();
    if (c.breaks)
      c.breaks(&writer);
    auto sections = writer.Sections();
    // For cases that leave `missing` at its default, nothing beyond the breaker is expected to
    // change.
    sections.erase(c.missing);
    ScopedLogSinkCapture log;
    ChineseResourcePack pack;
    EXPECT_EQ(ChineseResourcePackTestPeer::Load(&pack, sections), -1);
    // Missing-section messages are matched as written; every other message carries the "invalid
    // Chinese resource: " prefix.
    const std::string expected = std::string(c.missing ? "" : "invalid Chinese resource: ") +
                                 c.message;
    const auto lines = log.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(LastLineEndsWith(log, expected)) << log.last();
    EXPECT_EQ(lines.back().severity, kOfflineTtsError);
    // Only the strict decoder adds a line of its own, before the loader's.
    EXPECT_EQ(lines.size(), log.LinesContaining("invalid UTF-8").size() + 1);
    // A failed load leaves the pack answering exactly as one that never loaded.
    ExpectEmpty(pack);
  }
}

TEST(ChineseResourcePackFailureTest, CountsLoadAtTheirLimitsAndFailOneAbove) {
  // Distinct two-character Han words, ascending with i.
  auto word = [](size_t i) {
    // Encodes i as two Han characters, U+4E00 + i / 2000 then U+4E00 + i % 2000; i = 2001 gives
    // U+4E01 twice. Both stay in three-byte UTF-8, so byte order follows i and the words are
    // distinct and ascending.
    return EncodeUtf8(0x4E00 + static_cast<uint32_t>(i / 2000)) +
           EncodeUtf8(0x4E00 + static_cast<uint32_t>(i % 2000));
  };
  struct Case {
    const char* name;
    size_t limit;
    std::function<void(ChinesePackWriter*, size_t)> fill;
    const char* message;
  };
  // Each case fills one table to its limit, which must load, then to one more, which must fail
  // with the case's message.
  const Case kCases[] = {
      {"characters", 200000,
       [](ChinesePackWriter* w, size_t n) {
         w->characters.clear();
         // Codepoints from U+10000 upward, so entries stay distinct and ascending with a single
         // valid reading each.
         for (size_t i = 0; i < n; ++i)
           w->characters.push_back({0x10000 + static_cast<uint32_t>(i), {"a1"}});
       },
       "invalid character dictionary count"},
      {"readings", 32,
       [](ChinesePackWriter* w, size_t n) {
         // Gives the first character n copies of one reading; the at-limit load shows only the
         // count is checked, not repeats.
         w->characters[0].second.assign(n, "ma1");
       },
       "invalid or unsorted character entry"},
      {"POS states", 1024,
       [](ChinesePackWriter* w, size_t n) {
         w->pos_states.clear();
         // Positions cycle 0..3 with tag x, so only the state count varies; states 0..4 used by
         // the other POS tables exist since n is at least 5.
         for (size_t i = 0; i < n; ++i)
           w->pos_states.push_back({static_cast<uint8_t>(i % 4), "x", -1.0});
       },
       "invalid Jieba POS state count"},
      {"sandhi words", 100000,
       [&word](ChinesePackWriter* w, size_t n) {
         w->sandhi_lists[1].clear();
         for (size_t i = 0; i < n; ++i)
           w->sandhi_lists[1].push_back(word(i));
       },
       "invalid tone sandhi word count"},
      {"rules", 4096,
       [](ChinesePackWriter* w, size_t n) { w->polyphone_rules.assign(n, {"了", "ul", "le5"}); },
       "invalid polyphone rule count"},
      {"excludes", 4096,
       [&word](ChinesePackWriter* w, size_t n) {
         w->excludes.clear();
         for (size_t i = 0; i < n; ++i)
           w->excludes.push_back(word(i));
       },
       "invalid segmentation exclude count"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ChinesePackWriter writer = SmallPack();
    c.fill(&writer, c.limit);
    ScopedLogSinkCapture log;
    ChineseResourcePack at_limit;
    EXPECT_EQ(LoadInMemory(&at_limit, writer), 0) << log.last();
    // Refilling replaces the table rather than adding to it, since every fill clears or assigns
    // first.
    c.fill(&writer, c.limit + 1);
    ChineseResourcePack above;
    EXPECT_EQ(LoadInMemory(&above, writer), -1);
    EXPECT_TRUE(LastLineEndsWith(log, c.message)) << log.last();
  }

  // Empty tables: only a sandhi list may not be.
  ChinesePackWriter empty = SmallPack();
  // Phrases, rules and excludes may all be empty and the pack still loads.
  empty.phrases.clear();
  empty.polyphone_rules.clear();
  empty.excludes.clear();
  ScopedLogSinkCapture log;
  ChineseResourcePack pack;
  ASSERT_EQ(LoadInMemory(&pack, empty), 0);
  const std::string text = "重庆银行";
  const auto cps = DecodeOrFail(text);
  // With no phrases, MatchLongestPhrase returns begin: 0 here, then 2.
  EXPECT_EQ(pack.MatchLongestPhrase(text, cps, 0, 4), 0u);
  EXPECT_EQ(pack.MatchLongestPhrase(text, cps, 2, 4), 2u);
  // Emptying only the must-neutral list is enough to fail the load.
  empty.sandhi_lists[0].clear();
  ChineseResourcePack no_sandhi;
  EXPECT_EQ(LoadInMemory(&no_sandhi, empty), -1);
  EXPECT_TRUE(LastLineEndsWith(log, "invalid tone sandhi word count"));
}

// The phrase limit, in a test of its own: a million entries, written
// straight into the section.
TEST(ChineseResourcePackFailureTest, AMillionPhrasesLoadAndOneMoreFails) {
  // Writes the count, then per entry a 16-bit text length of 6 (two three-byte characters), the
  // text, a reading count of 2 and two readings; words are distinct and ascending in i as in the
  // limit test.
  auto section = [](uint32_t count) {
    SectionWriter out;
    out.U32(count);
    for (uint32_t i = 0; i < count; ++i) {
      out.U16(6)
          .Bytes(EncodeUtf8(0x4E00 + i / 2000) + EncodeUtf8(0x4E00 + i % 2000))
          .U8(2)
          .String8("a1")
          .String8("b2");
    }
    return out.bytes();
  };
  auto sections = SmallPack().Sections();
  ScopedLogSinkCapture log;
  // Only the phrase section is replaced; every other section is SmallPack's.
  sections[kChinesePhraseDictionarySection] = section(1000000);
  ChineseResourcePack at_limit;
  EXPECT_EQ(ChineseResourcePackTestPeer::Load(&at_limit, sections), 0) << log.last();
  const std::string text = "丁丁";  // U+4E01 twice: entry 2000 * 1 + 1
  // The lookup shows the million-entry table is searchable, not merely accepted.
  EXPECT_EQ(at_limit.MatchLongestPhrase(text, DecodeOrFail(text), 0, 2), 2u);
  sections[kChinesePhraseDictionarySection] = section(1000001);
  ChineseResourcePack above;
  EXPECT_EQ(ChineseResourcePackTestPeer::Load(&above, sections), -1);
  EXPECT_TRUE(LastLineEndsWith(log, "invalid phrase dictionary count")) << log.last();
}

TEST(ChineseResourcePackFailureTest, ReadingFormsAndSurrogates) {
  struct Reading {
    const char* reading;
    bool accepted;
  };
  // Accepted readings are lowercase ASCII letters followed by one tone digit from 1 to 5; a lone
  // digit, a missing tone, an uppercase or accented letter, tones 6 and 0, and a digit inside the
  // letters are refused.
  const Reading kReadings[] = {
      {"a1", true},  {"zhuang5", true}, {"lv3", true},  {"5", false},   {"a", false},
      {"Ma1", false}, {"m\xC3\xA9" "1", false}, {"ma6", false}, {"ma0", false}, {"m1a", false},
  };
  for (const Reading& r : kReadings) {
    SCOPED_TRACE(r.reading);
    ScopedLogSinkCapture log;
    ChinesePackWriter as_character = SmallPack();
    // The same reading is tried in a character entry and in a phrase, which report different
    // messages.
    as_character.characters[1].second = {"zhong4", r.reading};
    ChineseResourcePack character_pack;
    EXPECT_EQ(LoadInMemory(&character_pack, as_character), r.accepted ? 0 : -1);
    if (!r.accepted)
      EXPECT_TRUE(LastLineEndsWith(log, "invalid character reading")) << log.last();
    ChinesePackWriter as_phrase = SmallPack();
    as_phrase.phrases[0].second = {"yin2", r.reading};
    ChineseResourcePack phrase_pack;
    EXPECT_EQ(LoadInMemory(&phrase_pack, as_phrase), r.accepted ? 0 : -1);
    if (!r.accepted)
      EXPECT_TRUE(LastLineEndsWith(log, "invalid phrase reading")) << log.last();
  }

  // U+D800 is refused wherever a valid code point is asked for, but is a
  // valid part-of-speech character entry.
  struct Surrogate {
    const char* where;
    std::function<void(ChinesePackWriter*)> put;
    const char* message;  // null when accepted
  };
  const Surrogate kSurrogates[] = {
      {"character", [](ChinesePackWriter* w) { w->characters.push_back({0xD800, {"a1"}}); },
       "invalid or unsorted character entry"},
      {"segmentation emission", [](ChinesePackWriter* w) { w->hmm_emissions[2].push_back({0xD800, -1.0}); },
       "invalid Jieba HMM emission"},
      {"POS emission", [](ChinesePackWriter* w) { w->pos_emissions.push_back({1, 0xD800, -1.0}); },
       "invalid Jieba POS emission"},
      {"POS character", [](ChinesePackWriter* w) { w->pos_characters.push_back({0xD800, {3}}); },
       nullptr},
  };
  for (const Surrogate& s : kSurrogates) {
    SCOPED_TRACE(s.where);
    ChinesePackWriter writer = SmallPack();
    s.put(&writer);
    ScopedLogSinkCapture log;
    ChineseResourcePack pack;
    EXPECT_EQ(LoadInMemory(&pack, writer), s.message ? -1 : 0);
    if (s.message) {
      EXPECT_TRUE(LastLineEndsWith(log, s.message)) << log.last();
    } else {
      const uint16_t* states = nullptr;
      size_t count = 0;
      // The surrogate entry can be read back with its single candidate state.
      EXPECT_TRUE(pack.GetPosCandidates(0xD800, &states, &count));
      EXPECT_EQ(count, 1u);
    }
  }
}

// Random lexicon and phrase tables over a small alphabet, and random spans of
// random texts: the lookups agree with a plain search of std::map copies.
TEST(ChineseResourcePackModelTest, LookupsAgreeWithANaiveSearch) {
  // random_han draws only from the first eight entries, so "a" appears only as an optional last
  // character, putting a non-Han codepoint at the end of some texts.
  const std::vector<std::string> alphabet = {"中", "国", "人", "民", "银", "行", "重", "庆", "a"};
  // A fixed seed keeps every run's tables and spans the same.
  std::mt19937 random(20261215);
  auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };
  auto random_han = [&](size_t length) {
    std::string text;
    for (size_t i = 0; i < length; ++i)
      text += alphabet[pick(alphabet.size() - 1)];
    return text;
  };
  std::map<std::string, std::pair<uint32_t, std::string>> lexicon;  // frequency, tag
  std::map<std::string, std::vector<std::string>> phrases;
  // 400 distinct words of 1 to 6 characters, with frequencies 1 to 1000 and a tag of one or two
  // copies of one lowercase letter.
  while (lexicon.size() < 400) {
    lexicon[random_han(1 + pick(6))] = {static_cast<uint32_t>(1 + pick(1000)),
                                       std::string(1 + pick(2), static_cast<char>('a' + pick(26)))};
  }
  // Each phrase gets one reading per character: one to four copies of a letter plus a tone 1 to 5,
  // matching the accepted reading form.
  while (phrases.size() < 400) {
    const size_t length = 1 + pick(7);
    std::vector<std::string> readings;
    for (size_t i = 0; i < length; ++i)
      readings.push_back(std::string(1 + pick(4), static_cast<char>('a' + pick(26))) +
                         static_cast<char>('1' + pick(5)));
    phrases[random_han(length)] = readings;
  }
  ChinesePackWriter writer = SmallPack();
  writer.lexicon.clear();
  // The fixed total of 1000 is dropped: 400 random frequencies almost surely sum above it, and a
  // total below the sum is refused.
  writer.total_frequency.reset();
  for (const auto& [text, entry] : lexicon)
    writer.lexicon.push_back({text, entry.first, entry.second});
  // std::map iteration hands both tables over in ascending byte order.
  writer.phrases.assign(phrases.begin(), phrases.end());
  ChineseResourcePack pack;
  ASSERT_EQ(LoadInMemory(&pack, writer), 0);
  size_t max_phrase = 0;
  size_t max_word = 0;
  for (const auto& [text, readings] : phrases)
    max_phrase = std::max(max_phrase, readings.size());
  for (const auto& [text, entry] : lexicon)
    max_word = std::max(max_word, DecodeOrFail(text).size());

  size_t hits = 0;
  // The span loop below needs byte_offset for each codepoint, which DecodeOrFail supplies.
  for (int round = 0; round < 10000; ++round) {
    // One to twelve Han characters, with "a" appended one time in four.
    const std::string text = random_han(1 + pick(12)) + (pick(4) == 0 ? alphabet.back() : "");
    const auto cps = DecodeOrFail(text);
    const size_t n = cps.size();
    // begin runs 0..n and end 0..n+2, so some spans are empty, reversed or past the end, and the
    // lookups must reject them.
    const size_t begin = pick(n + 1);
    const size_t end = pick(n + 3);
    const bool valid = end > begin && end <= n;
    // Maps codepoint indices to a byte substring; an index equal to n stands for the end of the
    // text.
    auto bytes = [&](size_t from, size_t to) {
      const size_t b = cps[from].byte_offset;
      return text.substr(b, (to == n ? text.size() : cps[to].byte_offset) - b);
    };
    SCOPED_TRACE(text + " [" + std::to_string(begin) + ", " + std::to_string(end) + ")");

    std::vector<JiebaCandidate> expected_candidates;
    // With no phrase match the expected result stays begin, which MatchLongestPhrase also returns
    // for invalid spans.
    size_t expected_longest = begin;
    // Tries each prefix length in turn, so candidates come out by ascending length and the last
    // phrase hit is the longest.
    for (size_t length = 1; valid && length <= end - begin; ++length) {
      const std::string span = bytes(begin, begin + length);
      if (length <= max_word && lexicon.count(span))
        expected_candidates.push_back({length, lexicon[span].first});
      if (length <= max_phrase && phrases.count(span))
        expected_longest = begin + length;
    }
    // A sentinel that any valid span must replace.
    std::vector<JiebaCandidate> candidates = {{99, 99}};
    EXPECT_EQ(pack.GetJiebaCandidates(text, cps, begin, end, &candidates), valid);
    if (valid)
      EXPECT_EQ(candidates, expected_candidates);
    EXPECT_EQ(pack.MatchLongestPhrase(text, cps, begin, end), expected_longest);
    hits += expected_candidates.size() + (expected_longest != begin);

    const std::string span = valid ? bytes(begin, end) : "";
    const bool is_word = valid && lexicon.count(span);
    EXPECT_EQ(pack.IsJiebaWord(text, cps, begin, end), is_word);
    std::string tag = "kept";
    EXPECT_EQ(pack.GetJiebaWordTag(text, cps, begin, end, &tag), is_word);
    // The tag changes only for a lexicon word.
    EXPECT_EQ(tag, is_word ? lexicon[span].second : "kept");
    std::vector<std::string> readings = {"kept"};
    const bool is_phrase = valid && phrases.count(span);
    // A valid miss clears the readings, while an invalid span leaves the "kept" sentinel.
    EXPECT_EQ(pack.LookupPhraseReadings(text, cps, begin, end, &readings), is_phrase);
    if (is_phrase)
      EXPECT_EQ(readings, phrases[span]);
    else
      EXPECT_EQ(readings, valid ? std::vector<std::string>{} : std::vector<std::string>{"kept"});
  }
  // The tables are dense enough for the spans to find words.
  EXPECT_GT(hits, 3000u);
}

// Random byte mutations of each section in turn: the load answers 0 or -1,
// and the mutated section, placed at the very end of its buffer, is never
// read past (AddressSanitizer).
TEST(ChineseResourcePackModelTest, SurvivesRandomByteMutations) {
  // Each round mutates a fresh copy of these sections.
  const std::map<uint32_t, std::string> valid = SmallPack().Sections();
  std::vector<uint32_t> ids;
  for (const auto& [id, bytes] : valid)
    ids.push_back(id);
  std::mt19937 random(1215);
  ScopedLogSinkCapture log;
  int loaded = 0;
  for (int round = 0; round < 10000; ++round) {
    // Round-robin over the section ids, so each section is mutated in about the same number of
    // rounds.
    const uint32_t id = ids[round % ids.size()];
    auto sections = valid;
    MutateSection(&sections[id], &random);
    ChineseResourcePack pack;
    const int result = ChineseResourcePackTestPeer::Load(&pack, sections, id);
    // Any result other than 0 or -1 stops the test.
    ASSERT_TRUE(result == 0 || result == -1);
    if (result == 0) {
      ++loaded;
      const std::string text = "我在重庆银行了";
      const auto cps = DecodeOrFail(text);
      std::vector<JiebaCandidate> candidates;
      std::vector<std::string> readings;
      std::string tag;
      // Lookups on an accepted mutated pack are run for their memory accesses only; their answers
      // are not checked.
      for (size_t start = 0; start < cps.size(); ++start) {
        pack.GetJiebaCandidates(text, cps, start, cps.size(), &candidates);
        pack.MatchLongestPhrase(text, cps, start, cps.size());
        pack.LookupPhraseReadings(text, cps, start, cps.size(), &readings);
        pack.GetJiebaWordTag(text, cps, start, start + 1, &tag);
      }
    }
  }
  // Some mutations leave a valid pack (a changed log-probability, a reading).
  EXPECT_GT(loaded, 0);
  // Some mutations must also be refused, so both outcomes occur.
  EXPECT_LT(loaded, 10000);
}

}  // namespace
}  // namespace tamrel::kelvora::tts::test
