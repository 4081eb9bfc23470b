/*
 * Exercises the printf entry points through a captured sink, counting how many lines each call
 * sequence delivers to show which filter applied. The fixture names the file after the running
 * test, so each test logs from call sites of its own and no filter memory carries across tests.
 * Time-dependent cases run under a virtual clock that the test advances by hand between calls. The
 * death test checks that a fatal line is delivered even where the change filter would drop it.
 */
#include "tamrel_base/logger/log_print.h"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tamrel_base/logger/log_message.h"
#include "testing/base/virtual_clock.h"
#include "testing/tamrel/log_sink_capture.h"

namespace tamrel {
namespace {

using testing::EndsWith;

// Each test logs from call sites of its own: a file named after the test.
class LogPrintTest : public testing::Test {
 protected:
  // The minimum severity is process-wide, so a test that raises it must not leak it.
  void TearDown() override { SetMinLogSeverity(LOG_INFO); }

  const std::string file_ = std::string("dir/") +
                            testing::UnitTest::GetInstance()->current_test_info()->name();
  const char* file() const { return file_.c_str(); }
  test::ScopedLogSinkCapture capture_;
};

TEST_F(LogPrintTest, OnChangeWritesWhenANumberChanged) {
  struct Step {
    int a;
    double b;
    const char* name;
    bool written;
  };
  // Only numbers count: a new string alone is not written, and the expected results treat a 1e-10
  // difference in b as no change.
  const Step kSteps[] = {
      {1, 0.5, "x", true},   {1, 0.5, "y", false},          {2, 0.5, "x", true},
      {2, 0.5 + 1e-10, "x", false}, {2, 0.6, "x", true},
  };
  for (const Step& step : kSteps) {
    const size_t before = capture_.count();
    LogPrintOnChange(LOG_INFO, file(), 10, "a=%d b=%.1f %s", step.a, step.b, step.name);
    EXPECT_EQ(capture_.count() - before, step.written ? 1u : 0u) << step.a << " " << step.b;
  }
  // substr(4) drops "dir/", since the prefix keeps only the base name.
  EXPECT_THAT(capture_.last(), EndsWith("[" + file_.substr(4) + ":10]a=2 b=0.6 x\n"));
}

TEST_F(LogPrintTest, LinesWithoutNumbersAlwaysPass) {
  // %s, %c and %p carry no numbers, so the change filter passes all three, and plain LogPrint has
  // no filter: six lines.
  for (int i = 0; i < 3; ++i)
    LogPrintOnChange(LOG_INFO, file(), 20, "state %s %c %p", "same", 'c', nullptr);
  for (int i = 0; i < 3; ++i)
    LogPrint(LOG_INFO, file(), 21, "count %d", 1);
  EXPECT_EQ(capture_.count(), 6u);
}

TEST_F(LogPrintTest, ThrottledWritesOncePerInterval) {
  base::test::ScopedVirtualClock clock;
  std::vector<int> written_at;
  for (int t = 0; t <= 2500; t += 100) {
    const size_t before = capture_.count();
    LogPrintThrottled(LOG_INFO, file(), 30, 1000, "tick %d", t);
    if (capture_.count() > before)
      written_at.push_back(t);
    clock.Advance(base::TimeDelta::FromMilliseconds(100));
  }
  // With 100 ms steps and a 1000 ms interval, a call exactly 1000 ms after a written line is still
  // dropped; the next writes come at 1100 and 2200.
  EXPECT_EQ(written_at, (std::vector<int>{0, 1100, 2200}));

  // Interval 0 is the on-change form; the tagged form then has no filter.
  const LogTag tag = {"t", true};
  for (int i = 0; i < 2; ++i) {
    LogPrintThrottled(LOG_INFO, file(), 31, 0, "v %d", 7);
    LogPrintTaggedThrottled(LOG_INFO, file(), 32, &tag, 0, "v %d", 7);
  }
  // Three ticks, one line from the on-change form's repeated 7, and two from the tagged form,
  // which with interval 0 has no filter.
  EXPECT_EQ(capture_.count(), 3u + 1u + 2u);
}

TEST_F(LogPrintTest, TagsPrefixTheTextAndSeparateCallSites) {
  // A tag marked true is written in brackets, one marked false as is; the same call site with
  // another tag keeps separate memory, so the plain call writes, the repeated audio call does not,
  // and both unfiltered calls write: four lines.
  const LogTag audio = {"audio_log][audio-io", true};
  const LogTag plain = {"plain:", false};
  LogPrintTaggedOnChange(LOG_INFO, file(), 40, &audio, "n=%d", 1);
  EXPECT_THAT(capture_.last(), EndsWith("][audio_log][audio-io]n=1\n"));
  LogPrintTaggedOnChange(LOG_INFO, file(), 40, &plain, "n=%d", 1);  // own memory
  EXPECT_THAT(capture_.last(), EndsWith("]plain:n=1\n"));
  LogPrintTaggedOnChange(LOG_INFO, file(), 40, &audio, "n=%d", 1);
  LogPrintTagged(LOG_INFO, file(), 41, &plain, "no filter %d", 1);
  LogPrintTagged(LOG_INFO, file(), 41, &plain, "no filter %d", 1);
  EXPECT_EQ(capture_.count(), 4u);
}

TEST_F(LogPrintTest, LongTextArrivesWhole) {
  const std::string text(5000, 'z');
  // The measuring pass sizes the block, so a 5000-character argument arrives whole.
  LogPrint(LOG_WARNING, file(), 50, "<%s>", text.c_str());
  EXPECT_THAT(capture_.last(), EndsWith("]<" + text + ">\n"));
}

TEST_F(LogPrintTest, DisabledLineLeavesTheFiltersAlone) {
  LogPrintOnChange(LOG_INFO, file(), 60, "%d", 1);
  SetMinLogSeverity(LOG_ERROR);
  LogPrintOnChange(LOG_INFO, file(), 60, "%d", 2);  // must not become the previous value
  SetMinLogSeverity(LOG_INFO);
  LogPrintOnChange(LOG_INFO, file(), 60, "%d", 2);
  // The disabled call never reached the filter, so 2 still differs from the remembered 1 and is
  // written: two lines.
  EXPECT_EQ(capture_.count(), 2u);
}

TEST_F(LogPrintTest, TimeCostCheckerWarnsAboveItsThreshold) {
  base::test::ScopedVirtualClock clock;
  struct Case {
    int64_t elapsed_us;
    bool warns;
  };
  // Elapsed time is truncated to whole milliseconds before the strict comparison: 100900 µs is 100
  // ms and silent, 101000 µs is 101 ms and warns.
  const Case kCases[] = {{100900, false}, {101000, true}};
  for (const Case& c : kCases) {
    const size_t before = capture_.count();
    {
      ScopedTimeCostChecker checker(file(), 70, "Blocking", 100);
      clock.Advance(base::TimeDelta::FromMicroseconds(c.elapsed_us));
    }
    ASSERT_EQ(capture_.count() - before, c.warns ? 1u : 0u);
  }
  EXPECT_THAT(capture_.last(), EndsWith(":70]timeout, threshold(ms): 100 cost(ms):101\n"));
  EXPECT_EQ(capture_.lines().back().severity, LOG_WARNING);
}

TEST(LogPrintDeathTest, FatalLineIsWrittenEvenWhenItsFilterWouldDrop) {
  // The fatal call repeats the value that the first call at this site already wrote, which the
  // change filter would drop for a non-fatal line, yet the expected output still shows the fatal
  // line.
  EXPECT_DEATH(
      {
        LogPrintOnChange(LOG_INFO, "fatal_site", 1, "value %d", 9);
        LogPrintOnChange(LOG_FATAL, "fatal_site", 1, "value %d", 9);
      },
      "\\[F\\].*\\[fatal_site:1\\]value 9");
}

}  // namespace
}  // namespace tamrel
