// The Chinese G2P on small packs made per case, and on python3-jieba's data
// with small hand-made character and phrase dictionaries.
#include "sdk/kelvora/tts/offline/internal/frontend/chinese_g2p.h"

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/files/temp_dir_test.h"
#include "testing/tamrel/log_sink_capture.h"
#include "testing/tts/chinese_pack_writer.h"
#include "testing/tts/jieba_data_pack.h"
#include "testing/tts/pack_builder.h"
#include "testing/tts/tagged_words_pack.h"

namespace tamrel::kelvora::tts {

// Reaches the engine's private pack and steps, so tests can load sections from memory, bypass the
// common resource pack, or damage the loaded pack before the components start.
class ChineseG2PTestPeer {
 public:
  // Loads the pack from sections in memory, then initialises the rest as
  // Initialize does.
  static int Initialize(ChineseG2P* g2p, const std::map<uint32_t, std::string>& sections) {
    // Any failed in-memory load comes back as -1 whatever code the loader gave, and the components
    // are then never initialised, as in Initialize.
    if (ChineseResourcePackTestPeer::Load(&g2p->pack_, sections) != 0)
      return -1;
    return g2p->InitializeComponents();
  }
  static int InitializeComponents(ChineseG2P* g2p) { return g2p->InitializeComponents(); }
  // The pointer lives only as long as `g2p`.
  static ChineseResourcePack* pack(ChineseG2P* g2p) { return &g2p->pack_; }
  static PinyinSyllable Parse(const std::string& reading) {
    return ChineseG2P::ParsePinyinSyllable(reading);
  }
};

namespace test {
namespace {

using ::tamrel::test::ScopedLogSinkCapture;

// Each phoneme with its tone, the word-end flags, and the words with their
// flags.
struct Reading {
  // Phoneme and tone pairs separated by spaces, such as "zh1 ong1".
  std::string phonemes;
  // One digit per phoneme, its word-end flag.
  std::string word_ends;
  // Each word's text and flag separated by a colon, joined by spaces, such as "中国:1 好:0".
  std::string words;

  // Defaulted equality compares all three strings, so one EXPECT_EQ prints the whole reading on
  // failure.
  friend bool operator==(const Reading&, const Reading&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Reading& r) {
    return out << "[" << r.phonemes << "] [" << r.word_ends << "] [" << r.words << "]";
  }
};

// Indexes tones and word_ends by phoneme index, so both need at least as many entries as phonemes.
Reading Read(const G2pResult& result) {
  Reading reading;
  for (size_t i = 0; i < result.phonemes.size(); ++i) {
    reading.phonemes += (i ? " " : "") + result.phonemes[i] + std::to_string(result.tones[i]);
    // Adding to '0' gives a readable digit only for flags 0 to 9.
    reading.word_ends += static_cast<char>('0' + result.word_ends[i]);
  }
  for (const G2pWord& word : result.words)
    reading.words += (reading.words.empty() ? "" : " ") + word.text + ":" +
                     std::to_string(word.flag);
  return reading;
}

// The tables of one test pack, written by Writer into sections.
struct PackData {
  std::vector<std::pair<uint32_t, std::vector<std::string>>> characters;
  std::vector<std::pair<std::string, std::vector<std::string>>> phrases;
  std::vector<TaggedWord> words;  // the Jieba lexicon and its tags
  // Polyphone rules as three strings, such as {"行", "n", "hang2"} in the cases below.
  std::vector<std::array<std::string, 3>> rules = {};
  std::vector<std::string> excludes = {};
};

// Starts from a pack of the Jieba words with their tags and adds the dictionaries, rules and
// excludes; every pack gets the same two sandhi lists.
ChinesePackWriter Writer(const PackData& data) {
  ChinesePackWriter writer = TaggedWordsPack(data.words);
  writer.characters = data.characters;
  writer.phrases = data.phrases;
  writer.polyphone_rules = data.rules;
  writer.excludes = data.excludes;
  writer.sandhi_lists = {{{"东西"}, {"男子"}}};
  return writer;
}

// 银行长中国人: Jieba cuts 银 行长 中国 人, the phrase dictionary 银行 长 中国人.
PackData BankData() {
  // Characters with their readings, then phrases, then tagged Jieba words; a lone 行 reads as xing2
  // and a lone 长 as chang2 in the cases below, the first reading listed for each.
  return {{{U'银', {"yin2"}},
           {U'行', {"xing2", "hang2"}},
           {U'长', {"chang2", "zhang3"}},
           {U'中', {"zhong1"}},
           {U'国', {"guo2"}},
           {U'人', {"ren2"}},
           {U'好', {"hao3"}}},
          {{"银行", {"yin2", "hang2"}},
           {"行长", {"hang2", "zhang3"}},
           {"中国", {"zhong1", "guo2"}},
           {"中国人", {"zhong1", "guo2", "ren2"}}},
          {{"银", "n"}, {"行长", "n"}, {"中国", "ns"}, {"人", "n"}, {"好", "a"}, {"长", "a"}}};
}

// `warning` is text expected in exactly one extra log line from Convert, and empty means Convert
// logs nothing.
struct ConvertCase {
  const char* name;
  PackData data;
  std::string text;
  Reading reading;
  std::string warning = "";
  int strategy = 2;
};

TEST(ChineseG2PTest, ConvertsAsTheTablesSay) {
  // Only 行, with two readings, tagged n in the Jieba lexicon, so a rule's tag either matches n or
  // does not.
  PackData polyphone = {{{U'行', {"xing2", "hang2"}}}, {}, {{"行", "n"}}};
  // Copies the base pack and swaps in the rules, leaving `polyphone` unchanged for the next case.
  auto with_rules = [polyphone](std::vector<std::array<std::string, 3>> rules) {
    PackData data = polyphone;
    data.rules = std::move(rules);
    return data;
  };
  PackData excluded = BankData();
  excluded.excludes = {"长"};
  // Raw phonemes carry tone 0, and the last phoneme of each word is flagged: in 中国好 the phonemes
  // zh ong g uo h ao carry 000101, with 中国 one word of flag 1 and 好 a word of flag 0.
  const ConvertCase kCases[] = {
      {"a known run is one unit", BankData(), "中国好",
       {"zh1 ong1 g2 uo2 h3 ao3", "000101", "中国:1 好:0"}},
      {"an unknown character splits two runs", BankData(), "中丙国",
       {"zh1 ong1 丙0 g2 uo2", "01101", "中:0 丙:0 国:0"},
       "map unknown Chinese character to silent token: U+4E19"},
      {"quotes and brackets give nothing, white space is skipped", BankData(),
       " \"'()[]{}‘’“”《》【】＂（）中\t国\n", {"zh1 ong1 g2 uo2", "0101", "中:0 国:0"}},
      {"a full-width comma is one raw phoneme", BankData(), "，", {"，0", "1", "，:0"}},
      {"an emoji is raw", BankData(), "😀", {"😀0", "1", "😀:0"},
       "map unsupported emoji to silent token: U+1F600"},
      {"letters and digits are raw", BankData(), "a1", {"a0 10", "11", "a:0 1:0"}},
      {"a polyphone rule whose prefix matches", with_rules({{"行", "n", "hang2"}}), "行",
       {"h2 ang2", "01", "行:0"}},
      {"a rule whose prefix fails", with_rules({{"行", "v", "hang2"}}), "行",
       {"x2 ing2", "01", "行:0"}},
      {"the first matching rule's reading is not the character's",
       with_rules({{"行", "n", "heng2"}, {"行", "n", "hang2"}}), "行",
       {"x2 ing2", "01", "行:0"}},
      {"strategy 2 reads 行长 as one piece", BankData(), "银行长",
       {"y2 in2 h2 ang2 zh3 ang3", "010001", "银:0 行长:1"}},
      {"an excluded character reads as max-match reads it, keeping the strategy's flag",
       excluded, "银行长", {"y2 in2 h2 ang2 ch2 ang2", "010001", "银:0 行长:1"}},
      {"a two-character phrase that is no Jieba word", BankData(), "银行",
       {"y2 in2 h2 ang2", "0001", "银行:0"}, "", 0},
  };
  // A fresh engine per case keeps strategy and log counts from leaking between cases.
  for (const ConvertCase& c : kCases) {
    SCOPED_TRACE(c.name);
    ScopedLogSinkCapture log;
    ChineseG2P g2p;
    g2p.set_segmentation_strategy(c.strategy);
    ASSERT_EQ(ChineseG2PTestPeer::Initialize(&g2p, Writer(c.data).Sections()), 0) << log.last();
    // Counting from here leaves out any lines Initialize logged.
    const size_t lines = log.count();
    G2pResult result;
    ASSERT_EQ(g2p.Convert(c.text, &result), 0) << log.last();
    EXPECT_EQ(Read(result), c.reading);
    // Exactly one new line when a warning is expected, none otherwise.
    EXPECT_EQ(log.count(), lines + (c.warning.empty() ? 0 : 1));
    if (!c.warning.empty())
      EXPECT_NE(log.last().find(c.warning), std::string::npos) << log.last();
  }
}

TEST(ChineseG2PTest, CutsRunsByStrategy) {
  struct Row {
    int strategy;
    std::string words;
  };
  // Jieba cuts 银 行长 中国 人 and max-match cuts 银行 长 中国人. Strategy 0 takes max-match alone, and
  // strategy 1 takes Jieba's words, flagging the two-character ones. Strategy 2 keeps Jieba's cut
  // only around 行长, which holds the single-character piece 长, so 中国人 stays whole with flag 0.
  const Row kRows[] = {
      {0, "银行:0 长:0 中国人:0"},
      {1, "银:0 行长:1 中国:1 人:0"},
      {2, "银:0 行长:1 中国人:0"},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.strategy);
    ChineseG2P g2p;
    g2p.set_segmentation_strategy(row.strategy);
    // Each strategy gets its own engine and pack.
    ASSERT_EQ(ChineseG2PTestPeer::Initialize(&g2p, Writer(BankData()).Sections()), 0);
    G2pResult result;
    ASSERT_EQ(g2p.Convert("银行长中国人", &result), 0);
    EXPECT_EQ(Read(result).words, row.words);
  }
}

TEST(ChineseG2PTest, ParsesReadings) {
  struct Row {
    std::string reading;
    PinyinSyllable syllable;
  };
  // "zhang1" splits into initial zh, final ang and tone 1. No initial is a prefix of "an", so it
  // gets the zero initial. In "n2", n is the whole toneless text, not a proper prefix, so it
  // becomes the final. A reading with no digit, "ma" or the empty string, gets tone 5.
  const Row kRows[] = {
      {"zhang1", {"zh", "ang", 1}},
      {"an4", {kZeroInitial, "an", 4}},
      {"yi1", {"y", "i", 1}},
      {"n2", {kZeroInitial, "n", 2}},
      {"er2", {kZeroInitial, "er", 2}},
      {"lv4", {"l", "v", 4}},
      {"ma", {"m", "a", 5}},
      {"", {kZeroInitial, "", 5}},
      // The syllabic readings split after their first letter; the voice's
      // symbols were made from these tokens.
      {"ng2", {"n", "g", 2}},
      {"hm5", {"h", "m", 5}},
  };
  for (const Row& row : kRows)
    EXPECT_EQ(ChineseG2PTestPeer::Parse(row.reading), row.syllable) << row.reading;
}

TEST(ChineseG2PTest, RefusesBadCallsAsDocumented) {
  ScopedLogSinkCapture log;
  ChineseG2P g2p;
  G2pResult result;
  // Prefilled so the test can see a refused Convert clear it.
  result.phonemes = {"x"};
  // A null result is refused before the engine's state is checked.
  EXPECT_EQ(g2p.Convert("中", nullptr), -1);
  EXPECT_NE(log.last().find("Chinese G2P result must not be null"), std::string::npos);
  EXPECT_EQ(g2p.Convert("中", &result), -1);
  EXPECT_NE(log.last().find("Chinese G2P is not initialized"), std::string::npos);
  // The not-initialised refusal still empties the result.
  EXPECT_TRUE(result.phonemes.empty());
  EXPECT_EQ(g2p.Initialize(nullptr), -1);

  ASSERT_EQ(ChineseG2PTestPeer::Initialize(&g2p, Writer(BankData()).Sections()), 0);
  // The lone 0xFF byte is not valid UTF-8; only a non-zero code is required.
  EXPECT_NE(g2p.Convert("中\xFF", &result), 0);
}

// Gives each test a temporary directory, `dir_`, for PackBuilder.
class ChineseG2PInitializeTest : public base::test::TempDirTest {};

// Goes through the public Initialize with a built CommonResourcePack, not the in-memory sections.
TEST_F(ChineseG2PInitializeTest, LoadsThePackThenEachComponent) {
  ScopedLogSinkCapture log;
  {
    PackBuilder builder(dir_);
    Writer(BankData()).AddTo(&builder);
    std::unique_ptr<CommonResourcePack> pack = builder.Build();
    ASSERT_TRUE(pack);
    ChineseG2P g2p;
    ASSERT_EQ(g2p.Initialize(pack.get()), 0);
    G2pResult result;
    ASSERT_EQ(g2p.Convert("中国", &result), 0);
    EXPECT_EQ(Read(result).phonemes, "zh1 ong1 g2 uo2");
  }
  {
    // A broken lexicon: the load fails and nothing after it runs.
    PackBuilder builder(dir_);
    // Damages the lexicon frequency section, so loading the Chinese resources must fail before any
    // component runs.
    Writer(BankData()).Break("lexicon.frequency", 0, "").AddTo(&builder);
    std::unique_ptr<CommonResourcePack> pack = builder.Build();
    ASSERT_TRUE(pack);
    auto g2p = std::make_unique<ChineseG2P>();
    const size_t lines = log.count();
    EXPECT_EQ(g2p->Initialize(pack.get()), -1);
    // Searches only the lines logged since `lines`.
    EXPECT_EQ(log.LinesContaining("invalid Chinese resource", lines).size(), 1u);
    EXPECT_TRUE(log.LinesContaining("segmenter", lines).empty());
    EXPECT_TRUE(log.LinesContaining("tone sandhi", lines).empty());
    G2pResult result;
    // After a failed load the engine keeps refusing Convert.
    EXPECT_EQ(g2p->Convert("中", &result), -1);
    EXPECT_NE(log.last().find("Chinese G2P is not initialized"), std::string::npos);
    g2p.reset();  // clean under AddressSanitizer
  }
}

TEST(ChineseG2PTest, StopsAtTheFirstComponentThatFails) {
  ScopedLogSinkCapture log;
  ChineseG2P g2p;
  ChineseResourcePack* pack = ChineseG2PTestPeer::pack(&g2p);
  // The pack is loaded directly, so InitializeComponents below runs alone over it.
  ASSERT_EQ(ChineseResourcePackTestPeer::Load(pack, Writer(BankData()).Sections()), 0);
  // Max-match and Jieba take the pack; tone sandhi needs the tagger's states.
  ChineseResourcePackTestPeer::DropPosStates(pack);
  const size_t lines = log.count();
  // One log line, from tone sandhi, so the two segmenters before it succeeded without logging.
  EXPECT_EQ(ChineseG2PTestPeer::InitializeComponents(&g2p), -1);
  EXPECT_EQ(log.count(), lines + 1);
  EXPECT_NE(log.last().find("Chinese tone sandhi resources are invalid"), std::string::npos)
      << log.last();
}

// Random mixes of known and unknown Han, emoji, punctuation, Latin and white
// space: every result is aligned and its words spell the input without its
// white space and dropped characters.
TEST(ChineseG2PTest, WordsSpellTheInput) {
  ChineseG2P g2p;
  ASSERT_EQ(ChineseG2PTestPeer::Initialize(&g2p, Writer(BankData()).Sections()), 0);
  // Known and unknown Han, emoji, punctuation, Latin, digits, white space, quotes and brackets,
  // and one raw three-byte sequence.
  const std::vector<std::string> pieces = {"银", "行", "长", "中", "国", "人", "好", "丙",
                                           "丁",  "😀", "，", "。", "a",  "Z",  "7",  " ",
                                           "\t",  "“",  "”",  "（", "）", "〇", "\xE4\xB6\xB5"};
  // White space, quotes and brackets yield no word, so they are left out of the expected spelling.
  const std::string dropped[] = {" ", "\t", "“", "”", "（", "）"};
  // A fixed seed makes the 1000 rounds repeatable.
  std::mt19937 random(1313);
  for (int round = 0; round < 1000; ++round) {
    std::string text;
    std::string expected;
    // Each text has 1 to 20 pieces.
    for (size_t n = 1 + random() % 20; n > 0; --n) {
      const std::string& piece = pieces[random() % pieces.size()];
      text += piece;
      if (std::find(std::begin(dropped), std::end(dropped), piece) == std::end(dropped))
        expected += piece;
    }
    ScopedLogSinkCapture log;
    G2pResult result;
    ASSERT_EQ(g2p.Convert(text, &result), 0) << text;
    ASSERT_EQ(ValidateG2pResult(result, "test"), 0) << text;
    std::string spelled;
    for (const G2pWord& word : result.words)
      spelled += word.text;
    EXPECT_EQ(spelled, expected);
  }
}

// python3-jieba's lexicon and models with readings for the words used.
TEST_F(ChineseG2PInitializeTest, ReadsCommonPolyphonesOnJiebaData) {
  // Only the readings are hand-made; BuildJiebaDataPack adds python3-jieba's lexicon and models.
  ChinesePackWriter writer;
  writer.characters = {{U'银', {"yin2"}},          {U'行', {"xing2", "hang2"}},
                       {U'走', {"zou3"}},          {U'重', {"zhong4", "chong2"}},
                       {U'庆', {"qing4"}},         {U'长', {"chang2", "zhang3"}},
                       {U'大', {"da4"}},           {U'了', {"liao3", "le5"}},
                       {U'你', {"ni3"}},           {U'好', {"hao3"}},
                       {U'我', {"wo3"}},           {U'去', {"qu4"}},
                       {U'他', {"ta1"}}};
  writer.phrases = {{"银行", {"yin2", "hang2"}},
                    {"行走", {"xing2", "zou3"}},
                    {"重庆", {"chong2", "qing4"}},
                    {"长大", {"zhang3", "da4"}},
                    {"你好", {"ni3", "hao3"}}};
  // 了 takes le5 where Jieba tags it ul; otherwise it reads as liao3, its first reading.
  writer.polyphone_rules = {{"了", "ul", "le5"}};
  writer.sandhi_lists = {{{"东西"}, {"男子"}}};
  std::unique_ptr<CommonResourcePack> pack = BuildJiebaDataPack(writer, dir_);
  ASSERT_TRUE(pack);
  ChineseG2P g2p;
  ASSERT_EQ(g2p.Initialize(pack.get()), 0);
  struct Row {
    std::string text;
    std::string phonemes;
  };
  // 重庆 reads chong2 from the phrase dictionary, though 重 alone would read zhong4, and 长大 gives 长
  // its zhang3 the same way.
  const Row kRows[] = {
      {"我去银行", "w3 o3 q4 u4 y2 in2 h2 ang2"},    // 银行/n from the phrase dictionary
      {"行走", "x2 ing2 z3 ou3"},
      {"重庆", "ch2 ong2 q4 ing4"},
      {"他长大了", "t1 a1 zh3 ang3 d4 a4 l5 e5"},     // 了/ul takes the rule's le5
      {"你好", "n2 i2 h3 ao3"},                       // tone sandhi: ni2 hao3
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.text);
    G2pResult result;
    ASSERT_EQ(g2p.Convert(row.text, &result), 0);
    EXPECT_EQ(Read(result).phonemes, row.phonemes);
  }
}

}  // namespace
}  // namespace test
}  // namespace tamrel::kelvora::tts
