/*
 * Tests the GCC-PHAT delay estimator with synthetic far and near pairs, where the near end is the
 * far end delayed by a known lag and mixed with noise. FeedGcc pushes each pair through Process in
 * whole blocks and runs a callback after every call; the callback inspects the estimator and can
 * end the feed early. The checks cover how soon a delay is found and held stable, the peak against
 * a double-precision FFTW reference and a step-by-step vector chain, jitter, the AI echo
 * cancellation threshold, seeding, silence, overlong blocks, log lines, allocation failure and
 * NULL handles.
 */
#include "src/delay/delay_estimator_gccphat.h"

#include <cmath>
#include <complex>
#include <vector>

#include <fftw3.h>
#include <gtest/gtest.h>

#include "src/common/ruvo_cpu.h"
#include "src/common/ruvo_real_fft.h"
#include "src/common/ruvo_vector_math.h"
#include "testing/dsp/ruvo_allocations.h"
#include "testing/dsp/ruvo_log_capture.h"
#include "testing/dsp/ruvo_scoped.h"
#include "testing/dsp/test_signals.h"

namespace {

using ScopedGccPhat =
    tamrel::test::RuvoScoped<RuvoDelayEstimatorGccPhat, RuvoDelayEstimatorGccPhat_Free>;

// 768 ms at 16 kHz: the estimator's window and the length of its correlation array.
constexpr int kGccTestWindow = 12288;

enum class GccSource { kWhite, kSpeech };

// A far end and a near end carrying it `delay_ms` later plus white noise at
// 20 dB SNR (or, with snr_db = 0 and `uncorrelated`, nothing of it at all).
struct GccScenario {
  // Both vectors have the same length; the near end's first `lag` samples hold only noise.
  std::vector<int16_t> far;
  std::vector<int16_t> near;
};

// A scenario's far end and noise, before any delay.
struct GccSignals {
  std::vector<float> far;
  std::vector<float> noise;
};

// Samples = rate × seconds, e.g. 16000 × 8.0 = 128000. The far end is drawn from the seeded stream
// before the noise, so one seed always gives the same pair and cases can share it.
GccSignals MakeGccSignals(int rate, double seconds, GccSource source, uint64_t seed) {
  tamrel::test::SignalRandom random(seed);
  const size_t n = static_cast<size_t>(rate * seconds);
  GccSignals signals;
  signals.far = source == GccSource::kSpeech ? tamrel::test::SpeechLike(random, rate, n, -20.0)
                                             : tamrel::test::WhiteNoise(random, n, 3000.0);
  signals.noise = tamrel::test::WhiteNoise(random, n, 1000.0);
  return signals;
}

// Rounds the delay to whole input samples, e.g. 37.3 ms at 16 kHz is 596.8, so 597. The far end
// goes out undelayed; only the near end is shifted and mixed with the noise.
GccScenario DelayedGccScenario(const GccSignals& signals, int rate, double delay_ms) {
  const std::vector<float>& far = signals.far;
  const size_t n = far.size();
  const size_t lag = static_cast<size_t>(std::lround(delay_ms * rate / 1000.0));
  std::vector<float> delayed(n, 0.0f);
  for (size_t i = lag; i < n; ++i)
    delayed[i] = far[i - lag];
  return {tamrel::test::ToS16(far),
          tamrel::test::ToS16(tamrel::test::MixAtSnr(delayed, signals.noise, 20.0))};
}

GccScenario MakeGccScenario(int rate, double delay_ms, double seconds, GccSource source,
                            uint64_t seed) {
  return DelayedGccScenario(MakeGccSignals(rate, seconds, source, seed), rate, delay_ms);
}

// Feeds the scenario in blocks; calls `after` with the call index after each.
template <typename After>
void FeedGcc(RuvoDelayEstimatorGccPhat* h, const GccScenario& s, int rate, int block,
             After after) {
  // Only whole blocks are fed; a trailing partial block is dropped. For example, 8 s at 48 kHz in
  // 960-sample blocks gives 400 calls.
  for (size_t at = 0, call = 0; at + static_cast<size_t>(block) <= s.far.size();
       at += static_cast<size_t>(block), ++call) {
    const int changed =
        RuvoDelayEstimatorGccPhat_Process(h, s.far.data() + at, s.near.data() + at, rate, 1, block);
    // A false return ends the feed after the call that has just been processed.
    if (!after(call, changed))
      return;
  }
}

int GccStable(const RuvoDelayEstimatorGccPhat* h) {
  // The -1 start value would show if GetStable left the output unwritten.
  int stable = -1;
  RuvoDelayEstimatorGccPhat_GetStable(h, &stable);
  return stable;
}

float GccDelayMs(const RuvoDelayEstimatorGccPhat* h) {
  float ms = -1.0f;
  RuvoDelayEstimatorGccPhat_GetDelay(h, &ms);
  return ms;
}

TEST(GccPhatDelayEstimatorTest, FindsKnownDelaysAtBothRates) {
  const struct {
    int rate;
    int block;
  } feeds[] = {{16000, 320}, {48000, 960}};
  const struct {
    double delay_ms;
    GccSource source;
    double within_s;
  } cases[] = {{20, GccSource::kWhite, 2},   {100, GccSource::kWhite, 2},
               {300, GccSource::kWhite, 2},  {600, GccSource::kWhite, 4},
               {100, GccSource::kSpeech, 2}, {300, GccSource::kSpeech, 2}};
  // Both feeds use 20 ms blocks, so time measured in calls is the same at either rate.
  for (const auto& feed : feeds) {
    // The cases of one source differ only in the delay.
    const GccSignals white = MakeGccSignals(feed.rate, 8.0, GccSource::kWhite, 11);
    const GccSignals speech = MakeGccSignals(feed.rate, 8.0, GccSource::kSpeech, 11);
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << c.delay_ms << " ms at " << feed.rate << " Hz"
                                      << (c.source == GccSource::kSpeech ? ", speech" : ""));
      ScopedGccPhat h(RuvoDelayEstimatorGccPhat_Create());
      const GccScenario s = DelayedGccScenario(
          c.source == GccSource::kSpeech ? speech : white, feed.rate, c.delay_ms);
      // The expected delay is always in 16 kHz samples, whatever the feed rate: 100 ms gives 1600.
      const int expected = static_cast<int>(std::lround(c.delay_ms * 16));
      double found_at = -1.0;
      double stable_at = -1.0;
      FeedGcc(h.get(), s, feed.rate, feed.block, [&](size_t call, int) {
        // Stream time at the end of this call: call 99 at 16 kHz with 320-sample blocks gives 100
        // × 320 / 16000 = 2.0 s.
        const double t = static_cast<double>((call + 1) * static_cast<size_t>(feed.block)) / feed.rate;
        const int delay = RuvoDelayEstimatorGccPhat_GetDelaySamples(h.get());
        if (found_at < 0 && std::abs(delay - expected) <= 1)
          found_at = t;
        // Only the first call that reports stable is checked. By then the delay must be within one
        // sample and the followed peak's weight at least 8.
        if (stable_at < 0 && GccStable(h.get()) == 1) {
          stable_at = t;
          EXPECT_LE(std::abs(delay - expected), 1);
          EXPECT_GE(RuvoDelayEstimatorGccPhat_GetCandidateWeight(h.get()), 8.0f);
        }
        return true;
      });
      EXPECT_GE(found_at, 0.0);
      EXPECT_LE(found_at, c.within_s);
      EXPECT_GE(stable_at, found_at);
      EXPECT_LE(std::abs(RuvoDelayEstimatorGccPhat_GetDelaySamples(h.get()) - expected), 1);
      if (c.delay_ms == 100) {
        // 1600 samples / 16 is exactly 100 ms, so the millisecond value must match without
        // rounding error.
        EXPECT_FLOAT_EQ(GccDelayMs(h.get()), 100.0f);
      }
    }
  }
}

// GCC-PHAT in double precision over two windows, one shot: the lag in
// [80, 10400) of the largest correlation magnitude.
int ReferenceGccPhatLag(const std::vector<double>& far, const std::vector<double>& near) {
  const int n = kGccTestWindow;
  // 12288 / 2 + 1 = 6145 bins.
  const int bins = n / 2 + 1;
  std::vector<std::complex<double>> x(static_cast<size_t>(bins)), d(static_cast<size_t>(bins)),
      w(static_cast<size_t>(bins));
  std::vector<double> in(far), r(static_cast<size_t>(n));
  fftw_plan forward = fftw_plan_dft_r2c_1d(n, in.data(), reinterpret_cast<fftw_complex*>(x.data()),
                                           FFTW_ESTIMATE);
  fftw_execute(forward);
  in = near;
  fftw_execute_dft_r2c(forward, in.data(), reinterpret_cast<fftw_complex*>(d.data()));
  fftw_destroy_plan(forward);
  // Bins from the limit up stay zero in `w`, so they add nothing. Here 6145 × 15000 / 16000 =
  // 5760.94, and adding 1.5 truncates to 5762.
  const int limit = static_cast<int>(bins * 15000.0 / 16000.0 + 1.5);
  for (int k = 0; k < limit; ++k) {
    const std::complex<double> c = d[static_cast<size_t>(k)] * std::conj(x[static_cast<size_t>(k)]);
    // Phase transform: every bin keeps only its phase. The 1e-9 floor keeps an all-zero bin from
    // dividing by zero.
    w[static_cast<size_t>(k)] = c / std::max(std::abs(c), 1e-9);
  }
  fftw_plan inverse = fftw_plan_dft_c2r_1d(n, reinterpret_cast<fftw_complex*>(w.data()), r.data(),
                                           FFTW_ESTIMATE);
  // FFTW's inverse is unnormalised, which scales every lag equally and leaves the argmax where it
  // is.
  fftw_execute(inverse);
  fftw_destroy_plan(inverse);
  // Lags 80 to 10399 are 5 ms up to 650 ms at 16 kHz, the estimator's search range.
  int best = 80;
  for (int i = 80; i < 10400; ++i)
    if (std::abs(r[static_cast<size_t>(i)]) > std::abs(r[static_cast<size_t>(best)]))
      best = i;
  return best;
}

TEST(GccPhatDelayEstimatorTest, PeaksWhereAnIndependentDoublePrecisionGccPhatDoes) {
  for (double delay_ms : {37.3, 237.0, 412.4}) {
    SCOPED_TRACE(delay_ms);
    ScopedGccPhat h(RuvoDelayEstimatorGccPhat_Create());
    const GccScenario s = MakeGccScenario(16000, delay_ms, 2.0, GccSource::kSpeech, 23);
    // 60 × 320 = 19200 samples, more than the 12288 the window needs, so no zero padding is left.
    const int calls = 60;  // 1.2 s: full windows
    // Returns false on call 59, so exactly 60 calls are made.
    FeedGcc(h.get(), s, 16000, 320, [&](size_t call, int) { return call + 1 < calls; });
    const size_t end = static_cast<size_t>(calls * 320);
    const std::vector<double> far(s.far.begin() + static_cast<std::ptrdiff_t>(end - kGccTestWindow),
                                  s.far.begin() + static_cast<std::ptrdiff_t>(end));
    const std::vector<double> near(s.near.begin() + static_cast<std::ptrdiff_t>(end - kGccTestWindow),
                                   s.near.begin() + static_cast<std::ptrdiff_t>(end));
    const float* r = RuvoDelayEstimatorGccPhat_GetCorrelation(h.get());
    int ours = 80;
    // The estimator's correlation is already a magnitude, so no abs is taken here, unlike in the
    // reference.
    for (int i = 80; i < 10400; ++i)
      if (r[i] > r[ours])
        ours = i;
    EXPECT_EQ(ours, ReferenceGccPhatLag(far, near));
    // The peak must also match the true lag, e.g. 37.3 ms is 596.8 samples, within one.
    EXPECT_NEAR(ours, delay_ms * 16, 1.0);
  }
}

// The correlation is the step-by-step chain's to the bit, in both vector
// forms: the cross-spectrum, its smoothing and the phase transform as
// separate passes over every bin, as the library's vector functions form
// them; and the peak search finds the library's argmin and argmax.
TEST(GccPhatDelayEstimatorTest, CorrelationIsTheStepByStepChainsToTheBit) {
  constexpr int kBins = kGccTestWindow / 2 + 1;
  // Integer division comes first: 6145 × 15000 / 16000 = 5760, plus 1.5 truncates to 5761.
  constexpr int kLimit = static_cast<int>(kBins * 15000 / 16000 + 1.5);
  const GccScenario s = MakeGccScenario(16000, 120.0, 1.0, GccSource::kSpeech, 5);
  // Runs once with the baseline-only switch off and once with it on, so both code paths must
  // produce the same bits.
  for (int baseline : {0, 1}) {
    SCOPED_TRACE(baseline);
    RuvoCpu_SetBaselineOnly(baseline);
    ScopedGccPhat h(RuvoDelayEstimatorGccPhat_Create());
    RuvoRealFft* fft = RuvoRealFft_Create(kGccTestWindow, 0, 0);
    ASSERT_NE(fft, nullptr);
    std::vector<float> far_window(kGccTestWindow), near_window(kGccTestWindow);
    // These buffers live outside the callback, so `smoothed` carries from call to call and starts
    // at zero, just as the estimator's state does.
    std::vector<float> fr(kBins), fi(kBins), nr(kBins), ni(kBins), cr(kBins), ci(kBins);
    std::vector<float> sr(kBins), si(kBins), wr(kBins), wi(kBins), correlation(kGccTestWindow);
    RuvoSplitComplex far = {fr.data(), fi.data(), kBins}, near = {nr.data(), ni.data(), kBins};
    RuvoSplitComplex cross = {cr.data(), ci.data(), kBins};
    RuvoSplitComplex smoothed = {sr.data(), si.data(), kBins};
    FeedGcc(h.get(), s, 16000, 320, [&](size_t call, int) {
      const size_t end = (call + 1) * 320;
      for (int i = 0; i < kGccTestWindow; ++i) {
        // Before the window fills, lags before the stream start are zero. On call 0 (end 320), the
        // first 11968 entries are zero.
        const ptrdiff_t at = static_cast<ptrdiff_t>(end) - kGccTestWindow + i;
        far_window[static_cast<size_t>(i)] = at < 0 ? 0.0f : s.far[static_cast<size_t>(at)];
        near_window[static_cast<size_t>(i)] = at < 0 ? 0.0f : s.near[static_cast<size_t>(at)];
      }
      RuvoRealFft_Forward(fft, far_window.data(), fr.data(), fi.data(), kGccTestWindow);
      RuvoRealFft_Forward(fft, near_window.data(), nr.data(), ni.data(), kGccTestWindow);
      // Only the first kLimit cross bins are ever written; the rest keep their zero from
      // construction.
      RuvoMath_ComplexMultiplyConj(&cross, &near, &far, kLimit);
      RuvoMath_ComplexBlend(&smoothed, &smoothed, &cross, kBins, 0.3f);
      for (int k = 0; k < kBins; ++k) {
        const float magnitude = std::sqrt(sr[k] * sr[k] + si[k] * si[k]);
        // A floor of 0.1 keeps near-silent bins from being blown up: a magnitude of 0.02 is scaled
        // by 10, not 50.
        const float scale = 1.0f / (magnitude > 0.1f ? magnitude : 0.1f);
        wr[k] = sr[k] * scale;
        wi[k] = si[k] * scale;
      }
      RuvoRealFft_Inverse(fft, wr.data(), wi.data(), correlation.data(), kGccTestWindow);
      const float* ours = RuvoDelayEstimatorGccPhat_GetCorrelation(h.get());
      for (int i = 0; i < kGccTestWindow; ++i) {
        // Scales by a multiplication with the reciprocal rather than a division, so the rounding
        // matches bit for bit.
        const float expected = std::fabs(correlation[static_cast<size_t>(i)]) *
                               (1.0f / static_cast<float>(kGccTestWindow));
        EXPECT_EQ(ours[i], expected) << "call " << call << " lag " << i;
        // Stops at the first mismatch rather than reporting thousands of lags.
        if (ours[i] != expected)
          return false;
      }
      // The prominence is the library's argmax less its argmin over the lags
      // searched.
      RuvoFloatVector view = {const_cast<float*>(ours), kGccTestWindow, 0};
      int argmin = 0, argmax = 0;
      // Searches the same lag range, 80 to 10400, that the estimator uses for its peak.
      RuvoMath_ArgMinMax(&argmin, &argmax, &view, 80, 10400);
      float confidence = -1.0f;
      RuvoDelayEstimatorGccPhat_GetConfidence(h.get(), &confidence);
      EXPECT_EQ(confidence, ours[argmax] - ours[argmin]) << "call " << call;
      return true;
    });
    RuvoRealFft_Free(fft);
  }
  // Turns the baseline-only switch back off so that later tests run with the default path.
  RuvoCpu_SetBaselineOnly(0);
}

// Runs the 16 kHz scenario until the estimator reports `delay_ms` stably.
void RunUntilStable(RuvoDelayEstimatorGccPhat* h, const GccScenario& s) {
  // Feeds until the stable flag leaves 0. The assertion then rejects a scenario that ran out
  // first.
  FeedGcc(h, s, 16000, 320, [&](size_t, int) { return GccStable(h) == 0; });
  ASSERT_EQ(GccStable(h), 1);
}

TEST(GccPhatDelayEstimatorTest, CompetingPeakWhileStableSetsJitter) {
  ScopedGccPhat h(RuvoDelayEstimatorGccPhat_Create());
  // Locks onto 100 ms (1600 samples) first, so that the 60 ms scenario that follows acts as a
  // competing peak.
  RunUntilStable(h.get(), MakeGccScenario(16000, 100, 6.0, GccSource::kWhite, 31));
  const int stable_delay = RuvoDelayEstimatorGccPhat_GetDelaySamples(h.get());
  ASSERT_NEAR(stable_delay, 1600, 1);
  EXPECT_EQ(RuvoDelayEstimatorGccPhat_GetJitter(h.get()), 0);
  bool jitter_seen = false;
  FeedGcc(h.get(), MakeGccScenario(16000, 60, 3.0, GccSource::kWhite, 32), 16000, 320,
          [&](size_t, int) {
            float prominence = 0.0f;
            RuvoDelayEstimatorGccPhat_GetConfidence(h.get(), &prominence);
            // The feed stops once the reported delay moves, because jitter is defined only while
            // the stable delay holds.
            if (RuvoDelayEstimatorGccPhat_GetDelaySamples(h.get()) != stable_delay)
              return false;
            if (RuvoDelayEstimatorGccPhat_GetJitter(h.get()) == 1) {
              // When jitter is flagged, the prominence must be at least 0.07.
              EXPECT_GE(prominence, 0.07f);
              jitter_seen = true;
            }
            return true;
          });
  EXPECT_TRUE(jitter_seen);
}

TEST(GccPhatDelayEstimatorTest, AiEchoCancellationAcceptsAnEarlierPathOnLessEvidence) {
  for (int ai : {0, 1}) {
    SCOPED_TRACE(ai);
    tamrel::test::ScopedRuvoLogCapture log;
    ScopedGccPhat h(RuvoDelayEstimatorGccPhat_Create());
    RuvoDelayEstimatorGccPhat_SetAiEchoCancel(h.get(), ai);
    // With a stable 100 ms delay, a 40 ms (640 sample) path is then offered. The followed peak's
    // weight at the first change shows how much evidence the switch needed.
    RunUntilStable(h.get(), MakeGccScenario(16000, 100, 6.0, GccSource::kWhite, 41));
    float weight_at_switch = -1.0f;
    FeedGcc(h.get(), MakeGccScenario(16000, 40, 6.0, GccSource::kWhite, 42), 16000, 320,
            [&](size_t, int changed) {
              if (!changed)
                return true;
              weight_at_switch = RuvoDelayEstimatorGccPhat_GetCandidateWeight(h.get());
              return false;
            });
    EXPECT_NEAR(RuvoDelayEstimatorGccPhat_GetDelaySamples(h.get()), 640, 1);
    if (ai) {
      // With AI echo cancellation on, the switch must come with a weight in [5, 15); with it off,
      // the weight must be at least 15.
      EXPECT_GE(weight_at_switch, 5.0f);
      EXPECT_LT(weight_at_switch, 15.0f);
    } else {
      EXPECT_GE(weight_at_switch, 15.0f);
    }
    // Exactly one change line must be logged; the two spellings allow the new delay to print as
    // 40.0 or 39.9.
    EXPECT_EQ(log.TextsContaining("delay 100.000000 -> 40.0").size() +
                  log.TextsContaining("delay 100.000000 -> 39.9").size(),
              1u);
  }
}

TEST(GccPhatDelayEstimatorTest, SetDelaySeedsAtOnceAndHoldsOutOfRangeSeedsUntilAPeakWins) {
  ScopedGccPhat h(RuvoDelayEstimatorGccPhat_Create());
  // A seed takes effect at once: 120 ms × 16 = 1920 samples.
  RuvoDelayEstimatorGccPhat_SetDelay(h.get(), 120.0f);
  EXPECT_EQ(RuvoDelayEstimatorGccPhat_GetDelaySamples(h.get()), 1920);
  EXPECT_FLOAT_EQ(GccDelayMs(h.get()), 120.0f);

  // 700 ms lies beyond the 650 ms search limit. One second of silence (50 calls) must leave it
  // reported unchanged.
  RuvoDelayEstimatorGccPhat_SetDelay(h.get(), 700.0f);
  const GccScenario silence{std::vector<int16_t>(16000, 0), std::vector<int16_t>(16000, 0)};
  FeedGcc(h.get(), silence, 16000, 320, [](size_t, int changed) {
    EXPECT_EQ(changed, 0);
    return true;
  });
  EXPECT_FLOAT_EQ(GccDelayMs(h.get()), 700.0f);
  // Three seconds of a 200 ms scenario must replace the held seed with 3200 samples.
  FeedGcc(h.get(), MakeGccScenario(16000, 200, 3.0, GccSource::kWhite, 51), 16000, 320,
          [](size_t, int) { return true; });
  EXPECT_NEAR(RuvoDelayEstimatorGccPhat_GetDelaySamples(h.get()), 3200, 1);
}

TEST(GccPhatDelayEstimatorTest, SilenceAndUncorrelatedNoiseNeverSwitch) {
  ScopedGccPhat h(RuvoDelayEstimatorGccPhat_Create());
  // Three seconds of zeros at 16 kHz, then six seconds of two independent noise streams from one
  // random source.
  const GccScenario silence{std::vector<int16_t>(48000, 0), std::vector<int16_t>(48000, 0)};
  tamrel::test::SignalRandom random(61);
  const GccScenario noise{tamrel::test::ToS16(tamrel::test::WhiteNoise(random, 96000, 3000.0)),
                          tamrel::test::ToS16(tamrel::test::WhiteNoise(random, 96000, 3000.0))};
  for (const GccScenario* s : {&silence, &noise}) {
    FeedGcc(h.get(), *s, 16000, 320, [](size_t, int changed) {
      EXPECT_EQ(changed, 0);
      return true;
    });
  }
  // Neither input may ever produce a delay, so the -1 "none yet" value and the unstable flag
  // remain.
  EXPECT_EQ(RuvoDelayEstimatorGccPhat_GetDelaySamples(h.get()), -1);
  EXPECT_EQ(GccStable(h.get()), 0);
}

TEST(GccPhatDelayEstimatorTest, OverlongBlockChangesNothing) {
  ScopedGccPhat h(RuvoDelayEstimatorGccPhat_Create());
  const GccScenario s = MakeGccScenario(16000, 100, 1.0, GccSource::kWhite, 71);
  FeedGcc(h.get(), s, 16000, 320, [](size_t, int) { return true; });
  const std::vector<float> before(RuvoDelayEstimatorGccPhat_GetCorrelation(h.get()),
                                  RuvoDelayEstimatorGccPhat_GetCorrelation(h.get()) + kGccTestWindow);
  // 12289 samples is one more than 768 ms at 16 kHz, so the block is refused.
  const std::vector<int16_t> longer(kGccTestWindow + 1, 1000);
  EXPECT_EQ(RuvoDelayEstimatorGccPhat_Process(h.get(), longer.data(), longer.data(), 16000, 1,
                                              kGccTestWindow + 1),
            0);
  // A refused block must leave the correlation and the delay from the earlier feed untouched.
  EXPECT_EQ(std::vector<float>(RuvoDelayEstimatorGccPhat_GetCorrelation(h.get()),
                               RuvoDelayEstimatorGccPhat_GetCorrelation(h.get()) + kGccTestWindow),
            before);
  EXPECT_NEAR(RuvoDelayEstimatorGccPhat_GetDelaySamples(h.get()), 1600, 1);
  // 768 ms at 48 kHz is the longest block; it allocates nothing.
  const std::vector<int16_t> block(36864, 0);
  // The helper must report zero allocations while the longest accepted 48 kHz block is processed.
  EXPECT_EQ(tamrel::test::RuvoAllocationsDuring([&] {
              RuvoDelayEstimatorGccPhat_Process(h.get(), block.data(), block.data(), 48000, 1,
                                                36864);
            }),
            0u);
}

TEST(GccPhatDelayEstimatorTest, LogLinesCarryTheStreamTime) {
  tamrel::test::ScopedRuvoLogCapture log;
  ScopedGccPhat h(RuvoDelayEstimatorGccPhat_Create());
  RunUntilStable(h.get(), MakeGccScenario(16000, 100, 6.0, GccSource::kWhite, 81));
  const std::vector<tamrel::test::ScopedRuvoLogCapture::Line> lines = log.lines();
  // Exactly two lines by the time the delay is stable: the change from 0 (code 0), then the stable
  // notice (code -1).
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].code, 0);
  EXPECT_NE(lines[0].text.find("delay estimate: pts "), std::string::npos);
  EXPECT_NE(lines[0].text.find(" ms, delay 0.000000 -> "), std::string::npos);
  EXPECT_EQ(lines[1].code, -1);
  EXPECT_NE(lines[1].text.find("delay stable "), std::string::npos);
  // The stable line's time is the samples taken so far: whole 20 ms calls.
  long long pts = -1;
  ASSERT_EQ(std::sscanf(lines[1].text.c_str() + lines[1].text.find("pts "), "pts %lld", &pts), 1);
  // Every call is 320 / 16000 = 20 ms, so the stream time in ms is a multiple of 20.
  EXPECT_EQ(pts % 20, 0);
  EXPECT_GT(pts, 0);
}

TEST(GccPhatDelayEstimatorTest, CreateFailsCleanlyAndNullIsHandled) {
  // The count returned by the allocation-failure helper must be above 20.
  EXPECT_GT((tamrel::test::ExpectCreateHandlesEveryAllocationFailure<
                RuvoDelayEstimatorGccPhat_Create, RuvoDelayEstimatorGccPhat_Free>()),
            20u);
  // The NULL calls must return without crashing; GetJitter's -13 is the documented NULL result.
  RuvoDelayEstimatorGccPhat_Free(nullptr);
  RuvoDelayEstimatorGccPhat_Reset(nullptr, true);
  RuvoDelayEstimatorGccPhat_SetDelay(nullptr, 10.0f);
  EXPECT_EQ(RuvoDelayEstimatorGccPhat_GetJitter(nullptr), -13);
}

}  // namespace
