// The frontend over FixtureVoice's map: with the real Chinese G2P on a small
// hand-made pack for whole groups, and with a scripted G2P for the token
// rules of single results and the failures they force.
#include "sdk/kelvora/tts/offline/internal/frontend/frontend.h"

#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/files/file_util.h"
#include "sdk/kelvora/tts/offline/internal/frontend/chinese_g2p.h"
#include "sdk/kelvora/tts/offline/internal/frontend/english_g2p.h"
#include "sdk/kelvora/tts/offline/internal/frontend/text_segmenter.h"
#include "testing/tamrel/log_sink_capture.h"
#include "testing/tts/fixture_voice.h"
#include "testing/tts/frontend_example.h"
#include "testing/tts/made_fixtures.h"

namespace tamrel::kelvora::tts::test {
namespace {

using ::tamrel::test::ScopedLogSinkCapture;

// Hands out a fixed result for every text.
class ScriptedG2P : public G2P {
 public:
  explicit ScriptedG2P(G2pResult result) : result_(std::move(result)) {}
  // Ignores the text, so every call yields the same phonemes and always succeeds; any failure in a
  // test using it comes from the frontend's own checks of the result.
  int Convert(const std::string&, G2pResult* result) override {
    *result = result_;
    return 0;
  }

 private:
  G2pResult result_;
};

// Phonemes as "text/tone/language"; word ends and words as given.
G2pResult Result(const std::vector<std::string>& phonemes, std::vector<uint8_t> word_ends,
                 std::vector<G2pWord> words) {
  G2pResult result;
  for (const std::string& p : phonemes) {
    // `a` is the second-to-last slash, found by searching before the last one, so a phoneme that
    // contains a slash stays whole. For "zh/1/0": b = 4, a = 2, giving phoneme "zh", tone "1" and
    // language "0".
    const size_t a = p.rfind('/', p.rfind('/') - 1);
    const size_t b = p.rfind('/');
    result.phonemes.push_back(p.substr(0, a));
    result.tones.push_back(std::stoi(p.substr(a + 1, b - a - 1)));
    result.languages.push_back(std::stoi(p.substr(b + 1)));
  }
  result.word_ends = std::move(word_ends);
  result.words = std::move(words);
  return result;
}

class FrontendTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A failed ASSERT here aborts only this setup function, and the suite's tests still run.
    ASSERT_TRUE(base::CreateNewTempDirectory("frontend_", &dir_));
    // The example's sections, with the English ones for the mixed groups.
    pack_ = CopyMadePack(MadePack::kExample, dir_).release();
    ASSERT_TRUE(pack_);
  }
  static void TearDownTestSuite() {
    delete pack_;
    pack_ = nullptr;
    base::DeletePathRecursively(dir_);
  }

  // Builds a fresh real Chinese G2P on the shared pack. It uses EXPECT rather than ASSERT, so the
  // G2P is returned even if Initialize failed.
  static std::unique_ptr<G2P> Chinese() {
    auto g2p = std::make_unique<ChineseG2P>();
    EXPECT_EQ(g2p->Initialize(pack_), 0);
    return g2p;
  }
  // A frontend over the voice, with the real Chinese G2P unless one is
  // given, and without an English G2P unless asked.
  static std::unique_ptr<Frontend> Make(const FixtureVoice& voice,
                                        std::unique_ptr<G2P> chinese = nullptr,
                                        bool with_english = false) {
    // The map is rebuilt from the given voice on each call, so a voice with a dropped symbol gives
    // a map without that ID. Both the English G2P and the frontend read this same map.
    PhonemeIdMap map;
    EXPECT_TRUE(voice.Build(&map));
    std::unique_ptr<G2P> english;
    if (with_english) {
      auto g2p = std::make_unique<EnglishG2P>();
      EXPECT_EQ(g2p->Initialize(*pack_, map), 0);
      english = std::move(g2p);
    }
    auto frontend = std::make_unique<Frontend>();
    // A null `chinese` falls back to the real engine. A scripted engine, when given, is moved in
    // instead.
    EXPECT_EQ(frontend->Initialize(map, chinese ? std::move(chinese) : Chinese(),
                                   std::move(english)),
              0);
    return frontend;
  }
  static std::unique_ptr<Frontend> MakeMixed(const FixtureVoice& voice) {
    return Make(voice, nullptr, true);
  }
  // The tokens as the voice's symbols.
  static std::string Symbols(const FixtureVoice& voice, const FrontendOutput& output) {
    // Each ID indexes the voice's symbol list directly; a negative ID prints as "?".
    const std::vector<std::string> symbols = voice.Symbols();
    std::string text;
    for (int32_t id : output.token_ids)
      text += (text.empty() ? "" : " ") + (id >= 0 ? symbols[id] : "?");
    return text;
  }
  // One digit per flag, so {0, 1, 0} reads "010".
  static std::string Flags(const std::vector<uint8_t>& flags) {
    std::string text;
    for (uint8_t flag : flags)
      text += static_cast<char>('0' + flag);
    return text;
  }
  static std::string Words(const FrontendOutput& output) {
    std::string text;
    for (const FrontendWord& word : output.words) {
      text += (text.empty() ? "" : " ") + word.text + ":";
      // An unset span prints as "-", and a located one prints as begin-end in bytes. For example,
      // "中国:0-6": each Han character takes 3 UTF-8 bytes.
      text += word.source_begin == static_cast<size_t>(-1)
                  ? std::string("-")
                  : std::to_string(word.source_begin) + "-" + std::to_string(word.source_end);
    }
    return text;
  }
  static std::string Indexes(const std::vector<int32_t>& indexes) {
    std::string text;
    for (int32_t index : indexes)
      text += (text.empty() ? "" : " ") + std::to_string(index);
    return text;
  }

  static inline base::FilePath dir_;
  static inline CommonResourcePack* pack_ = nullptr;
  // Each test gets its own voice over the example finals; the failure test builds its own so it
  // can drop symbols.
  FixtureVoice voice_{ExampleFinals()};
};

TEST_F(FrontendTest, ConvertsWholeGroups) {
  struct Case {
    const char* name;
    std::vector<std::string> segments;
    int code;
    std::string symbols;  // empty for an empty output
    std::string words = "";
    std::string separators = "";
    std::string log = "";
  };
  // Spans count UTF-8 bytes. "Hello" is 5 bytes, so 中国 spans 5-11. In the two-segment case the
  // separator "11" is the second ，, counted from ^ at 0 through "， _ zh ong 1 _ g uo 2 _".
  const Case kCases[] = {
      {"two Han characters and a full stop", {"中国。"}, 0,
       "^ ， _ zh ong 1 _ g uo 2 _ 。 _ $", "中国:0-6 。:6-9"},
      {"an English word other than A: no leading comma, the word skipped", {"Hello中国"}, 0,
       "^ zh ong 1 _ g uo 2 _ $", "中国:5-11", "",
       "English G2P is not configured; skip English run (5 bytes)"},
      {"A before Han text takes the leading comma", {"A中国"}, 0,
       "^ ， _ zh ong 1 _ g uo 2 _ $", "中国:1-7", "", "skip English run (1 bytes)"},
      {"one segment without tokens gives an empty output", {"“”"}, 0, ""},
      {"the same segment in a group of two", {"“”", "中国"}, -1, "", "", "",
       "frontend clause produced no Token"},
      {"a non-last segment without a separator", {"中国", "好。"}, -1, "", "", "",
       "frontend clause does not end with a valid separator Token"},
      {"two segments, the second's word after the first's bytes", {"中国，", "好。"}, 0,
       "^ ， _ zh ong 1 _ g uo 2 _ ， _ h ao 3 _ 。 _ $", "中国:0-6 ，:6-9 好:9-12 。:12-15",
       "11"},
      {"a repeated word at the first occurrence after the previous word", {"中国好中国"}, 0,
       "^ ， _ zh ong 1 _ g uo 2 _ h ao 3 _ zh ong 1 _ g uo 2 _ $",
       "中国:0-6 好:6-9 中国:9-15"},
      {"a full-width Latin letter stops tracking", {"中国Ａ好"}, 0,
       "^ ， _ zh ong 1 _ g uo 2 _ h ao 3 _ $", "中国:0-6 好:-", "", "skip English run"},
      {"a normalised run keeps every span unset", {"3个人"}, 0,
       "^ ， _ s an 1 _ g e 5 _ r en 2 _ $", "三:- 个:- 人:-"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScopedLogSinkCapture log;
    std::unique_ptr<Frontend> frontend = Make(voice_);
    FrontendOutput output;
    // A stale token is planted, so the cases that expect an empty output also show that Convert
    // replaces the output rather than appending to it.
    output.token_ids = {7};
    EXPECT_EQ(frontend->Convert(c.segments, &output), c.code) << log.last();
    EXPECT_EQ(Symbols(voice_, output), c.symbols);
    EXPECT_EQ(Words(output), c.words);
    std::string separators;
    // Joins the separator indexes with spaces, so two separators at 11 and 20 would compare as "11
    // 20".
    for (size_t index : output.clause_separator_indexes)
      separators += (separators.empty() ? "" : " ") + std::to_string(index);
    EXPECT_EQ(separators, c.separators);
    // The log is checked only where a case names a line; the other cases accept any log.
    if (!c.log.empty())
      EXPECT_TRUE(log.HasLineContaining(c.log)) << log.last();
  }
}

// Token positions: 0 is ^, 1-2 are "， _", 3-10 are 中国 with its pads, 11-14 are 好, 15-16 are 。 and
// 17 is $.
TEST_F(FrontendTest, MarksTonesPadsAndWords) {
  std::unique_ptr<Frontend> frontend = Make(voice_);
  FrontendOutput output;
  ASSERT_EQ(frontend->Convert({"中国好。"}, &output), 0);
  EXPECT_EQ(Symbols(voice_, output), "^ ， _ zh ong 1 _ g uo 2 _ h ao 3 _ 。 _ $");
  // The tone tokens 1, 2 and 3 sit at 5, 9 and 13.
  EXPECT_EQ(Flags(output.tone_token), "000001000100010000");
  // Only the PAD at 6 after "ong 1" is intra-word. The PAD at 10 ends 中国 and is not.
  EXPECT_EQ(Flags(output.intra_word_pad), "000000100000000000");
  // Leading ^ ， _ and the final $ belong to no word, while each word's pads count as its own.
  EXPECT_EQ(Indexes(output.word_indexes), "-1 -1 -1 0 0 0 0 0 0 0 0 1 1 1 1 2 2 -1");
  ASSERT_EQ(output.words.size(), 3u);
  EXPECT_EQ(output.words[0].flag, 1);  // a two-character Jieba word
  EXPECT_EQ(output.words[1].flag, 0);
}

// Token rules of single results, through AppendG2pTokens.
TEST_F(FrontendTest, AppendsTheTokensOfOneResult) {
  struct Case {
    const char* name;
    G2pResult result;
    int32_t base;
    std::string symbols;
    std::string intra;
    std::string indexes;
    std::string log = "";
  };
  // Word indexes are `base` plus the number of words already finished. With base 3 the single PAD
  // gets 3, and with base -1 every token stays -1.
  const Case kCases[] = {
      {"an ASCII comma retried full-width",
       Result({",/0/0", "-/0/0"}, {1, 1}, {{",", 0}, {"-", 0}}), 0, "， _ — _", "0000",
       "0 0 1 1"},
      {"an unknown symbol is one silent PAD", Result({"丙/0/0"}, {1}, {{"丙", 0}}), 3, "_",
       "0", "3", "map unknown symbol to silent token: 丙"},
      // Skipped entirely: the word counter does not move on.
      {"white space is skipped", Result({" /0/0", "。/0/0"}, {1, 1}, {{" ", 0}, {"。", 0}}), 0,
       "。 _", "00", "0 0"},
      {"English phonemes without words", Result({"EN:HH/0/1", "EN:AY1/0/1"}, {}, {}), -1,
       "EN:HH _ EN:AY1 _", "0000", "-1 -1 -1 -1"},
      {"a two-syllable word: the inner PAD is intra-word",
       Result({"zh/1/0", "ong/1/0", "g/2/0", "uo/2/0"}, {0, 0, 0, 1}, {{"中国", 1}}), 0,
       "zh ong 1 _ g uo 2 _", "00010000", "0 0 0 0 0 0 0 0"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScopedLogSinkCapture log;
    std::unique_ptr<Frontend> frontend = Make(voice_);
    FrontendOutput output;
    // The tokens are appended to an empty output, so the expected strings hold only this one
    // result's tokens, without ^, $ or a leading comma.
    ASSERT_EQ(frontend->AppendG2pTokens(c.result, c.base, &output), 0) << log.last();
    EXPECT_EQ(Symbols(voice_, output), c.symbols);
    EXPECT_EQ(Flags(output.intra_word_pad), c.intra);
    EXPECT_EQ(Indexes(output.word_indexes), c.indexes);
    if (!c.log.empty())
      EXPECT_TRUE(log.HasLineContaining(c.log)) << log.last();
  }
}

TEST_F(FrontendTest, FailuresLeaveTheOutputEmpty) {
  // An initial with its word end unset and no final after it, so the syllable is left open at the
  // end of the result.
  const G2pResult kOpenSyllable = Result({"zh/1/0"}, {0}, {});
  struct Case {
    const char* name;
    std::string message;
    // Cases that leave these fields out run "中国" through the real Chinese G2P on the full voice.
    std::vector<std::string> segments = {"中国"};
    G2pResult scripted = {};
    // A symbol removed from the voice before the map is built, so the frontend finds no ID for it.
    std::string dropped = "";
  };
  const Case kCases[] = {
      {"empty segments", "frontend segments must not be empty", {}},
      {"an empty segment", "frontend segment must not be empty", {"中", ""}},
      {"no leading comma id", "model has no token ID for leading Chinese comma", {"中国"}, {},
       "，"},
      {"incomplete syllable at the end", "Chinese G2P returned an incomplete syllable", {"中"},
       kOpenSyllable},
      {"incomplete syllable before punctuation", "Chinese G2P returned an incomplete syllable",
       {"中"}, Result({"zh/1/0", "。/0/0"}, {0, 1}, {})},
      {"incomplete syllable before an unknown symbol",
       "Chinese G2P returned an incomplete syllable before unknown symbol", {"中"},
       Result({"zh/1/0", "丙/0/0"}, {0, 1}, {})},
      {"different tones", "Chinese initial and final have different tones", {"中"},
       Result({"zh/1/0", "ong/2/0"}, {0, 1}, {})},
      {"a missing tone token", "model has no token ID for Chinese tone: 3", {"好"}, {}, "3"},
      {"a misaligned result", "frontend G2P", {"中"}, Result({"zh/1/0", "ong/1/0"}, {1}, {})},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScopedLogSinkCapture log;
    FixtureVoice voice(ExampleFinals());
    if (!c.dropped.empty())
      voice.Drop(c.dropped);
    // An empty scripted result means the case wants the real engine; otherwise the scripted one
    // replaces it.
    std::unique_ptr<Frontend> frontend =
        c.scripted.phonemes.empty() ? Make(voice) : Make(voice, std::make_unique<ScriptedG2P>(c.scripted));
    FrontendOutput output;
    // Seeded with a stale word, so the equality below shows that a failure clears the whole output
    // rather than leaving what was there.
    output.words = {{"x", 0}};
    EXPECT_NE(frontend->Convert(c.segments, &output), 0);
    EXPECT_EQ(output, FrontendOutput());
    EXPECT_TRUE(log.HasLineContaining(c.message)) << log.last();
  }

  ScopedLogSinkCapture log;
  // Never initialized: Convert must fail, and it still clears the output it was given.
  Frontend empty;
  FrontendOutput output;
  output.token_ids = {1};
  EXPECT_EQ(empty.Convert({"中"}, &output), -1);
  EXPECT_EQ(output, FrontendOutput());
  EXPECT_TRUE(log.HasLineContaining("frontend is not initialized"));
  // The null output is rejected, and the log line names that check.
  EXPECT_EQ(empty.ConvertSegments(nullptr, 1, nullptr), -1);
  EXPECT_TRUE(log.HasLineContaining("frontend output must not be null"));
}

TEST_F(FrontendTest, InitializeTakesNothingOnFailureAndReplacesOnSuccess) {
  ScopedLogSinkCapture log;
  Frontend frontend;
  std::unique_ptr<G2P> g2p = std::make_unique<ScriptedG2P>(Result({"。/0/0"}, {1}, {}));
  EXPECT_EQ(frontend.Initialize(PhonemeIdMap(), std::move(g2p), nullptr), -1);
  EXPECT_TRUE(log.HasLineContaining("phoneme ID map must not be empty"));
  // The failed Initialize left the pointer with the caller, which is why it can be passed again at
  // 394.
  EXPECT_TRUE(g2p);  // still the caller's
  PhonemeIdMap map;
  ASSERT_TRUE(voice_.Build(&map));
  std::unique_ptr<G2P> none;
  // A valid map with a null engine fails on the engine alone.
  EXPECT_EQ(frontend.Initialize(map, std::move(none), nullptr), -1);
  EXPECT_TRUE(log.HasLineContaining("Chinese G2P must not be null"));

  ASSERT_EQ(frontend.Initialize(map, std::move(g2p), nullptr), 0);
  FrontendOutput output;
  ASSERT_EQ(frontend.Convert({"中"}, &output), 0);
  // The scripted engine returns 。 for any text. The leading comma still comes first, since the
  // segment starts with Han text.
  EXPECT_EQ(Symbols(voice_, output), "^ ， _ 。 _ $");
  // Initializing again replaces the engine. The same output object is reused, and the second
  // Convert overwrites it.
  ASSERT_EQ(frontend.Initialize(map, Chinese(), nullptr), 0);
  ASSERT_EQ(frontend.Convert({"中"}, &output), 0);
  EXPECT_EQ(Symbols(voice_, output), "^ ， _ zh ong 1 _ $");
}

// A sentence with a count in digits and a measure word, from the document
// normaliser through the text segmenter to tokens.
TEST_F(FrontendTest, ReadsASentenceEndToEnd) {
  std::unique_ptr<Frontend> frontend = Make(voice_);
  std::string normalized;
  ASSERT_EQ(frontend->NormalizeDocument(kExampleSentence, &normalized), 0);
  std::vector<std::vector<std::string>> groups;
  // Default limits; the sentence must come out as a single group.
  ASSERT_EQ(TextSegmenter(SegmenterLimits{}).BuildSynthesisGroups(normalized, &groups), 0);
  ASSERT_EQ(groups.size(), 1u);
  FrontendOutput output;
  ASSERT_EQ(frontend->Convert(groups[0], &output), 0);
  std::string golden;
  for (const std::string& symbol : ExampleSentenceSymbols())
    golden += (golden.empty() ? "" : " ") + symbol;
  EXPECT_EQ(Symbols(voice_, output), golden);
  // 2 before a measure word reads 两; the normalised run is not located.
  EXPECT_EQ(Words(output), "我:- 有:- 两:- 本:- 书:- 。:-");
}

// Random texts of 1 to `max_pieces` of `pieces` cut into groups: every
// successful output keeps the invariants.
void ExpectInvariantsOverRandomTexts(Frontend* frontend, const FixtureVoice& voice,
                                     const std::vector<std::string>& pieces, size_t max_pieces,
                                     uint32_t seed, int rounds = 1000) {
  const TextSegmenter segmenter(SegmenterLimits{});
  std::mt19937 random(seed);
  ScopedLogSinkCapture log;
  size_t converted = 0;
  for (int round = 0; round < rounds; ++round) {
    std::string text;
    // Each text has 1 to `max_pieces` pieces, each drawn uniformly from `pieces`.
    for (size_t n = 1 + random() % max_pieces; n > 0; --n)
      text += pieces[random() % pieces.size()];
    std::vector<std::vector<std::string>> groups;
    ASSERT_EQ(segmenter.BuildSynthesisGroups(text, &groups), 0) << text;
    for (const std::vector<std::string>& group : groups) {
      FrontendOutput output;
      // Failed and empty conversions are skipped. The count below still requires most of them to
      // succeed.
      if (frontend->Convert(group, &output) != 0 || output.token_ids.empty())
        continue;
      ++converted;
      const size_t n = output.token_ids.size();
      ASSERT_EQ(output.intra_word_pad.size(), n);
      ASSERT_EQ(output.tone_token.size(), n);
      ASSERT_EQ(output.word_indexes.size(), n);
      // These checks rely on the voice giving ID 0 to ^ and ID 1 to $.
      EXPECT_EQ(output.token_ids.front(), 0);  // ^
      EXPECT_EQ(output.token_ids.back(), 1);   // $
      for (int32_t index : output.word_indexes)
        EXPECT_LT(index, static_cast<int32_t>(output.words.size()));
      // A group of k segments has k - 1 separators, one ending each segment but the last.
      ASSERT_EQ(output.clause_separator_indexes.size(), group.size() - 1) << text;
      for (size_t k = 0; k < output.clause_separator_indexes.size(); ++k) {
        const size_t at = output.clause_separator_indexes[k];
        if (k > 0)
          EXPECT_LT(output.clause_separator_indexes[k - 1], at);
        const std::string symbol = voice.Symbols()[output.token_ids[at]];
        // The symbol is searched for as a substring of all separator symbols joined together,
        // Chinese and English alike.
        EXPECT_NE(std::string("，；。！？、：EN:,EN:;EN:.EN:!EN:?EN::").find(symbol),
                  std::string::npos)
            << symbol;
      }
    }
  }
  // This counts converted groups, not rounds, so a round that splits into several groups can add
  // more than one.
  EXPECT_GT(converted, static_cast<size_t>(rounds) / 2);
}

TEST_F(FrontendTest, OutputsKeepTheirInvariants) {
  std::unique_ptr<Frontend> frontend = Make(voice_);
  // 24 pieces, 1 to 40 per text, seed 15 and the default 1000 rounds.
  ExpectInvariantsOverRandomTexts(frontend.get(), voice_,
                                  {"中", "国", "我", "有", "好", "人", "书", "两",
                                   "丙", "，", "。", "！", "？", "、", "3",  "a",
                                   " ",  "“",  "”",  "本", "个", "；", "：", "A"},
                                  40, 15);
}

// The same with English words, acronyms, marks and numbers beside them, read
// by both G2Ps, in shorter texts (the English normaliser's passes cost more
// than the Chinese path under the sanitizers). The English words keep spaces
// around them, so that few words glue into unknown ones, each a run of the
// model. The 10^3 texts run in four blocks, each a test of its own: as one
// they took most of the time limit under the sanitizers.
class FrontendMixedInvariantsTest : public FrontendTest,
                                    public testing::WithParamInterface<uint32_t> {};

TEST_P(FrontendMixedInvariantsTest, MixedOutputsKeepTheirInvariants) {
  std::unique_ptr<Frontend> frontend = MakeMixed(voice_);
  // 250 rounds of at most 20 pieces each, seeded by the block's parameter.
  ExpectInvariantsOverRandomTexts(
      frontend.get(), voice_,
      {"中", "国", "我", "有", "好", "人", "书", "两", "丙", "，", "。", "！", "？",
       "、", "3", "a", " ", "“", "”", "本", "个", "；", "：", "A", " hello ", " cat ",
       " NASA ", " I ", " qa-jo ", " cats ", ", ", ". ", "...", "?", "!", " 2 ", "100", "度",
       "和", " world ", " EDUCATION ", " it's "},
      20, GetParam(), 250);
}

// Four seeds of 250 rounds each make the 1000 texts.
INSTANTIATE_TEST_SUITE_P(Blocks, FrontendMixedInvariantsTest, testing::Values(16u, 17u, 18u, 19u));

// The mixed group: a Chinese sentence with an acronym, an English word, an
// English word with a number after it and a three-digit number directly
// after that English run.
TEST_F(FrontendTest, ReadsMixedGroupsWithBothG2Ps) {
  std::unique_ptr<Frontend> frontend = MakeMixed(voice_);
  ScopedLogSinkCapture log;
  FrontendOutput output;
  // One segment holding the whole mixed text, read with both engines.
  ASSERT_EQ(frontend->Convert({kMixedGroupText}, &output), 0) << log.last();
  std::string golden;
  for (const std::string& symbol : MixedGroupSymbols())
    golden += (golden.empty() ? "" : " ") + symbol;
  EXPECT_EQ(Symbols(voice_, output), golden);
  // Words where the runs were read as written; the normalised last run's
  // words have no span.
  EXPECT_EQ(Words(output), "中国:0-6 有:6-9 和:13-16 ，:19-22 幺:- 零:- 零:- 度:- 。:-");
  // English tokens belong to no word: the first is NASA's.
  EXPECT_EQ(MixedGroupSymbols()[15], "EN:EH1");
  // The first English token carries -1, though 中国 and 有 before it are words 0 and 1.
  EXPECT_EQ(output.word_indexes[15], -1);
  // With the English engine configured, no run is skipped.
  EXPECT_FALSE(log.HasLineContaining("skip English run"));
}

}  // namespace
}  // namespace tamrel::kelvora::tts::test
