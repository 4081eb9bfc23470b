/*
 * Builds the English fixture pack and voice once per suite in a temporary folder and initialises
 * one shared engine from them. Table-driven tests then drive that engine step by step, from whole
 * runs through Convert and TextToPhonemes down to single lookups, suffix rules, prediction,
 * spelling and id checks. Expectations are written as spaced symbol text through Show and ShowIds,
 * so each case reads like a pronunciation. Failure cases capture the log and match its last line.
 * Tests that need another pack write the fixture's sections with one part changed into a folder of
 * their own and initialise a fresh engine on it.
 */
#include "sdk/kelvora/tts/offline/internal/frontend/english_g2p.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/files/file_util.h"
#include "sdk/kelvora/tts/offline/internal/frontend/offline_tts_log.h"
#include "testing/tamrel/log_sink_capture.h"
#include "testing/tts/cmu_section_fixture.h"
#include "testing/tts/english_fixture_pack.h"
#include "testing/tts/fixture_voice.h"
#include "testing/tts/made_fixtures.h"
#include "testing/tts/pack_builder.h"

namespace tamrel::kelvora::tts::test {
namespace {

using ::tamrel::test::ScopedLogSinkCapture;

// What the fixture pack's model makes of any word holding a q.
std::string TwentyZh() {
  // For i = 0 the prefix is empty, so the text is twenty "ZH" joined by nineteen single spaces,
  // with none at either end.
  std::string text;
  for (int i = 0; i < 20; ++i)
    text += std::string(i ? " " : "") + "ZH";
  return text;
}

// Symbols as text: vocabulary symbols and marks separated by one space, the
// word separator shown as "|".
std::string Show(const std::vector<std::string>& symbols) {
  std::string text;
  // A symbol that is exactly one space is the word separator; anything else, marks such as "..."
  // included, is shown as it stands, e.g. {"K", " ", ","} gives "K | ,".
  for (const std::string& symbol : symbols)
    text += (text.empty() ? "" : " ") + (symbol == " " ? std::string("|") : symbol);
  return text;
}

// Ids at or beyond the vocabulary's size show as "?", so a stray id fails the comparison instead
// of indexing past the table.
std::string ShowIds(const std::vector<uint16_t>& ids) {
  std::vector<std::string> symbols;
  for (uint16_t id : ids)
    symbols.emplace_back(id < kEnglishPhonemeVocabulary.size() ? kEnglishPhonemeVocabulary[id]
                                                               : "?");
  return Show(symbols);
}

bool LastLineEndsWith(const ScopedLogSinkCapture& log, std::string_view message) {
  // Trailing newlines are dropped first, so the suffix check sees the message's last character
  // whether or not the captured line keeps its line end.
  std::string last = log.last();
  while (!last.empty() && last.back() == '\n')
    last.pop_back();
  return last.ends_with(message);
}

// All tests share the suite's pack, voice and engine, held in inline statics and freed in
// TearDownTestSuite, the engine before the pack it was initialised from.
class EnglishG2PTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(base::CreateNewTempDirectory("english_g2p_", &dir_));
    const base::FilePath fixture = dir_.Append("fixture");
    ASSERT_TRUE(base::CreateDirectory(fixture));
    // release hands the copied pack to the raw static, which TearDownTestSuite deletes.
    pack_ = CopyMadePack(MadePack::kEnglishFixture, fixture).release();
    ASSERT_TRUE(pack_);
    ASSERT_TRUE(FixtureVoice().Build(&voice_));
    g2p_ = new EnglishG2P();
    // Every test reads through this engine, so its initialisation must succeed here.
    ASSERT_EQ(g2p_->Initialize(*pack_, voice_), 0);
  }
  static void TearDownTestSuite() {
    delete g2p_;
    delete pack_;
    base::DeletePathRecursively(dir_);
  }

  // A common pack of `writer`'s sections, made in a folder of its own.
  static std::unique_ptr<CommonResourcePack> Build(const EnglishPackWriter& writer,
                                                   std::string_view name) {
    // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions returning
    // void; callers check the returned pointer instead. Each pack gets its own folder under the
    // suite's directory, named by `name`.
    const base::FilePath folder = dir_.Append(name);
    EXPECT_TRUE(base::CreateDirectory(folder));
    PackBuilder builder(folder);
    writer.AddTo(&builder);
    return builder.Build();
  }

  static std::string Phonemes(const std::string& text) {
    std::vector<std::string> symbols;
    // The text is streamed on failure so that a failing case names its input.
    EXPECT_EQ(g2p_->TextToPhonemes(text, &symbols), 0) << text;
    return Show(symbols);
  }

  static inline base::FilePath dir_;
  static inline CommonResourcePack* pack_ = nullptr;
  static inline PhonemeIdMap voice_;
  static inline EnglishG2P* g2p_ = nullptr;
};

TEST_F(EnglishG2PTest, ConvertsRunsAsTheirWordsAndMarksSay) {
  struct Case {
    const char* name;
    std::string text;
    std::string symbols;  // before the "EN:" prefix
  };
  const std::string hello = "HH AH0 L OW1";
  const std::string cat = "K AE1 T";
  const std::string sat = "S AE1 T";
  // The capital cases pin where spelling stops: five capitals ("HELLO") are spelled even though
  // CMU holds the word, nine ("EDUCATION") are looked up, and a user-dictionary entry ("NATO")
  // wins over spelling. "jo" is silent because the model gives nothing and "j" has no letter name
  // in this pack.
  const Case kCases[] = {
      {"empty text", "", ""},
      {"sanitized to nothing", "\"\" \u2603 \"", ""},
      {"the article A before a word", "A cat sat", "AH0 | " + cat + " | " + sat},
      {"A after a word is a letter", "Plan A", "P L AE1 N | EY1"},
      {"A before a mark is a letter", "A.", "EY1 | ."},
      {"A alone is a letter", "A", "EY1"},
      {"A before a comma is a letter", "A, cat", "EY1 | , | " + cat},
      {"a capital word spelled with separators", "NASA", "EH1 N | EY1 | EH1 S | EY1"},
      {"a capital word spelled although CMU holds it", "HELLO",
       "EY1 CH | IY1 | EH1 L | EH1 L | OW1"},
      {"a nine-letter capital word looked up", "EDUCATION", "EH2 JH AH0 K EY1 SH AH0 N"},
      {"a capital word the user dictionary holds", "NATO", "N EY1 T OW0"},
      {"the letter I is spelled, the word i skips the letter names", "I i", "AY2 | AY1"},
      {"the word a skips the letter names", "cat a", cat + " | AH0"},
      {"a mixed-case word is an ordinary word", "Hello", hello},
      {"punctuation separated like words", "hello, world",
       hello + " | , | W ER1 L D"},
      {"three dots are one token", "hello...", hello + " | ..."},
      {"a primary word of two letters", "ok", "OW2 K EY1"},
      {"the fallback dictionary", "hmm", "HH M"},
      {"a suffix rule on a CMU stem", "cats", "K AE1 T S"},
      {"the model", "qat", TwentyZh()},
      {"spelled when the model gives nothing", "zyx", "Z IY1 W AY1 EH1 K S"},
      {"a hyphenated word piece by piece: CMU, model, letters", "hello-qi-xyz",
       hello + " " + TwentyZh() + " EH1 K S W AY1 Z IY1"},
      {"a hyphenated word that cannot be read is silent", "qa-jo", ""},
      {"a silent word leaves one separator between its neighbours", "cat qa-jo sat",
       cat + " | " + sat},
      {"a silent word last leaves the separator before it", "cat jo", cat + " |"},
      {"a silent word first", "jo, cat", ", | " + cat},
      {"numbers are normalised first", "2 cats", "T UW1 | K AE1 T S"},
      {"mapped characters are sanitized", "h\xC3\xA9llo", hello},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Phonemes(c.text), c.symbols) << c.text;

    // Convert prefixes every symbol and splits the marks.
    G2pResult result;
    // A stale word entry checks that Convert clears every field of the result, not only the ones
    // it fills.
    result.words = {{"stale", 0}};
    ASSERT_EQ(g2p_->Convert(c.text, &result), 0);
    std::vector<std::string> expected;
    std::vector<std::string> symbols;
    g2p_->TextToPhonemes(c.text, &symbols);
    for (const std::string& symbol : symbols) {
      // find_first_not_of gives npos only when every character is one of the marks, so "..."
      // becomes three "EN:." entries, while the separator " " stays a single "EN: " entry.
      if (symbol.find_first_not_of("!,.:;?") == std::string::npos) {
        for (char mark : symbol)
          expected.push_back(std::string("EN:") + mark);
      } else {
        expected.push_back("EN:" + symbol);
      }
    }
    EXPECT_EQ(result.phonemes, expected);
    // Each symbol carries tone 0 and language 1, one entry per phoneme.
    EXPECT_EQ(result.tones, std::vector<int32_t>(expected.size(), 0));
    EXPECT_EQ(result.languages, std::vector<int32_t>(expected.size(), 1));
    EXPECT_TRUE(result.word_ends.empty());
    EXPECT_TRUE(result.words.empty());
    EXPECT_EQ(ValidateG2pResult(result, "English"), 0);
  }

  // The marks exactly as the voice knows them.
  G2pResult result;
  ASSERT_EQ(g2p_->Convert("hello, world...", &result), 0);
  // The comma is one entry, the three dots become three "EN:." entries, and each separator is "EN:
  // ".
  EXPECT_EQ(result.phonemes,
            (std::vector<std::string>{"EN:HH", "EN:AH0", "EN:L", "EN:OW1", "EN: ", "EN:,", "EN: ",
                                      "EN:W", "EN:ER1", "EN:L", "EN:D", "EN: ", "EN:.", "EN:.",
                                      "EN:."}));
}

TEST_F(EnglishG2PTest, HomographsFollowTheirCueWords) {
  struct Case {
    std::string text;
    std::string word;  // the homograph in `text`
    std::string pronunciation;
  };
  // The order of cues shows in the V cases: "the wind the" has a noun cue on both sides yet reads
  // like "wind the", so for V the cue after the word wins. For N, "tear the" reads as the default;
  // a cue after the word counts for nothing there.
  const Case kCases[] = {
      // V: a verb cue before, a noun cue after, a noun cue before, the default.
      {"will wind", "wind", "W AY1 N D"},
      {"wind the", "wind", "W AY1 N D"},
      {"the wind the", "wind", "W AY1 N D"},
      {"the wind", "wind", "W IH1 N D"},
      {"wind", "wind", "W IH1 N D"},
      {"my read", "read", "R EH1 D"},
      {"read", "read", "R IY1 D"},
      {"the, wind", "wind", "W IH1 N D"},  // a mark is no cue
      // N: a noun cue before, a verb cue before, the default.
      {"the tear", "tear", "T IH1 R"},
      {"to tear", "tear", "T EH1 R"},
      {"tear", "tear", "T EH1 R"},
      {"tear the", "tear", "T EH1 R"},
      {"to lead", "lead", "L EH1 D"},
      {"lead", "lead", "L IY1 D"},
      // ADJ: the default 1, a noun cue before, otherwise the second.
      {"to live", "live", "L AY1 V"},
      {"the close", "close", "K L OW1 S"},
      {"to close", "close", "K L OW1 Z"},
      {"close the", "close", "K L OW1 Z"},
      // Any other part of speech: the default only.
      {"the bass", "bass", "B EY1 S"},
      {"will bow the", "bow", "B OW1"},
      {"my bow", "bow", "B OW1"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    std::vector<EnglishToken> tokens;
    // Tokens come from a fresh tokenizer, so only the lookup depends on the engine; the first
    // token whose lower-case form equals the word is the one looked up.
    ASSERT_EQ(EnglishTokenizer().Tokenize(c.text, &tokens), 0);
    size_t index = 0;
    while (index < tokens.size() && tokens[index].lower != c.word)
      ++index;
    ASSERT_LT(index, tokens.size());
    // A stray id in the output shows that LookupWord replaces its contents instead of appending.
    std::vector<uint16_t> ids = {9};
    ASSERT_EQ(g2p_->LookupWord(tokens, index, &ids), 0);
    EXPECT_EQ(ShowIds(ids), c.pronunciation);
  }
}

TEST_F(EnglishG2PTest, SuffixRulesAddTheEndingsSound) {
  struct Case {
    std::string word;
    std::string pronunciation;  // empty when no rule applies
  };
  // The length limit shows in pairs: "cups" (four bytes) takes the plural but "ups" (three) does
  // not, and "towed" (five) takes the past but "owed" (four) does not. "oks" takes no rule because
  // this pack's CMU section does not hold "ok".
  const Case kCases[] = {
      // Plurals: IH0 Z after sibilants, S after voiceless stops and
      // fricatives, Z otherwise.
      {"horses", "HH AO1 R S IH0 Z"}, {"roses", "R OW1 Z IH0 Z"},
      {"caches", "K AE1 SH IH0 Z"}, {"garages", "G ER0 AA1 ZH IH0 Z"},
      {"niches", "N IH1 CH IH0 Z"}, {"pages", "P EY1 JH IH0 Z"},
      {"tapes", "T EY1 P S"}, {"cats", "K AE1 T S"}, {"bikes", "B AY1 K S"},
      {"cliffs", "K L IH1 F S"}, {"myths", "M IH1 TH S"}, {"dogs", "D AO1 G Z"},
      {"trees", "T R IY1 Z"}, {"john's", "JH AA1 N Z"}, {"it's", "IH1 T S"},
      // Past forms: IH0 D after T and D, T after voiceless sounds, D
      // otherwise.
      {"wanted", "W AA1 N T IH0 D"}, {"ended", "EH1 N D IH0 D"},
      {"jumped", "JH AH1 M P T"}, {"walked", "W AO1 K T"}, {"puffed", "P AH1 F T"},
      {"kissed", "K IH1 S T"}, {"wished", "W IH1 SH T"}, {"watched", "W AA1 CH T"},
      {"bathed", "B AE1 TH T"}, {"played", "P L EY1 D"}, {"towed", "T OW1 D"},
      // Length limits: four bytes for a plural, five for "ed".
      {"cups", "K AH1 P S"}, {"ups", ""}, {"owed", ""}, {"bed", ""}, {"x's", ""},
      // The stem must be a CMU word; other endings take no rule.
      {"glass", ""}, {"catss", ""}, {"oks", ""}, {"catted", ""}, {"walking", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.word);
    std::vector<uint16_t> ids = {9};
    // The return must match whether a reading is expected, and on false the stray id must be gone,
    // leaving ids empty.
    EXPECT_EQ(g2p_->ApplySuffixRules(c.word, &ids), !c.pronunciation.empty());
    EXPECT_EQ(ShowIds(ids), c.pronunciation);
  }
  // The lookup reaches the rules only after the dictionaries: "ups" is
  // spelled, "it's" takes the rule.
  EXPECT_EQ(Phonemes("ups it's"), "Y UW1 P IY1 EH1 S | IH1 T S");
}

TEST_F(EnglishG2PTest, UnknownWordsArePredictedPieceByPieceOrSpelled) {
  struct Case {
    std::string word;
    std::string pronunciation;
  };
  // "-cat--hello-" shows that empty pieces from leading, doubled and trailing hyphens add nothing.
  // "qa-jo" stays silent: "jo" has no reading, so the whole word is spelled, and spelling fails on
  // "j".
  const Case kCases[] = {
      {"qzz", TwentyZh()},
      {"zyx", "Z IY1 W AY1 EH1 K S"},
      {"jo", ""},
      {"hello-qi-xyz", "HH AH0 L OW1 " + TwentyZh() + " EH1 K S W AY1 Z IY1"},
      {"-cat--hello-", "K AE1 T HH AH0 L OW1"},
      // A piece nothing reads (a bare apostrophe) has the whole word spelled.
      {"qa-'", "K Y UW1 EY1"},
      {"qa-jo", ""},
      // Longer than the model reads: spelled.
      {std::string(65, 'q'), [] {
         // Sixty-five copies of the letter name of q, one per letter.
         std::string text;
         for (int i = 0; i < 65; ++i)
           text += std::string(i ? " " : "") + "K Y UW1";
         return text;
       }()},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.word);
    std::vector<uint16_t> ids = {9};
    // The call returns 0 even for a silent word: an empty reading is not a failure.
    EXPECT_EQ(g2p_->PredictUnknownWord(c.word, &ids), 0);
    EXPECT_EQ(ShowIds(ids), c.pronunciation);
  }
}

TEST_F(EnglishG2PTest, LettersSymbolsAndIds) {
  struct SpellCase {
    std::string letters;
    std::string pronunciation;
  };
  // "ajb" fails as a whole although "a" and "b" have names, and "A" fails because only lower-case
  // bytes are named; "it's" and "a-b" show apostrophes and hyphens being skipped.
  const SpellCase kSpellCases[] = {
      {"", ""},        {"it's", "AY2 T IY1 EH1 S"}, {"a-b", "EY1 B IY1"}, {"'", ""},
      {"A", ""},       {"ab1", ""},                 {"j", ""},            {"ajb", ""},
  };
  for (const SpellCase& c : kSpellCases) {
    SCOPED_TRACE(c.letters);
    std::vector<uint16_t> ids = {9};
    EXPECT_EQ(g2p_->SpellLetters(c.letters, &ids), !c.pronunciation.empty());
    EXPECT_EQ(ShowIds(ids), c.pronunciation);
  }

  struct AppendCase {
    std::vector<uint16_t> ids;
    int code;
    std::string symbols;
    std::string message;
  };
  // These cases bracket the accepted ids: 4 (AA0) and 73 (ZH) pass, while 3 and 74 are rejected.
  // {4, 3} shows the whole pronunciation is checked before anything is appended, since even the
  // valid 4 is left out.
  const AppendCase kAppendCases[] = {
      {{4, 73, 65}, 0, "x AA0 ZH UW", ""},
      {{}, -1, "x", "English pronunciation must not be empty"},
      {{4, 3}, -1, "x", "English pronunciation contains an invalid phoneme ID"},
      {{74}, -1, "x", "English pronunciation contains an invalid phoneme ID"},
  };
  for (const AppendCase& c : kAppendCases) {
    SCOPED_TRACE(c.symbols);
    ScopedLogSinkCapture log;
    // The "x" already present must survive every case, showing the call only appends.
    std::vector<std::string> symbols = {"x"};
    EXPECT_EQ(g2p_->AppendPhonemeSymbols(c.ids, &symbols), c.code);
    EXPECT_EQ(Show(symbols), c.symbols);
    if (c.message.empty()) {
      EXPECT_EQ(log.count(), 0u);
    } else {
      ASSERT_EQ(log.count(), 1u);
      EXPECT_EQ(log.lines()[0].severity, kOfflineTtsError);
      EXPECT_TRUE(LastLineEndsWith(log, c.message)) << log.last();
    }
  }

  EXPECT_EQ(g2p_->PhonemeIdOf("AA0"), 4);
  EXPECT_EQ(g2p_->PhonemeIdOf("UW"), 65);
  EXPECT_EQ(g2p_->PhonemeIdOf("ZH"), 73);
  // Lookup is exact: "<s>" is no ARPAbet symbol and "zh" differs from "ZH" in case, so both give
  // 1.
  EXPECT_EQ(g2p_->PhonemeIdOf("<s>"), 1);
  EXPECT_EQ(g2p_->PhonemeIdOf("zh"), 1);
  EXPECT_EQ(g2p_->PhonemeIdOf(""), 1);
  EXPECT_EQ(EnglishG2P().PhonemeIdOf("AA0"), 1);  // no vocabulary yet
}

TEST_F(EnglishG2PTest, FailuresReportTheirCauseAndLeaveTheResultEmpty) {
  struct Case {
    const char* name;
    EnglishG2P* g2p;
    std::string text;
    bool null_output;
    int code;
    std::string message;
  };
  EnglishG2P uninitialized;
  // "cat\xC3" ends inside a two-byte UTF-8 sequence, so the normaliser fails first, and its
  // message is matched by containment rather than at the line's end.
  const Case kCases[] = {
      {"null result", g2p_, "cat", true, -1, "English G2P result must not be null"},
      {"not initialised", &uninitialized, "cat", false, -1, "English G2P is not initialized"},
      {"invalid UTF-8 from the normaliser", g2p_, "cat\xC3", false, -1, "invalid UTF-8"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScopedLogSinkCapture log;
    G2pResult result;
    result.phonemes = {"stale"};
    // The result is seeded with a stale phoneme, so the comparison with a default G2pResult proves
    // that failures clear it.
    EXPECT_EQ(c.g2p->Convert(c.text, c.null_output ? nullptr : &result), c.code);
    if (!c.null_output)
      EXPECT_EQ(result, G2pResult());
    ASSERT_GE(log.count(), 1u);
    EXPECT_NE(log.last().find(c.message), std::string::npos) << log.last();
  }

  ScopedLogSinkCapture log;
  std::vector<std::string> symbols = {"stale"};
  // TextToPhonemes clears its output on failure too.
  EXPECT_EQ(uninitialized.TextToPhonemes("cat", &symbols), -1);
  EXPECT_TRUE(symbols.empty());
  EXPECT_TRUE(LastLineEndsWith(log, "English G2P is not initialized"));
  EXPECT_EQ(g2p_->TextToPhonemes("cat", nullptr), -1);
  EXPECT_TRUE(LastLineEndsWith(log, "English phoneme output must not be null"));
}

TEST_F(EnglishG2PTest, InitializeChecksTheVoiceAndTheModel) {
  // Every symbol the check names, first and last of each group.
  for (const char* missing : {"EN:AA0", "EN:UW", "EN:ZH", "EN: ", "EN:.", "EN:;"}) {
    SCOPED_TRACE(missing);
    PhonemeIdMap voice;
    // Each voice lacks just one symbol; a fresh engine fails on it and names the missing token in
    // its last, error-level log line.
    ASSERT_TRUE(FixtureVoice().Drop(missing).Build(&voice));
    ScopedLogSinkCapture log;
    EnglishG2P g2p;
    EXPECT_EQ(g2p.Initialize(*pack_, voice), -1);
    EXPECT_FALSE(g2p.initialized());
    EXPECT_TRUE(LastLineEndsWith(log, std::string("model has no English G2P token: ") + missing))
        << log.last();
    EXPECT_EQ(log.lines().back().severity, kOfflineTtsError);
    // A later call loads again and may succeed.
    EXPECT_EQ(g2p.Initialize(*pack_, voice_), 0);
    EXPECT_TRUE(g2p.initialized());
  }

  // A value that is not finite fails through the model.
  EnglishPackWriter broken = EnglishFixturePack();
  // One non-finite weight at element 5 of the tensor is enough for Initialize to reject the model;
  // the pack itself still builds, so the failure comes from the model's check.
  broken.Tensor("dec_w_hh").data[5] = std::numeric_limits<float>::quiet_NaN();
  std::unique_ptr<CommonResourcePack> nan_pack = Build(broken, "nan");
  ASSERT_TRUE(nan_pack);
  {
    ScopedLogSinkCapture log;
    EnglishG2P g2p;
    EXPECT_EQ(g2p.Initialize(*nan_pack, voice_), -1);
    EXPECT_FALSE(g2p.initialized());
    EXPECT_TRUE(LastLineEndsWith(log, "English OOV tensor contains NaN or infinity"))
        << log.last();
    G2pResult result;
    // An engine whose initialisation failed refuses to convert.
    EXPECT_EQ(g2p.Convert("cat", &result), -1);
  }

  // Once initialised, a second call returns at once: no load, whatever the
  // pack and voice.
  ScopedLogSinkCapture log;
  // The NaN pack and an empty voice would both fail a real load, so a 0 with no log line proves
  // the early return; "hello" still reads as before.
  EXPECT_EQ(g2p_->Initialize(*nan_pack, PhonemeIdMap()), 0);
  EXPECT_EQ(log.count(), 0u);
  EXPECT_EQ(Phonemes("hello"), "HH AH0 L OW1");
}

// Whether the word reaches the dictionaries as written: lower-case letters,
// each apostrophe or hyphen between two letters.
bool PassesTheTokenizerWhole(const std::string& word) {
  auto letter = [](char c) { return c >= 'a' && c <= 'z'; };
  // For example "rock'n'roll" passes, while "'cause", "a--b" and "it's1" fail; the empty word
  // fails at the return.
  for (size_t i = 0; i < word.size(); ++i) {
    if (!letter(word[i]) && (i == 0 || i + 1 == word.size() || !letter(word[i - 1]) ||
                             !letter(word[i + 1])))
      return false;
  }
  return !word.empty();
}

// Debian festlex-cmu's dictionary as the pack's CMU section.
TEST_F(EnglishG2PTest, ReadsWordsAsTheCmuDictionaryDoes) {
  CmuSectionFixture cmu;
  ASSERT_TRUE(ReadCmuSection(&cmu));
  EnglishPackWriter writer = EnglishFixturePack();
  writer.Replace(kCmuDictionarySection, cmu.section);
  std::unique_ptr<CommonResourcePack> pack = Build(writer, "cmu_pack");
  ASSERT_TRUE(pack);
  EnglishG2P g2p;
  ASSERT_EQ(g2p.Initialize(*pack, voice_), 0);

  // Words also held by the primary, user or homograph tables are left out, since those tables can
  // give a word a reading other than CMU's first.
  std::set<std::string> other_tables;
  for (const auto& rows : {writer.primary_dictionary, *writer.user_dictionary}) {
    for (const auto& [word, pronunciations] : rows)
      other_tables.insert(word);
  }
  for (const EnglishHomographRow& row : writer.homographs)
    other_tables.insert(row.word);
  std::vector<size_t> candidates;
  for (size_t i = 0; i < cmu.first_pronunciations.size(); ++i) {
    const std::string& word = cmu.first_pronunciations[i].first;
    if (!other_tables.count(word) && PassesTheTokenizerWhole(word))
      candidates.push_back(i);
  }
  // More than 100000 candidates shows the full dictionary was loaded, not a small one.
  ASSERT_GT(candidates.size(), 100000u);
  // A fixed seed draws the same 1000 words on every run, so a failure repeats.
  std::mt19937 random(20);
  for (int n = 0; n < 1000; ++n) {
    const auto& [word, ids] = cmu.first_pronunciations[candidates[random() % candidates.size()]];
    std::vector<std::string> symbols;
    ASSERT_EQ(g2p.TextToPhonemes(word, &symbols), 0) << word;
    // Only CMU's first pronunciation of each word is expected from the engine.
    EXPECT_EQ(Show(symbols), ShowIds(ids)) << word;
  }

  // The suffix rules against the plural and past forms whose stem CMU
  // holds. A form is regular when one of its pronunciations begins with one
  // of its stem's (kamins is no form of kamin, nor spared of spar); the
  // rule's reading must be one of a regular form's own.
  std::map<std::string, size_t> index;
  for (size_t i = 0; i < cmu.first_pronunciations.size(); ++i)
    index[cmu.first_pronunciations[i].first] = i;
  auto begins_with = [](const std::vector<uint16_t>& ids, const std::vector<uint16_t>& stem) {
    return ids.size() >= stem.size() && std::equal(stem.begin(), stem.end(), ids.begin());
  };
  size_t forms = 0;
  size_t forms_agreeing = 0;
  size_t regular = 0;
  size_t regular_agreeing = 0;
  // ids is reused across words; ApplySuffixRules replaces its contents on every call, as the
  // suffix cases show.
  std::vector<uint16_t> ids;
  for (size_t i = 0; i < cmu.first_pronunciations.size(); ++i) {
    const std::string& word = cmu.first_pronunciations[i].first;
    if (!g2p.ApplySuffixRules(word, &ids))
      continue;
    const auto& own = cmu.pronunciations[i];
    // A form agrees when the rule's reading equals any of its CMU pronunciations, not only the
    // first.
    const bool agrees = std::find(own.begin(), own.end(), ids) != own.end();
    ++forms;
    forms_agreeing += agrees;
    // The stem cut follows the ending: "john's" and "walked" lose two bytes, while "cats" and
    // "horses" lose one, so the e of "horses" stays with the stem "horse".
    const size_t cut = word.ends_with("'s") || !word.ends_with('s') ? 2 : 1;
    const auto& stem = cmu.pronunciations[index.at(word.substr(0, word.size() - cut))];
    const bool is_regular = std::any_of(own.begin(), own.end(), [&](const auto& p) {
      return std::any_of(stem.begin(), stem.end(), [&](const auto& s) { return begins_with(p, s); });
    });
    regular += is_regular;
    regular_agreeing += is_regular && agrees;
  }
  // With no regular forms the rate is 0 instead of a division by zero; the count check below then
  // fails anyway.
  const double rate = regular ? static_cast<double>(regular_agreeing) / regular : 0.0;
  std::printf("suffix rules agree with CMU on %zu of %zu regular forms (%.1f %%); "
              "on %zu of all %zu forms with a CMU stem (%.1f %%)\n",
              regular_agreeing, regular, 100.0 * rate, forms_agreeing, forms,
              forms ? 100.0 * forms_agreeing / forms : 0.0);
  // Only the regular rate is asserted; the rate over all forms is printed for inspection.
  EXPECT_GT(regular, 10000u);
  EXPECT_GE(rate, 0.90);
}

}  // namespace
}  // namespace tamrel::kelvora::tts::test
