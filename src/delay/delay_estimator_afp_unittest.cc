/*
 * Tests for the AFP delay estimator. MakeAfpScenario builds a far end and a delayed, noisy near
 * end. FeedAfp pushes that pair through RuvoDelayEstimatorAfp_Process one whole block at a time
 * and passes each call's changed flag to a callback. AfpDelayMs and AfpStable read the result
 * back. The tests cover the fingerprint band edges and the decimator's phase tables, interpolation
 * across uneven block sizes, found delays within one hop, the 2 s search limit, silence and
 * activity gating, refused rates, allocation-free processing and null handles. One test flips the
 * process-wide RuvoCpu_SetBaselineOnly switch and sets it back to 0 before it ends.
 */
#include "src/delay/delay_estimator_afp.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include <gtest/gtest.h>

#include "src/common/ruvo_cpu.h"
#include "src/delay/audio_fingerprint.h"
#include "src/delay/linear_resampler.h"
#include "testing/dsp/ruvo_allocations.h"
#include "testing/dsp/ruvo_log_capture.h"
#include "testing/dsp/ruvo_scoped.h"
#include "testing/dsp/test_signals.h"

namespace {

using ScopedAfp = tamrel::test::RuvoScoped<RuvoDelayEstimatorAfp, RuvoDelayEstimatorAfp_Free>;
using ScopedLinearResampler =
    tamrel::test::RuvoScoped<RuvoLinearResampler, RuvoLinearResampler_Free>;

// One hop is 64 samples at 5536 Hz, about 11.56 ms; delay checks allow this much error.
constexpr double kAfpHopMs = 64.0 * 1000.0 / 5536.0;

// A speech-like far end at -20 dBFS and a near end carrying it `delay_ms`
// later with white noise 20 dB below it.
struct AfpScenario {
  std::vector<int16_t> far;
  std::vector<int16_t> near;
};

// The near end is built from the far end shifted by `lag` samples. Its first `lag` samples hold
// noise only, because `delayed` starts as zeros there.
AfpScenario MakeAfpScenario(int rate, double delay_ms, double seconds, uint64_t seed) {
  tamrel::test::SignalRandom random(seed);
  const size_t n = static_cast<size_t>(rate * seconds);
  const std::vector<float> far = tamrel::test::SpeechLike(random, rate, n, -20.0);
  // Rounded to whole samples at `rate`: 104.05 ms at 48 kHz gives lround(4994.4) = 4994 samples.
  const size_t lag = static_cast<size_t>(std::lround(delay_ms * rate / 1000.0));
  std::vector<float> delayed(n, 0.0f);
  for (size_t i = lag; i < n; ++i)
    delayed[i] = far[i - lag];
  const std::vector<float> noise = tamrel::test::WhiteNoise(random, n, 300.0);
  return {tamrel::test::ToS16(far),
          tamrel::test::ToS16(tamrel::test::MixAtSnr(delayed, noise, 20.0))};
}

// Feeds the scenario in blocks; stops early when `after` (call index, changed
// flag) returns false.
template <typename After>
void FeedAfp(RuvoDelayEstimatorAfp* h, const AfpScenario& s, int rate, int block, After after) {
  // Only whole blocks are fed, so a tail shorter than `block` is dropped. Eight seconds at 48 kHz
  // in 960-sample blocks is exactly 400 calls.
  for (size_t at = 0, call = 0; at + static_cast<size_t>(block) <= s.far.size();
       at += static_cast<size_t>(block), ++call) {
    const int changed =
        RuvoDelayEstimatorAfp_Process(h, s.far.data() + at, s.near.data() + at, rate, 1, block);
    if (!after(call, changed))
      return;
  }
}

float AfpDelayMs(const RuvoDelayEstimatorAfp* h) {
  // Starts at -1 so that a getter that writes nothing shows up as -1.
  float ms = -1.0f;
  RuvoDelayEstimatorAfp_GetDelay(h, &ms);
  return ms;
}

int AfpStable(const RuvoDelayEstimatorAfp* h) {
  int stable = -1;
  RuvoDelayEstimatorAfp_GetStable(h, &stable);
  return stable;
}

TEST(AfpDelayEstimatorTest, BandEdgesAndDecimatorTablesAreExact) {
  ScopedAfp h(RuvoDelayEstimatorAfp_Create());
  // The 34 band edges are read straight from the far fingerprint's table.
  const std::vector<int32_t> edges(
      RuvoAudioFingerprint_GetBandEdges(RuvoDelayEstimatorAfp_GetFarFingerprint(h.get())),
      RuvoAudioFingerprint_GetBandEdges(RuvoDelayEstimatorAfp_GetFarFingerprint(h.get())) + 34);
  EXPECT_EQ(edges, (std::vector<int32_t>{14,  15,  17,  18,  20,  22,  24,  26,  28,  31,  33,  37,
                                         40,  44,  48,  52,  57,  62,  68,  74,  81,  88,  96,  105,
                                         115, 126, 137, 150, 164, 179, 195, 213, 233, 254}));

  const std::vector<int16_t> block(960, 0);
  // The decimator tables are read only after one 48 kHz call. A refused rate leaves the phase
  // count at 0.
  RuvoDelayEstimatorAfp_Process(h.get(), block.data(), block.data(), 48000, 1, 960);
  const RuvoLinearResampler* decimator = RuvoDelayEstimatorAfp_GetFarDecimator(h.get());
  // 48000 / 5536 reduces by 32 to 1500 / 173, so one cycle has 173 phases that together consume
  // 1500 input samples.
  ASSERT_EQ(RuvoLinearResampler_GetPhaseCount(decimator), 173);
  const int32_t* advances = RuvoLinearResampler_GetAdvances(decimator);
  const float* fractions = RuvoLinearResampler_GetFractions(decimator);
  int total = 0;
  for (int p = 0; p < 173; ++p) {
    total += advances[p];
    // Position (p + 1) · 48000 / 5536 = (p + 1) · 1500 / 173 exactly.
    const long long numerator = (p + 1) * 1500LL;
    // The running sum of advances equals floor((p + 1) · 1500 / 173), and the fraction is the
    // remainder over 173. For p = 0 that is advance 8 and fraction 116/173 ≈ 0.6705.
    EXPECT_EQ(total, numerator / 173) << p;
    EXPECT_NEAR(fractions[p], static_cast<double>(numerator % 173) / 173.0, 1e-7) << p;
  }
  EXPECT_EQ(total, 1500);
}

// Output n of the stream is the input at n · in / out − 1, linearly
// interpolated, whatever the block sizes.
TEST(AfpDelayEstimatorTest, DecimatorInterpolatesAcrossBlocks) {
  tamrel::test::SignalRandom random(3);
  const std::vector<int16_t> x =
      tamrel::test::ToS16(tamrel::test::WhiteNoise(random, 20000, 8000.0));
  // The rate pairs cover decimation, an identity copy and a 2× upsample from 2768 Hz.
  for (const auto& rates : {std::pair{48000, 5536}, std::pair{16000, 5536}, std::pair{5536, 5536},
                            std::pair{2768, 5536}}) {
    SCOPED_TRACE(testing::Message() << rates.first << " -> " << rates.second);
    ScopedLinearResampler r(RuvoLinearResampler_Create());
    std::vector<int16_t> out(50000);
    size_t written = 0;
    // Block sizes of 1 and 4097 make the interpolation state carry across block boundaries.
    const int blocks[] = {960, 1, 333, 64, 4097};
    size_t at = 0;
    for (int i = 0; at < x.size(); ++i) {
      const int n = std::min<int>(blocks[i % 5], static_cast<int>(x.size() - at));
      const int count = RuvoLinearResampler_Process(r.get(), x.data() + at, rates.first,
                                                    rates.second, n, out.data() + written);
      ASSERT_GE(count, 0);
      // A single call may emit at most one more sample than n · out / in.
      EXPECT_LE(count, static_cast<long long>(n) * rates.second / rates.first + 1);
      written += static_cast<size_t>(count);
      at += static_cast<size_t>(n);
    }
    size_t expected_count = 0;
    for (long long n = 0;; ++n) {
      // This is the reference position. For 48000 → 5536 and n = 1, i = 8 and the fraction is
      // 3712/5536 = 116/173, so the output lies between x[7] and x[8].
      const long long i = n * rates.first / rates.second;
      if (i >= static_cast<long long>(x.size()))
        break;
      const double fraction =
          static_cast<double>(n * rates.first % rates.second) / rates.second;
      // Before the first input sample the reference treats the signal as 0.
      const double before = i == 0 ? 0.0 : x[static_cast<size_t>(i - 1)];
      // With equal rates the output must be a plain copy of x[n].
      const double expected = rates.first == rates.second
                                  ? x[static_cast<size_t>(n)]
                                  : before + (x[static_cast<size_t>(i)] - before) * fraction;
      ASSERT_LT(static_cast<size_t>(n), written);
      // Up to one unit of difference is accepted from the int16 output, as set by std::trunc.
      ASSERT_NEAR(out[static_cast<size_t>(n)], std::trunc(expected), 1.0) << n;
      ++expected_count;
    }
    // The total output count must equal the number of reference positions that fall inside the
    // input.
    EXPECT_EQ(written, expected_count);
  }
}

TEST(AfpDelayEstimatorTest, FindsKnownDelaysWithinOneHop) {
  const struct {
    double delay_ms;
    int expected_hops;
  } cases[] = {{150, 13}, {400, 35}, {104.05, 9}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.delay_ms);
    tamrel::test::ScopedRuvoLogCapture log;
    ScopedAfp h(RuvoDelayEstimatorAfp_Create());
    const AfpScenario s = MakeAfpScenario(48000, c.delay_ms, 8.0, 7);
    int switches = 0;
    int stable_count = -1;
    FeedAfp(h.get(), s, 48000, 960, [&](size_t, int changed) {
      switches += changed;
      const RuvoDelayEstimatorAfpState state = RuvoDelayEstimatorAfp_GetState(h.get());
      if (changed) {
        // Every switch, including early ones, must land within one hop of the true lag.
        EXPECT_LE(std::abs(state.delay - c.expected_hops), 1);
      }
      // Records the candidate count at the first call on which the stable flag reads 1.
      if (stable_count < 0 && AfpStable(h.get()) == 1)
        stable_count = state.candidate_count;
      return true;
    });
    const RuvoDelayEstimatorAfpState state = RuvoDelayEstimatorAfp_GetState(h.get());
    EXPECT_NEAR(AfpDelayMs(h.get()), c.delay_ms, kAfpHopMs);
    // The delay in ms is exactly hops · 64000 / 5536, computed in double and then narrowed to
    // float.
    EXPECT_FLOAT_EQ(AfpDelayMs(h.get()),
                    static_cast<float>(64.0 * state.delay * 1000.0 / 5536.0));
    EXPECT_GE(switches, 1);
    // The stable flag rises on the evaluation after the seventh on the lag.
    EXPECT_GE(stable_count, 8);
    EXPECT_EQ(AfpStable(h.get()), 1);
    float confidence = 0.0f;
    RuvoDelayEstimatorAfp_GetConfidence(h.get(), &confidence);
    EXPECT_GT(confidence, 0.6f);
    EXPECT_LE(confidence, 1.0f);

    const std::vector<tamrel::test::ScopedRuvoLogCapture::Line> lines = log.lines();
    ASSERT_GE(lines.size(), 2u);
    // The first logged line is the change away from the initial zero delay.
    EXPECT_EQ(lines[0].code, 0);
    EXPECT_NE(lines[0].text.find("delay estimate [afp]: pts "), std::string::npos);
    EXPECT_NE(lines[0].text.find(" ms, delay 0.000000 -> "), std::string::npos);
    const std::vector<std::string> stable = log.TextsContaining("delay stable ");
    ASSERT_EQ(stable.size(), 1u);
    long long pts = -1;
    float stable_ms = -1.0f;
    // The pts and delay are parsed out of the single "delay stable" line.
    ASSERT_EQ(std::sscanf(stable[0].c_str() + stable[0].find("pts "),
                          "pts %lld ms, delay stable %f", &pts, &stable_ms),
              2);
    EXPECT_GT(pts, 0);
    EXPECT_NEAR(stable_ms, c.delay_ms, kAfpHopMs);
  }
}

TEST(AfpDelayEstimatorTest, NineHopsRead104MsAndNoDelayReadsZero) {
  ScopedAfp h(RuvoDelayEstimatorAfp_Create());
  // Before any input the state delay is -1, but GetDelay reports 0 ms.
  EXPECT_EQ(AfpDelayMs(h.get()), 0.0f);
  EXPECT_EQ(RuvoDelayEstimatorAfp_GetState(h.get()).delay, -1);
  FeedAfp(h.get(), MakeAfpScenario(48000, 104.05, 6.0, 9), 48000, 960,
          [&](size_t, int) { return RuvoDelayEstimatorAfp_GetState(h.get()).delay < 0; });
  ASSERT_EQ(RuvoDelayEstimatorAfp_GetState(h.get()).delay, 9);
  // Nine hops are 9 · 64000 / 5536 ≈ 104.046 ms.
  EXPECT_NEAR(AfpDelayMs(h.get()), 104.05f, 0.005f);
  // A partial reset keeps the found delay, and a full reset clears it back to 0 ms.
  RuvoDelayEstimatorAfp_Reset(h.get(), false);
  EXPECT_EQ(RuvoDelayEstimatorAfp_GetState(h.get()).delay, 9);
  RuvoDelayEstimatorAfp_Reset(h.get(), true);
  EXPECT_EQ(AfpDelayMs(h.get()), 0.0f);
}

// The popcount form (the processor's instruction) and the baseline form
// reach the same confidence, candidate and delay on every call.
TEST(AfpDelayEstimatorTest, PopcountFormMatchesTheBaselineForm) {
  const AfpScenario s = MakeAfpScenario(48000, 150.0, 6.0, 11);
  std::vector<float> confidences[2];
  std::vector<int> candidates[2];
  for (int baseline : {0, 1}) {
    RuvoCpu_SetBaselineOnly(baseline);
    ScopedAfp h(RuvoDelayEstimatorAfp_Create());
    FeedAfp(h.get(), s, 48000, 960, [&](size_t, int) {
      float confidence = 0.0f;
      RuvoDelayEstimatorAfp_GetConfidence(h.get(), &confidence);
      const RuvoDelayEstimatorAfpState state = RuvoDelayEstimatorAfp_GetState(h.get());
      confidences[baseline].push_back(confidence);
      // Candidate and delay are packed into one int so a single vector comparison checks both.
      // Delays here stay below 1000.
      candidates[baseline].push_back(state.candidate * 1000 + state.delay);
      return true;
    });
    EXPECT_GT(RuvoDelayEstimatorAfp_GetState(h.get()).evaluations, 100);
  }
  RuvoCpu_SetBaselineOnly(0);
  // The two forms must give bit-identical confidences, not just close values.
  EXPECT_EQ(confidences[0], confidences[1]);
  EXPECT_EQ(candidates[0], candidates[1]);
}

// The search ends at 173 hops, whose evidence falls on 172: echoes at and
// beyond 2 s read the last hop before it, never more than 2000 ms.
TEST(AfpDelayEstimatorTest, EchoesBeyondTheSearchReadAtMost2000Ms) {
  for (double delay_ms : {1995.0, 2005.0}) {
    SCOPED_TRACE(delay_ms);
    ScopedAfp h(RuvoDelayEstimatorAfp_Create());
    FeedAfp(h.get(), MakeAfpScenario(48000, delay_ms, 8.0, 7), 48000, 960, [&](size_t, int) {
      EXPECT_LE(RuvoDelayEstimatorAfp_GetState(h.get()).delay, 173);
      EXPECT_LE(AfpDelayMs(h.get()), 2000.0f);
      return true;
    });
    EXPECT_EQ(RuvoDelayEstimatorAfp_GetState(h.get()).delay, 172);
    // 172 hops · 64000 / 5536 ≈ 1988.44 ms, one hop short of 2000 ms.
    EXPECT_NEAR(AfpDelayMs(h.get()), 1988.44f, 0.01f);
  }
}

TEST(AfpDelayEstimatorTest, DigitalSilenceYieldsWordsButNeverEvaluates) {
  ScopedAfp h(RuvoDelayEstimatorAfp_Create());
  tamrel::test::SignalRandom random(13);
  // The far end is digital zeros while the near end carries noise, so only the far side's silence
  // gates evaluation.
  const AfpScenario s{std::vector<int16_t>(48000 * 4, 0),
                      tamrel::test::ToS16(tamrel::test::WhiteNoise(random, 48000 * 4, 3000.0))};
  FeedAfp(h.get(), s, 48000, 960, [](size_t, int changed) {
    EXPECT_EQ(changed, 0);
    return true;
  });
  const RuvoDelayEstimatorAfpState state = RuvoDelayEstimatorAfp_GetState(h.get());
  // Far words keep accumulating in the history even though nothing is ever evaluated.
  EXPECT_EQ(state.far_history_count, 203);
  EXPECT_LT(state.far_level, -75.0f);
  EXPECT_EQ(state.evaluations, 0);
  EXPECT_EQ(state.far_silent, 1);
}

// At 5536 Hz the decimators copy, so one 64-sample call is one hop.
class AfpHopFeeder {
 public:
  // A fixed seed makes every run feed the same noise.
  explicit AfpHopFeeder(RuvoDelayEstimatorAfp* h) : h_(h), random_(17) {}
  void Quiet(int hops) { Feed(hops, 0.0); }
  void Active(int hops) { Feed(hops, 3000.0); }
  RuvoDelayEstimatorAfpState state() const { return RuvoDelayEstimatorAfp_GetState(h_); }

 private:
  void Feed(int hops, double rms) {
    for (int i = 0; i < hops; ++i) {
      std::vector<int16_t> block(64, 0);
      if (rms > 0)
        block = tamrel::test::ToS16(tamrel::test::WhiteNoise(random_, 64, rms));
      // Far and near get the same block, so each call is one hop with zero lag between the two.
      RuvoDelayEstimatorAfp_Process(h_, block.data(), block.data(), 5536, 1, 64);
    }
  }

  RuvoDelayEstimatorAfp* h_;
  tamrel::test::SignalRandom random_;
};

TEST(AfpDelayEstimatorTest, FarSilenceNeedsFiftyOneQuietHopsAndTwelveActiveOnes) {
  ScopedAfp h(RuvoDelayEstimatorAfp_Create());
  AfpHopFeeder feed(h.get());
  // Fifty quiet hops still leave the far end active; the 51st makes it silent.
  feed.Quiet(50);
  EXPECT_EQ(feed.state().far_silent, 0);
  feed.Quiet(1);
  EXPECT_EQ(feed.state().far_silent, 1);
  EXPECT_EQ(feed.state().active_hops, 0);
  // Eleven active hops are not enough to end the silence. The 12th ends it and clears the
  // silent-hop count.
  feed.Active(11);
  EXPECT_EQ(feed.state().far_silent, 1);
  feed.Active(1);
  EXPECT_EQ(feed.state().far_silent, 0);
  EXPECT_EQ(feed.state().silent_hops, 0);
}

TEST(AfpDelayEstimatorTest, WindowResizeRestartsTheActivityShare) {
  ScopedAfp h(RuvoDelayEstimatorAfp_Create());
  // At 5536 Hz one 64-sample block is one hop. Feeding stops as soon as a delay is found.
  FeedAfp(h.get(), MakeAfpScenario(5536, 300, 8.0, 19), 5536, 64,
          [&](size_t, int) { return RuvoDelayEstimatorAfp_GetState(h.get()).delay < 0; });
  ASSERT_GE(RuvoDelayEstimatorAfp_GetState(h.get()).delay, 0);
  AfpHopFeeder feed(h.get());
  // Quiet until the far end counts as silent: the window shrinks to 25 and
  // the share starts again from 0.
  while (feed.state().far_silent == 0)
    feed.Quiet(1);
  EXPECT_EQ(feed.state().activity_window, 25);
  EXPECT_EQ(feed.state().activity, 0.0f);
  // 11 of 25 active hops are the first share above 0.405.
  const int64_t evaluations = feed.state().evaluations;
  feed.Active(10);
  // With 10 of 25 hops active the share is 0.40, below 0.405, so nothing is evaluated.
  EXPECT_EQ(feed.state().evaluations, evaluations);
  feed.Active(1);
  EXPECT_EQ(feed.state().evaluations, evaluations + 1);
  // The 12th active hop ends the silence: still evaluated on the old share,
  // then the window of 30 restarts and needs 13 active hops.
  feed.Active(1);
  EXPECT_EQ(feed.state().far_silent, 0);
  EXPECT_EQ(feed.state().activity_window, 30);
  EXPECT_EQ(feed.state().evaluations, evaluations + 2);
  // With 12 of 30 hops active the share is 0.40, so there is no evaluation. The 13th active hop
  // makes 13/30 ≈ 0.433, which evaluates.
  feed.Active(12);
  EXPECT_EQ(feed.state().evaluations, evaluations + 2);
  feed.Active(1);
  EXPECT_EQ(feed.state().evaluations, evaluations + 3);
}

TEST(AfpDelayEstimatorTest, RefusesRatesNeedingMoreThan500Phases) {
  tamrel::test::ScopedRuvoLogCapture log;
  ScopedAfp h(RuvoDelayEstimatorAfp_Create());
  const AfpScenario s = MakeAfpScenario(44100, 150, 2.0, 23);
  FeedAfp(h.get(), s, 44100, 882, [](size_t, int changed) {
    EXPECT_EQ(changed, 0);
    return true;
  });
  const std::vector<tamrel::test::ScopedRuvoLogCapture::Line> lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  // 44100 / 5536 reduces by 4 to 11025 / 1384, which needs 1384 phases — more than 500, so the
  // rate is refused.
  EXPECT_NE(lines[0].text.find("44100 Hz to 5536 Hz needs 1384 phases"), std::string::npos);
  // A refused rate adds no far words and builds no decimator table.
  EXPECT_EQ(RuvoDelayEstimatorAfp_GetState(h.get()).far_history_count, 0);
  EXPECT_EQ(RuvoLinearResampler_GetPhaseCount(RuvoDelayEstimatorAfp_GetFarDecimator(h.get())), 0);
  // 48 kHz is taken again at once.
  const std::vector<int16_t> block(960, 100);
  RuvoDelayEstimatorAfp_Process(h.get(), block.data(), block.data(), 48000, 1, 960);
  // At 48 kHz one 960-sample block gives about 110 samples at 5536 Hz, which is one whole hop.
  EXPECT_EQ(RuvoDelayEstimatorAfp_GetState(h.get()).far_history_count, 1);
}

TEST(AfpDelayEstimatorTest, LongestBlockAllocatesNothingAndBadInputIsIgnored) {
  ScopedAfp h(RuvoDelayEstimatorAfp_Create());
  // 36864 samples are 768 ms at 48 kHz. The test expects this longest accepted block to allocate
  // nothing.
  const std::vector<int16_t> block(36864, 1000);
  EXPECT_EQ(tamrel::test::RuvoAllocationsDuring([&] {
              RuvoDelayEstimatorAfp_Process(h.get(), block.data(), block.data(), 48000, 1, 36864);
            }),
            0u);
  // 768 ms at 5536 Hz is 4252 samples: 66 hops.
  EXPECT_EQ(RuvoDelayEstimatorAfp_GetState(h.get()).far_history_count, 66);
  const struct {
    int rate;
    int channels;
    int samples;
  } bad[] = {{48000, 2, 960}, {0, 1, 960}, {48000, 1, 0}, {48000, 1, 36865}, {2768, 1, 20000}};
  for (const auto& b : bad) {
    EXPECT_EQ(RuvoDelayEstimatorAfp_Process(h.get(), block.data(), block.data(), b.rate,
                                            b.channels, b.samples),
              0);
  }
  EXPECT_EQ(RuvoDelayEstimatorAfp_GetState(h.get()).far_history_count, 66);
}

TEST(AfpDelayEstimatorTest, CreateFailsCleanlyAndNullIsHandled) {
  // The helper's count must exceed 15 for this test to pass.
  EXPECT_GT((tamrel::test::ExpectCreateHandlesEveryAllocationFailure<
                RuvoDelayEstimatorAfp_Create, RuvoDelayEstimatorAfp_Free>()),
            15u);
  RuvoDelayEstimatorAfp_Free(nullptr);
  RuvoDelayEstimatorAfp_Reset(nullptr, true);
  // Getters called with a null handle must leave `value` untouched at 5.
  float value = 5.0f;
  RuvoDelayEstimatorAfp_GetDelay(nullptr, &value);
  RuvoDelayEstimatorAfp_GetConfidence(nullptr, &value);
  EXPECT_EQ(value, 5.0f);
  EXPECT_EQ(RuvoDelayEstimatorAfp_Process(nullptr, nullptr, nullptr, 48000, 1, 960), 0);
}

}  // namespace
