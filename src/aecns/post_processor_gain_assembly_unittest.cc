/*
 * Drives the post-processor's gain assembly, mostly by filling a harness with hand-made analysis
 * results and calling RuvoPostProcessor_AssembleGains directly, then reading the gains, the error
 * spectrum scaled in place, the low-band spectrum and the state fields. A few tests run whole
 * frames through PpRunFrame instead. The AI tests put a fake filter with a shared probe in every
 * slot. Twin comfort-noise and gain-estimator instances, fed the same inputs in the same order as
 * the post-processor's own, give the exact outputs the assembly must have used. Each expectation
 * is traced by hand from the thresholds in the assembly.
 */
#include <math.h>
#include <stdint.h>

#include <array>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/time/time.h"
#include "src/aecns/comfort_noise.h"
#include "src/aecns/gain_estimator.h"
#include "src/aecns/post_processor.h"
#include "src/aecns/post_processor_internal.h"
#include "src/aecns/post_processor_test_signals.h"
#include "testing/base/virtual_clock.h"
#include "testing/dsp/fake_ai_filters.h"
#include "testing/dsp/ruvo_allocations.h"
#include "testing/dsp/ruvo_scoped.h"
#include "testing/dsp/test_signals.h"

namespace tamrel::test {
namespace {

using GaPostProcessor = RuvoScoped<RuvoPostProcessor, RuvoPostProcessor_Free>;
using GaComfortNoise = RuvoScoped<RuvoComfortNoise, RuvoComfortNoise_Free>;
using GaGainEstimator = RuvoScoped<RuvoGainEstimator, RuvoGainEstimator_Free>;

// The value the level-2 rule gives to gains under −15 dB above B1000; expectations compare against
// it exactly.
constexpr float kGaMinus70Db = 0.00031622776f;

// A post-processor and hand-made results of a frame's analysis, handed to
// the gain assembly directly. All powers and gains start at 1, the noise at
// 0, the echo score at 1 (no echo rule) and the tracker score at 0.
class GaHarness {
 public:
  // Frames are rate / 50 samples, so 320 at 16 kHz with 257 bins. The filter type is passed on to
  // creation, and the AI path reads it back to choose how the model mask is combined.
  GaHarness(int rate, int filter_type)
      : pp_(RuvoPostProcessor_Create(rate / 50, rate, filter_type)) {
    const size_t bins = static_cast<size_t>(pp_->num_bins);
    // With every gain and mask at 1, the classic final gain min(mask, G1) is 1. The error spectrum
    // then passes unchanged unless a test lowers one of them.
    for (std::vector<float>* v : {&near_power, &error_power, &mask, &gain, &echo_gain})
      v->assign(bins, 1.0f);
    noise.assign(bins, 0.0f);
    // zeros_ backs the echo, far and residual-echo powers of every frame.
    zeros_.assign(bins, 0.0f);
  }

  RuvoPostProcessor* pp() const { return pp_.get(); }
  int bins() const { return pp_->num_bins; }
  int band(RuvoPostProcessorBand b) const { return pp_->band[b]; }

  // Writes straight into the spectrum that the assembly scales in place. Each call scales it
  // again, so tests set it before every Assemble.
  void SetError(int k, float re, float im) {
    pp_->error_spectrum.re[k] = re;
    pp_->error_spectrum.im[k] = im;
  }
  float ErrorRe(int k) const { return pp_->error_spectrum.re[k]; }
  float ErrorIm(int k) const { return pp_->error_spectrum.im[k]; }

  // Runs the gain assembly; the error spectrum it started from is kept in
  // error_re / error_im.
  void Assemble() {
    // The copy is taken before the call, because the assembly overwrites error_spectrum with the
    // suppressed result.
    const RuvoSplitComplex& e = pp_->error_spectrum;
    error_re.assign(e.re, e.re + bins());
    error_im.assign(e.im, e.im + bins());
    // The frame is rebuilt on each call from the public vectors, so edits made between calls take
    // effect. Its pointers are only used during the call.
    RuvoPostProcessorFrame f;
    f.near_power = near_power.data();
    f.error_power = error_power.data();
    f.echo_power = zeros_.data();
    f.far_power = zeros_.data();
    f.noise = noise.data();
    f.residual_echo = zeros_.data();
    f.mask = mask.data();
    f.gain = gain.data();
    f.echo_gain = echo_gain.data();
    f.echo_score = echo_score;
    f.echo_tracker_score = echo_tracker_score;
    // The assembly copies this into lowband_samples; tests expect 320 at 16 kHz.
    f.n = pp_->frame_size;
    RuvoPostProcessor_AssembleGains(pp_.get(), &f);
  }

  std::vector<float> near_power, error_power, noise, mask, gain, echo_gain;
  // A score of 1 is not below the 0.5 threshold, so the upper-band cap does not fire unless a case
  // lowers it.
  float echo_score = 1.0f;
  float echo_tracker_score = 0.0f;
  std::vector<float> error_re, error_im;

 private:
  GaPostProcessor pp_;
  std::vector<float> zeros_;
};

// Fills v[from … to) with value.
void GaFill(std::vector<float>& v, int from, int to, float value) {
  for (int k = from; k < to; ++k)
    v[static_cast<size_t>(k)] = value;
}

// Each case gives an NLP level, the two scores, a setup and a per-bin expectation computed from
// the gain before the call.
TEST(RuvoPostProcessorGainAssemblyTest, NlpLevelRulesShapeTheMainGain) {
  // 257 bins; B200 … B8000 are bins 4, 6, 17, 46, 65, 97 and 130.
  using Setup = std::function<void(GaHarness&)>;
  using Expect = std::function<float(const GaHarness&, int k, float before)>;
  // Low-band gains 0.25 (mean 0.25 from B200 to B4000) under upper gains of
  // 0.8, with a loud low band so that no level-2 rule fires.
  const Setup low_mean = [](GaHarness& h) {
    // Mean over [B200, B4000) = [4, 65) is 0.25, under the 0.3 limit. With the echo rule on, bins
    // from 65 are capped to 0.25.
    GaFill(h.gain, 4, 65, 0.25f);
    GaFill(h.gain, 65, 257, 0.8f);
    // Low-band output power is 1e6 · 0.0625 = 62500 on [6, 17), far above the upper bands. At
    // level 2 all 11 low bins are under 0.31, but the median from B2800 is 0.25, not below 0.1, so
    // no level-2 cap fires.
    GaFill(h.error_power, 0, 17, 1e6f);
  };
  // CapGains runs from B4000 = 65 up to num_bins, with the low mean as the cap.
  const Expect upper_capped = [](const GaHarness&, int k, float before) {
    return k >= 65 ? 0.25f : before;
  };
  // Used where a rule's condition just fails: echo score 0.5 is not below 0.5, and a tracker score
  // of 0.3 is not above 0.3.
  const Expect unchanged = [](const GaHarness&, int, float before) { return before; };
  // The suppressed speech band: 9 of the 11 bins of [B300, B1000) below
  // 0.31, 0.2 up to B2800, 0.05 over the B8000 − B6000 = 33 bins from B2800
  // (their median is what counts), 0.5 up to B8000.
  const Setup suppressed = [](GaHarness& h) {
    // Bins 8 and 12 at 0.9 leave 9 of 11 under 0.31, and 9 ≥ 11 − 2 meets the count.
    GaFill(h.gain, 6, 17, 0.25f);
    h.gain[8] = h.gain[12] = 0.9f;
    // [B300, B2800) = [6, 46) holds 29 gains of 0.2, 9 of 0.25 and 2 of 0.9, so the element of
    // rank 40 / 2 = 20 is 0.2.
    GaFill(h.gain, 17, 46, 0.2f);
    GaFill(h.gain, 46, 79, 0.05f);
    GaFill(h.gain, 79, 130, 0.5f);
    // Loud low-band error keeps the high-over-low cap from firing: low output power is about 0.04
    // · 1e6 against upper gains under 1 with error power 1.
    GaFill(h.error_power, 6, 17, 1e6f);
  };
  struct Case {
    const char* what;
    int level;
    float echo_score, tracker_score;
    Setup setup;
    Expect expected;
  };
  const Case kCases[] = {
      {"level 1, little echo: upper bands at most the low mean", 1, 0.4f, 0.0f, low_mean,
       upper_capped},
      {"level 2, little echo", 2, 0.4f, 0.0f, low_mean, upper_capped},
      {"level 1, echo score 0.5", 1, 0.5f, 1.0f, low_mean, unchanged},
      {"level 1, low mean above 0.3", 1, 0.4f, 1.0f,
       [](GaHarness& h) {
         GaFill(h.gain, 4, 65, 0.31f);
         GaFill(h.gain, 65, 257, 0.8f);
       },
       unchanged},
      {"level 0 needs an active echo estimate", 0, 0.4f, 0.3f, low_mean, unchanged},
      {"level 0 with the echo estimate active", 0, 0.4f, 0.31f, low_mean, upper_capped},
      {"level -1 with the echo estimate active", -1, 0.4f, 0.5f, low_mean, upper_capped},
      {"level 3 with the echo estimate active", 3, 0.4f, 0.5f, low_mean, upper_capped},
      {"level 3 without", 3, 0.4f, 0.2f, low_mean, unchanged},
      {"level 2: -15 dB above B1000 becomes -70 dB", 2, 1.0f, 0.0f,
       [](GaHarness& h) {
         // Bin 10 lies below B1000 = 17 and keeps 0.17. Bins 20, 100 and 200 drop to −70 dB. The
         // 0.18 gains and 0.1779 stay; 0.1777 falls because it is under 0.1778.
         h.gain[10] = h.gain[20] = h.gain[100] = h.gain[200] = 0.17f;
         h.gain[21] = h.gain[101] = h.gain[201] = 0.18f;
         h.gain[30] = 0.1777f;
         h.gain[31] = 0.1779f;
         // Only bin 10 of [6, 17) is under 0.31, so the suppressed-band rule stays off with this
         // flat error power.
         GaFill(h.error_power, 0, 257, 1e4f);
       },
       [](const GaHarness&, int k, float before) {
         return k >= 17 && before < 0.1778f ? kGaMinus70Db : before;
       }},
      {"level 2: suppressed speech band under quiet upper bands", 2, 1.0f, 0.0f, suppressed,
       [](const GaHarness&, int k, float) {
         // Capped below B8000 at the median of [B300, B2800), 0.2, then the
         // 0.05 gains above B1000 fall to -70 dB.
         if (k < 46)
           return 0.2f;
         // The 33 bins [46, 79) were 0.05: first capped to 0.2, they were never raised, and 0.05 <
         // 0.1778 sends them to −70 dB.
         if (k < 79)
           return kGaMinus70Db;
         // Bins [79, 130) are capped from 0.5 to 0.2. From B8000 = 130 the gains keep 1, since the
         // cap runs only to B8000.
         return k < 130 ? 0.2f : 1.0f;
       }},
      {"level 2: three open bins in [B300, B1000)", 2, 1.0f, 0.0f,
       [&suppressed](GaHarness& h) {
         suppressed(h);
         // Bin 13 at 0.9 leaves 8 suppressed bins, one short of 9, so only the −70 dB rule acts.
         h.gain[13] = 0.9f;
       },
       [](const GaHarness&, int k, float before) {
         return k >= 46 && k < 79 ? kGaMinus70Db : before;
       }},
      {"level 2: upper median not below 0.1", 2, 1.0f, 0.0f,
       [&suppressed](GaHarness& h) {
         suppressed(h);
         // A median of exactly 0.1 is not below kQuietUpperGain. The 0.1 gains are still under −15
         // dB and drop to −70 dB.
         GaFill(h.gain, 46, 79, 0.1f);
       },
       [](const GaHarness&, int k, float before) {
         return k >= 46 && k < 79 ? kGaMinus70Db : before;
       }},
      {"level 2: loud upper bands against a quiet low band", 2, 1.0f, 0.0f,
       [](GaHarness& h) {
         // Gains run 0.40, 0.45, … 0.90 over [6, 17); the rank-5 element is 0.65. None is under
         // 0.31.
         for (int k = 6; k < 17; ++k)
           h.gain[static_cast<size_t>(k)] = 0.4f + 0.05f * static_cast<float>(k - 6);
         // Upper output power 1e5 against a low band near 0.4, so high_level ≥ 4 · low_level at
         // once.
         GaFill(h.error_power, 17, 130, 1e5f);
       },
       [](const GaHarness&, int k, float before) {
         // The median of [B300, B1000) caps everything below B1000.
         return k < 17 ? fminf(before, 0.4f + 0.05f * 5.0f) : before;
       }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // A fresh harness per case, so the level-2 trackers and other state do not carry between
    // cases.
    GaHarness h(16000, 1);
    RuvoPostProcessor_SetNlpLevel(h.pp(), c.level);
    c.setup(h);
    h.echo_score = c.echo_score;
    h.echo_tracker_score = c.tracker_score;
    const std::vector<float> before = h.gain;
    h.Assemble();
    // h.gain is the frame's G1, which ApplyNlpLevelRules changes in place before either path. The
    // check therefore sees G1 after the rules, also at level 3.
    for (int k = 0; k < h.bins(); ++k)
      ASSERT_FLOAT_EQ(c.expected(h, k, before[k]), h.gain[k]) << "bin " << k;
  }
}

// Checks the low-level tracker against the three steps of the assembly: rise, slow fall above
// kLoudLowLevel, fast fall below.
TEST(RuvoPostProcessorGainAssemblyTest, LevelTwoTrackersRiseAtOnceAndFallByTheLowBandLevel) {
  // Output power a on [B300, B1000) and b on [B1000, B8000).
  struct Frame {
    float a, b;
    float low;
  };
  const Frame kFrames[] = {
      {2e5f, 100.0f, 2e5f},                                // rises at once
      {1.5e5f, 100.0f, 2e5f + (1.5e5f - 2e5f) * 0.02f},    // loud: falls slowly
      {1000.0f, 100.0f, 199000.0f + (1000.0f - 199000.0f) * 0.2f},  // quiet: fast
  };
  GaHarness h(16000, 1);
  RuvoPostProcessor_SetNlpLevel(h.pp(), 2);
  // The tracker value this test starts from; each frame then applies 0.8 · old + 0.2 · b.
  float high = 1073.7418f;
  for (const Frame& f : kFrames) {
    // With every gain 1, output power equals error power. a and b are then exactly the two band
    // means, and b = 100 never reaches four times the low level.
    GaFill(h.gain, 0, h.bins(), 1.0f);
    GaFill(h.error_power, 6, 17, f.a);
    GaFill(h.error_power, 17, 130, f.b);
    h.Assemble();
    high = 0.8f * high + 0.2f * f.b;
    EXPECT_FLOAT_EQ(f.low, h.pp()->low_level) << f.a;
    EXPECT_FLOAT_EQ(high, h.pp()->high_level) << f.a;
  }
}

TEST(RuvoPostProcessorGainAssemblyTest, ConvergenceMuteSilencesAllButTheClassicComfortNoise) {
  struct Case {
    int level, standby, floor;
    bool silent;
  };
  // Levels 1 and 2 without the floor are silent. With the floor, the classic path refills the
  // zeroed bins with comfort noise. Level 3 outside standby takes the AI path, which adds no
  // comfort noise and stays silent even with the floor.
  const Case kCases[] = {
      {1, 0, 0, true},  {2, 0, 0, true},  {1, 0, 1, false}, {0, 0, 1, false},
      {3, 0, 0, true},  {3, 0, 1, true},  {3, 1, 1, false},
  };
  const int frames = 8;
  for (int rate : {16000, 32000}) {
    const int n = rate / 50;
    const PpSignals s = PpNoiseSignals(n, frames, 7);
    for (const Case& c : kCases) {
      SCOPED_TRACE(testing::Message() << rate << " Hz, level " << c.level << " standby "
                                      << c.standby << " floor " << c.floor);
      // A new post-processor per case; convergence mute is set before the first frame.
      GaPostProcessor pp(RuvoPostProcessor_Create(n, rate, 1));
      RuvoPostProcessor_SetNlpLevel(pp.get(), c.level);
      RuvoPostProcessor_SetStandby(pp.get(), c.standby);
      RuvoPostProcessor_SetComfortNoiseFloor(pp.get(), c.floor);
      RuvoPostProcessor_SetConvergenceMute(pp.get(), 1);
      std::vector<float> out(static_cast<size_t>(n));
      double energy = 0.0;
      for (int f = 0; f < frames; ++f) {
        PpRunFrame(pp.get(), s, f, n, out.data());
        for (float v : out)
          energy += static_cast<double>(v) * v;
        for (int k = 0; k < pp->num_bins; ++k) {
          // On the classic path the memset zeroes G1, so min(mask, 0) gives 0. The AI path writes
          // 0 directly while muted.
          ASSERT_EQ(0.0f, pp->final_gain[k]) << k;
          // Muted, the output spectrum is the comfort noise or nothing.
          ASSERT_EQ(c.silent ? 0.0f : pp->comfort_spectrum.re[k], pp->error_spectrum.re[k]) << k;
          ASSERT_EQ(c.silent ? 0.0f : pp->comfort_spectrum.im[k], pp->error_spectrum.im[k]) << k;
        }
      }
      // Silence must be exact: zero energy summed over all frames, not merely small.
      if (c.silent)
        EXPECT_EQ(0.0, energy);
      else
        EXPECT_GT(energy, 0.0);
    }
  }
}

TEST(RuvoPostProcessorGainAssemblyTest, ClassicGainIsMaskAndG1AndTheLowBandFrameTakesTheEchoGain) {
  // Level 0 with echo score 1 keeps G1 untouched, so the final gain shows only min(mask, G1)
  // limited to [0, 1].
  GaHarness h(16000, 2);
  RuvoPostProcessor_SetNlpLevel(h.pp(), 0);
  const float kMask[] = {1.0f, 0.5f, 0.3f, 1.0f};
  const float kG1[] = {0.7f, 0.6f, 0.9f, 1.4f};
  const float kEchoGain[] = {1.5f, -0.2f, 0.5f, 0.25f};
  // Per bin: min(1, 0.7) = 0.7, min(0.5, 0.6) = 0.5, min(0.3, 0.9) = 0.3, and min(1, 1.4) = 1.
  const float kFinal[] = {0.7f, 0.5f, 0.3f, 1.0f};
  for (int k = 0; k < h.bins(); ++k) {
    h.mask[k] = kMask[k % 4];
    h.gain[k] = kG1[k % 4];
    h.echo_gain[k] = kEchoGain[k % 4];
    h.SetError(k, 3.0f + static_cast<float>(k % 7), -2.0f);
  }
  h.Assemble();
  EXPECT_EQ(320, h.pp()->lowband_samples);
  for (int k = 0; k < h.bins(); ++k) {
    const float g = kFinal[k % 4];
    // The low-band frame takes the echo gain limited to [0, 1]: 1.5 becomes 1, −0.2 becomes 0.
    const float l = fminf(fmaxf(kEchoGain[k % 4], 0.0f), 1.0f);
    ASSERT_EQ(g, h.pp()->final_gain[k]) << k;
    // Exact equality holds because the test forms the same single float product as ApplyFinalGain.
    ASSERT_EQ(h.error_re[k] * g, h.ErrorRe(k)) << k;
    ASSERT_EQ(h.error_im[k] * g, h.ErrorIm(k)) << k;
    ASSERT_EQ(h.error_re[k] * l, h.pp()->lowband_spectrum.re[k]) << k;
    ASSERT_EQ(h.error_im[k] * l, h.pp()->lowband_spectrum.im[k]) << k;
  }
}

TEST(RuvoPostProcessorGainAssemblyTest, BandwidthLimiterCutsAboveTheHighestActiveGroupsWhileEchoIsHeld) {
  // Group counts c0 … c15 (bins above the threshold 1.0 among 16j … 16j + 15).
  using Counts = std::array<int, 16>;
  // Trace: c15 = 5 sets hi = 224, c14 is skipped, c13 = 0 sets lo = 192, and the span 32 ≤ 160
  // gives a cutoff of 192. s5 = 0 < 10 applies the cut at once.
  const Counts kTopActive = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 5};
  // c0 = 12 resets the hold to 0 and the countdown to 10, and nothing is applied.
  const Counts kStrongLow = {12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 5};
  // s3 = 5, s4 = 10, s5 = 12, s5 + c5 = 12: counts down.
  const Counts kCountdown = {2, 2, 1, 5, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 5};
  // s3 = 6: keeps the hold and the countdown.
  const Counts kSteady = {6, 0, 0, 4, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 5};
  // Active from group 5 up, quiet group 4: the span 224 − 48 is too wide.
  const Counts kWide = {0, 0, 0, 0, 0, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5};
  // Quiet top, active group 13: the cut is at the quiet group below it.
  const Counts kQuietTop = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0};
  // Steps run in order on one post-processor, as each depends on the hold and countdown the
  // previous step left.
  struct Step {
    const char* what;
    Counts counts;
    int echo_hold;
    int repeat;
    // After the step; bins from the cutoff are removed when `cut`.
    int hold, countdown, apply, cutoff;
    bool cut;
  };
  const Step kSteps[] = {
      {"groups 15 and 14 active, little below", kTopActive, 1, 1, 1, 0, 1, 192, true},
      {"strong low band", kStrongLow, 1, 1, 0, 10, 0, 192, false},
      {"counting down", kCountdown, 1, 9, 1, 1, 0, 192, false},
      {"countdown over", kCountdown, 1, 1, 1, 0, 1, 192, true},
      {"held", kSteady, 1, 1, 1, 0, 1, 192, true},
      {"strong low band again", kStrongLow, 1, 1, 0, 10, 0, 192, false},
      {"not held", kSteady, 1, 1, 0, 10, 0, 192, false},
      {"no echo hold", kTopActive, 0, 1, 0, 10, 0, 192, false},
      {"too wide", kWide, 1, 1, 1, 0, 1, 256, false},
      {"quiet top", kQuietTop, 1, 1, 1, 0, 1, 176, true},
  };
  for (int rate : {16000, 32000}) {
    GaHarness h(rate, 0);
    RuvoPostProcessor_SetNlpLevel(h.pp(), 1);
    for (const Step& step : kSteps) {
      SCOPED_TRACE(testing::Message() << rate << " Hz: " << step.what);
      for (int r = 0; r < step.repeat; ++r) {
        for (int k = 0; k < h.bins(); ++k) {
          const int group = k / 16;
          // Active bins have magnitude √17, above the threshold 1, and quiet ones 0.5. At 32 kHz
          // the bins from 256 up are quiet, because the limiter counts only the first 256 bins
          // while its cut runs to num_bins.
          const bool active = group < 16 && k % 16 < step.counts[static_cast<size_t>(group)];
          h.SetError(k, active ? 4.0f : 0.5f, active ? -1.0f : 0.0f);
        }
        h.pp()->echo_hold = step.echo_hold;
        h.Assemble();
        const int from = step.cut ? step.cutoff : h.bins();
        for (int k = 0; k < h.bins(); ++k) {
          const bool removed = k >= from;
          ASSERT_EQ(removed ? 0.0f : 1.0f, h.pp()->final_gain[k]) << k;
          ASSERT_EQ(removed ? 0.0f : h.error_re[k], h.ErrorRe(k)) << k;
          ASSERT_EQ(removed ? 0.0f : h.error_im[k], h.ErrorIm(k)) << k;
        }
      }
      EXPECT_EQ(step.hold, h.pp()->limiter_hold);
      EXPECT_EQ(step.countdown, h.pp()->limiter_countdown);
      EXPECT_EQ(step.apply, h.pp()->limiter_apply);
      if (step.echo_hold == 1) {
        EXPECT_EQ(step.cutoff, h.pp()->limiter_cutoff);
      }
    }
  }
}

// A Bark-scale formula, used here only to rebuild the expected equaliser curve.
double GaBark(double f) {
  return 13.1 * atan(0.00074 * f) + 2.24 * atan(1.85e-8 * f * f) + 1e-4 * f;
}

TEST(RuvoPostProcessorGainAssemblyTest, EqualiserCurveFallsLinearlyOnTheBarkScale) {
  for (int rate : {16000, 32000}) {
    GaPostProcessor pp(RuvoPostProcessor_Create(rate / 50, rate, 1));
    const int bins = pp->num_bins;
    // Two bands, 1 at 0 Hz and 0 at half the rate: 1 − Bark(f) / Bark(rate / 2)
    // at the bins' frequencies, spaced rate / (2·bins) Hz apart in whole Hz.
    const int df = rate / (2 * bins);
    const double top = GaBark(rate / 2);
    for (int k = 0; k < bins; ++k) {
      const double b = GaBark(static_cast<double>(k) * df);
      // Values at or above the top Bark are clamped to 0, so the curve never goes negative.
      const double expected = b >= top ? 0.0 : 1.0 - b / top;
      ASSERT_NEAR(expected, pp->equaliser_curve[k], 1e-5) << rate << " bin " << k;
    }
  }
}

// On quiet frames, a hold above 9 switches the equaliser off and then the hold counts up. Far-end
// silence switches it off without touching the hold.
TEST(RuvoPostProcessorGainAssemblyTest, EqualiserHoldsTenFarActiveFramesAfterTheTopPowerFalls) {
  struct Step {
    const char* what;
    int far_active;
    // Mean error power over [B15000, num_bins).
    float top_power;
    int repeat;
    int on, hold;
  };
  const Step kSteps[] = {
      {"loud top", 1, 1001.0f, 1, 1, 0},
      {"ten quiet far-active frames", 1, 1000.0f, 10, 1, 10},
      {"the eleventh", 1, 1000.0f, 1, 0, 11},
      {"loud again", 1, 1e6f, 1, 1, 0},
      {"three quiet frames", 1, 0.0f, 3, 1, 3},
      {"far end inactive", 0, 1e6f, 1, 0, 3},
      {"stays off while quiet", 1, 0.0f, 1, 0, 4},
      {"loud once more", 1, 2000.0f, 1, 1, 0},
  };
  GaHarness h(16000, 1);
  RuvoPostProcessor_SetNlpLevel(h.pp(), 1);
  const int top = h.band(RUVO_POST_PROCESSOR_B15000);
  for (const Step& step : kSteps) {
    SCOPED_TRACE(step.what);
    for (int r = 0; r < step.repeat; ++r) {
      for (int k = 0; k < h.bins(); ++k)
        h.SetError(k, 10.0f + static_cast<float>(k % 5), 1.0f);
      // Only the mean over [B15000, num_bins) matters; the power below it is set just to differ
      // from the top.
      GaFill(h.error_power, 0, top, 5000.0f);
      GaFill(h.error_power, top, h.bins(), step.top_power);
      h.pp()->far_end_active = step.far_active;
      h.Assemble();
      for (int k = 0; k < h.bins(); ++k) {
        // When on, each bin is scaled by the curve exactly once.
        const float curve = step.on ? h.pp()->equaliser_curve[k] : 1.0f;
        ASSERT_EQ(h.error_re[k] * curve, h.ErrorRe(k)) << k;
        ASSERT_EQ(h.error_im[k] * curve, h.ErrorIm(k)) << k;
        // The equaliser leaves the recorded gain alone.
        ASSERT_EQ(1.0f, h.pp()->final_gain[k]) << k;
      }
    }
    EXPECT_EQ(step.on, h.pp()->equaliser_on);
    EXPECT_EQ(step.hold, h.pp()->equaliser_hold);
  }
}

TEST(RuvoPostProcessorGainAssemblyTest, ComfortNoiseRunsEveryClassicFrameAndFloorsWeakerBins) {
  GaHarness h(16000, 1);
  RuvoPostProcessor_SetNlpLevel(h.pp(), 3);
  RuvoPostProcessor_SetComfortNoiseFloor(h.pp(), 1);
  // The twin is stepped only on classic frames, with the same near power, so it draws the same
  // noise as the post-processor's generator.
  GaComfortNoise twin(RuvoComfortNoise_Create(257));
  std::vector<float> shaped_re(257), shaped_im(257), flat_re(257), flat_im(257);
  RuvoSplitComplex shaped{shaped_re.data(), shaped_im.data(), 257, 0};
  RuvoSplitComplex flat{flat_re.data(), flat_im.data(), 257, 0};
  // Classic frames (standby at level 3) with and without the floor, and AI
  // frames, which leave the generator alone.
  struct Frame {
    int standby, floor;
  };
  // At level 3, standby 1 takes the classic path and standby 0 the AI path. Frame {1, 0} still
  // generates noise but does not floor.
  const Frame kFrames[] = {{1, 1}, {1, 1}, {0, 1}, {1, 0}, {0, 0}, {1, 1}};
  int raised = 0, kept = 0;
  for (size_t f = 0; f < std::size(kFrames); ++f) {
    SCOPED_TRACE(f);
    const Frame& frame = kFrames[f];
    RuvoPostProcessor_SetStandby(h.pp(), frame.standby);
    RuvoPostProcessor_SetComfortNoiseFloor(h.pp(), frame.floor);
    for (int k = 0; k < 257; ++k) {
      h.near_power[k] = 1e5f * static_cast<float>(1 + (k + f) % 9);
      // Bins well below and well above any comfort noise.
      const float m = k % 3 == 0 ? 1e-3f : 1e4f;
      h.SetError(k, m, -m);
    }
    const std::vector<float> flat_before(h.pp()->comfort_flat_spectrum.re,
                                         h.pp()->comfort_flat_spectrum.re + 257);
    h.Assemble();
    // AI frames must leave the flat spectrum exactly as it was, which also keeps the twin in step.
    if (frame.standby == 0) {
      EXPECT_EQ(flat_before, std::vector<float>(h.pp()->comfort_flat_spectrum.re,
                                                h.pp()->comfort_flat_spectrum.re + 257));
      continue;
    }
    RuvoComfortNoise_Generate(twin.get(), h.near_power.data(), 257, &shaped, &flat);
    for (int k = 0; k < 257; ++k) {
      ASSERT_EQ(flat_re[k], h.pp()->comfort_flat_spectrum.re[k]) << k;
      ASSERT_EQ(flat_im[k], h.pp()->comfort_flat_spectrum.im[k]) << k;
      const float noise = shaped_re[k] * shaped_re[k] + shaped_im[k] * shaped_im[k];
      const float error = h.error_re[k] * h.error_re[k] + h.error_im[k] * h.error_im[k];
      const bool floored = frame.floor == 1 && noise > error;
      ASSERT_EQ(floored ? shaped_re[k] : h.error_re[k], h.ErrorRe(k)) << k;
      ASSERT_EQ(floored ? shaped_im[k] : h.error_im[k], h.ErrorIm(k)) << k;
      // Gains and masks are 1, so any change to the error comes from the floor alone.
      ASSERT_EQ(1.0f, h.pp()->final_gain[k]) << k;
      if (frame.floor == 1)
        (floored ? raised : kept) += 1;
    }
  }
  EXPECT_GT(raised, 0);
  EXPECT_GT(kept, 0);
}

TEST(RuvoPostProcessorGainAssemblyTest, UpperBandCarriesTheFlatComfortNoiseOfTheLastClassicFrame) {
  // Classic frames, then AI frames (which leave the generator alone), then a
  // silent upper band at gain 0 with the floor on: it is the flat comfort
  // noise of the last classic frame; with the floor off, silence.
  for (int floor : {1, 0}) {
    SCOPED_TRACE(testing::Message() << "floor " << floor);
    const int n = 320, frames = 6;
    // Twice the frame count, because the run goes through classic frames and then AI frames.
    const PpSignals s = PpNoiseSignals(n, 2 * frames, 29);
    GaPostProcessor pp(RuvoPostProcessor_Create(n, 16000, 1));
    RuvoPostProcessor_SetComfortNoiseFloor(pp.get(), floor);
    RuvoPostProcessor_SetNlpLevel(pp.get(), 1);
    std::vector<float> out(n);
    for (int f = 0; f < frames; ++f)
      PpRunFrame(pp.get(), s, f, n, out.data());
    const RuvoSplitComplex& flat = pp->comfort_flat_spectrum;
    // The copy is taken after the last classic frame. The AI frames that follow must not
    // regenerate it.
    const std::vector<float> flat_re(flat.re, flat.re + 257), flat_im(flat.im, flat.im + 257);
    RuvoPostProcessor_SetNlpLevel(pp.get(), 3);
    for (int f = frames; f < 2 * frames; ++f)
      PpRunFrame(pp.get(), s, f, n, out.data());

    const std::vector<int16_t> silence(n, 0);
    std::vector<int16_t> upper(n);
    double energy = 0.0;
    for (int f = 0; f < 3; ++f) {
      // Gain 0 with silent input: with the floor on, the upper band is exactly the stored flat
      // noise on each of the three calls, which are not regenerated.
      RuvoPostProcessor_ProcessHighBand(pp.get(), silence.data(), upper.data(), n, 0.0f);
      for (int16_t v : upper)
        energy += static_cast<double>(v) * v;
      for (int k = 0; k < 257; ++k) {
        ASSERT_EQ(floor ? flat_re[k] : 0.0f, pp->upper_spectrum.re[k]) << k;
        ASSERT_EQ(floor ? flat_im[k] : 0.0f, pp->upper_spectrum.im[k]) << k;
      }
    }
    if (floor)
      EXPECT_GT(energy, 0.0);
    else
      EXPECT_EQ(0.0, energy);
  }
}

// The probe is shared with the fake filter, to script its outputs and read the calls it recorded.
// The filter is kept as the raw pointer handed to the post-processor.
struct GaFakeAiec {
  std::shared_ptr<FakeAiFilterProbe> probe;
  void* filter;
};

// A fake in every AI echo-cancellation slot, enabled, behind NLP level 3 and
// the given version.
std::vector<GaFakeAiec> GaInstallAiecFakes(RuvoPostProcessor* pp, int version) {
  std::vector<GaFakeAiec> fakes;
  for (int slot = 0; slot < RUVO_POST_PROCESSOR_AIEC_SLOTS; ++slot) {
    // The same kind of fake goes into every slot, so a call on the wrong slot would show in that
    // slot's probe.
    auto probe = std::make_shared<FakeAiFilterProbe>(FakeAiFilterKind::kAiec);
    void* filter = MakeFakeAiecFilter(probe).release();
    RuvoPostProcessor_SetAiecFilter(pp, static_cast<RuvoPostProcessorAiecSlot>(slot), filter);
    fakes.push_back({probe, filter});
  }
  // The model is set after the filters are in place. The version chosen here picks which slot
  // later runs.
  RuvoPostProcessor_SetAiecModel(pp, "weights", "graph", version);
  RuvoPostProcessor_SetNlpLevel(pp, 3);
  // Calls made while installing are cleared, so counts cover only the frames that follow.
  for (GaFakeAiec& f : fakes)
    f.probe->ClearCalls();
  return fakes;
}

// What the post-processor's noise gain estimator gives for the harness'
// error power and noise with no echo, from a twin estimator.
class GaNoiseGainTwin {
 public:
  // The same creation arguments and floor level −1 as the configuration this test expects of the
  // post-processor's noise-gain estimator. Without them the twin's gains would not match.
  explicit GaNoiseGainTwin(int bins)
      : estimator_(RuvoGainEstimator_Create(16000, bins, 1)),
        zeros_(static_cast<size_t>(bins), 0.0f),
        gain(static_cast<size_t>(bins)) {
    RuvoGainEstimator_SetFloorLevel(estimator_.get(), -1);
  }
  // Must be called once per AI-path Assemble, with that frame's inputs, so the twin's smoothing
  // state keeps step.
  void Next(const GaHarness& h) {
    RuvoGainEstimator_Process(estimator_.get(), h.error_power.data(), zeros_.data(),
                              h.noise.data(), gain.data(), nullptr);
  }

 private:
  GaGainEstimator estimator_;
  std::vector<float> zeros_;

 public:
  std::vector<float> gain;
};

TEST(RuvoPostProcessorGainAssemblyTest, AiPathCombinesTheModelMaskByFilterType) {
  // Per bin k % 4: the model's mask A, G1 and the DCCRN mask M; the model's
  // score 0.5 smooths to 0.1·0.5 + 0.9·1.0 = 0.95.
  const std::vector<float> kA = {0.8f, 0.3f, 1.5f, -0.5f};
  const float kG1[] = {0.4f, 0.4f, 0.4f, 0.4f};
  const float kM[] = {0.9f, 0.9f, 0.2f, 0.9f};
  struct Case {
    int filter_type, jitter;
    // The gain before the noise-only gain, and the mask the low-band frame
    // takes (limited to [0, 1]), per bin k % 4.
    std::array<float, 4> gain, lowband;
  };
  const Case kCases[] = {
      // A pulled toward G1 where it is above: 0.4 + 0.4·0.95, 0.4 + 1.1·0.95.
      {0, 0, {0.78f, 0.3f, 0.2f, 0.0f}, {0.78f, 0.3f, 1.0f, 0.0f}},
      {0, 1, {0.78f, 0.3f, 0.2f, 0.0f}, {0.78f, 0.3f, 1.0f, 0.0f}},
      {1, 0, {0.8f, 0.3f, 0.2f, 0.0f}, {0.8f, 0.3f, 1.0f, 0.0f}},
      {1, 1, {0.4f, 0.3f, 0.2f, 0.0f}, {0.8f, 0.3f, 1.0f, 0.0f}},
      {2, 0, {0.8f, 0.3f, 0.2f, 0.0f}, {0.8f, 0.3f, 1.0f, 0.0f}},
      {2, 1, {0.8f, 0.3f, 0.2f, 0.0f}, {0.8f, 0.3f, 1.0f, 0.0f}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "type " << c.filter_type << " jitter " << c.jitter);
    GaHarness h(16000, c.filter_type);
    std::vector<GaFakeAiec> fakes = GaInstallAiecFakes(h.pp(), 3);
    GaFakeAiec& model = fakes[RUVO_POST_PROCESSOR_AIEC_105M_MDF];
    std::vector<float> a(257);
    for (int k = 0; k < 257; ++k)
      a[k] = kA[k % 4];
    model.probe->set_gains(a);
    model.probe->set_value(0.5f);
    RuvoPostProcessor_SetJitter(h.pp(), c.jitter);
    GaFill(h.error_power, 0, 257, 1e6f);
    // Noise of 100 under error power 1e6 keeps the noise-only gain near 1, so the mask combination
    // decides.
    GaFill(h.noise, 0, 257, 100.0f);
    for (int k = 0; k < 257; ++k) {
      h.gain[k] = kG1[k % 4];
      h.mask[k] = kM[k % 4];
      h.SetError(k, 2.0f + static_cast<float>(k % 3), 1.0f);
    }
    GaNoiseGainTwin noise_gain(257);
    noise_gain.Next(h);
    h.Assemble();
    EXPECT_EQ(1, model.probe->CallCount("Process"));
    EXPECT_FLOAT_EQ(0.95f, h.pp()->aiec_score_smoothed);
    EXPECT_EQ(320, h.pp()->lowband_samples);
    for (int k = 0; k < 257; ++k) {
      // The noise-only gain stays near 1 here, so that the combination shows.
      ASSERT_GT(noise_gain.gain[k], 0.9f) << k;
      const float g = fminf(c.gain[static_cast<size_t>(k % 4)], noise_gain.gain[k]);
      const float l = c.lowband[static_cast<size_t>(k % 4)];
      ASSERT_NEAR(g, h.pp()->final_gain[k], 1e-6f) << k;
      ASSERT_NEAR(h.error_re[k] * g, h.ErrorRe(k), 1e-5f) << k;
      ASSERT_NEAR(h.error_im[k] * g, h.ErrorIm(k), 1e-5f) << k;
      ASSERT_NEAR(h.error_re[k] * l, h.pp()->lowband_spectrum.re[k], 1e-5f) << k;
      ASSERT_NEAR(h.error_im[k] * l, h.pp()->lowband_spectrum.im[k], 1e-5f) << k;
    }
  }
}

TEST(RuvoPostProcessorGainAssemblyTest, AiScoreIsLimitedFallsSlowlyAndRisesAtOnce) {
  struct Frame {
    float score, smoothed;
  };
  const Frame kFrames[] = {
      {1.7f, 1.0f},   {0.0f, 0.9f}, {-0.3f, 0.81f}, {0.5f, 0.779f},
      {0.9f, 0.9f},   {2.0f, 1.0f},
  };
  GaHarness h(16000, 2);
  std::vector<GaFakeAiec> fakes = GaInstallAiecFakes(h.pp(), 6);
  for (const Frame& f : kFrames) {
    // Version 6 runs the 80M_MDF slot; only its score is scripted.
    fakes[RUVO_POST_PROCESSOR_AIEC_80M_MDF].probe->set_value(f.score);
    h.Assemble();
    EXPECT_NEAR(f.smoothed, h.pp()->aiec_score_smoothed, 1e-6f) << f.score;
  }
}

TEST(RuvoPostProcessorGainAssemblyTest, AiPathWithoutAModelShrinksTheScoreAndUsesG1MaskAndNoise) {
  struct Case {
    int filter_type, jitter;
  };
  const Case kCases[] = {{0, 0}, {1, 0}, {1, 1}, {2, 0}, {2, 1}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "type " << c.filter_type << " jitter " << c.jitter);
    GaHarness h(16000, c.filter_type);
    // Version −1 has no slot: no model runs, the mask stays 1 and the score stays 0.
    std::vector<GaFakeAiec> fakes = GaInstallAiecFakes(h.pp(), -1);
    RuvoPostProcessor_SetJitter(h.pp(), c.jitter);
    GaNoiseGainTwin noise_gain(257);
    float smoothed = 1.0f;
    for (int frame = 0; frame < 4; ++frame) {
      for (int k = 0; k < 257; ++k) {
        h.gain[k] = 0.1f + 0.003f * static_cast<float>(k);
        h.mask[k] = k % 2 ? 0.6f : 1.0f;
        h.error_power[k] = 1e4f * static_cast<float>(1 + k % 5);
        h.noise[k] = 3e3f;
      }
      const std::vector<float> g1 = h.gain;
      noise_gain.Next(h);
      h.Assemble();
      // A score of 0 below the smoothed value gives 0.9 · old, so 0.9, 0.81, 0.729, 0.6561.
      smoothed *= 0.9f;
      ASSERT_NEAR(smoothed, h.pp()->aiec_score_smoothed, 1e-6f);
      for (int k = 0; k < 257; ++k) {
        float g = fminf(h.mask[k], noise_gain.gain[k]);
        if (c.filter_type == 0)
          g = fminf(g, g1[k] + (1.0f - g1[k]) * smoothed);
        if (c.filter_type == 1 && c.jitter == 1)
          g = fminf(g, g1[k]);
        ASSERT_NEAR(g, h.pp()->final_gain[k], 1e-6f) << k;
      }
    }
    for (GaFakeAiec& f : fakes)
      EXPECT_EQ(0, f.probe->CallCount("Process"));
  }
}

TEST(RuvoPostProcessorGainAssemblyTest, VersionsPickTheirModelAndItsVariant) {
  struct Case {
    int version;
    RuvoPostProcessorAiecSlot slot;
    // −1: no variant call.
    int variant;
  };
  // Versions 2 and 7 set variant 1, and 4 and 8 set variant 0, as they share a slot. The others
  // only process.
  const Case kCases[] = {
      {0, RUVO_POST_PROCESSOR_AIEC_95M_AMDF, -1},  {1, RUVO_POST_PROCESSOR_AIEC_60M_AMDF, -1},
      {2, RUVO_POST_PROCESSOR_AIEC_95M_MDF, 1},    {3, RUVO_POST_PROCESSOR_AIEC_105M_MDF, -1},
      {4, RUVO_POST_PROCESSOR_AIEC_95M_MDF, 0},    {5, RUVO_POST_PROCESSOR_AIEC_80M_SMDF, -1},
      {6, RUVO_POST_PROCESSOR_AIEC_80M_MDF, -1},   {7, RUVO_POST_PROCESSOR_AIEC_140M_MDF, 1},
      {8, RUVO_POST_PROCESSOR_AIEC_140M_MDF, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "version " << c.version);
    GaHarness h(16000, 1);
    std::vector<GaFakeAiec> fakes = GaInstallAiecFakes(h.pp(), c.version);
    h.Assemble();
    for (int slot = 0; slot < RUVO_POST_PROCESSOR_AIEC_SLOTS; ++slot) {
      std::vector<std::string> expected;
      if (slot == c.slot) {
        if (c.variant >= 0)
          expected.push_back("SetModelVariant");
        expected.push_back("Process");
      }
      std::vector<std::string> seen;
      for (const FakeAiFilterCall& call : fakes[static_cast<size_t>(slot)].probe->calls()) {
        // Only these two operations are compared, in order, so the variant must be set before
        // Process.
        if (call.operation == "SetModelVariant" || call.operation == "Process")
          seen.push_back(call.operation);
        if (call.operation == "SetModelVariant") {
          EXPECT_EQ(static_cast<double>(c.variant), call.values.at(0));
        }
      }
      EXPECT_EQ(expected, seen) << "slot " << slot;
    }
  }
}

TEST(RuvoPostProcessorGainAssemblyTest, OneInferencePerAiFrameTimedByTheBaseClock) {
  base::test::ScopedVirtualClock clock;
  // A fixed virtual wall clock; only the differences the fake adds are measured.
  clock.SetWallClock(base::Time::UnixEpoch() + base::TimeDelta::FromMilliseconds(1765670400000));
  const int frames = 6;
  const PpSignals s = PpNoiseSignals(320, 3 * frames, 17);
  GaPostProcessor pp(RuvoPostProcessor_Create(320, 16000, 1));
  std::vector<GaFakeAiec> fakes = GaInstallAiecFakes(pp.get(), 5);
  FakeAiFilterProbe& model = *fakes[RUVO_POST_PROCESSOR_AIEC_80M_SMDF].probe;
  // Each Process advances the virtual clock by 2 ms, so the measured inference time is exactly 2.
  model.set_on_process([&clock] { clock.Advance(base::TimeDelta::FromMilliseconds(2)); });
  std::vector<float> out(320);
  // Classic frames (standby), AI frames, classic again.
  struct Phase {
    int standby;
    int calls;
    float inference_ms;
  };
  // Classic frames report −1, which ApplyNlpLevelRules writes every frame and only the AI path
  // overwrites. Process counts are cumulative: 0, then 6, and still 6.
  const Phase kPhases[] = {{1, 0, -1.0f}, {0, frames, 2.0f}, {1, frames, -1.0f}};
  int frame = 0;
  for (const Phase& phase : kPhases) {
    RuvoPostProcessor_SetStandby(pp.get(), phase.standby);
    for (int f = 0; f < frames; ++f, ++frame) {
      PpRunFrame(pp.get(), s, frame, 320, out.data());
      float inference_ms = 0.0f;
      RuvoPostProcessor_GetAiecInferenceMs(pp.get(), &inference_ms);
      ASSERT_NEAR(phase.inference_ms, inference_ms, 1e-3f) << frame;
    }
    EXPECT_EQ(phase.calls, model.CallCount("Process")) << "standby " << phase.standby;
  }
}

TEST(RuvoPostProcessorGainAssemblyTest, FramesOfEveryPathAllocateNothing) {
  for (int level : {0, 1, 2, 3}) {
    for (int rate : {16000, 32000}) {
      const int n = rate / 50;
      GaPostProcessor pp(RuvoPostProcessor_Create(n, rate, 0));
      RuvoPostProcessor_SetNlpLevel(pp.get(), level);
      RuvoPostProcessor_SetNsLevel(pp.get(), 1);
      RuvoPostProcessor_SetComfortNoiseFloor(pp.get(), 1);
      const PpSignals s = PpNoiseSignals(n, 12, 23);
      std::vector<float> out(static_cast<size_t>(n));
      // The first frame runs outside the measurement, so allocations made on first use do not
      // count.
      PpRunFrame(pp.get(), s, 0, n, out.data());
      EXPECT_EQ(0u, RuvoAllocationsDuring([&] {
                  for (int f = 1; f < 12; ++f)
                    PpRunFrame(pp.get(), s, f, n, out.data());
                }))
          << "level " << level << " at " << rate;
      // Checks the output of the last frame only.
      for (float v : out)
        ASSERT_TRUE(isfinite(v));
    }
  }
}

}  // namespace
}  // namespace tamrel::test
