/*
 * Runs EvaluateSamples over table cases built from fixed delays or fixed offsets. Each case checks
 * the returned result, every verdict field, that the input is emptied, and that one log line
 * appears exactly when a flag is false. Further tests pin the logged figures and the failure below
 * three samples.
 */
#include "tamrel_base/ntp/ntp_sample_evaluation.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/tamrel/log_sink_capture.h"

namespace tamrel {
namespace {

constexpr int64_t kMs = 1000;

// Samples with the given offsets and one shared delay.
std::vector<NtpSample> WithDelay(const std::vector<int64_t>& offsets, int64_t delay_us) {
  std::vector<NtpSample> samples;
  for (int64_t offset : offsets)
    samples.push_back({offset, delay_us});
  return samples;
}

// One offset, with one sample per delay.
std::vector<NtpSample> WithDelays(int64_t offset_us, const std::vector<int64_t>& delays) {
  std::vector<NtpSample> samples;
  for (int64_t delay : delays)
    samples.push_back({offset_us, delay});
  return samples;
}

TEST(NtpSampleEvaluationTest, JudgesTrimmedSamples) {
  struct Case {
    const char* name;
    std::vector<NtpSample> samples;
    int32_t result;
    int64_t offset;
    bool rtt_reliable;
    bool offset_reliable;
    size_t count;
  };
  // Worked figures: the eight sorted are -100 -50 1 2 3 4 50 100 ms, keeping 1 to 4 ms for a mean
  // of 2500 µs; the five keep 5 6 7 for 6; -4 / 3 truncates to -1. For 44998 the mean is 14999 and
  // the largest deviation 29999; for 44999 the deviation is 30000, which fails the strict limit.
  // Each delay pair shares a spread and differs only in which side of 100 or 200 ms its mean lies.
  const Case kCases[] = {
      {"three agree", WithDelay({30 * kMs, 10 * kMs, 20 * kMs}, 40 * kMs), 0, 20 * kMs, true,
       true, 3},
      // The two smallest and two largest of eight go.
      {"eight trimmed",
       WithDelay({50 * kMs, -100 * kMs, 1 * kMs, 4 * kMs, 100 * kMs, 2 * kMs, -50 * kMs, 3 * kMs},
                 40 * kMs),
       0, 2500, true, true, 4},
      // One of each side from five.
      {"five trimmed", WithDelay({7, 900 * kMs, 5, -900 * kMs, 6}, 10 * kMs), 0, 6, true, true,
       3},
      {"mean truncates toward zero", WithDelay({-5, 0, 1}, 10 * kMs), 0, -1, true, true, 3},
      {"offsets 30 ms off their mean", WithDelay({0, 0, 60 * kMs}, 10 * kMs), 1, 20 * kMs, true,
       false, 3},
      // Largest deviations 29999 and 30000 µs.
      {"offsets just inside", WithDelay({0, 0, 44998}, 10 * kMs), 0, 14999, true, true, 3},
      {"offsets at the limit", WithDelay({0, 0, 44999}, 10 * kMs), 1, 14999, true, false, 3},
      // Mean 63.3 ms, spread 18.9 ms above the 15 ms limit.
      {"delays 50 50 90", WithDelays(0, {50 * kMs, 50 * kMs, 90 * kMs}), 1, 0, false, true, 3},
      // Spread 16.3 ms: within 20 ms, the limit from a mean of 100 ms on.
      {"mean delay 100 ms", WithDelays(0, {80 * kMs, 100 * kMs, 120 * kMs}), 0, 0, true, true, 3},
      {"mean delay 99 ms", WithDelays(0, {79 * kMs, 99 * kMs, 119 * kMs}), 1, 0, false, true, 3},
      // Spread 20.4 ms: within 30 ms, the limit from a mean of 200 ms on.
      {"mean delay 200 ms", WithDelays(0, {175 * kMs, 200 * kMs, 225 * kMs}), 0, 0, true, true,
       3},
      {"mean delay 199 ms", WithDelays(0, {174 * kMs, 199 * kMs, 224 * kMs}), 1, 0, false, true,
       3},
  };
  for (const Case& c : kCases) {
    // A fresh capture per case, so the count covers only that case.
    test::ScopedLogSinkCapture capture;
    std::vector<NtpSample> samples = c.samples;
    NtpVerdict verdict;
    EXPECT_EQ(EvaluateSamples(&samples, &verdict), c.result) << c.name;
    EXPECT_EQ(verdict.result, c.result) << c.name;
    EXPECT_EQ(verdict.offset, c.offset) << c.name;
    EXPECT_EQ(verdict.rtt_reliable, c.rtt_reliable) << c.name;
    EXPECT_EQ(verdict.offset_reliable, c.offset_reliable) << c.name;
    EXPECT_EQ(verdict.sample_count, c.count) << c.name;
    EXPECT_TRUE(samples.empty()) << c.name;
    const bool reliable = c.rtt_reliable && c.offset_reliable;
    // NtpSampleStats writes the log line whenever either flag is false.
    EXPECT_EQ(capture.count(), reliable ? 0u : 1u) << c.name;
    if (!reliable) {
      EXPECT_THAT(capture.last(), testing::HasSubstr("]Not reliable rtt stdev:")) << c.name;
    }
  }
}

TEST(NtpSampleEvaluationTest, LogsTheFiguresOfAnUnreliableVerdict) {
  test::ScopedLogSinkCapture capture;
  std::vector<NtpSample> samples = WithDelays(7, {50 * kMs, 50 * kMs, 90 * kMs});
  NtpVerdict verdict;
  EvaluateSamples(&samples, &verdict);
  // %f prints six decimals: the mean is (50 + 50 + 90) / 3 ms and the population spread is
  // sqrt(1066.67 / 3) ms.
  EXPECT_THAT(capture.last(),
              testing::EndsWith("]Not reliable rtt stdev:18.856181, avg:63.333333, offset "
                                "max_dev:0, avg:7\n"));
}

TEST(NtpSampleEvaluationTest, FewerThanThreeSamplesFail) {
  // Below three samples the failure branch is taken before any statistics, so an empty vector
  // never reaches NtpSampleStats; the preset offset is overwritten with kNtpNoOffset.
  for (size_t count : {0u, 1u, 2u}) {
    std::vector<NtpSample> samples = WithDelay(std::vector<int64_t>(count, 5 * kMs), kMs);
    NtpVerdict verdict;
    verdict.offset = 123;
    EXPECT_EQ(EvaluateSamples(&samples, &verdict), -1) << count;
    EXPECT_EQ(verdict.offset, kNtpNoOffset) << count;
    EXPECT_TRUE(samples.empty()) << count;
  }
}

}  // namespace
}  // namespace tamrel
