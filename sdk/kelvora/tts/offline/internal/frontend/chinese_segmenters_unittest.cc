// The two segmenters on small packs whose numbers force each case.
#include <functional>
#include <limits>
#include <utility>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sdk/kelvora/tts/offline/internal/frontend/jieba_segmenter.h"
#include "sdk/kelvora/tts/offline/internal/frontend/max_match_segmenter.h"
#include "testing/tamrel/log_sink_capture.h"
#include "testing/tts/chinese_pack_writer.h"
#include "testing/tts/utf8_codepoints.h"

namespace tamrel::kelvora::tts::test {
namespace {

using ::tamrel::test::ScopedLogSinkCapture;
using Spans = std::vector<CodepointSpan>;

// Trailing newlines are stripped so that the ends_with checks compare against the bare message
// text.
std::string LastLine(const ScopedLogSinkCapture& log) {
  std::string last = log.last();
  while (!last.empty() && last.back() == '\n')
    last.pop_back();
  return last;
}

// The sections the segmenters do not read hold one entry each.
ChinesePackWriter MinimalPack() {
  // The cases read the HMM states in the order B, E, M, S, so this start row lets only B and S
  // begin a word. The single POS state is an S state tagged "n".
  ChinesePackWriter pack;
  pack.characters = {{U'中', {"zhong1"}}};
  pack.lexicon = {{"中", 1, "n"}};
  pack.hmm_start = {0, kHmmLogFloor, kHmmLogFloor, 0};
  for (int state = 0; state < 4; ++state)
    pack.hmm_emissions[state] = {{U'中', -1.0}};
  pack.pos_states = {{3, "n", -1.0}};
  pack.sandhi_lists = {{{"东西"}, {"东西"}}};
  return pack;
}

// Loads MinimalPack() changed by `data` (may be empty) into `pack` and
// initialises `segmenter` over it.
::testing::AssertionResult LoadSegmenter(const std::function<void(ChinesePackWriter*)>& data,
                                         ChineseResourcePack* pack, JiebaSegmenter* segmenter) {
  ChinesePackWriter writer = MinimalPack();
  if (data)
    data(&writer);
  // The capture is opened before the load so that a refused pack can report the last line it
  // logged.
  ScopedLogSinkCapture log;
  if (ChineseResourcePackTestPeer::Load(pack, writer.Sections()) != 0)
    return ::testing::AssertionFailure() << "pack refused: " << log.last();
  if (segmenter->Initialize(pack) != 0)
    return ::testing::AssertionFailure() << "segmenter refused";
  return ::testing::AssertionSuccess();
}

// `begin` and `end` are code point indices into `text`. `segment` is the expected output of
// Segment and `search` the expected output of SegmentForSearch.
struct JiebaCase {
  const char* name;
  std::function<void(ChinesePackWriter*)> data;
  std::string text;
  size_t begin;
  size_t end;
  Spans segment;
  Spans search;  // empty: the same as `segment`
};

TEST(JiebaSegmenterTest, CutsAsTheNumbersForce) {
  const JiebaCase kCases[] = {
      {"an empty range", {}, "中中", 1, 1, {}},
      {"non-Han and out-of-range CJK code points stand alone",
       {},
       "a1，〇\xE4\xB6\xB5\xE9\xBF\x96中",  // U+3007, U+4DB5, U+9FD6, then Han
       0,
       7,
       {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}}},
      {"a buffered lexicon word comes out as its characters",
       [](ChinesePackWriter* p) {
         // 2 × ln(500/2000) = ln(1/16), which beats ln(1/2000), so the route takes 甲 and 乙 singly.
         // Because their joined run is a lexicon word, it is emitted as those two characters.
         p->lexicon = {{"甲", 500, "n"}, {"乙", 500, "n"}, {"甲乙", 1, "n"}};
         p->total_frequency = 2000;
       },
       "甲乙",
       0,
       2,
       {{0, 1}, {1, 2}}},
      {"the model's B E S gives a word and a single",
       [](ChinesePackWriter* p) {
         // Each state emits exactly one character at log 0, and every transition costs the same,
         // so the emissions alone decide: 丙 is B, 丁 is E and 戊 is S.
         p->hmm_transitions.fill(-1.0);
         p->hmm_emissions = {{{{U'丙', 0.0}}, {{U'丁', 0.0}}, {{U'中', 0.0}}, {{U'戊', 0.0}}}};
       },
       "丙丁戊",
       0,
       3,
       {{0, 2}, {2, 3}}},
      {"equal routes take the longer word",
       [](ChinesePackWriter* p) {
         // ln 4 + ln 4 - 2 ln 16 equals ln 1 - ln 16 exactly.
         p->lexicon = {{"丁", 4, "n"}, {"戊", 4, "n"}, {"丁戊", 1, "n"}};
         p->total_frequency = 16;
       },
       "丁戊",
       0,
       2,
       {{0, 2}}},
      {"equal predecessors take the greater state",
       [](ChinesePackWriter* p) {
         // Unknown characters and free transitions: every step ties. Only
         // the last character favours E, whose predecessors B and M tie, so
         // M M E (one word) is chosen over S B E.
         p->hmm_start = {0, 0, 0, 0};
         p->hmm_transitions.fill(0.0);
         p->hmm_emissions = {{{{U'中', 0.0}}, {{U'庚', 0.0}}, {{U'中', 0.0}}, {{U'中', 0.0}}}};
       },
       "己辛庚",
       0,
       3,
       {{0, 3}}},
      {"search adds the two- then three-character words inside",
       [](ChinesePackWriter* p) {
         // 甲乙丙丁 scores ln(100/1000) against ln(25/1000000) for 甲乙 plus 丙丁, so the whole word wins.
         // For search, the four-character word adds its inner two-character lexicon words 甲乙, 乙丙
         // and 丙丁, then the three-character 乙丙丁, then itself.
         p->lexicon = {{"甲乙丙丁", 100, "n"}, {"甲乙", 5, "n"}, {"丙丁", 5, "n"},
                       {"乙丙丁", 5, "n"}, {"丙", 1, "n"}, {"乙丙", 1, "n"}};
         p->total_frequency = 1000;
       },
       "甲乙丙丁，乙丙",
       0,
       7,
       {{0, 4}, {4, 5}, {5, 7}},
       {{0, 2}, {1, 3}, {2, 4}, {1, 4}, {0, 4}, {4, 5}, {5, 7}}},
  };
  // Each case gets a fresh pack and segmenter, so no case depends on state left by an earlier one.
  for (const JiebaCase& c : kCases) {
    SCOPED_TRACE(c.name);
    ChineseResourcePack pack;
    JiebaSegmenter segmenter;
    ASSERT_TRUE(LoadSegmenter(c.data, &pack, &segmenter));
    const auto cps = DecodeOrFail(c.text);
    // The {9, 9} seed shows that a successful call replaces the output instead of appending to it.
    Spans words = {{9, 9}};
    EXPECT_EQ(segmenter.Segment(c.text, cps, c.begin, c.end, &words), 0);
    EXPECT_EQ(words, c.segment);
    words = {{9, 9}};
    EXPECT_EQ(segmenter.SegmentForSearch(c.text, cps, c.begin, c.end, &words), 0);
    // An empty `search` means SegmentForSearch must match Segment.
    EXPECT_EQ(words, c.search.empty() ? c.segment : c.search);
  }
}

// `result` is the expected return of SegmentWithPos, and `words` the expected spans with their
// tags.
struct PosCase {
  const char* name;
  std::function<void(ChinesePackWriter*)> data;
  std::string text;
  int result;
  std::vector<TaggedSpan> words;
};

// Part-of-speech states that each stand alone (position S), tagged in order.
void SingleStates(ChinesePackWriter* p, std::vector<std::string> tags) {
  // A state's position in `pos_states` is the number that `pos_characters` and `pos_transitions`
  // use, so {"n", "a"} makes "n" state 0 and "a" state 1.
  p->pos_states.clear();
  for (const std::string& tag : tags)
    p->pos_states.push_back({3, tag, 0.0});
}

TEST(JiebaSegmenterTest, TagsAsTheNumbersForce) {
  const PosCase kCases[] = {
      {"non-Han and out-of-range CJK code points are tagged x",
       {},
       "a1，〇\xE4\xB6\xB5\xE9\xBF\x96中",
       0,
       {{0, 1, "x"}, {1, 2, "x"}, {2, 3, "x"}, {3, 4, "x"}, {4, 5, "x"}, {5, 6, "x"},
        {6, 7, "n"}}},
      {"lexicon words keep their tags, a character outside the lexicon is x",
       [](ChinesePackWriter* p) {
         // 中 keeps its "n" from the lexicon. 丙 is not in the lexicon and the full-width comma is
         // not Han, so both are tagged "x".
         p->lexicon = {{"甲乙", 100, "nr"}, {"中", 1, "n"}};
       },
       "甲乙中，丙",
       0,
       {{0, 2, "nr"}, {2, 3, "n"}, {3, 4, "x"}, {4, 5, "x"}}},
      {"a buffered lexicon word is tagged character by character",
       [](ChinesePackWriter* p) {
         // The three entries carry distinct tags, which shows that 甲 and 乙 take their own tags,
         // not the "a" of the word they form.
         p->lexicon = {{"甲", 500, "n"}, {"乙", 500, "v"}, {"甲乙", 1, "a"}};
         p->total_frequency = 2000;
       },
       "甲乙",
       0,
       {{0, 1, "n"}, {1, 2, "v"}}},
      {"a character without a candidate entry may take any state",
       [](ChinesePackWriter* p) {
         // 丙 would rather be "a" but may only be "n"; 丁 has no entry.
         SingleStates(p, {"n", "a"});
         p->pos_characters = {{U'丙', {0}}};
         p->pos_transitions = {{0, 0, -1.0}, {0, 1, -1.0}};
         // Emissions can favour a state that a character's candidate list excludes. Only the 0→0
         // and 0→1 transitions are listed.
         p->pos_emissions = {{1, U'丙', 0.0}, {1, U'丁', 0.0}};
       },
       "丙丁",
       0,
       {{0, 1, "n"}, {1, 2, "a"}}},
      {"candidates that cannot follow give way to the states that can",
       [](ChinesePackWriter* p) {
         SingleStates(p, {"n", "v", "a"});
         p->pos_characters = {{U'丙', {0}}, {U'丁', {2}}};
         // 丁's only candidate is "a" (state 2), but only 0→1 is listed, so 丁 falls back to "v".
         p->pos_transitions = {{0, 1, -1.0}};
       },
       "丙丁",
       0,
       {{0, 1, "n"}, {1, 2, "v"}}},
      {"no state can follow: every state is tried, none scores, the cut fails",
       [](ChinesePackWriter* p) { SingleStates(p, {"n", "v"}); },
       "，丙丁",
       -1,
       {}},
      {"ties go to the greater state, as predecessor and at the end",
       [](ChinesePackWriter* p) {
         // Every score ties; 丁 may only be "n", whose two predecessors tie.
         SingleStates(p, {"n", "v"});
         p->pos_characters = {{U'丁', {0}}};
         // Every transition is free, so only 丁's single candidate breaks the tie. 丙 takes "v" as
         // the greater tied predecessor, and 戊 takes "v" as the greater tied end state.
         p->pos_transitions = {{0, 0, 0.0}, {0, 1, 0.0}, {1, 0, 0.0}, {1, 1, 0.0}};
       },
       "丙丁戊",
       0,
       {{0, 1, "v"}, {1, 2, "n"}, {2, 3, "v"}}},
      {"B E, S, and a B M ending as one word with its first state's tag",
       [](ChinesePackWriter* p) {
         // These positions are B, E, M and S, in that order.
         p->pos_states = {{0, "b", 0.0}, {1, "e", 0.0}, {2, "m", 0.0}, {3, "s", 0.0}};
         p->pos_characters = {
             {U'甲', {0}}, {U'乙', {1}}, {U'丙', {3}}, {U'丁', {0}}, {U'戊', {2}}};
         // The only path is B E S B M. The finished B E word gets the tag "e" of its E state, and
         // the unfinished B M at the end gets the tag "b" of its first state.
         p->pos_transitions = {{0, 1, -1.0}, {0, 2, -1.0}, {1, 3, -1.0}, {3, 0, -1.0}};
       },
       "甲乙丙丁戊",
       0,
       {{0, 2, "e"}, {2, 3, "s"}, {3, 5, "b"}}},
  };
  for (const PosCase& c : kCases) {
    SCOPED_TRACE(c.name);
    ChineseResourcePack pack;
    JiebaSegmenter segmenter;
    ASSERT_TRUE(LoadSegmenter(c.data, &pack, &segmenter));
    const auto cps = DecodeOrFail(c.text);
    std::vector<TaggedSpan> words = {{9, 9, "q"}};
    ScopedLogSinkCapture log;
    // Every case tags the whole text, from 0 to the number of code points.
    EXPECT_EQ(segmenter.SegmentWithPos(c.text, cps, 0, cps.size(), &words), c.result);
    EXPECT_EQ(words, c.words);
    EXPECT_EQ(log.count(), 0u);
  }
}

TEST(JiebaSegmenterTest, RefusesBadCallsAsDocumented) {
  ChinesePackWriter writer = MinimalPack();
  ChineseResourcePack pack;
  ASSERT_EQ(ChineseResourcePackTestPeer::Load(&pack, writer.Sections()), 0);
  const std::string text = "中中中";
  const auto cps = DecodeOrFail(text);
  ScopedLogSinkCapture log;

  JiebaSegmenter segmenter;
  ChineseResourcePack empty;
  // A null pack and an empty pack are both refused, and each refusal logs one line.
  EXPECT_EQ(segmenter.Initialize(nullptr), -1);
  EXPECT_EQ(LastLine(log).ends_with("Jieba segmenter resources are invalid"), true);
  EXPECT_EQ(segmenter.Initialize(&empty), -1);
  EXPECT_EQ(log.count(), 2u);

  const Spans kept = {{7, 8}};
  Spans words = kept;
  // Before a successful Initialize, Segment returns -1 and clears the output.
  EXPECT_EQ(segmenter.Segment(text, cps, 0, 2, &words), -1);
  EXPECT_TRUE(LastLine(log).ends_with("Jieba segmenter is not initialized"));
  EXPECT_TRUE(words.empty());

  ASSERT_EQ(segmenter.Initialize(&pack), 0);
  struct Range {
    size_t begin;
    size_t end;
  };
  // The three ranges are begin after end, end past the three code points, and an empty range that
  // starts past the end.
  for (Range r : {Range{2, 1}, Range{0, 4}, Range{4, 4}}) {
    words = kept;
    const size_t before = log.count();
    EXPECT_EQ(segmenter.Segment(text, cps, r.begin, r.end, &words), -1);
    EXPECT_TRUE(LastLine(log).ends_with("Jieba segmenter input range is invalid"));
    EXPECT_EQ(segmenter.SegmentForSearch(text, cps, r.begin, r.end, &words), -1);
    // Unlike the uninitialised case, a bad range leaves the output as it was, and both calls log
    // one line each.
    EXPECT_EQ(words, kept);
    EXPECT_EQ(log.count(), before + 2);
  }
  // A null output is refused by both calls. Only the Segment call's log line is unchecked here;
  // SegmentForSearch must log nothing.
  EXPECT_EQ(segmenter.Segment(text, cps, 0, 1, nullptr), -1);
  const size_t before = log.count();
  EXPECT_EQ(segmenter.SegmentForSearch(text, cps, 0, 1, nullptr), -1);
  EXPECT_EQ(log.count(), before);
}

TEST(JiebaSegmenterTest, RefusesBadPosCallsAsDocumented) {
  ChinesePackWriter writer = MinimalPack();
  ChineseResourcePack pack;
  ASSERT_EQ(ChineseResourcePackTestPeer::Load(&pack, writer.Sections()), 0);
  const std::string text = "中中中";
  const auto cps = DecodeOrFail(text);
  ScopedLogSinkCapture log;
  const std::vector<TaggedSpan> kept = {{7, 8, "n"}};
  std::vector<TaggedSpan> words = kept;

  JiebaSegmenter segmenter;
  EXPECT_EQ(segmenter.SegmentWithPos(text, cps, 0, 2, &words), -1);
  // The uninitialised POS call also clears the output.
  EXPECT_TRUE(LastLine(log).ends_with("Jieba POS segmenter is not initialized"));
  EXPECT_TRUE(words.empty());

  ASSERT_EQ(segmenter.Initialize(&pack), 0);
  for (auto [begin, end] : {std::pair<size_t, size_t>{2, 1}, {0, 4}, {4, 4}}) {
    words = kept;
    EXPECT_EQ(segmenter.SegmentWithPos(text, cps, begin, end, &words), -1);
    EXPECT_TRUE(LastLine(log).ends_with("Jieba POS segmenter input range is invalid"));
    EXPECT_EQ(words, kept);
  }
  EXPECT_EQ(segmenter.SegmentWithPos(text, cps, 0, 1, nullptr), -1);
  // Five lines: one for the uninitialised call, three for the bad ranges and one for the null
  // output.
  EXPECT_EQ(log.count(), 5u);
  // An empty range inside the text succeeds and clears the output.
  EXPECT_EQ(segmenter.SegmentWithPos(text, cps, 1, 1, &words), 0);
  EXPECT_TRUE(words.empty());
}

TEST(MaxMatchSegmenterTest, TakesTheLongestPhraseWithinTheRange) {
  struct Case {
    const char* name;
    // `no_phrases` leaves the pack without the phrase table; MinimalPack sets none, so every
    // character stands alone.
    bool no_phrases;
    std::string text;
    size_t begin;
    size_t end;
    Spans words;
  };
  const Case kCases[] = {
      {"an empty phrase dictionary", true, "重庆银行", 0, 4, {{0, 1}, {1, 2}, {2, 3}, {3, 4}}},
      {"longest phrase first", false, "重庆银行了", 0, 5, {{0, 4}, {4, 5}}},
      {"a range ending inside a phrase", false, "重庆银行", 0, 3, {{0, 2}, {2, 3}}},
      {"a range starting inside a phrase", false, "重庆银行", 1, 4, {{1, 2}, {2, 4}}},
      {"non-Han code points, one phrase starting with a letter", false, "A股1a股", 0, 5,
       {{0, 2}, {2, 3}, {3, 4}, {4, 5}}},
      {"an empty range", false, "重庆", 1, 1, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ChinesePackWriter writer = MinimalPack();
    if (!c.no_phrases) {
      // 重庆银行 is listed beside its parts, so the longest-first cases can tell it from 重庆 followed
      // by 银行.
      writer.phrases = {{"重庆", {"chong2", "qing4"}},
                        {"银行", {"yin2", "hang2"}},
                        {"重庆银行", {"chong2", "qing4", "yin2", "hang2"}},
                        {"A股", {"a1", "gu3"}}};
    }
    ChineseResourcePack pack;
    ASSERT_EQ(ChineseResourcePackTestPeer::Load(&pack, writer.Sections()), 0);
    MaxMatchSegmenter segmenter;
    ASSERT_EQ(segmenter.Initialize(&pack), 0);
    const auto cps = DecodeOrFail(c.text);
    Spans words = {{9, 9}};
    EXPECT_EQ(segmenter.Segment(c.text, cps, c.begin, c.end, &words), 0);
    // The cases show that matching stays inside the range (重庆 within 0..3, 庆 then 银行 from 1) and
    // is case-sensitive: "a股" does not match "A股".
    EXPECT_EQ(words, c.words);
  }
}

TEST(MaxMatchSegmenterTest, RefusesBadCallsAsDocumented) {
  ChinesePackWriter writer = MinimalPack();
  ChineseResourcePack pack;
  ASSERT_EQ(ChineseResourcePackTestPeer::Load(&pack, writer.Sections()), 0);
  const std::string text = "中中";
  const auto cps = DecodeOrFail(text);
  ScopedLogSinkCapture log;
  MaxMatchSegmenter segmenter;
  ChineseResourcePack empty;
  EXPECT_EQ(segmenter.Initialize(nullptr), -1);
  EXPECT_TRUE(LastLine(log).ends_with("max-match segmenter resources are invalid"));
  EXPECT_EQ(segmenter.Initialize(&empty), -1);
  const Spans kept = {{7, 8}};
  Spans words = kept;
  EXPECT_EQ(segmenter.Segment(text, cps, 0, 1, &words), -1);
  EXPECT_TRUE(LastLine(log).ends_with("max-match segmenter is not initialized"));
  EXPECT_TRUE(words.empty());
  ASSERT_EQ(segmenter.Initialize(&pack), 0);
  words = kept;
  EXPECT_EQ(segmenter.Segment(text, cps, 2, 1, &words), -1);
  EXPECT_TRUE(LastLine(log).ends_with("max-match segmenter input range is invalid"));
  EXPECT_EQ(segmenter.Segment(text, cps, 0, 3, &words), -1);
  EXPECT_EQ(words, kept);
  EXPECT_EQ(segmenter.Segment(text, cps, 0, 1, nullptr), -1);
  // Six lines, one per refusal: two Initialize calls, the uninitialised Segment, two bad ranges
  // and the null output.
  EXPECT_EQ(log.count(), 6u);
}

}  // namespace
}  // namespace tamrel::kelvora::tts::test
