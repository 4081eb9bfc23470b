// The typing emitter under virtual time: unit splitting (with Python's strict
// UTF-8 decoder as the oracle), the pace of the typing and its catching up
// with the replies, and the state changes.
#include "sdk/kelvora/asr/qk_typing_emitter.h"

#include <cstdint>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/bind.h"
#include "platform/base/files/file_util.h"
#include "platform/base/files/temp_dir_test.h"
#include "platform/base/strings/hex.h"
#include "tamrel_base/main_queue.h"
#include "testing/base/command_output.h"
#include "testing/base/source_paths.h"
#include "testing/speech/speech_test_clock.h"

namespace tamrel::kelvora {
namespace {

struct UnitsCase {
  const char* name;
  std::string text;
  std::vector<size_t> ends;
  bool unsupported;
};

TEST(SplitTypingUnitsTest, CutsIdeographsAndWordsWithTheirSeparators) {
  const UnitsCase kCases[] = {
      {"ideographs, a comma, a word", "你好，world!", {3, 9, 15}, false},
      {"apostrophe inside a word", "don't stop", {6, 10}, false},
      {"digits then an ideograph", "2024年", {4, 7}, false},
      {"a word then ideographs", "hello 世界", {6, 9, 12}, false},
      {"separators only", " ,.!? ", {6}, false},
      {"empty", "", {}, false},
      {"accented Latin", "café crème", {6, 12}, false},
      {"Cyrillic", "привет", {}, true},
      {"kana", "こんにちは", {}, true},
      {"Hangul", "안녕", {}, true},
      {"a control character", "a\x01", {}, true},
      {"lead 0xC1", "\xC1\x81", {}, true},
      {"overlong E0 80 80", "\xE0\x80\x80", {}, true},
      {"surrogate ED A0 80", "\xED\xA0\x80", {}, true},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", {}, true},
      {"cut short at the end", "ab\xE4\xBD", {}, true},
      {"a stray continuation byte", "a\x80", {}, true},
  };
  for (const UnitsCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const TypingUnits units = SplitTypingUnits(c.text);
    EXPECT_EQ(units.ends, c.ends);
    EXPECT_EQ(units.unsupported, c.unsupported);
  }
}

void AppendUtf8(uint32_t code_point, std::string* out) {
  if (code_point < 0x80) {
    out->push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out->push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out->push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out->push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

class SplitTypingUnitsOracleTest : public base::test::TempDirTest {};

TEST_F(SplitTypingUnitsOracleTest, AgreesWithPythonsStrictDecoderAndTheClassTables) {
  // Code points near the edges of the classes and of what UTF-8 allows.
  const uint32_t kPool[] = {
      'a',     'Z',     '0',     '\'',    ' ',     ',',     '\t',    0x01,    0x7F,    0xA0,
      0xBF,    0xC0,    0xD7,    0xF7,    0xFF,    0x100,   0x24F,   0x250,   0x300,   0x36F,
      0x370,   0x410,   0x1E00,  0x1EFF,  0x1F00,  0x2000,  0x2019,  0x2BFF,  0x2C00,  0x2E00,
      0x2E7F,  0x2E80,  0x2EFF,  0x2F00,  0x2FDF,  0x2FE0,  0x3000,  0x3005,  0x3021,  0x3030,
      0x303F,  0x3040,  0x3042,  0x31C0,  0x31EF,  0x3400,  0x4DBF,  0x4E00,  0x9FFF,  0xA000,
      0xAC00,  0xF900,  0xFAFF,  0xFE00,  0xFE0F,  0xFE10,  0xFF01,  0xFF10,  0xFF1A,  0xFF21,
      0xFF3B,  0xFF5B,  0xFF65,  0xFF66,  0x1F000, 0x1F600, 0x1FAFF, 0x1FB00, 0x20000, 0x2EE5F,
      0x2EE60, 0x2F800, 0x2FA1F, 0x30000, 0x323AF, 0x323B0, 0x10FFFF,
  };
  std::mt19937 random(20240517);
  std::vector<std::string> texts;
  for (int i = 0; i < 10000; ++i) {
    std::string text;
    const int length = static_cast<int>(random() % 9);
    if (i % 2 == 0) {
      for (int j = 0; j < length; ++j)
        text.push_back(static_cast<char>(random() % 256));
    } else {
      for (int j = 0; j < length; ++j)
        AppendUtf8(kPool[random() % std::size(kPool)], &text);
    }
    texts.push_back(std::move(text));
  }
  const base::FilePath input = Path("texts.hex");
  std::string lines;
  for (const std::string& text : texts)
    lines += base::HexEncode(text.data(), text.size()) + "\n";
  ASSERT_TRUE(base::WriteFile(input, lines));
  const std::string verdicts = base::test::CommandOutput(
      "/usr/bin/python3 " + base::test::SourcePath(KELVORA_TYPING_UNITS_ORACLE) + " " +
      input.value());
  ASSERT_EQ(verdicts.size(), texts.size()) << verdicts.substr(0, 200);
  int supported = 0;
  for (size_t i = 0; i < texts.size(); ++i) {
    const bool oracle = verdicts[i] == '1';
    supported += oracle;
    EXPECT_EQ(!SplitTypingUnits(texts[i]).unsupported, oracle)
        << "text " << base::HexEncode(texts[i].data(), texts[i].size());
  }
  // Both verdicts are well represented.
  EXPECT_GT(supported, 1000);
  EXPECT_LT(supported, 9000);
}

// One emission, with the virtual time it came at.
struct Shown {
  int64_t at_ms;
  std::string segment;
  std::string text;
  bool completed;
  bool operator==(const Shown&) const = default;
};

void PrintTo(const Shown& shown, std::ostream* out) {
  *out << shown.at_ms << "ms #" << shown.segment << " \"" << shown.text << "\""
       << (shown.completed ? " completed" : "");
}

class TypingEmitterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    start_ = clock_.NowTicks();
    emitter_ = TypingEmitter::Create(base::BindRepeating(
        [](TypingEmitterTest* test, const RealtimeASRMessage& message, const std::string& text,
           bool completed) {
          test->shown_.push_back({test->NowMs(), message.segmentId, text, completed});
        },
        base::Unretained(this)));
  }
  void TearDown() override {
    emitter_.reset();
    clock_.RunUntilIdle();
  }

  int64_t NowMs() const { return (clock_.NowTicks() - start_).InMilliseconds(); }

  // On the SDK main queue, as the session calls it.
  template <typename Function>
  void OnMain(Function function) {
    PostTaskToMainQueue(FROM_HERE, base::BindOnce(function, emitter_.get()));
    clock_.RunUntilIdle();
  }
  void Emit(const std::string& segment, const std::string& text, bool completed = false) {
    RealtimeASRMessage message;
    message.segmentId = segment;
    message.sourceText = text;
    message.isCompleted = completed;
    message.speakerId = 2;
    message.extraInfo = "{}";
    OnMain([message](TypingEmitter* emitter) { emitter->Emit(message); });
  }
  std::vector<Shown> TakeShown() {
    std::vector<Shown> shown;
    shown.swap(shown_);
    return shown;
  }

  test::SpeechTestClock clock_;
  base::TimeTicks start_;
  std::shared_ptr<TypingEmitter> emitter_;
  std::vector<Shown> shown_;
};

TEST_F(TypingEmitterTest, TypesOneIdeographPerStepWithoutHistory) {
  for (bool completed : {true, false}) {
    SCOPED_TRACE(completed);
    const int64_t t = NowMs();
    const std::string segment = completed ? "1" : "2";
    Emit(segment, "你好世界", completed);
    clock_.AdvanceMs(1000);
    EXPECT_EQ(TakeShown(), (std::vector<Shown>{{t + 150, segment, "你", false},
                                               {t + 300, segment, "你好", false},
                                               {t + 450, segment, "你好世", false},
                                               {t + 600, segment, "你好世界", completed}}));
  }
}

std::string Repeat(const std::string& unit, int count) {
  std::string text;
  for (int i = 0; i < count; ++i)
    text += unit;
  return text;
}

TEST_F(TypingEmitterTest, ContinuesALongerVersionFromTheShownPrefix) {
  Emit("1", Repeat("字", 30));
  clock_.AdvanceMs(3001);
  EXPECT_EQ(TakeShown().back(), (Shown{3000, "1", Repeat("字", 20), false}));
  // More than 3000 ms after the first version: no interval, one unit a tick.
  Emit("1", Repeat("字", 31), true);
  clock_.AdvanceMs(149);
  EXPECT_EQ(TakeShown(), (std::vector<Shown>{{3150, "1", Repeat("字", 21), false}}));
}

TEST_F(TypingEmitterTest, QueuesOneVersionPerSegmentAndShowsShorterRevisionsWhole) {
  Emit("1", "你好世界");
  // Two queued versions of one segment leave the newer in the older's place.
  Emit("2", "one");
  Emit("3", "three");
  Emit("2", "two");
  clock_.AdvanceMs(300);
  // A revision shorter than what is shown goes out whole, and typing moves
  // on; the reply 300 ms after the others sets the pace to catch up by 600.
  Emit("1", "你");
  clock_.AdvanceMs(1000);
  EXPECT_EQ(TakeShown(), (std::vector<Shown>{{150, "1", "你", false},
                                             {300, "1", "你好", false},
                                             {300, "1", "你", false},
                                             {450, "2", "two", false},
                                             {600, "3", "three", false}}));
}

TEST_F(TypingEmitterTest, CatchesUpWithTheExpectedNextReply) {
  // Replies 300 ms apart; the timer's own ticks are kept out of the way so
  // that the test ticks by hand at the chosen moments.
  OnMain([](TypingEmitter* emitter) { emitter->SetStepInterval(100000); });
  Emit("1", "");
  clock_.AdvanceMs(300);
  Emit("2", "");
  clock_.AdvanceMs(300);
  Emit("3", "a b c d e f g h i j");
  OnMain([](TypingEmitter* emitter) { emitter->SetStepInterval(150); });
  TakeShown();
  // 200 ms left, 1.33 ticks for 10 units: 8 units now.
  clock_.AdvanceMs(100);
  OnMain([](TypingEmitter* emitter) { emitter->OnTypingTick(); });
  EXPECT_EQ(TakeShown(), (std::vector<Shown>{{700, "3", "a b c d e f g h ", false}}));
  // The next reply is late: everything queued goes out.
  Emit("4", "k");
  clock_.AdvanceMs(300);
  OnMain([](TypingEmitter* emitter) { emitter->OnTypingTick(); });
  EXPECT_EQ(TakeShown(), (std::vector<Shown>{{1000, "3", "a b c d e f g h i j", false},
                                             {1000, "4", "k", false}}));
}

TEST_F(TypingEmitterTest, KeepsOnlyPlausibleRecentIntervals) {
  struct Case {
    const char* name;
    std::vector<int64_t> gaps_ms;  // between replies before the typed one
    bool flushed_at_first_tick;
  };
  const Case kCases[] = {
      // 1 ms and 5000 ms gaps count for nothing: one unit per tick.
      {"implausible gaps only", {1, 5000}, false},
      // Ten 100 ms gaps push out the 3000 ms one: the next reply is due
      // before the first tick (with eleven kept, 8 of the 10 units would
      // show).
      {"the eleventh interval pushes out the oldest",
       {3000, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100},
       true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    OnMain([](TypingEmitter* emitter) { emitter->Reset(); });
    int serial = 0;
    Emit("e" + std::to_string(serial++), "");
    for (int64_t gap : c.gaps_ms) {
      clock_.AdvanceMs(gap);
      Emit("e" + std::to_string(serial++), "");
    }
    TakeShown();
    // 1 ms later: the typed reply adds no interval of its own.
    clock_.AdvanceMs(1);
    Emit("typed", "a b c d e f g h i j");
    clock_.AdvanceMs(150);
    const std::vector<Shown> shown = TakeShown();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown[0].text, c.flushed_at_first_tick ? "a b c d e f g h i j" : "a ");
  }
}

TEST_F(TypingEmitterTest, ChangesOfModeAndLife) {
  // Unsupported and empty texts go out whole at once.
  Emit("1", "привет", true);
  Emit("2", "", true);
  EXPECT_EQ(TakeShown(), (std::vector<Shown>{{0, "1", "привет", true}, {0, "2", "", true}}));

  // A step of 0 while typing flushes everything queued.
  Emit("3", "one two three");
  Emit("4", "four");
  clock_.AdvanceMs(150);
  OnMain([](TypingEmitter* emitter) { emitter->SetStepInterval(0); });
  EXPECT_EQ(TakeShown(), (std::vector<Shown>{{150, "3", "one ", false},
                                             {150, "3", "one two three", false},
                                             {150, "4", "four", false}}));

  // After FinishAll every message goes out whole on arrival.
  OnMain([](TypingEmitter* emitter) {
    emitter->SetStepInterval(200);
    emitter->FinishAll();
  });
  Emit("5", "five six", true);
  EXPECT_EQ(TakeShown(), (std::vector<Shown>{{150, "5", "five six", true}}));

  // Reset resumes typing with the step kept.
  OnMain([](TypingEmitter* emitter) { emitter->Reset(); });
  Emit("6", "seven eight");
  clock_.AdvanceMs(200);
  EXPECT_EQ(TakeShown(), (std::vector<Shown>{{350, "6", "seven ", false}}));

  // A tick due after the emitter is gone does nothing.
  emitter_.reset();
  clock_.AdvanceMs(1000);
  EXPECT_TRUE(TakeShown().empty());
}

}  // namespace
}  // namespace tamrel::kelvora
