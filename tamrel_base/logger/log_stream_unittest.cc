/*
 * Exercises LogStream through a captured log sink. It covers value filters suppressing repeats at
 * one call site, tags and module joined in order, manipulators persisting, cross-thread lines
 * reaching the logging thread in order, and a fatal line bypassing a blocked logging thread.
 */
#include "tamrel_base/logger/log_stream.h"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/base/bind.h"
#include "platform/base/synchronization/waitable_event.h"
#include "platform/base/threading/thread.h"
#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/logging_task_runner.h"
#include "testing/base/run_until_idle.h"
#include "testing/tamrel/log_sink_capture.h"

namespace tamrel {
namespace {

using testing::EndsWith;

class LogStreamTest : public testing::Test {
 protected:
  // Putting the test name in the file gives each test its own filter keys, so registry state from
  // one test cannot suppress lines in another.
  std::string File() const {
    return std::string("stream_") + testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  test::ScopedLogSinkCapture capture_;
};

TEST_F(LogStreamTest, IntegersFilterUnlessValueFilteringIsOff) {
  const std::string file = File();
  struct Step {
    int value;
    bool filtered;
    bool written;
  };
  const Step kSteps[] = {{1, true, true},   {1, true, false}, {2, true, true},
                         {2, false, true},  {2, false, true}};
  for (const Step& step : kSteps) {
    const size_t before = capture_.count();
    {
      LogStream stream(file.c_str(), step.filtered ? 1 : 2, nullptr, LOG_INFO, nullptr);
      stream.SetValueFilterEnabled(step.filtered);
      stream << "v=" << step.value << " ok=" << true;
    }
    EXPECT_EQ(capture_.count() - before, step.written ? 1u : 0u) << step.value;
  }
  // The text after the prefix's closing bracket is exactly what was streamed last.
  EXPECT_THAT(capture_.last(), EndsWith("]v=2 ok=true\n"));
}

TEST_F(LogStreamTest, TagsModuleAndContentAreJoinedInOrder) {
  const std::string file = File();
  {
    LogStream stream(file.c_str(), 5, "Func", LOG_WARNING, nullptr);
    // The null and empty tags add nothing, and the null char pointer below writes nothing.
    stream.AddTag({"audio_log", true})
        .AddTag({nullptr, true})
        .AddTag({"", false})
        .AddTag({"raw", false})
        .SetModuleName({"mod"});
    stream << "Stop cache data" << static_cast<const char*>(nullptr);
  }
  // The order is tags, then module name, then text, as Emit joins them.
  EXPECT_THAT(capture_.last(), EndsWith(":5][audio_log]rawmodStop cache data\n"));
}

TEST_F(LogStreamTest, FormatsSetByAManipulatorHoldForEveryLaterValue) {
  const std::string file = File();
  // Filtering is off, so the numbers add no descriptions. "a" and 5 go into text, and std::hex
  // starts the stream. After that, 255 prints "ff", 16L prints "10" and true still prints as a
  // word, until std::dec turns 16u back to decimal.
  LogStream(file.c_str(), 6, nullptr, LOG_INFO, nullptr).SetValueFilterEnabled(false)
      << "a" << 5 << std::hex << 255 << " " << 2.5 << std::string("s") << true << 16L
      << std::dec << 16u;
  EXPECT_THAT(capture_.last(), EndsWith(":6]a5ff 2.5strue1016\n"));
}

TEST_F(LogStreamTest, LinesGoToTheLoggingThreadInOrder) {
  base::Thread logging("logging_thread");
  ASSERT_TRUE(logging.Start());
  SetLoggingTaskRunner(logging.task_runner());
  const std::string file = File();
  // These lines are made off the logging thread, so each is posted.
  for (int i = 0; i < 50; ++i)
    LogStream(file.c_str(), 7, nullptr, LOG_INFO, nullptr) << "line " << i;
  // Lines made on the logging thread are written at once.
  base::WaitableEvent done;
  size_t count_after_inline_line = 0;
  logging.task_runner()->PostTask(
      FROM_HERE, base::BindOnce(
                     [](const std::string& file, test::ScopedLogSinkCapture* capture,
                        size_t* count, base::WaitableEvent* done) {
                       // This line is made on the logging thread and is written inline. When the
                       // count is read, the fifty posted earlier have run, plus this one: 51.
                       LogStream(file.c_str(), 8, nullptr, LOG_INFO, nullptr) << "inline";
                       *count = capture->count();
                       done->Signal();
                     },
                     file, &capture_, &count_after_inline_line, &done));
  done.Wait();
  // The runner is unpublished before the thread stops, so later lines are evaluated inline instead
  // of being posted to a stopped thread.
  SetLoggingTaskRunner(nullptr);
  logging.Stop();
  const auto lines = capture_.lines();
  ASSERT_EQ(lines.size(), 51u);
  EXPECT_EQ(count_after_inline_line, 51u);
  // Captured order equals posting order.
  for (int i = 0; i < 50; ++i)
    EXPECT_THAT(lines[i].text, EndsWith(" " + std::to_string(i) + "\n"));
}

// The logging thread's first task waits forever, so the error line stays queued. Only the fatal
// line, written on the caller's thread, can match before the process dies.
TEST(LogStreamDeathTest, FatalLineOvertakesQueuedLines) {
  EXPECT_DEATH(
      {
        base::Thread logging("logging_thread");
        logging.Start();
        base::WaitableEvent release;
        logging.task_runner()->PostTask(
            FROM_HERE, base::BindOnce(&base::WaitableEvent::Wait, base::Unretained(&release)));
        SetLoggingTaskRunner(logging.task_runner());
        LogStream("queued", 1, nullptr, LOG_ERROR, nullptr) << "still queued";
        LogStream("fatal", 2, nullptr, LOG_FATAL, nullptr) << "goodbye";
      },
      // The logging thread is blocked: only a line written on the caller's
      // thread can show.
      "\\[F\\][^\\n]*\\[fatal:2\\]goodbye");
}

}  // namespace
}  // namespace tamrel
