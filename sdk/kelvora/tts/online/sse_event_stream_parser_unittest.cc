/*
 * Tests the parser with table-driven cases, each feeding its blocks one at a time and comparing
 * the events dispatched during Feed with those Finish adds. A second test drives lines and joined
 * data to just at and just past kMaxBytes, checking Feed's result, overflowed() and how many
 * events get through.
 */
#include "sdk/kelvora/tts/online/sse_event_stream_parser.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tamrel::kelvora::tts {
namespace {

using Events = std::vector<std::pair<std::string, std::string>>;

// One stream cut into blocks, with the expected events as (event, data) pairs, split by whether
// Feed or Finish delivers them.
struct ParseCase {
  const char* name;
  std::vector<std::string> blocks;  // fed one by one
  Events before_finish;             // dispatched while fed
  Events after_finish;              // dispatched by Finish
};

// In CrLfSplitBetweenBlocksIsOneLineEnd the third block "\n\r" closes the "data: b" line with its
// LF, and its CR ends the blank line that dispatches; the fourth block's lone LF is swallowed as
// that CR's pair. In OnlyOneLeadingSpaceIsDropped the bare "data" line has no colon and appends an
// empty value, hence " two\n".
const ParseCase kParseCases[] = {
    {"TwoDataLinesJoinWithLf", {"data: a\ndata: b\n\n"}, {{"message", "a\nb"}}, {}},
    {"EventNameAndDataWithoutSpace", {"event: audio\ndata:x\n\n"}, {{"audio", "x"}}, {}},
    {"CommentsProduceNothing", {": keep alive\n:\n\n", ":data: no\n\n"}, {}, {}},
    {"OtherFieldsAreIgnored",
     {"id: 7\nretry: 100\nfoo: bar\ndata: d\n\n"},
     {{"message", "d"}},
     {}},
    {"OnlyOneLeadingSpaceIsDropped", {"data:  two\ndata\n\n"}, {{"message", " two\n"}}, {}},
    {"CrLfSplitBetweenBlocksIsOneLineEnd",
     {"data: a\r", "\ndata: b\r", "\n\r", "\n"},
     {{"message", "a\nb"}},
     {}},
    {"CrAndLfAloneEndLines", {"data: a\rdata: b\r\rdata: c\n\n"}, {{"message", "a\nb"}, {"message", "c"}}, {}},
    {"LinesCutAnywhere", {"da", "ta: hel", "lo\n", "\n"}, {{"message", "hello"}}, {}},
    {"LastEventWithoutBlankLineComesWithFinish",
     {"data: one\n\ndata: last\n"},
     {{"message", "one"}},
     {{"message", "last"}}},
    {"UnterminatedLastLineComesWithFinish", {"event: end\ndata: tail"}, {}, {{"end", "tail"}}},
    {"EventWithoutDataIsDroppedItsNameKept",
     {"event: ping\n\ndata: y\n\n", "data: z\n\n"},
     {{"ping", "y"}, {"message", "z"}},
     {}},
};

// Lets gtest name a case in its output instead of printing its bytes.
void PrintTo(const ParseCase& c, std::ostream* out) {
  *out << c.name;
}

class SseEventStreamParserTest : public ::testing::TestWithParam<ParseCase> {};

// Events seen while feeding are checked and cleared first, so the second check holds only what
// Finish delivered.
TEST_P(SseEventStreamParserTest, CutsEventsAsTheStandardSays) {
  const ParseCase& c = GetParam();
  Events events;
  SseEventStreamParser parser(
      [&events](SseEvent event) { events.emplace_back(event.event, event.data); });
  for (const std::string& block : c.blocks)
    ASSERT_TRUE(parser.Feed(block.data(), block.size()));
  EXPECT_EQ(events, c.before_finish);
  events.clear();
  parser.Finish();
  EXPECT_EQ(events, c.after_finish);
}

INSTANTIATE_TEST_SUITE_P(Cases, SseEventStreamParserTest, ::testing::ValuesIn(kParseCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SseEventStreamParserLimitTest, StopsAtALineOrEventOverOneMebibyte) {
  constexpr size_t kMax = SseEventStreamParser::kMaxBytes;
  struct Case {
    const char* name;
    std::vector<std::string> blocks;
    bool fits;
  };
  // "data:" is 5 bytes, so this line is 5 + (1048576 - 5) = 1048576 bytes, exactly kMaxBytes.
  const std::string data_line_to_max = "data:" + std::string(kMax - 5, 'x');
  // In EventDataOver each line is 5 + 524288 bytes and fits, but the joined data is 524288 + 1 +
  // 524288 = 1048577 bytes, one over; LineOneByteOver pushes the buffered line to 1048577 with its
  // second block.
  const Case cases[] = {
      {"LineOfExactlyTheLimit", {data_line_to_max, "\n\n"}, true},
      {"LineOneByteOver", {data_line_to_max, "x"}, false},
      {"LineOverInOneBlock", {std::string(kMax + 1, 'y') + "\n"}, false},
      {"EventDataOver",
       {"data:" + std::string(kMax / 2, 'a') + "\n", "data:" + std::string(kMax / 2, 'b') + "\n"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int dispatched = 0;
    SseEventStreamParser parser([&dispatched](SseEvent) { ++dispatched; });
    bool fed = true;
    for (const std::string& block : c.blocks)
      fed = fed && parser.Feed(block.data(), block.size());
    EXPECT_EQ(fed, c.fits);
    EXPECT_EQ(parser.overflowed(), !c.fits);
    parser.Finish();
    // Only the fitting case dispatches, from its blank lines during Feed; a stopped parser's
    // Finish delivers nothing.
    EXPECT_EQ(dispatched, c.fits ? 1 : 0);
    // A stopped parser takes nothing more.
    EXPECT_EQ(parser.Feed("data: z\n\n", 9), c.fits);
  }
}

}  // namespace
}  // namespace tamrel::kelvora::tts
