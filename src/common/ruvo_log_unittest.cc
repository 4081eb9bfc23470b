/*
 * Unit tests for the process-wide log. They cover delivery of context, code and text to a
 * delegate, and lines longer than the 2048-byte buffer, either delivered whole or cut at 2047
 * characters when the regrown buffer fails. They also cover a line dropped when its first buffer
 * fails, the standard-output fallback, and printers racing a thread that swaps the delegate. Since
 * the delegate is global, each test that replaces it saves the old one first and restores it
 * afterwards.
 */
#include "src/common/ruvo_log.h"

#include <stdio.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/dsp/ruvo_allocations.h"
#include "testing/dsp/ruvo_log_capture.h"

namespace {

using tamrel::test::ScopedRuvoAllocationFailure;
using tamrel::test::ScopedRuvoLogCapture;

TEST(RuvoLogTest, DeliversCodeContextAndText) {
  struct Seen {
    void* context = nullptr;
    int code = 0;
    std::string text;
  } seen;
  RuvoLogDelegate previous_callback;
  void* previous_context;
  RuvoLog_GetDelegate(&previous_callback, &previous_context);
  // The captureless lambda converts to the plain function pointer RuvoLogDelegate requires.
  RuvoLog_SetDelegate(
      [](void* context, int code, const char* text) {
        Seen* s = static_cast<Seen*>(context);
        s->context = context;
        s->code = code;
        s->text = text;
      },
      &seen);
  RUVO_LOG(RUVO_LOG_BIG_STABLE_NOISE, "noise %d dB at pts %d ms", -35, 5000);
  // The delegate is restored before the checks so that it never keeps pointing at `seen` once the
  // test ends.
  RuvoLog_SetDelegate(previous_callback, previous_context);
  EXPECT_EQ(seen.context, &seen);
  // RUVO_LOG_BIG_STABLE_NOISE is 8.
  EXPECT_EQ(seen.code, 8);
  EXPECT_EQ(seen.text, "noise -35 dB at pts 5000 ms");
}

TEST(RuvoLogTest, DeliversLongLinesWhole) {
  ScopedRuvoLogCapture capture;
  // The line is "1234:" (5) + 2991 + ":end" (4) = 3000 characters, past the 2047 a first buffer
  // holds, so the buffer has to be regrown.
  const std::string long_part(2991, 'x');
  RUVO_LOG(RUVO_LOG_ORDINARY, "%d:%s:%s", 1234, long_part.c_str(), "end");
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "1234:" + long_part + ":end");
  EXPECT_EQ(lines[0].text.size(), 3000u);
  EXPECT_EQ(lines[0].code, -1);
}

TEST(RuvoLogTest, CutsALongLineWhenItsBufferCannotGrow) {
  ScopedRuvoLogCapture capture;
  const std::string long_part(3000, 'y');
  {
    // The first allocation succeeds and the second one, for the regrown buffer, fails.
    ScopedRuvoAllocationFailure failure(2);  // The regrown buffer.
    RUVO_LOG(RUVO_LOG_ORDINARY, "%s", long_part.c_str());
  }
  ASSERT_EQ(capture.lines().size(), 1u);
  // vsnprintf keeps the last byte of the 2048 for the terminator, so 2047 characters survive.
  EXPECT_EQ(capture.lines()[0].text, long_part.substr(0, 2047));
}

TEST(RuvoLogTest, DropsALineWhoseBufferCannotBeHad) {
  ScopedRuvoLogCapture capture;
  {
    // The very first allocation fails, so no buffer exists and the line is not delivered.
    ScopedRuvoAllocationFailure failure(1);
    RUVO_LOG(RUVO_LOG_ORDINARY, "dropped");
  }
  // A later print with memory available must still be delivered.
  RUVO_LOG(RUVO_LOG_ORDINARY, "kept");
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_EQ(capture.lines()[0].text, "kept");
}

TEST(RuvoLogTest, WritesToStandardOutputWithoutDelegate) {
  RuvoLogDelegate previous_callback;
  void* previous_context;
  RuvoLog_GetDelegate(&previous_callback, &previous_context);
  RuvoLog_SetDelegate(nullptr, nullptr);
  testing::internal::CaptureStdout();
  RUVO_LOG(RUVO_LOG_ORDINARY, "ringbuffer %s %d", "state", 1);
  // printf output may sit in the stdio buffer, so it is flushed before the capture is read.
  fflush(stdout);
  const std::string out = testing::internal::GetCapturedStdout();
  RuvoLog_SetDelegate(previous_callback, previous_context);
  EXPECT_EQ(out, "ringbuffer state 1\n");
}

// Printing threads race one that swaps the delegate between two counting
// callbacks: every line reaches one of them.
TEST(RuvoLogTest, DelegateReplacedWhilePrintingLosesNoLine) {
  RuvoLogDelegate previous_callback;
  void* previous_context;
  RuvoLog_GetDelegate(&previous_callback, &previous_context);
  std::atomic<int> first{0}, second{0};
  // Only lines starting with 'l' are counted, which every line printed here does.
  const RuvoLogDelegate count = [](void* context, int, const char* text) {
    if (text[0] == 'l')
      static_cast<std::atomic<int>*>(context)->fetch_add(1);
  };
  RuvoLog_SetDelegate(count, &first);
  constexpr int kPrinters = 4;
  constexpr int kLinesEach = 2000;
  std::atomic<bool> printing{true};
  std::thread swapper([&] {
    // The swapper makes at least 20000 swaps and keeps going while printers run, so swaps overlap
    // the prints.
    for (int i = 0; i < 20000 || printing.load(); ++i)
      RuvoLog_SetDelegate(count, i % 2 ? &first : &second);
  });
  std::vector<std::thread> printers;
  for (int p = 0; p < kPrinters; ++p) {
    printers.emplace_back([p] {
      for (int i = 0; i < kLinesEach; ++i)
        RUVO_LOG(RUVO_LOG_ORDINARY, "line %d of %d", i, p);
    });
  }
  for (std::thread& printer : printers)
    printer.join();
  // This is set only after all printers have joined, so every print overlaps an active swapper.
  printing = false;
  swapper.join();
  RuvoLog_SetDelegate(previous_callback, previous_context);
  // 4 printers × 2000 lines = 8000, split in any way between the two counters.
  EXPECT_EQ(first.load() + second.load(), kPrinters * kLinesEach);
}

}  // namespace
