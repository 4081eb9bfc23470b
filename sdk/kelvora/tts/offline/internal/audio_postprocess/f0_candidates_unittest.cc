// The first half of the F0 estimator: decimation against scipy, the
// zero-crossing engine on sines, the per-thread filter cache, and the
// candidates of harmonic signals, silence and channel runs.
#include <array>
#include <cmath>
#include <cstdint>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sdk/kelvora/tts/offline/internal/audio_postprocess/f0_band_filter_cache.h"
#include "sdk/kelvora/tts/offline/internal/audio_postprocess/f0_candidates.h"
#include "sdk/kelvora/tts/offline/internal/audio_postprocess/f0_decimation.h"
#include "sdk/kelvora/tts/offline/internal/audio_postprocess/f0_zero_crossings.h"
#include "sdk/kelvora/tts/offline/internal/audio_postprocess/vocoder_dsp_oracle.h"

namespace tamrel::kelvora::tts {
namespace {

// Ten harmonics of f0 with amplitudes 1/k.
std::vector<double> Harmonic(double f0, int32_t fs, size_t count) {
  // Each harmonic k has amplitude 0.1/k and phase 0.3·k, so the peak stays below 0.3.
  std::vector<double> x(count, 0.0);
  for (int k = 1; k <= 10; ++k) {
    for (size_t t = 0; t < count; ++t)
      x[t] += 0.1 / k * std::sin(2.0 * M_PI * f0 * k * t / fs + 0.3 * k);
  }
  return x;
}

TEST(F0CandidatesTest, DecimationConstantsPerRate) {
  struct Case {
    int32_t fs;
    int32_t ratio;
    int32_t lag;
  };
  const Case kCases[] = {{16000, 2, 140}, {22050, 3, 141}, {44100, 6, 144}, {48000, 6, 144},
                         {8000, 1, 140},  {11999, 1, 140}, {12000, 2, 140}, {200000, 12, 144},
                         {1, 1, 140}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.fs);
    EXPECT_EQ(F0DecimationRatio(c.fs), c.ratio);
    EXPECT_EQ(F0DecimationLag(c.ratio), c.lag);
  }
  // For 71 to 800 Hz, trunc(40·log2(880 / 63.9)) = 151, plus one gives 152 channels.
  EXPECT_EQ(F0ChannelBoundaries(71.0, 800.0).size(), 152u);
  EXPECT_NEAR(F0ChannelBoundaries(71.0, 800.0).front(), 0.9 * 71.0 * std::pow(2.0, 1.0 / 40), 1e-12);
}

TEST(F0CandidatesTest, BasicFramesAndFailures) {
  F0Candidates out;
  // 480 samples at 16 kHz are 30 ms, so there are 31 basic frames; halving the rate gives 240
  // decimated samples at 8000 Hz.
  ASSERT_TRUE(ExtractF0Candidates(Harmonic(200, 16000, 480), 16000, 71, 800, &out));
  EXPECT_EQ(out.basic_frames, 31u);
  EXPECT_EQ(out.per_frame.size(), 31u);
  EXPECT_EQ(out.decimated.size(), 240u);
  EXPECT_EQ(out.decimated_rate, 8000.0);

  struct Case {
    size_t n;
    int32_t fs;
    double floor;
    double ceil;
  };
  // These cases are, in order: 9 samples, too few to decimate at 16 kHz; an empty signal; fs 0;
  // floor 0; a ceiling equal to the floor; a ceiling below the floor.
  const Case kFailures[] = {{9, 16000, 71, 800},   {0, 16000, 71, 800},  {480, 0, 71, 800},
                            {480, 16000, 0, 800},  {480, 16000, 100, 100},
                            {480, 16000, 100, 90}};
  for (const Case& c : kFailures) {
    SCOPED_TRACE(testing::Message() << c.n << " " << c.fs << " " << c.floor << " " << c.ceil);
    F0Candidates kept;
    // A sentinel value that must survive each failed call, showing `out` is not written on
    // failure.
    kept.basic_frames = 77;
    EXPECT_FALSE(ExtractF0Candidates(std::vector<double>(c.n, 0.1), c.fs, c.floor, c.ceil, &kept));
    EXPECT_EQ(kept.basic_frames, 77u);
  }
  // No decimation at 8 kHz: 9 samples are enough.
  EXPECT_TRUE(ExtractF0Candidates(std::vector<double>(9, 0.1), 8000, 71, 800, &out));
  EXPECT_EQ(out.decimated, std::vector<double>(9, 0.1));
}

TEST(F0CandidatesTest, DecimationMatchesScipyFilters) {
  for (int32_t fs : {16000, 22050}) {
    SCOPED_TRACE(fs);
    const std::vector<double> oracle =
        test::VocoderDspOracleValues({"decimate", std::to_string(fs), "1001", "4"});
    ASSERT_FALSE(oracle.empty());
    std::span<const double> values(oracle);
    const std::vector<double> x = test::TakeReal(&values, 1001);
    const std::vector<double> expected = test::TakeReal(&values, values.size());
    std::vector<double> y;
    ASSERT_TRUE(DecimateForF0(x, F0DecimationRatio(fs), &y));
    ASSERT_EQ(y.size(), expected.size());
    // 1001 samples give ceil(1001/2) = 501 outputs at ratio 2 and ceil(1001/3) = 334 outputs at
    // ratio 3.
    ASSERT_EQ(y.size(), fs == 16000 ? 501u : 334u);
    for (size_t k = 0; k < y.size(); ++k)
      EXPECT_NEAR(y[k], expected[k], 1e-9) << k;
  }
}

// Frequencies dividing the rate put every crossing at the same phase of the
// sample grid, so the interval is exact.
TEST(F0CandidatesTest, ZeroCrossingsOfASineGiveItsFrequency) {
  struct Case {
    double frequency;
    double rate;
    double phase;
  };
  // Every period is a whole number of samples: 40, 64, 30 and 10.
  const Case kCases[] = {{200, 8000, 0.3}, {125, 8000, 1.1}, {245, 7350, 2.0}, {800, 8000, -0.4}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.frequency);
    std::vector<double> v(4000);
    for (size_t k = 0; k < v.size(); ++k)
      v[k] = std::sin(2.0 * M_PI * c.frequency * k / c.rate + c.phase);
    for (double sign : {1.0, -1.0}) {
      F0EventSet events;
      FindZeroCrossingEvents(v, c.rate, sign, &events);
      // Example: 200 Hz over 4000 samples at 8000 Hz is 100 cycles, so about 99 intervals; the
      // tolerance of 1 allows for the phase.
      const size_t expected = static_cast<size_t>(c.frequency * v.size() / c.rate) - 1;
      ASSERT_NEAR(static_cast<double>(events.intervals.size()), expected, 1.0);
      for (size_t j = 0; j < events.intervals.size(); ++j) {
        EXPECT_NEAR(events.intervals[j], c.frequency, 1e-6 * c.frequency);
        if (j > 0) {
          EXPECT_NEAR(events.locations[j] - events.locations[j - 1], 1.0 / c.frequency, 1e-9);
        }
      }
      // Both times lie outside the crossings of the half-second signal, so these checks read the
      // extended end segments.
      EXPECT_NEAR(InterpolateEvents(events, 0.0), c.frequency, 1e-6 * c.frequency);
      EXPECT_NEAR(InterpolateEvents(events, 10.0), c.frequency, 1e-6 * c.frequency);
    }
  }
}

TEST(F0CandidatesTest, InterpolationExtendsTheEndSegments) {
  // Locations are in seconds and intervals in Hz; both end segments have a slope of 1000 Hz per
  // second, so t = 0 gives 90 and t = 0.05 gives 140.
  const F0EventSet events{{0.01, 0.02, 0.04}, {100, 110, 130}};
  struct Case {
    double t;
    double value;
  };
  const Case kCases[] = {{0.0, 90}, {0.01, 100}, {0.015, 105}, {0.02, 110},
                         {0.03, 120}, {0.04, 130}, {0.05, 140}};
  for (const Case& c : kCases)
    EXPECT_NEAR(InterpolateEvents(events, c.t), c.value, 1e-9) << c.t;
}

// Two negative-going crossings make one interval: a channel needs three in
// each of its four sets.
TEST(F0CandidatesTest, ChannelWithTooFewCrossingsContributesNothing) {
  // The falling crossings are between samples 0 and 1 and between samples 4 and 5, four samples
  // apart, so the only interval is 8000 / 4.
  std::vector<double> two_crossings = {1, -1, -1, 1, 1, -1, -1};
  F0EventSet one;
  FindZeroCrossingEvents(two_crossings, 8000, 1.0, &one);
  EXPECT_EQ(one.intervals.size(), 1u);
  EXPECT_EQ(one.intervals[0], 8000.0 / 4.0);

  const F0EventSet enough{{0.0, 0.01, 0.02}, {200, 200, 200}};
  std::array<F0EventSet, 4> events = {enough, enough, enough, enough};
  std::vector<double> raw;
  // 200 lies within 171 … 209, ±10 % of 190, and within 71 … 800.
  ChannelRawCandidates(events, 5, 71, 800, 190, &raw);
  EXPECT_EQ(raw, std::vector<double>(5, 200.0));
  // Outside ±10 % of the boundary, or outside the F0 range.
  ChannelRawCandidates(events, 5, 71, 800, 230, &raw);
  EXPECT_EQ(raw, std::vector<double>(5, 0.0));
  ChannelRawCandidates(events, 5, 210, 800, 200, &raw);
  EXPECT_EQ(raw, std::vector<double>(5, 0.0));
  // Dropping one event leaves set 2 with two intervals, below the minimum of three, so every frame
  // becomes 0.
  events[2].locations.pop_back();
  events[2].intervals.pop_back();
  ChannelRawCandidates(events, 5, 71, 800, 190, &raw);
  EXPECT_EQ(raw, std::vector<double>(5, 0.0));
}

TEST(F0CandidatesTest, CandidatesComeFromRunsOfTenChannels) {
  struct Case {
    std::vector<std::pair<size_t, size_t>> positive;  // channel runs [begin, end)
    std::vector<double> candidates;
  };
  // 30 channels, scanned 1 … 28; channel c reads c.
  const Case kCases[] = {
      {{{1, 10}}, {}},                             // 9 channels
      {{{1, 11}}, {5.5}},                          // 10 channels
      {{{0, 11}}, {5.5}},                          // channel 0 is not scanned
      {{{19, 30}}, {23.5}},                        // nor is channel 29
      {{{1, 11}, {12, 22}}, {5.5, 16.5}},
      {{{1, 11}, {11, 12}, {13, 23}}, {6.0, 17.5}},  // adjacent runs join
  };
  for (const Case& c : kCases) {
    // One frame and 30 channels, so at most round(3) = 3 candidates; channel c holds the value c,
    // so each expected mean is the midpoint of its channel numbers.
    std::vector<std::vector<double>> raw(30, std::vector<double>(1, 0.0));
    for (const auto& [begin, end] : c.positive)
      for (size_t ch = begin; ch < end; ++ch)
        raw[ch][0] = static_cast<double>(ch);
    EXPECT_EQ(GroupF0Candidates(raw, 1)[0], c.candidates);
  }
}

TEST(F0CandidatesTest, HarmonicSignalsHoldTheirF0InEveryInteriorFrame) {
  for (int32_t fs : {16000, 22050}) {
    for (double f0 : {120.0, 200.0, 300.0}) {
      SCOPED_TRACE(testing::Message() << fs << " Hz, F0 " << f0);
      F0Candidates out;
      // Half a second of signal gives trunc(500) + 1 = 501 basic frames.
      ASSERT_TRUE(ExtractF0Candidates(Harmonic(f0, fs, static_cast<size_t>(fs / 2)), fs, 71, 800,
                                      &out));
      ASSERT_EQ(out.basic_frames, 501u);
      int missing = 0;
      // The first and last 40 frames are skipped, and a candidate counts when it lies within 2 %
      // of f0.
      for (uint64_t i = 40; i + 40 < out.basic_frames; ++i) {
        bool found = false;
        for (double candidate : out.per_frame[i])
          found = found || std::abs(candidate - f0) <= 0.02 * f0;
        missing += found ? 0 : 1;
      }
      EXPECT_EQ(missing, 0);
    }
  }
}

TEST(F0CandidatesTest, SilenceHasNoCandidates) {
  F0Candidates out;
  ASSERT_TRUE(ExtractF0Candidates(std::vector<double>(8000, 0.0), 16000, 71, 800, &out));
  for (const auto& candidates : out.per_frame)
    EXPECT_TRUE(candidates.empty());
}

TEST(F0BandFilterCacheTest, ASecondAnalysisOfTheSameLengthReusesEveryEntry) {
  F0BandFilterCache& cache = F0BandFilterCache::ForThisThread();
  // Clearing first keeps entries left by earlier tests on this thread out of the counts.
  cache.Clear();
  const std::vector<double> x = Harmonic(150, 16000, 4000);
  F0Candidates out;
  ASSERT_TRUE(ExtractF0Candidates(x, 16000, 71, 800, &out));
  const std::vector<double> boundaries = F0ChannelBoundaries(71, 800);
  // 4000 samples at 16 kHz decimate to 2000 at 8000 Hz, which gives 2000 + 5 + 2·246 = 2497 and a
  // size of 4096.
  const int32_t fft_size = F0ChannelFftSize(2000, 8000, boundaries.front());
  EXPECT_EQ(fft_size, 4096);
  // One entry per channel; 152 is below the capacity of 256, so nothing is evicted.
  ASSERT_EQ(cache.size(), boundaries.size());
  std::vector<const void*> first;
  for (double b : boundaries) {
    const auto* entry = cache.Find(fft_size, 8000, b);
    ASSERT_NE(entry, nullptr);
    first.push_back(entry->data());
  }
  ASSERT_TRUE(ExtractF0Candidates(Harmonic(230, 16000, 4000), 16000, 71, 800, &out));
  EXPECT_EQ(cache.size(), boundaries.size());
  for (size_t c = 0; c < boundaries.size(); ++c)
    EXPECT_EQ(cache.Find(fft_size, 8000, boundaries[c])->data(), first[c]);
  cache.Clear();
}

TEST(F0BandFilterCacheTest, EvictsTheOldestEntryFirst) {
  F0BandFilterCache& cache = F0BandFilterCache::ForThisThread();
  cache.Clear();
  // 257 inserts with boundaries 100 … 356, one more than the capacity, so the first entry is
  // evicted.
  for (int i = 0; i <= 256; ++i)
    cache.Insert(64, 8000, 100.0 + i, std::vector<std::complex<double>>(33, {1.0 * i, 0.0}));
  EXPECT_EQ(cache.size(), 256u);
  EXPECT_EQ(cache.Find(64, 8000, 100.0), nullptr);
  ASSERT_NE(cache.Find(64, 8000, 101.0), nullptr);
  EXPECT_EQ((*cache.Find(64, 8000, 356.0))[0], std::complex<double>(256.0, 0.0));
  // The key is exact in all three parts.
  EXPECT_EQ(cache.Find(128, 8000, 101.0), nullptr);
  EXPECT_EQ(cache.Find(64, 7350, 101.0), nullptr);
  // A boundary one representable double away from 101 misses, showing the key is compared exactly.
  EXPECT_EQ(cache.Find(64, 8000, std::nextafter(101.0, 200.0)), nullptr);
  cache.Clear();
}

// Each thread fills its own cache; analyses on two threads at once share
// nothing (ThreadSanitizer would see a shared entry). Both threads stay
// alive until both have looked, so no cache is freed and its memory reused.
TEST(F0BandFilterCacheTest, ThreadsKeepCachesOfTheirOwn) {
  const std::vector<double> x = Harmonic(180, 16000, 4000);
  const std::vector<double> boundaries = F0ChannelBoundaries(71, 800);
  const void* entries[2] = {};
  const F0BandFilterCache* caches[2] = {};
  size_t sizes[2] = {};
  bool ok[2] = {};
  // The latch holds each thread until both have recorded their results.
  std::latch looked(2);
  auto run = [&](int i) {
    F0Candidates out;
    ok[i] = ExtractF0Candidates(x, 16000, 71, 800, &out);
    F0BandFilterCache& cache = F0BandFilterCache::ForThisThread();
    caches[i] = &cache;
    sizes[i] = cache.size();
    // Both threads look up the same key, so different data pointers mean separate entries.
    const auto* entry = cache.Find(4096, 8000, boundaries[7]);
    entries[i] = entry ? entry->data() : nullptr;
    looked.arrive_and_wait();
  };
  std::thread a(run, 0);
  std::thread b(run, 1);
  a.join();
  b.join();
  EXPECT_TRUE(ok[0] && ok[1]);
  EXPECT_EQ(sizes[0], boundaries.size());
  EXPECT_EQ(sizes[1], boundaries.size());
  EXPECT_NE(caches[0], caches[1]);
  ASSERT_NE(entries[0], nullptr);
  EXPECT_NE(entries[0], entries[1]);
}

}  // namespace
}  // namespace tamrel::kelvora::tts
