/*
 * Tests RtfStatistics and the two performance lines. It covers per-slice records and counters over
 * edge inputs, the derived average and percentile, level names, and a randomised run checked
 * against an external Python oracle. It also checks the exact log text from a captured sink, the
 * slow-line limit, and snapshots taken while another thread records. Each test builds its own
 * RtfStatistics, and slices come from Timing, whose fixed stage times make every sum exact.
 */
#include "sdk/kelvora/tts/offline/rtf_statistics.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "platform/base/files/file_path.h"
#include "platform/base/files/file_util.h"
#include "sdk/kelvora/tts/offline/rtf_perf_log.h"
#include "testing/base/source_paths.h"
#include "testing/net/child_program.h"
#include "testing/tamrel/log_sink_capture.h"

namespace tamrel::kelvora::tts {
namespace {

constexpr int64_t kSecondUs = 1'000'000;

// Each valid slice adds exactly 1, 3 and 2 us of frontend, inference and ncnn time.
TtsSynthesisTiming Timing(int64_t samples, int64_t total_us) {
  TtsSynthesisTiming timing;
  timing.sample_count = samples;
  timing.total_us = total_us;
  timing.frontend_us = 1;
  timing.inference_us = 3;
  timing.ncnn_us = 2;
  return timing;
}

// The histogram bin of a slice of at least 99 us, read through the p99: a
// second slice of 1 us at RTF 20 keeps the maximum above every bin centre
// and stays inside the top 1 % of the audio, so the p99 is the first
// slice's bin centre.
int BinOf(const TtsSynthesisTiming& timing, int32_t rate, int32_t channels) {
  RtfStatistics statistics;
  statistics.RecordSlice(timing, rate, channels);
  // One sample at 2 MHz is 0.5 us, which rounds away from zero to 1 us, and a total of 20 us gives
  // RTF 20 in the overflow bin. With a first slice of at least 99 us, that 1 us stays within the
  // top 1 %.
  statistics.RecordSlice(Timing(1, 20), 2'000'000, 1);
  const RtfSnapshot snapshot = statistics.Snapshot();
  // The first slice's bin centre is below 10 and can never equal the maximum of 20. Equality
  // therefore means the first slice was itself in the overflow bin.
  if (snapshot.p99_rtf == snapshot.max_rtf)
    return RtfStatistics::kHistogramBins - 1;
  // Inverts the centre (b + 0.5)·0.01, for example 0.505 / 0.01 − 0.5 = 50.
  return static_cast<int>(std::lround(snapshot.p99_rtf / 0.01 - 0.5));
}

TEST(RtfStatisticsTest, RecordsEachSliceByItsAudioAndRatio) {
  constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();
  struct Case {
    const char* what;
    int64_t samples;
    int32_t rate;
    int32_t channels;
    int64_t total_us;
    bool valid;
    double rtf;
    int64_t audio_us;
    int bin;  // -1: not checked
  };
  // Below half a microsecond, 1 / 2147483647 s rounds to 0 and is raised to 1 us. kInt64Max
  // samples at 1 MHz round, as a double, to 2^63 and are taken as kInt64Max. At 1 Hz they exceed
  // 2^63 and the slice is invalid.
  const Case kCases[] = {
      {"one second in half a second", 16000, 16000, 1, 500'000, true, 0.5, kSecondUs, 50},
      {"slow", 16000, 16000, 1, 2'500'000, true, 2.5, kSecondUs, 250},
      {"past the last regular bin", 16000, 16000, 1, 12'000'000, true, 12.0, kSecondUs, 1000},
      {"exactly 10", 16000, 16000, 1, 10'000'000, true, 10.0, kSecondUs, 1000},
      {"just below 10", 16000, 16000, 1, 9'999'999, true, 9.999999, kSecondUs, 999},
      {"negative total", 16000, 16000, 1, -5, true, 0.0, kSecondUs, 0},
      {"0.29 is just below bin 29", 16000, 16000, 1, 290'000, true, 0.29, kSecondUs, 28},
      {"0.07", 16000, 16000, 1, 70'000, true, 0.07, kSecondUs, 7},
      {"stereo at 22050 Hz", 44100, 22050, 2, 1'000'000, true, 1.0, kSecondUs, 100},
      {"a 20.83 us slice rounds to 21", 1, 48000, 1, 21, true, 1.0, 21, -1},
      {"half a microsecond rounds away", 1, 2'000'000, 1, 3, true, 3.0, 1, -1},
      {"below half a microsecond is still 1", 1, 2'147'483'647, 1, 2, true, 2.0, 1, -1},
      {"2^63 us is taken as the largest", kInt64Max, 1'000'000, 1, 0, true, 0.0, kInt64Max, 0},
      {"above 2^63 us", kInt64Max, 1, 1, 5, false, 0.0, 0, -1},
      {"rate 0", 16000, 0, 1, 500'000, false, 0.0, 0, -1},
      {"no channels", 16000, 16000, 0, 500'000, false, 0.0, 0, -1},
      {"no samples", 0, 16000, 1, 500'000, false, 0.0, 0, -1},
  };
  // A fresh statistics object per case, so each snapshot reflects one slice.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    RtfStatistics statistics;
    const TtsSynthesisTiming timing = Timing(c.samples, c.total_us);
    const RtfSliceRecord record = statistics.RecordSlice(timing, c.rate, c.channels);
    EXPECT_EQ(record.valid, c.valid);
    EXPECT_EQ(record.slow, c.rtf > 1.0);
    EXPECT_DOUBLE_EQ(record.rtf, c.rtf);
    EXPECT_EQ(record.audio_us, c.audio_us);

    const RtfSnapshot s = statistics.Snapshot();
    // Invalid slices count as well, so slices is 1 in every case.
    EXPECT_EQ(s.slices, 1u);
    EXPECT_EQ(s.requests, 0u);
    EXPECT_EQ(s.failed, 0u);
    EXPECT_EQ(s.audio_us, c.audio_us);
    EXPECT_EQ(s.total_us, c.valid ? std::max<int64_t>(c.total_us, 0) : 0);
    EXPECT_EQ(s.frontend_us, c.valid ? 1 : 0);
    EXPECT_EQ(s.ncnn_us, c.valid ? 2 : 0);
    EXPECT_EQ(s.inference_us, c.valid ? 3 : 0);
    // An invalid slice records nothing, so its expected RTF of 0.0 is also the untouched maximum.
    EXPECT_DOUBLE_EQ(s.max_rtf, c.rtf);
    EXPECT_EQ(s.rtf_over_1_0, c.rtf > 1.0 ? 1u : 0u);
    EXPECT_EQ(s.rtf_over_1_0_audio_us, c.rtf > 1.0 ? c.audio_us : 0);
    // Checked only for slices of at least 99 us, as BinOf requires.
    if (c.bin >= 0)
      EXPECT_EQ(BinOf(timing, c.rate, c.channels), c.bin);
  }
}

// Negative stage times are clamped to 0 while the total still counts. RecordFailedSlice changes
// only slices and failed.
TEST(RtfStatisticsTest, NegativeTimesAddNothingAndFailuresCountOnlyAsSlices) {
  RtfStatistics statistics;
  TtsSynthesisTiming negative = Timing(16000, 400'000);
  negative.frontend_us = -1;
  negative.inference_us = -7;
  negative.ncnn_us = -3;
  statistics.RecordSlice(negative, 16000, 1);
  statistics.RecordRequest();
  const RtfSnapshot before = statistics.Snapshot();
  EXPECT_EQ(before.frontend_us, 0);
  EXPECT_EQ(before.inference_us, 0);
  EXPECT_EQ(before.ncnn_us, 0);
  EXPECT_EQ(before.total_us, 400'000);
  EXPECT_EQ(before.requests, 1u);

  statistics.RecordFailedSlice();
  RtfSnapshot after = statistics.Snapshot();
  EXPECT_EQ(after.slices, before.slices + 1);
  EXPECT_EQ(after.failed, 1u);
  // Restoring the two counters lets operator== compare every other field, the derived ones
  // included.
  after.slices = before.slices;
  after.failed = before.failed;
  EXPECT_TRUE(after == before);
}

TEST(RtfStatisticsTest, SnapshotDerivesAverageAndPercentile) {
  struct Slice {
    int64_t samples;  // at 16 kHz mono
    int64_t total_us;
  };
  struct Case {
    const char* what;
    std::vector<Slice> slices;
    double avg;
    int32_t avg_level;
    double p99;
    int32_t p99_level;
  };
  // In the last case, 99 s at 0.93 fill bin 93, which is exactly the 99e6 us target, so the
  // percentile is its centre 0.935 (medium). The average, (92.07 + 8) / 100 = 1.0007, is poor. In
  // the case before it, bin 0 holds only 50 ms of the 2.05 s, so the target falls in the overflow
  // bin.
  const Case kCases[] = {
      {"no audio", {{0, 9}}, 0.0, kRtfLevelUnknown, 0.0, kRtfLevelUnknown},
      {"one slice at 0.5: the bin centre 0.505 is lowered to the maximum",
       {{16000, 500'000}},
       0.5,
       kRtfLevelGood,
       0.5,
       kRtfLevelGood},
      {"a percentile in the last bin is the maximum",
       {{16000, 12'000'000}, {16000, 15'000'000}, {800, 0}},
       27'000'000.0 / 2'050'000.0,
       kRtfLevelVeryPoor,
       15.0,
       kRtfLevelVeryPoor},
      {"the slow 1 % of the audio lies above the percentile",
       {{99 * 16000, 99 * 930'000}, {16000, 8'000'000}},
       (99 * 930'000 + 8'000'000) / 100e6,
       kRtfLevelPoor,
       0.935,
       kRtfLevelMedium},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    RtfStatistics statistics;
    for (const Slice& slice : c.slices)
      statistics.RecordSlice(Timing(slice.samples, slice.total_us), 16000, 1);
    const RtfSnapshot s = statistics.Snapshot();
    EXPECT_DOUBLE_EQ(s.avg_rtf, c.avg);
    EXPECT_EQ(s.avg_level, c.avg_level);
    EXPECT_DOUBLE_EQ(s.p99_rtf, c.p99);
    EXPECT_EQ(s.p99_level, c.p99_level);
  }
}

TEST(RtfStatisticsTest, LevelsAndTheirNames) {
  const struct {
    double rtf;
    const char* name;
  } kCases[] = {{0.0, "good"},   {0.89, "good"},   {0.9, "medium"},    {0.99, "medium"},
                {1.0, "poor"},   {1.29, "poor"},   {1.3, "very_poor"}, {40.0, "very_poor"},
                {std::nan(""), "very_poor"}};
  // NaN fails every comparison in RtfLevelOf and ends as very_poor.
  for (const auto& c : kCases)
    EXPECT_STREQ(RtfLevelName(RtfLevelOf(c.rtf)), c.name) << c.rtf;
  for (int32_t level : {kRtfLevelUnknown, -1, 5})
    EXPECT_STREQ(RtfLevelName(level), "unknown") << level;
}

// The p99 and average of many random slices against numpy applying the
// audio-weighted histogram rule to the same slices.
TEST(RtfStatisticsTest, PercentileMatchesNumpy) {
  // Writes each random slice's count, rate, channels and total to a temp file and runs python3 on
  // the oracle script. It then reads back "p99 average" and requires both to match the snapshot
  // exactly.
  base::FilePath dir;
  ASSERT_TRUE(base::CreateNewTempDirectory("rtf_oracle_", &dir));
  const std::string input = dir.Append("slices.txt").value();
  const std::string output = dir.Append("result.txt").value();
  RtfStatistics statistics;
  {
    std::ofstream slices(input);
    // A fixed seed, so the same 10000 slices are made on every run.
    std::mt19937_64 random(20261215);
    std::uniform_int_distribution<int64_t> samples(1, 96'000);
    // RTF drawn log-normally with log mean −0.7 and log deviation 0.6.
    std::lognormal_distribution<double> rtf(-0.7, 0.6);
    const int32_t kRates[] = {16000, 22050, 24000};
    for (int i = 0; i < 10000; ++i) {
      const int32_t rate = kRates[i % 3];
      const int32_t channels = i % 7 == 0 ? 2 : 1;
      const int64_t count = samples(random);
      // Every 50th total is negative, so counts as 0.
      const int64_t total = static_cast<int64_t>(rtf(random) * count * 1e6 / (rate * channels)) -
                            (i % 50 == 0 ? int64_t{1'000'000'000} : 0);
      statistics.RecordSlice(Timing(count, total), rate, channels);
      slices << count << ' ' << rate << ' ' << channels << ' ' << total << '\n';
    }
  }
  ASSERT_TRUE(tamrel::test::RunProgram(
      {"/usr/bin/python3", base::test::SourcePath(KELVORA_RTF_PERCENTILE_ORACLE), input, output},
      dir.Append("oracle.log").value()));
  std::string text;
  ASSERT_TRUE(base::ReadFileToString(base::FilePath(output), &text));
  // The directory is removed once the output has been read, before the result is checked.
  base::DeletePathRecursively(dir);
  double p99 = 0.0;
  double average = 0.0;
  ASSERT_EQ(std::sscanf(text.c_str(), "%lf %lf", &p99, &average), 2) << text;

  const RtfSnapshot s = statistics.Snapshot();
  EXPECT_EQ(s.p99_rtf, p99);
  // A p99 strictly between 1.0 and the maximum shows it came from a histogram bin and not the
  // overflow rule.
  EXPECT_GT(p99, 1.0);  // a percentile inside the histogram, not the maximum
  EXPECT_LT(p99, s.max_rtf);
  EXPECT_EQ(s.avg_rtf, average);
  EXPECT_EQ(s.avg_rtf, static_cast<double>(s.total_us) / static_cast<double>(s.audio_us));
}

const RtfPerfContext kContext = {"mac", "Mac14,2", "14.1", 1, "shimei"};

// The first line comes from an empty statistics object: all zeros and unknown levels.
TEST(RtfPerfLogTest, LinesCarryTheContextAndTheTotals) {
  RtfStatistics statistics;
  tamrel::test::ScopedLogSinkCapture capture;
  LogLifetimePerf(kContext, statistics.Snapshot());
  EXPECT_TRUE(capture.HasLineContaining(
      "[tts-perf] lifetime platform=mac device=Mac14,2 os=14.1 background=1 voice=shimei "
      "requests=0 slices=0 failed=0 rtf_over_1.0=0 rtf_over_1.0_audio_ms=0 "
      "rtf_over_1.0_audio_ratio=0.0000 avg_rtf=0.0000 avg_level=unknown p99_rtf=0.0000 "
      "p99_level=unknown max_rtf=0.0000 audio_ms=0 frontend_ms=0 ncnn_ms=0 inference_ms=0"))
      << capture.last();

  statistics.RecordRequest();
  // 48000 samples at 16 kHz is 3 s, and 1.5 s of processing gives RTF 0.5.
  statistics.RecordSlice(Timing(48000, 1'500'000), 16000, 1);  // 3 s at 0.5
  // 1 s of audio in 2500999 us gives RTF 2.500999, printed as 2.5010. The millisecond fields
  // truncate: 1999→1, 650999→650, 700500→700, 2500999→2500.
  TtsSynthesisTiming slow = Timing(16000, 2'500'999);
  slow.frontend_us = 1'999;
  slow.ncnn_us = 650'999;
  slow.inference_us = 700'500;
  const RtfSliceRecord record = statistics.RecordSlice(slow, 16000, 1);
  statistics.RecordFailedSlice();
  // Three slices including the failed one, and 4 s of audio. The average is 4000999 / 4e6 =
  // 1.00025, printed 1.0002. The target of 3.96e6 us falls in bin 250, whose centre 2.505 is
  // capped to the maximum.
  LogSlowSlicePerf(kContext, record, slow, statistics.Snapshot());
  EXPECT_TRUE(capture.HasLineContaining(
      "[tts-perf] slow platform=mac device=Mac14,2 os=14.1 background=1 voice=shimei "
      "rtf=2.5010 audio_ms=1000 frontend_ms=1 ncnn_ms=650 inference_ms=700 total_ms=2500 "
      "slices=3 rtf_over_1.0=1 avg_rtf=1.0002 p99_rtf=2.5010 max_rtf=2.5010"))
      << capture.last();

  // Sums with the first slice: frontend 1 + 1999 = 2000 us → 2, ncnn 651001 → 651, inference
  // 700503 → 700. The ratio is 1 s slow of 4 s.
  LogLifetimePerf(kContext, statistics.Snapshot());
  EXPECT_TRUE(capture.HasLineContaining(
      "[tts-perf] lifetime platform=mac device=Mac14,2 os=14.1 background=1 voice=shimei "
      "requests=1 slices=3 failed=1 rtf_over_1.0=1 rtf_over_1.0_audio_ms=1000 "
      "rtf_over_1.0_audio_ratio=0.2500 avg_rtf=1.0002 avg_level=poor p99_rtf=2.5010 "
      "p99_level=very_poor max_rtf=2.5010 audio_ms=4000 frontend_ms=2 ncnn_ms=651 "
      "inference_ms=700"))
      << capture.last();
}

TEST(RtfPerfLogTest, SlowLinesAreLimitedToOnePerTenSeconds) {
  RtfStatistics statistics;
  // 0 stands for never logged, matching ShouldLogSlow.
  int64_t last_logged = 0;
  tamrel::test::ScopedLogSinkCapture capture;
  const struct {
    int64_t now_us;
    int64_t total_us;
    bool logged;
  } kSlices[] = {
      {3 * kSecondUs, 500'000, false},    // fast: never logged
      {5 * kSecondUs, 2'000'000, true},   // the first slow slice
      {9 * kSecondUs, 2'000'000, false},  // 4 s later
      {16 * kSecondUs, 2'000'000, true},  // 11 s after the first
      {20 * kSecondUs, 800'000, false},
      {26 * kSecondUs, 3'000'000, true},  // exactly 10 s later
  };
  size_t lines = 0;
  for (const auto& slice : kSlices) {
    SCOPED_TRACE(slice.now_us);
    const TtsSynthesisTiming timing = Timing(16000, slice.total_us);
    const RtfSliceRecord record = statistics.RecordSlice(timing, 16000, 1);
    const bool log = RtfStatistics::ShouldLogSlow(&last_logged, record.slow, slice.now_us);
    EXPECT_EQ(log, slice.logged);
    if (log)
      LogSlowSlicePerf(kContext, record, timing, statistics.Snapshot());
    // Counts the expected lines so the capture is checked after every slice, not only at the end.
    lines += slice.logged;
    EXPECT_EQ(capture.LinesContaining("[tts-perf] slow").size(), lines);
  }
}

// Snapshots on one thread while another records: each snapshot sees whole
// slices only (every sum a multiple of one slice's share).
TEST(RtfStatisticsTest, SnapshotsWhileRecordingAreConsistent) {
  // Every slice is 1 s at RTF 0.5, so any snapshot's sums are exact multiples of one slice.
  constexpr uint64_t kSlices = 100'000;
  RtfStatistics statistics;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    for (uint64_t i = 0; i < kSlices; ++i) {
      if (i % 4 == 0)
        statistics.RecordRequest();
      statistics.RecordSlice(Timing(16000, 500'000), 16000, 1);
    }
    done = true;
  });
  uint64_t torn = 0;
  RtfSnapshot s;
  // done is read before the snapshot, so the last snapshot is taken after the worker finished and
  // sees every slice.
  for (bool last = false; !last;) {
    last = done.load();
    s = statistics.Snapshot();
    const int64_t slices = static_cast<int64_t>(s.slices);
    // A snapshot showing part of a slice's updates would break one of these equalities. The p99
    // equals 0.5 because bin 50's centre 0.505 is capped at the maximum.
    torn += s.audio_us != slices * kSecondUs || s.total_us != slices * 500'000 ||
            s.inference_us != slices * 3 || s.max_rtf != (slices > 0 ? 0.5 : 0.0) ||
            s.avg_rtf != s.max_rtf || s.p99_rtf != s.max_rtf;
  }
  worker.join();
  EXPECT_EQ(torn, 0u);
  EXPECT_EQ(s.slices, kSlices);
  // A request is recorded for every fourth slice, 25000 in all.
  EXPECT_EQ(s.requests, kSlices / 4);
}

}  // namespace
}  // namespace tamrel::kelvora::tts
