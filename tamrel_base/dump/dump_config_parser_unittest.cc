/*
 * Checks DumpConfigParser by building DEBUG texts around a timestamp from a frozen virtual clock,
 * parsing each into a fresh DumpConfig, and reading back both the record and the error lines the
 * parser logged. A rejection shows as an empty enabled_points set plus a matching newest error
 * line. An acceptance shows as the expected points with no new error line. The tables cover
 * malformed input and nesting depth, the timestamp window, how the four limits are read and
 * capped, and how point names and groups become enabled points.
 */
#include "tamrel_base/dump/dump_config_parser.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/base/time/time.h"
#include "testing/base/virtual_clock.h"
#include "testing/tamrel/log_sink_capture.h"

namespace tamrel {
namespace {

using testing::UnorderedElementsAreArray;

// The wall clock stands still, so "now" in a text is the parser's now.
class DumpConfigParserTest : public testing::Test {
 protected:
  int64_t Now() const { return clock_.Now().ToTimeT(); }
  // Puts the timestamp first and the members after it: WithTimestamp(5, "\"a\":1") gives
  // {"timestamp":5,"a":1}, and an empty member list gives {"timestamp":5}.
  std::string WithTimestamp(int64_t timestamp, const std::string& members = "") const {
    return "{\"timestamp\":" + std::to_string(timestamp) +
           (members.empty() ? "" : "," + members) + "}";
  }
  DumpConfig Parse(const std::string& text) {
    DumpConfig config;
    DumpConfigParser().Parse(text, config);
    return config;
  }
  // Collects only lines of severity 2; tests compare this count before and after a parse to show
  // that an accepted text logged nothing.
  std::vector<std::string> ErrorLines() const {
    std::vector<std::string> errors;
    for (const test::ScopedLogSinkCapture::Line& line : log_.lines()) {
      if (line.severity == 2)
        errors.push_back(line.text);
    }
    return errors;
  }
  // Only the newest error line is searched, so lines left by earlier cases in the same loop cannot
  // satisfy a later case.
  bool LastErrorHas(const std::string& text) const {
    const std::vector<std::string> errors = ErrorLines();
    return !errors.empty() && errors.back().find(text) != std::string::npos;
  }

  base::test::ScopedVirtualClock clock_;
  test::ScopedLogSinkCapture log_;
};

TEST_F(DumpConfigParserTest, RefusesWhatIsNotAnObject) {
  struct Case {
    std::string text;
    const char* error;
  };
  // The last case nests 200 arrays inside the object, one level past kMaxDepth, and must be
  // refused like the malformed texts.
  const Case kCases[] = {
      {"", "empty content."},
      {"[1,2]", "invalid content format."},
      {"5", "invalid content format."},
      {"{\"timestamp\":1", "invalid content format."},
      {"{\"a\":" + std::string(200, '[') + std::string(200, ']') + "}",
       "invalid content format."},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    EXPECT_TRUE(Parse(c.text).enabled_points.empty());
    EXPECT_TRUE(LastErrorHas(c.error));
  }
  // 199 arrays inside the object are 200 levels: still read.
  const std::string deep = "\"a\":" + std::string(199, '[') + std::string(199, ']');
  // The members end in a trailing comma, so the parser is expected to accept one before the
  // closing brace.
  EXPECT_THAT(Parse(WithTimestamp(Now(), deep + ",\"asr_send\":true,")).enabled_points,
              UnorderedElementsAreArray({"asr_send"}));
}

TEST_F(DumpConfigParserTest, TimestampMustBeWithinADayOfNow) {
  struct Case {
    std::string text;
    const char* error;  // null: accepted
  };
  const int64_t now = Now();
  // Both ends of the kMaxClockSkewS window are inclusive: a skew of exactly 86400 s either way is
  // accepted, and 86401 s is refused. A quoted or fractional timestamp counts as absent, not as a
  // bad value.
  const Case kCases[] = {
      {WithTimestamp(now - 86400), nullptr},
      {WithTimestamp(now + 86400), nullptr},
      {WithTimestamp(now - 86401), "DEBUG file expired. ts="},
      {WithTimestamp(now + 86401), "DEBUG file expired. ts="},
      {WithTimestamp(0), "DEBUG file expired. ts=0"},
      {WithTimestamp(-5), "DEBUG file expired. ts=-5"},
      // Read as 64 bits: far beyond 2^31 it is judged by its age.
      {WithTimestamp(2147483653LL), "DEBUG file expired. ts=2147483653"},
      {"{\"asr_send\":true}", "timestamp not found in DEBUG file."},
      {"{\"timestamp\":\"" + std::to_string(now) + "\",\"asr_send\":true}",
       "timestamp not found in DEBUG file."},
      {"{\"timestamp\":" + std::to_string(now) + ".5,\"asr_send\":true}",
       "timestamp not found in DEBUG file."},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    const size_t errors_before = ErrorLines().size();
    std::string text = c.text;
    // Adds a point before the closing brace when the case has none, so an accepted timestamp shows
    // as a non-empty set: {"timestamp":0} becomes {"timestamp":0,"asr_send":true}.
    if (text.find("asr_send") == std::string::npos)
      text.insert(text.size() - 1, ",\"asr_send\":true");
    const DumpConfig config = Parse(text);
    if (c.error) {
      EXPECT_TRUE(config.enabled_points.empty());
      EXPECT_TRUE(LastErrorHas(c.error));
    } else {
      EXPECT_THAT(config.enabled_points, UnorderedElementsAreArray({"asr_send"}));
      EXPECT_EQ(ErrorLines().size(), errors_before);
    }
  }
}

// After 2038-01-19 the clock itself is beyond 2^31 s; files made then count.
TEST_F(DumpConfigParserTest, TimestampsAfter2038StillCount) {
  // Moves the frozen clock past 2^31 seconds; the file is stamped 60 s earlier, well inside the
  // window.
  clock_.SetWallClock(base::Time::FromTimeT(2200000000));
  EXPECT_THAT(Parse(WithTimestamp(2200000000 - 60, "\"asr_send\":true")).enabled_points,
              UnorderedElementsAreArray({"asr_send"}));
}

TEST_F(DumpConfigParserTest, LimitsAreTakenAndCapped) {
  struct Case {
    const char* members;
    uint32_t valid_time_s;
    uint32_t clean_time_s;
    uint32_t max_storage_kb;
    uint32_t max_single_file_size_kb;
  };
  // The first row holds the defaults. Zero, negative, quoted, fractional and over-32-bit values
  // are ignored. valid_time_s stops at kMaxTimeS. max_storage_kb stops at kStorageCapKb unless
  // enable_large_file is literally true (1 does not count). The single-file size never exceeds the
  // storage size in force: 20000 under a storage of 8000 gives 8000, and the default 10240 drops
  // to 8000 when only storage is set to 8000.
  const Case kCases[] = {
      {"", 3600, 3600, 204800, 10240},
      {R"("valid_time_s":0,"clean_time_s":-5)", 3600, 3600, 204800, 10240},
      {R"("valid_time_s":100000,"clean_time_s":7200)", 86400, 7200, 204800, 10240},
      {R"("valid_time_s":"600","clean_time_s":60.5)", 3600, 3600, 204800, 10240},
      {R"("valid_time_s":4294967296)", 3600, 3600, 204800, 10240},
      {R"("max_storage_kb":5000000)", 3600, 3600, 1048576, 10240},
      {R"("max_storage_kb":5000000,"enable_large_file":true)", 3600, 3600, 5000000, 10240},
      {R"("max_storage_kb":50000000,"enable_large_file":true)", 3600, 3600, 10485760, 10240},
      {R"("max_storage_kb":5000000,"enable_large_file":1)", 3600, 3600, 1048576, 10240},
      {R"("max_single_file_size_kb":20000,"max_storage_kb":8000)", 3600, 3600, 8000, 8000},
      {R"("max_storage_kb":8000)", 3600, 3600, 8000, 8000},
      {R"("max_single_file_size_kb":2000000)", 3600, 3600, 204800, 204800},
      {R"("max_single_file_size_kb":300,"max_storage_kb":-1)", 3600, 3600, 204800, 300},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.members);
    const DumpConfig config = Parse(WithTimestamp(Now(), c.members));
    EXPECT_EQ(config.valid_time_s, c.valid_time_s);
    EXPECT_EQ(config.clean_time_s, c.clean_time_s);
    EXPECT_EQ(config.max_storage_kb, c.max_storage_kb);
    EXPECT_EQ(config.max_single_file_size_kb, c.max_single_file_size_kb);
  }
}

TEST_F(DumpConfigParserTest, PointsAndGroupsAreEnabled) {
  struct Case {
    const char* members;
    std::vector<std::string> enabled;
  };
  // "audio" enables all five audio points, "local_audio" the first three and "remote_audio" the
  // last two. An explicit false removes one member from its group, a non-boolean value such as
  // "tts_receive":1 is ignored, and unknown names enable nothing.
  const Case kCases[] = {
      {R"("audio":true)",
       {"audio_raw_capture", "audio_before_dsp_processed", "audio_dsp_processed",
        "audio_remote_tracks", "audio_user_playout_processed"}},
      {R"("local_audio":true,"remote_audio":false)",
       {"audio_raw_capture", "audio_before_dsp_processed", "audio_dsp_processed"}},
      {R"("remote_audio":true,"audio_remote_tracks":false)",
       {"audio_remote_tracks", "audio_user_playout_processed"}},
      {R"("asr_send":true,"tts_receive":1,"live_shell_dump":true,"video_local_encoded":true,)",
       {"asr_send", "live_shell_dump", "video_local_encoded"}},
      {R"("audio":false,"unknown_point":true,"asr_send":false)", {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.members);
    const size_t errors_before = ErrorLines().size();
    EXPECT_THAT(Parse(WithTimestamp(Now(), c.members)).enabled_points,
                UnorderedElementsAreArray(c.enabled));
    // Nothing enabled is no error.
    EXPECT_EQ(ErrorLines().size(), errors_before);
  }
}

}  // namespace
}  // namespace tamrel
