// Tone sandhi on small packs whose lexicon, tags, search sub-words and word
// lists are chosen per case, with hand-given dictionary tones.
#include "sdk/kelvora/tts/offline/internal/frontend/chinese_tone_sandhi.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/tamrel/log_sink_capture.h"
#include "testing/tts/chinese_pack_writer.h"
#include "testing/tts/jieba_data_pack.h"
#include "testing/tts/tagged_words_pack.h"
#include "testing/tts/utf8_codepoints.h"

namespace tamrel::kelvora::tts {

// Reaches the private merge passes and PreMergeForModify so tests can check word lists directly,
// not only tones.
class ChineseToneSandhiTestPeer {
 public:
  // One merge pass: "bu", "yi", "reduplication", "three0", "three1", "er".
  static std::vector<TaggedSpan> Merge(const std::string& pass, const std::string& text,
                                       const std::vector<Utf8CodePoint>& codepoints,
                                       std::vector<PinyinSyllable>& syllables,
                                       const std::vector<TaggedSpan>& words) {
    // begin 0 makes Tone(k) read syllables[k], so syllables must cover every code point of text.
    const ChineseToneSandhi::Run run{text, codepoints, 0, syllables};
    if (pass == "bu")
      return ChineseToneSandhi::MergeBu(run, words);
    if (pass == "yi")
      return ChineseToneSandhi::MergeYi(run, words);
    if (pass == "reduplication")
      return ChineseToneSandhi::MergeReduplication(run, words);
    // The comparison turns "three1" into mode 1 and "three0" into mode 0.
    if (pass == "three0" || pass == "three1")
      return ChineseToneSandhi::MergeContinuousThreeTones(run, words, pass == "three1");
    // Any other pass name runs MergeEr.
    return ChineseToneSandhi::MergeEr(run, words);
  }

  // The words the per-word rules see.
  static std::vector<TaggedSpan> MergedWords(const ChineseToneSandhi& sandhi,
                                             const std::string& text,
                                             const std::vector<Utf8CodePoint>& codepoints,
                                             size_t begin, size_t end,
                                             std::vector<PinyinSyllable>& syllables) {
    std::vector<TaggedSpan> words;
    // Segments with the same call Apply makes, so the words returned are the ones the per-word
    // rules see; the segmentation is expected to succeed.
    EXPECT_EQ(sandhi.jieba_->SegmentWithPos(text, codepoints, begin, end, &words), 0);
    const ChineseToneSandhi::Run run{text, codepoints, begin, syllables};
    // The merge passes only read tones, so syllables come back as given.
    return sandhi.PreMergeForModify(run, words);
  }
};

namespace test {
namespace {

using ::tamrel::test::ScopedLogSinkCapture;

// One syllable per digit, '3' giving tone 3; initial and final are fixed because the sandhi code
// reads and writes only tones.
std::vector<PinyinSyllable> Syllables(const std::string& tones) {
  std::vector<PinyinSyllable> syllables;
  for (char tone : tones)
    syllables.push_back({"b", "a", tone - '0'});
  return syllables;
}

// The inverse of Syllables, so a result compares as a digit string such as "23".
std::string Tones(const std::vector<PinyinSyllable>& syllables) {
  std::string tones;
  for (const PinyinSyllable& syllable : syllables)
    tones += static_cast<char>('0' + syllable.tone);
  return tones;
}

using Word = TaggedWord;

// The tagged words' pack with the two word lists (a placeholder word for an
// empty list).
ChinesePackWriter SandhiPack(const std::vector<Word>& words,
                             const std::vector<std::string>& must_neutral,
                             const std::vector<std::string>& must_not_neutral) {
  ChinesePackWriter pack = TaggedWordsPack(words);
  pack.sandhi_lists = {must_neutral.empty() ? std::vector<std::string>{"丨丨"} : must_neutral,
                       must_not_neutral.empty() ? std::vector<std::string>{"丨丨"}
                                                : must_not_neutral};
  return pack;
}

// pack is declared first, so it is built before jieba and sandhi, which point at it, and destroyed
// after them.
struct Sandhi {
  ChineseResourcePack pack;
  JiebaSegmenter jieba;
  ChineseToneSandhi sandhi;

  // Loads in dependency order; the first two failures give -1 with no detail, otherwise the
  // sandhi's own result.
  int Load(const ChinesePackWriter& writer) {
    if (ChineseResourcePackTestPeer::Load(&pack, writer.Sections()) != 0 ||
        jieba.Initialize(&pack) != 0)
      return -1;
    return sandhi.Initialize(&pack, &jieba);
  }
};

// words are the lexicon entries with their tags, tones the dictionary tones one digit per code
// point, and expected the tones after Apply.
struct RuleCase {
  const char* name;
  std::vector<Word> words;
  std::string text;
  std::string tones;
  std::string expected;
  std::vector<std::string> must_neutral = {};
  std::vector<std::string> must_not_neutral = {};
};

TEST(ChineseToneSandhiTest, RewritesTonesAsTheRulesSay) {
  const RuleCase kCases[] = {
      {"a lone 一 keeps its tone", {{"一", "m"}}, "一", "1", "1"},
      {"不 before a fourth tone", {{"不", "d"}, {"是", "v"}}, "不是", "44", "24"},
      {"不 inside three characters", {{"差不多", "a"}}, "差不多", "441", "451"},
      {"a word-final 不 keeps its tone", {{"要不", "c"}}, "要不", "44", "44"},
      {"一 before a first tone", {{"一", "m"}, {"天", "q"}}, "一天", "11", "41"},
      {"一 before a second tone", {{"一", "m"}, {"年级", "n"}}, "一年级", "122", "422"},
      {"一 before a third tone", {{"一", "m"}, {"起", "v"}}, "一起", "13", "43"},
      {"一 before a fourth tone", {{"一", "m"}, {"段", "q"}}, "一段", "14", "24"},
      {"一 before a neutral tone", {{"一", "m"}, {"下", "f"}}, "一下", "15", "25"},
      {"第一", {{"第一", "m"}}, "第一", "44", "41"},
      {"第一 opening three characters", {{"第一名", "m"}}, "第一名", "442", "412"},
      {"看一看 merged, its 一 neutral", {{"看", "v"}, {"一", "m"}}, "看一看", "414", "454"},
      {"一月 keeps its tone", {{"一月", "t"}}, "一月", "14", "14"},
      {"十一 keeps its tone", {{"十一", "m"}}, "十一", "21", "21"},
      {"一二三 keeps its tone", {{"一二三", "m"}}, "一二三", "141", "141"},
      {"two third tones", {{"你好", "l"}}, "你好", "33", "23"},
      {"third tones merged across words, then raised",
       {{"你", "r"}, {"好", "a"}},
       "你好",
       "33",
       "23"},
      {"three third tones split two and one",
       {{"展览馆", "n"}, {"展览", "vn"}},
       "展览馆",
       "333",
       "223"},
      {"three third tones split one and two",
       {{"小老虎", "n"}, {"老虎", "n"}, {"小", "a"}},
       "小老虎",
       "333",
       "323"},
      {"four third tones as two pairs", {{"岂有此理", "i"}}, "岂有此理", "3333", "2323"},
      {"子 of a noun neutral", {{"椅子", "n"}}, "椅子", "33", "35"},
      {"a word that must not be neutral keeps 子, third tones still rise",
       {{"椅子", "n"}},
       "椅子",
       "33",
       "23",
       {},
       {"椅子"}},
      {"a word that must not be neutral keeps 个, 一 still changes",
       {{"一个", "m"}},
       "一个",
       "14",
       "24",
       {},
       {"一个"}},
      {"a reduplicated noun", {{"妈", "n"}}, "妈妈", "11", "15"},
      {"a reduplicated verb", {{"看", "v"}}, "看看", "44", "45"},
      {"a reduplicated adjective", {{"慢", "a"}}, "慢慢", "44", "44"},
      {"a modal particle tagged y", {{"好", "a"}, {"吧", "y"}}, "好吧", "34", "35"},
      {"的 as a particle", {{"我", "r"}, {"的", "uj"}}, "我的", "34", "35"},
      {"了 alone as a particle", {{"来", "v"}, {"了", "ul"}}, "来了", "23", "25"},
      {"们 of a pronoun", {{"我们", "r"}}, "我们", "32", "35"},
      {"上 of a place", {{"桌上", "s"}}, "桌上", "14", "15"},
      {"来 after a direction", {{"出来", "v"}}, "出来", "12", "15"},
      {"个 after a number", {{"两个", "m"}}, "两个", "34", "35"},
      {"个 alone", {{"个", "q"}}, "个", "4", "5"},
      {"个 after neither a number nor a counted word", {{"那个", "r"}}, "那个", "44", "44"},
      {"the first case wins: a modal particle over 个",
       {{"一个吧", "y"}},
       "一个吧",
       "144",
       "245"},
      {"a listed neutral word", {{"东西", "n"}}, "东西", "11", "15", {"东西"}},
      {"a word ending in a listed neutral word",
       {{"好东西", "n"}},
       "好东西",
       "311",
       "315",
       {"东西"}},
      {"the split's first part a listed neutral word",
       {{"东西多", "a"}, {"东西", "n"}},
       "东西多",
       "111",
       "151",
       {"东西"}},
  };
  for (const RuleCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // A fresh pack per case, so the lexicon and word lists of one case cannot affect another.
    Sandhi s;
    ScopedLogSinkCapture log;
    // log.last() shows the logged reason when loading fails.
    ASSERT_EQ(s.Load(SandhiPack(c.words, c.must_neutral, c.must_not_neutral)), 0) << log.last();
    const auto cps = DecodeOrFail(c.text);
    std::vector<PinyinSyllable> syllables = Syllables(c.tones);
    // Apply over the whole text from code point 0.
    ASSERT_EQ(s.sandhi.Apply(c.text, cps, 0, cps.size(), &syllables), 0) << log.last();
    EXPECT_EQ(Tones(syllables), c.expected);
  }
}

// words is the list fed to the single pass named by pass, merged the list it must return.
struct MergeCase {
  const char* name;
  const char* pass;
  std::string text;
  std::string tones;
  std::vector<TaggedSpan> words;
  std::vector<TaggedSpan> merged;
};

TEST(ChineseToneSandhiTest, MergesNeighboursPassByPass) {
  const MergeCase kCases[] = {
      {"不 takes the next word", "bu", "不是", "44", {{0, 1, "d"}, {1, 2, "v"}}, {{0, 2, "v"}}},
      {"a second 不 is taken too",
       "bu",
       "不不好",
       "443",
       {{0, 1, "d"}, {1, 2, "d"}, {2, 3, "a"}},
       {{0, 2, "d"}, {2, 3, "a"}}},
      {"a 不 at the end is tagged d",
       "bu",
       "好不",
       "34",
       {{0, 1, "a"}, {1, 2, "x"}},
       {{0, 1, "a"}, {1, 2, "d"}}},
      {"X 一 X of a verb", "yi", "看一看", "414",
       {{0, 1, "v"}, {1, 2, "m"}, {2, 3, "v"}}, {{0, 3, "v"}}},
      {"X 一 X of a noun: 一 takes the next word only",
       "yi",
       "人一人",
       "212",
       {{0, 1, "n"}, {1, 2, "m"}, {2, 3, "n"}},
       {{0, 1, "n"}, {1, 3, "m"}}},
      {"three equal words", "reduplication", "谢谢谢", "444",
       {{0, 1, "v"}, {1, 2, "v"}, {2, 3, "v"}}, {{0, 2, "v"}, {2, 3, "v"}}},
      {"third tones", "three0", "你好", "33", {{0, 1, "r"}, {1, 2, "a"}}, {{0, 2, "r"}}},
      {"嗯 blocks the third-tone merge", "three0", "嗯好", "33", {{0, 1, "e"}, {1, 2, "a"}},
       {{0, 1, "e"}, {1, 2, "a"}}},
      {"a noun followed by a verb is not merged", "three0", "我想", "33",
       {{0, 1, "n"}, {1, 2, "v"}}, {{0, 1, "n"}, {1, 2, "v"}}},
      {"a merged word takes nothing more", "three0", "你我好", "333",
       {{0, 1, "r"}, {1, 2, "r"}, {2, 3, "a"}}, {{0, 2, "r"}, {2, 3, "a"}}},
      {"more than three characters are not merged", "three1", "老虎好好", "2333",
       {{0, 2, "n"}, {2, 4, "a"}}, {{0, 2, "n"}, {2, 4, "a"}}},
      {"mode 1 looks at the meeting characters only", "three1", "老虎好", "233",
       {{0, 2, "n"}, {2, 3, "a"}}, {{0, 3, "n"}}},
      {"mode 0 needs every character", "three0", "老虎好", "233",
       {{0, 2, "n"}, {2, 3, "a"}}, {{0, 2, "n"}, {2, 3, "a"}}},
      {"a reduplication takes nothing", "three1", "宝宝好", "333",
       {{0, 2, "n"}, {2, 3, "a"}}, {{0, 2, "n"}, {2, 3, "a"}}},
      {"儿 joins the word before it", "er", "花儿", "11", {{0, 1, "n"}, {1, 2, "x"}},
       {{0, 2, "n"}}},
      {"a first 儿 stays", "er", "儿好", "23", {{0, 1, "n"}, {1, 2, "a"}},
       {{0, 1, "n"}, {1, 2, "a"}}},
  };
  for (const MergeCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto cps = DecodeOrFail(c.text);
    std::vector<PinyinSyllable> syllables = Syllables(c.tones);
    EXPECT_EQ(ChineseToneSandhiTestPeer::Merge(c.pass, c.text, cps, syllables, c.words),
              c.merged);
    // A merge pass never writes a tone.
    EXPECT_EQ(Tones(syllables), c.tones);
  }
}

TEST(ChineseToneSandhiTest, RefusesBadCallsWithNoToneChanged) {
  const std::string text = "你好你";
  const auto cps = DecodeOrFail(text);
  ScopedLogSinkCapture log;
  // Never initialised, so pack_ is null and Apply refuses with the input message rather than the
  // resources one.
  ChineseToneSandhi unset;
  std::vector<PinyinSyllable> syllables = Syllables("333");
  EXPECT_EQ(unset.Apply(text, cps, 0, 3, &syllables), -1);
  EXPECT_TRUE(log.last().find("Chinese tone sandhi input is invalid") != std::string::npos);

  Sandhi s;
  ASSERT_EQ(s.Load(SandhiPack({{"你好", "l"}}, {}, {})), 0);
  // Default-constructed and never loaded, so IsLoaded fails the check.
  ChineseResourcePack empty;
  // Each refused Initialize leaves unset as it was, still refusing Apply.
  EXPECT_EQ(unset.Initialize(nullptr, &s.jieba), -1);
  EXPECT_TRUE(log.last().find("Chinese tone sandhi resources are invalid") != std::string::npos);
  EXPECT_EQ(unset.Initialize(&empty, &s.jieba), -1);
  EXPECT_EQ(unset.Initialize(&s.pack, nullptr), -1);

  struct Bad {
    size_t begin;
    size_t end;
    std::string tones;
  };
  // In order: too few syllables, too many, end before begin, and end past the three code points.
  for (const Bad& bad : {Bad{0, 3, "33"}, Bad{0, 2, "333"}, Bad{2, 1, "3"}, Bad{1, 4, "333"}}) {
    syllables = Syllables(bad.tones);
    // Each refusal logs exactly one line.
    const size_t lines = log.count();
    EXPECT_EQ(s.sandhi.Apply(text, cps, bad.begin, bad.end, &syllables), -1);
    EXPECT_EQ(log.count(), lines + 1);
    EXPECT_TRUE(log.last().find("Chinese tone sandhi input is invalid") != std::string::npos);
    // A refused call leaves every tone as given.
    EXPECT_EQ(Tones(syllables), bad.tones);
  }
  EXPECT_EQ(s.sandhi.Apply(text, cps, 0, 3, nullptr), -1);
  // A range inside the text: 好 你 merged as third tones.
  syllables = Syllables("33");
  // With begin 1, syllable 0 belongs to code point 1, so "33" are the tones of 好 and 你.
  EXPECT_EQ(s.sandhi.Apply(text, cps, 1, 3, &syllables), 0);
  EXPECT_EQ(Tones(syllables), "23");
}

TEST(ChineseToneSandhiTest, AFailedSegmentationChangesNoTone) {
  // Part-of-speech states without transitions: no path through two
  // characters the lexicon does not know.
  ChinesePackWriter writer = SandhiPack({{"你", "r"}}, {}, {});
  // The sandhi's Initialize checks only that part-of-speech states exist, so loading still
  // succeeds.
  writer.pos_transitions.clear();
  Sandhi s;
  ASSERT_EQ(s.Load(writer), 0);
  const std::string text = "丙丁";
  const auto cps = DecodeOrFail(text);
  std::vector<PinyinSyllable> syllables = Syllables("33");
  // -1 here is the segmentation's own result passed through Apply.
  EXPECT_EQ(s.sandhi.Apply(text, cps, 0, 2, &syllables), -1);
  EXPECT_EQ(Tones(syllables), "33");
}

// Every code point is tried; a count equal to the table's 111 entries means each entry is distinct
// and found by the binary search.
TEST(ChineseToneSandhiTest, KnowsExactlyTheNumericCharacters) {
  size_t count = 0;
  for (uint32_t c = 0; c <= 0x10FFFF; ++c)
    count += ChineseToneSandhi::IsNumericCharacter(c);
  EXPECT_EQ(count, 111u);
  for (uint32_t c : {U'0', U'9', U'〇', U'一', U'二', U'十', U'百', U'千', U'万', U'亿', U'两',
                     U'零', U'０', U'９', U'\U0002626D'})
    EXPECT_TRUE(ChineseToneSandhi::IsNumericCharacter(c)) << std::hex << c;
  // U'\U0002626E' is one past the table's last entry.
  for (uint32_t c : {U'/', U':', U'a', U'月', U'个', U'\U0002626E'})
    EXPECT_FALSE(ChineseToneSandhi::IsNumericCharacter(c)) << std::hex << c;
}

TEST(ChineseToneSandhiTest, SpanTextsByCodePoints) {
  const std::string text = "a你好好";
  const auto cps = DecodeOrFail(text);
  // 'a' takes one byte and each Han character three, so code point indices and byte offsets differ
  // here.
  EXPECT_EQ(ChineseToneSandhi::SpanText(text, cps, 1, 3), "你好");
  EXPECT_EQ(ChineseToneSandhi::SpanText(text, cps, 2, 2), "");
  // End 5 is past the four code points, so the result is empty rather than a clipped span.
  EXPECT_EQ(ChineseToneSandhi::SpanText(text, cps, 3, 5), "");
  // The two 好 spans have equal text; tags play no part.
  EXPECT_TRUE(ChineseToneSandhi::SpanTextsEqual(text, cps, {2, 3, "a"}, {3, 4, "v"}));
  EXPECT_FALSE(ChineseToneSandhi::SpanTextsEqual(text, cps, {1, 2, "a"}, {2, 3, "a"}));
  // Lengths differ, so the texts are not compared at all.
  EXPECT_FALSE(ChineseToneSandhi::SpanTextsEqual(text, cps, {0, 1, "a"}, {2, 4, "a"}));
}

// python3-jieba's lexicon, tags and models with a few listed neutral words.
class ToneSandhiOnJiebaDataTest : public ::testing::Test {
 protected:
  // Loads once for the suite; a failure is kept in error_ so every test's SetUp fails with the
  // message.
  static void SetUpTestSuite() {
    shared_ = new Sandhi;
    ChinesePackWriter writer;
    writer.characters = {{U'中', {"zhong1"}}};
    writer.sandhi_lists = {{{"东西", "先生", "事情", "地方", "时候", "意思", "朋友", "衣服"},
                            {"男子", "女子", "分子", "原子"}}};
    // LoadJiebaDataPack returns an error message, empty on success.
    error_ = new std::string(LoadJiebaDataPack(writer, &shared_->pack));
    if (error_->empty() &&
        (shared_->jieba.Initialize(&shared_->pack) != 0 ||
         shared_->sandhi.Initialize(&shared_->pack, &shared_->jieba) != 0))
      *error_ = "initialisation failed";
  }
  static void TearDownTestSuite() {
    delete shared_;
    delete error_;
  }
  void SetUp() override { ASSERT_EQ(*error_, ""); }

  static Sandhi* shared_;
  static std::string* error_;
};

Sandhi* ToneSandhiOnJiebaDataTest::shared_ = nullptr;
std::string* ToneSandhiOnJiebaDataTest::error_ = nullptr;

// Textbook readings, each first worked through the rules on jieba's own cut
// and tags (given beside each row).
TEST_F(ToneSandhiOnJiebaDataTest, ReadsTheTextbookExamples) {
  struct Row {
    std::string text;
    std::string dictionary;
    std::string spoken;
  };
  const Row kRows[] = {
      {"不是", "44", "24"},     // 不是/c: 不 before a fourth tone
      {"不怕", "44", "24"},     // 不怕/c
      {"一天", "11", "41"},     // 一天/m
      {"一段", "14", "24"},     // 一段/m
      {"第一", "41", "41"},     // 第一/m
      {"看一看", "414", "454"},  // 看一看/v, X 一 X
      {"你好", "33", "23"},     // 你好/l
      {"展览馆", "333", "223"},  // 展览馆/n, search 展览 first: split 2 + 1
      {"小老虎", "333", "323"},  // 小老虎/nr, search 老虎 first: split 1 + 2
      {"东西", "11", "15"},     // 东西/ns, a listed neutral word
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.text);
    const auto cps = DecodeOrFail(row.text);
    std::vector<PinyinSyllable> syllables = Syllables(row.dictionary);
    // One shared object serves every row: Apply is const and changes only the syllables it is
    // given.
    ASSERT_EQ(shared_->sandhi.Apply(row.text, cps, 0, cps.size(), &syllables), 0);
    EXPECT_EQ(Tones(syllables), row.spoken);
  }
}

// Random Han runs with random dictionary tones (一 its own, 1): only tones
// change, all stay within 1 to 5, and a 一 whose word is all numbers or
// measure characters keeps its tone.
TEST_F(ToneSandhiOnJiebaDataTest, ChangesOnlyTonesWithinRange) {
  // Numbers and measure characters weigh as much as the rest.
  const auto pool = DecodeOrFail(
      "一不个儿嗯的了着过们子上下来去吧呢啊第两几有是看说好小老虎你我他展览馆东西先生"
      "时候地方朋友衣服意思事情出进回起开走跑天段想买卖水火山"
      "一一一一二三四五六七八九十百千万亿年月日号点周季一一一一二三十百千年月日号点");
  // A fixed seed, so a failing text repeats on every run.
  std::mt19937 random(1212);
  size_t checked_yi = 0;
  for (int round = 0; round < 1000; ++round) {
    std::string text;
    for (size_t n = 1 + random() % 12; n > 0; --n)
      text += EncodeUtf8(pool[random() % pool.size()].codepoint);
    const auto cps = DecodeOrFail(text);
    std::vector<PinyinSyllable> syllables;
    for (const Utf8CodePoint& cp : cps) {
      // 一 always starts at tone 1, so an unchanged 一 can be checked against 1 below.
      const int tone = cp.codepoint == U'一' ? 1 : 1 + static_cast<int>(random() % 5);
      // initial and final vary so the loop after Apply can see that the sandhi leaves them alone.
      syllables.push_back({"zh", "ang" + std::to_string(random() % 7), tone});
    }
    const std::vector<PinyinSyllable> before = syllables;
    ASSERT_EQ(shared_->sandhi.Apply(text, cps, 0, cps.size(), &syllables), 0) << text;
    for (size_t k = 0; k < cps.size(); ++k) {
      EXPECT_EQ(syllables[k].initial, before[k].initial);
      EXPECT_EQ(syllables[k].final, before[k].final);
      EXPECT_GE(syllables[k].tone, 1);
      EXPECT_LE(syllables[k].tone, 5);
    }
    // A copy for MergedWords, which takes syllables by reference; the merges read its tones but do
    // not write them.
    std::vector<PinyinSyllable> dictionary = before;
    for (const TaggedSpan& word :
         ChineseToneSandhiTestPeer::MergedWords(shared_->sandhi, text, cps, 0, cps.size(),
                                                dictionary)) {
      // numeric repeats the whole-word check against a listed set of measure characters.
      bool numeric = true;
      bool repeated = false;
      for (size_t k = word.begin; k < word.end; ++k) {
        const uint32_t c = cps[k].codepoint;
        numeric = numeric && (ChineseToneSandhi::IsNumericCharacter(c) ||
                              std::u32string(U"号周季年日月点").find(c) != std::u32string::npos);
        // A repeated character marks a word the reduplication rule or the third-tone rules may
        // still change, so it is skipped.
        repeated = repeated || (k > word.begin && c == cps[k - 1].codepoint);
      }
      // Reduplication and the third-tone rules may still touch it.
      if (!numeric || repeated)
        continue;
      for (size_t k = word.begin; k < word.end; ++k) {
        if (cps[k].codepoint == U'一') {
          EXPECT_EQ(syllables[k].tone, 1) << text;
          ++checked_yi;
        }
      }
    }
  }
  // Enough 一 must be checked for the property to mean something.
  EXPECT_GT(checked_yi, 50u);
}

}  // namespace
}  // namespace test
}  // namespace tamrel::kelvora::tts
