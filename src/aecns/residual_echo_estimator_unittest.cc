/*
 * Tests of the residual echo estimator, driven through its public calls and read back through its
 * internal record. A rig feeds frames of random or scenario-made spectra to Process, then reads
 * the residual powers, the echo score and fields of the record. Random frames test the range
 * rules: the estimate stays within the error power, the score stays in [0, 1], and Process
 * allocates nothing. Scenarios built from test signals through a 512-point transform check the
 * coherence suppressor's near-talk state, gains and overdrive. Paired runs check that the four-bin
 * runs give the one-bin steps' bits.
 */
#include "src/aecns/residual_echo_estimator.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "src/aecns/residual_echo_estimator_internal.h"
#include "src/common/ruvo_real_fft.h"
#include "testing/dsp/echo_path.h"
#include "testing/dsp/ruvo_allocations.h"
#include "testing/dsp/ruvo_scoped.h"
#include "testing/dsp/test_signals.h"

namespace {

using tamrel::test::SignalRandom;
using ScopedResidualEcho =
    tamrel::test::RuvoScoped<RuvoResidualEchoEstimator, RuvoResidualEchoEstimator_Free>;

// One frame's inputs: the four spectra, their powers and the echo-estimate
// waveform.
struct ResidualFrame {
  // Four rows of bins each, indexed by the enum below. frame_size is the echo waveform's length;
  // it defaults to the 257-bin rig's 320 samples, and tests of the 513-bin rig pass 640.
  explicit ResidualFrame(int bins, int frame_size = 320)
      : re(4, std::vector<float>(bins)),
        im(4, std::vector<float>(bins)),
        power(4, std::vector<float>(bins)),
        echo_frame(frame_size) {}
  // Row order of re, im and power: far end, microphone, the linear filter's error, its echo
  // estimate.
  enum { kFar, kNear, kError, kEcho };
  // A view over the row's own storage, with the row's bin count as its length. It stays valid only
  // while this frame lives and its vectors are not resized.
  RuvoSplitComplex Spectrum(int which) {
    return {re[which].data(), im[which].data(), static_cast<int64_t>(re[which].size()), 0};
  }
  // Powers from the spectra.
  void MeasurePowers() {
    // Squared magnitude per bin for all four rows. Call it after any change to re or im, because
    // Process takes the powers as arrays separate from the spectra.
    for (int s = 0; s < 4; ++s)
      for (size_t k = 0; k < re[s].size(); ++k)
        power[s][k] = re[s][k] * re[s][k] + im[s][k] * im[s][k];
  }
  std::vector<std::vector<float>> re;
  std::vector<std::vector<float>> im;
  std::vector<std::vector<float>> power;
  std::vector<float> echo_frame;
};

// Owns one estimator and the buffer Process writes. 513 bins pick the 640-sample, 32 kHz,
// 1024-point shape; any other count picks 320 samples, 16 kHz and 512 points.
struct ResidualRig {
  explicit ResidualRig(int bins = 257)
      : bins(bins),
        estimator(bins == 513 ? RuvoResidualEchoEstimator_Create(640, 32000, 1024, 513)
                              : RuvoResidualEchoEstimator_Create(320, 16000, 512, 257)),
        residual(bins) {}
  // Raw pointer for the API calls and for reading the internal record; the scoped holder keeps
  // ownership and frees it.
  RuvoResidualEchoEstimator* get() const { return estimator.get(); }
  // One Process call on the frame. It returns the rig's residual buffer by reference, so the next
  // Run overwrites what an earlier caller still holds.
  const std::vector<float>& Run(ResidualFrame& f, int far_active = 1, float far_score = 1.0f) {
    const RuvoSplitComplex x = f.Spectrum(ResidualFrame::kFar);
    const RuvoSplitComplex d = f.Spectrum(ResidualFrame::kNear);
    const RuvoSplitComplex e = f.Spectrum(ResidualFrame::kError);
    const RuvoSplitComplex y = f.Spectrum(ResidualFrame::kEcho);
    // The far power row is passed both as far_power and as noise. Process reads neither, so any
    // row of num_bins floats does.
    RuvoResidualEchoEstimator_Process(
        get(), far_score, &x, &d, &e, &y, f.power[ResidualFrame::kFar].data(),
        f.power[ResidualFrame::kNear].data(), f.power[ResidualFrame::kError].data(),
        f.power[ResidualFrame::kEcho].data(), f.power[ResidualFrame::kFar].data(),
        f.echo_frame.data(), far_active, residual.data());
    return residual;
  }
  int bins;
  ScopedResidualEcho estimator;
  std::vector<float> residual;
};

// Random spectra whose level jumps from frame to frame over 100 dB, with
// silent frames and silent bins, the microphone partly made of the far end,
// and an unclamped echo waveform.
void FillRandomResidualFrame(SignalRandom& random, ResidualFrame& f) {
  // The frame's power level, drawn log-uniform between 10^-1 and 10^5, so successive frames can be
  // far apart in level.
  const double level = std::pow(10.0, 6.0 * random.Uniform() - 1.0);
  // About one frame in twenty has its whole error spectrum zeroed, which gives an error power of
  // zero in every bin.
  const bool silent_error = random.Uniform() < 0.05;
  // Fraction of the far spectrum added into the microphone, uniform in [0, 1), so the near-far
  // coherence changes from frame to frame.
  const double coupling = random.Uniform();
  for (size_t k = 0; k < f.re[0].size(); ++k) {
    for (int s = 0; s < 4; ++s) {
      // Each row and bin gets its own amplitude: the frame level times a power factor between
      // 10^-1 and 10^1. re and im are then Gaussian with that amplitude.
      const double a = std::sqrt(level * std::pow(10.0, 2.0 * random.Uniform() - 1.0));
      f.re[s][k] = static_cast<float>(a * random.Gaussian());
      f.im[s][k] = static_cast<float>(a * random.Gaussian());
    }
    // The far bin is added after all four rows are drawn, so the microphone holds its own noise
    // plus a scaled copy of the far bin.
    f.re[ResidualFrame::kNear][k] += static_cast<float>(coupling * f.re[ResidualFrame::kFar][k]);
    f.im[ResidualFrame::kNear][k] += static_cast<float>(coupling * f.im[ResidualFrame::kFar][k]);
    // Apart from whole silent frames, each error bin is zeroed with chance 0.02.
    if (silent_error || random.Uniform() < 0.02) {
      f.re[ResidualFrame::kError][k] = 0.0f;
      f.im[ResidualFrame::kError][k] = 0.0f;
    }
  }
  // Each sample is up to ±40000 in size with its own random envelope, beyond the 16-bit range, so
  // the nonlinear model's soft saturation sees large inputs.
  for (float& v : f.echo_frame)
    v = static_cast<float>(40000.0 * (2.0 * random.Uniform() - 1.0) * random.Uniform());
  // Powers are taken after the zeroing, so a zeroed error bin has a power of exactly 0.
  f.MeasurePowers();
}

// Spectra of the signals of an echo scenario, frame by frame, as the
// suppressor makes them: the last fft_size samples up to the frame's end
// through the windowed transform (zeros before the start).
class ResidualScenario {
 public:
  // Signals are kept in the order far, near, error, matching the frame rows kFar, kNear and
  // kError. The echo row is never filled by Fill.
  ResidualScenario(std::vector<float> far, std::vector<float> near, std::vector<float> error)
      : signals_{std::move(far), std::move(near), std::move(error)},
        fft_(RuvoRealFft_Create(kFft, kHop, 1)) {}
  // Counts whole hops in the microphone signal and drops a partial hop at the end: 70·320 samples
  // give 70 frames.
  int frames() const { return static_cast<int>(signals_[1].size()) / kHop; }
  // The window for frame i ends at (i+1)·320. Frame 0 therefore sees 192 zeros and then the first
  // 320 samples, and each later window overlaps the previous one by 192 samples.
  void Fill(int index, ResidualFrame& f) {
    std::vector<float> window(kFft);
    for (int s = 0; s < 3; ++s) {
      const int end = (index + 1) * kHop;
      for (int i = 0; i < kFft; ++i) {
        const int t = end - kFft + i;
        window[i] = t >= 0 ? signals_[s][t] : 0.0f;
      }
      // Writes signal s into its own row; the echo row keeps whatever the caller put there.
      RuvoRealFft_Forward(fft_.get(), window.data(), f.re[s].data(), f.im[s].data(), kFft);
    }
    f.MeasurePowers();
  }

 private:
  // 512 points and a 320-sample hop, the 257-bin rig's shape, so scenario frames fit a
  // ResidualFrame of 257 bins.
  static constexpr int kFft = 512;
  static constexpr int kHop = 320;
  std::vector<float> signals_[3];
  tamrel::test::RuvoScoped<RuvoRealFft, RuvoRealFft_Free> fft_;
};

// Rate for the echo paths and the speech-like talker, matching the 257-bin rig's 16 kHz.
constexpr int kScenarioRate = 16000;
// 1.4 s: the speech-like talker pauses from 1.5 s.
constexpr size_t kScenarioSamples = 70 * 320;

// The far end's echo in the microphone, and a 20 dB weaker echo through
// another path as the filter's error; nobody talks at the near end.
ResidualScenario FarOnlyEcho(SignalRandom& random) {
  const std::vector<float> far = tamrel::test::WhiteNoise(random, kScenarioSamples, 2000.0);
  const tamrel::test::EchoPath path(random, kScenarioRate, 1.0, 8.0, 6.0);
  const tamrel::test::EchoPath residual_path(random, kScenarioRate, 1.0, 8.0, 26.0);
  // Only far, near and error are set. RunCoherence reads only those three, so the echo row stays
  // unused in scenarios.
  return ResidualScenario(far, path.Apply(far), residual_path.Apply(far));
}

// A near-end talker and a far end holding only a faint hiss; the error is
// the microphone (or the microphone with an unrelated noise as loud).
ResidualScenario NearOnlySpeech(SignalRandom& random, bool noisy_error) {
  const std::vector<float> far = tamrel::test::WhiteNoise(random, kScenarioSamples, 1.0);
  const std::vector<float> near =
      tamrel::test::SpeechLike(random, kScenarioRate, kScenarioSamples, -25.0);
  // Without noise the error is the microphone sample for sample. The near-error coherence then
  // approaches one and the near-far coherence stays low: pure near talk.
  std::vector<float> error = near;
  // An independent noise as loud as the talker lowers the near-error coherence. The low-gain test
  // expects near state 0 in this case.
  if (noisy_error) {
    const std::vector<float> noise = tamrel::test::WhiteNoise(
        random, kScenarioSamples, tamrel::test::DbfsToAmplitude(-25.0));
    for (size_t i = 0; i < error.size(); ++i)
      error[i] += noise[i];
  }
  return ResidualScenario(far, near, error);
}

// The far end's echo under a near-end noise as loud, in the microphone and
// in the error, for 20 s.
ResidualScenario EchoUnderNearNoise(SignalRandom& random) {
  // 1000 frames of 320 samples, 20 s at 16 kHz. This lets the local minimum rise slowly over many
  // frames.
  const size_t samples = 1000 * 320;
  const std::vector<float> far = tamrel::test::WhiteNoise(random, samples, 2000.0);
  const tamrel::test::EchoPath path(random, kScenarioRate, 1.0, 8.0, 6.0);
  std::vector<float> near = path.Apply(far);
  const std::vector<float> noise = tamrel::test::WhiteNoise(random, samples, 1000.0);
  for (size_t i = 0; i < near.size(); ++i)
    near[i] += noise[i];
  // The error is the near noise alone, so the error holds no echo and the microphone holds echo
  // plus that noise.
  return ResidualScenario(far, near, noise);
}

// Mean of h over bins 10 … 69, the same 60 bins over which the coherence readings are averaged.
float MeanGainOverCoherenceBins(const std::vector<float>& h) {
  float sum = 0.0f;
  for (int k = 10; k < 70; ++k)
    sum += h[k];
  return sum / 60.0f;
}

// Drives the coherence step alone over a scenario, calling `check` after
// every frame with the frame index, the readings and the gains.
template <typename Check>
void RunCoherence(RuvoResidualEchoEstimator* estimator, ResidualScenario& scenario, Check check) {
  ResidualFrame f(257);
  std::vector<float> h(257);
  std::vector<float> h2(257);
  for (int i = 0; i < scenario.frames(); ++i) {
    scenario.Fill(i, f);
    const RuvoSplitComplex x = f.Spectrum(ResidualFrame::kFar);
    const RuvoSplitComplex d = f.Spectrum(ResidualFrame::kNear);
    const RuvoSplitComplex e = f.Spectrum(ResidualFrame::kError);
    RuvoResidualEchoCoherence readings;
    RuvoResidualEcho_UpdateCoherence(estimator, &x, &d, &e, h.data(), h2.data(), &readings);
    check(i, readings, h, h2);
  }
}

// Rebuilds both grids from their step rules. Both start with bins 0 … 3, then steps of 2 up to 68,
// a jump to 82, steps of 4 up to 138, then 140, steps of 6 from 144 to 228, then 235, 242 and 249:
// 71 points. The 257 grid then closes with 257. The 513 grid adds 32 points in steps of 7 from 256
// to 473, then 481 … 513 in steps of 8.
TEST(RuvoResidualEchoEstimatorTest, BandGridsFollowTheirPointRules) {
  std::vector<int> common = {0, 1, 2, 3};
  for (int p = 4; p <= 68; p += 2)
    common.push_back(p);
  for (int p = 82; p <= 138; p += 4)
    common.push_back(p);
  common.push_back(140);
  for (int p = 144; p <= 228; p += 6)
    common.push_back(p);
  for (int p : {235, 242, 249})
    common.push_back(p);
  std::vector<int> grid257 = common;
  grid257.push_back(257);
  std::vector<int> grid513 = common;
  for (int p = 256; p <= 473; p += 7)
    grid513.push_back(p);
  for (int p : {481, 489, 497, 505, 513})
    grid513.push_back(p);
  ASSERT_EQ(grid257.size(), 72u);
  ASSERT_EQ(grid513.size(), 108u);
  EXPECT_EQ(std::vector<int>(std::begin(kRuvoResidualEchoGrid257),
                             std::end(kRuvoResidualEchoGrid257)),
            grid257);
  EXPECT_EQ(std::vector<int>(std::begin(kRuvoResidualEchoGrid513),
                             std::end(kRuvoResidualEchoGrid513)),
            grid513);
  // A created estimator picks the grid that matches its bin count.
  EXPECT_EQ(ResidualRig(257).get()->num_bands, 72);
  EXPECT_EQ(ResidualRig(513).get()->num_bands, 108);
}

TEST(RuvoResidualEchoEstimatorTest, CreationRefusesBadShapesAndFramesAllocateNothing) {
  struct Shape {
    int frame_size, sample_rate, fft_size, num_bins;
  };
  // Each refused shape breaks one rule: bins that don't match the FFT size (twice), a zero frame,
  // a frame longer than the FFT, a zero rate, or a 256-point FFT.
  for (const Shape& s : std::vector<Shape>{{320, 16000, 512, 513},
                                           {320, 16000, 1024, 257},
                                           {0, 16000, 512, 257},
                                           {640, 16000, 512, 257},
                                           {320, 0, 512, 257},
                                           {320, 16000, 256, 129}}) {
    EXPECT_EQ(RuvoResidualEchoEstimator_Create(s.frame_size, s.sample_rate, s.fft_size,
                                               s.num_bins),
              nullptr)
        << s.frame_size << " " << s.sample_rate << " " << s.fft_size << " " << s.num_bins;
  }
  // Create runs under the allocation-failure helper. Free accepts NULL, so the lambda frees
  // whatever Create returned and reports whether it succeeded.
  tamrel::test::ExpectEveryAllocationFailureHandled([] {
    RuvoResidualEchoEstimator* estimator = RuvoResidualEchoEstimator_Create(640, 32000, 1024, 513);
    RuvoResidualEchoEstimator_Free(estimator);
    return estimator != nullptr;
  });

  // One frame per mode under an allocation counter, for both shapes, with jitter on in mode 2 so
  // the largest-of path also runs.
  for (int bins : {257, 513}) {
    ResidualRig rig(bins);
    ASSERT_NE(rig.get(), nullptr);
    ResidualFrame f(bins, bins == 513 ? 640 : 320);
    SignalRandom random(7);
    for (int mode : {-1, 0, 1, 2}) {
      RuvoResidualEchoEstimator_SetMode(rig.get(), mode);
      RuvoResidualEchoEstimator_SetJitter(rig.get(), mode == 2);
      FillRandomResidualFrame(random, f);
      EXPECT_EQ(tamrel::test::RuvoAllocationsDuring([&] { rig.Run(f); }), 0u) << mode;
    }
  }
  // Every entry point accepts NULL. GetEchoScore then leaves *out as it was, so the −2 stays.
  RuvoResidualEchoEstimator_Free(nullptr);
  RuvoResidualEchoEstimator_Reset(nullptr);
  RuvoResidualEchoEstimator_SetMode(nullptr, 1);
  float score = -2.0f;
  RuvoResidualEchoEstimator_GetEchoScore(nullptr, &score);
  EXPECT_EQ(score, -2.0f);
}

TEST(RuvoResidualEchoEstimatorTest, FarEndTurningActiveRaisesTheLeakFloorForNineFrames) {
  ResidualRig rig;
  ResidualFrame f(257);
  SignalRandom random(11);
  auto run = [&](int far_active) {
    FillRandomResidualFrame(random, f);
    rig.Run(f, far_active);
    return rig.get()->leak_floor;
  };
  // The expected floor per frame is 0.05 while the far end is inactive and 0.45 on the frame the
  // flag rises. Frame i of the active run then reads 0.5 − 0.05·i: 0.40, 0.35 … 0.10.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(run(0), 0.05f);
  // Set to 0.5 and lowered by the same frame's step.
  EXPECT_NEAR(run(1), 0.45f, 1e-6f);
  for (int i = 2; i <= 8; ++i)
    EXPECT_NEAR(run(1), 0.5f - 0.05f * static_cast<float>(i), 1e-6f) << i;
  // The ninth active frame reaches the 0.05 limit, and the next frame stays exactly there.
  EXPECT_NEAR(run(1), 0.05f, 1e-6f);
  EXPECT_EQ(run(1), 0.05f);
  // Only a rise of the flag raises it.
  EXPECT_EQ(run(0), 0.05f);
  EXPECT_EQ(run(0), 0.05f);
  EXPECT_NEAR(run(1), 0.45f, 1e-6f);
}

// Mode −1 is set at creation, so no SetMode call is needed. Every residual bin is exactly zero,
// yet the state below has moved.
TEST(RuvoResidualEchoEstimatorTest, ModeOffGivesNoEstimateWhileTheStateFollows) {
  ResidualRig rig;
  ResidualFrame f(257);
  SignalRandom random(3);
  for (int i = 0; i < 20; ++i) {
    FillRandomResidualFrame(random, f);
    const std::vector<float>& r = rig.Run(f, 1, 0.5f);
    EXPECT_TRUE(std::all_of(r.begin(), r.end(), [](float v) { return v == 0.0f; })) << i;
  }
  const RuvoResidualEchoEstimator* est = rig.get();
  // Bin 40's near power and far cross spectrum have left these values, so the coherence step ran
  // although the estimate was off.
  EXPECT_NE(est->power_d[40], 1.0f);
  EXPECT_NE(est->cross_dx.re[40], 0.0f);
  EXPECT_GT(est->output_level, 0.0f);
  EXPECT_GT(est->error_level, 0.0f);
  EXPECT_GT(est->band_leakage.frames, 0);
  float score = -1.0f;
  RuvoResidualEchoEstimator_GetEchoScore(est, &score);
  EXPECT_GT(score, 0.0f);
  EXPECT_LE(score, 1.0f);
}

// Two fifths of the draws from values that are zero, denormal, huge,
// infinite or not numbers; the rest uniform in [0, scale).
float DrawAwkwardFloat(SignalRandom& random, float scale) {
  const float kInf = std::numeric_limits<float>::infinity();
  const float kPool[] = {0.0f,  -0.0f, 1e-40f, 1e-10f, 0.5f,  1.0f,          3.0f,  250.0f,
                         4e4f,  1e9f,  3e38f,  kInf,   -kInf, std::nanf(""), -2.0f, 7e-39f};
  constexpr int kPoolSize = static_cast<int>(sizeof(kPool) / sizeof(kPool[0]));
  const double u = random.Uniform();
  return u < 0.4 ? kPool[static_cast<int>(u * 2.5 * kPoolSize) % kPoolSize]
                 : static_cast<float>(random.Uniform() * scale);
}

// Equal bits, or both NaN (only a NaN's payload may differ).
bool SameFloatOrBothNan(float a, float b) {
  // Compares bit patterns, so 0 and −0 count as different; only two NaNs match whatever their
  // bits.
  return (std::isnan(a) && std::isnan(b)) || RuvoMath_FloatBits(a) == RuvoMath_FloatBits(b);
}

// The four-bin leakage run gives the one-bin step's bits, state and output,
// for every remainder of bins and powers and states that are zero,
// denormal, huge, infinite or not numbers; a few frames in a row.
TEST(RuvoResidualEchoEstimatorTest, BinLeakageRunMatchesTheOneBinStep) {
  // 19 bins cover every remainder of the four-bin loop several times. Small n also tests the
  // remainder path alone.
  constexpr int kBins = 19;
  SignalRandom random(4242);
  auto draw = [&](float scale) { return DrawAwkwardFloat(random, scale); };
  for (int n = 1; n <= kBins; ++n) {
    // The vector state is filled with awkward values, then copied by value into the scalar state,
    // so both paths start equal and evolve apart.
    RuvoLeakageState vector_state = {};
    for (float* a : {vector_state.cov, vector_state.var, vector_state.error_smoothed,
                     vector_state.echo_smoothed, vector_state.last})
      for (int k = 0; k < kBins; ++k)
        a[k] = draw(1e5f);
    RuvoLeakageState scalar_state = vector_state;
    // Three frames in a row, so whatever state a frame leaves, NaNs and infinities included, feeds
    // the next frame.
    for (int frame = 0; frame < 3; ++frame) {
      std::vector<float> error(kBins);
      std::vector<float> echo(kBins);
      for (int k = 0; k < kBins; ++k) {
        error[static_cast<size_t>(k)] = draw(1e6f);
        echo[static_cast<size_t>(k)] = draw(1e6f);
      }
      // Both outputs are filled with −7 beforehand. The check below covers all 19 bins, so the run
      // must not write at or past n.
      std::vector<float> vector_rk(kBins, -7.0f);
      std::vector<float> scalar_rk(kBins, -7.0f);
      RuvoResidualEcho_BinLeakageRun(&vector_state, error.data(), echo.data(), n,
                                     vector_rk.data());
      for (int k = 0; k < n; ++k) {
        const size_t i = static_cast<size_t>(k);
        scalar_rk[i] = RuvoResidualEcho_BinLeakageAt(&scalar_state, k, error[i], echo[i]);
      }
      auto same = SameFloatOrBothNan;
      for (int k = 0; k < kBins; ++k) {
        const size_t i = static_cast<size_t>(k);
        EXPECT_TRUE(same(vector_rk[i], scalar_rk[i])) << n << " " << frame << " " << k;
        EXPECT_TRUE(same(vector_state.cov[k], scalar_state.cov[k])) << n << " " << k;
        EXPECT_TRUE(same(vector_state.var[k], scalar_state.var[k])) << n << " " << k;
        EXPECT_TRUE(same(vector_state.error_smoothed[k], scalar_state.error_smoothed[k])) << k;
        EXPECT_TRUE(same(vector_state.echo_smoothed[k], scalar_state.echo_smoothed[k])) << k;
        EXPECT_TRUE(same(vector_state.last[k], scalar_state.last[k])) << n << " " << k;
      }
    }
  }
}

// The four-bin coherence spectra give the one-bin update's bits: powers,
// cross spectra and both coherences, for every remainder of bins, over
// awkward spectra and states, a few frames in a row.
TEST(RuvoResidualEchoEstimatorTest, CoherenceRunMatchesTheOneBinUpdate) {
  constexpr int kBins = 19;
  SignalRandom random(977);
  for (int n = 1; n <= kBins; ++n) {
    // A new pair for each n, so the vector and scalar paths start from the same created state
    // before the planting below.
    ScopedResidualEcho vector_est(RuvoResidualEchoEstimator_Create(160, 16000, 512, 257));
    ScopedResidualEcho scalar_est(RuvoResidualEchoEstimator_Create(160, 16000, 512, 257));
    ASSERT_TRUE(vector_est.get() && scalar_est.get());
    RuvoResidualEchoEstimator* v = vector_est.get();
    RuvoResidualEchoEstimator* s = scalar_est.get();
    // Equal awkward powers and cross spectra are planted in both estimators. Cross values are
    // shifted by −5e5 so they take both signs.
    for (int k = 0; k < kBins; ++k) {
      for (auto field : {&RuvoResidualEchoEstimator::power_d, &RuvoResidualEchoEstimator::power_e,
                         &RuvoResidualEchoEstimator::power_x})
        (v->*field)[k] = (s->*field)[k] = DrawAwkwardFloat(random, 1e6f);
      for (auto field : {&RuvoResidualEchoEstimator::cross_de, &RuvoResidualEchoEstimator::cross_dx}) {
        (v->*field).re[k] = (s->*field).re[k] = DrawAwkwardFloat(random, 1e6f) - 5e5f;
        (v->*field).im[k] = (s->*field).im[k] = DrawAwkwardFloat(random, 1e6f) - 5e5f;
      }
    }
    for (int frame = 0; frame < 3; ++frame) {
      // A 19-bin frame whose re and im are shifted by −1e3, so they take both signs; only the
      // first n bins are read.
      ResidualFrame f(kBins);
      for (int which : {ResidualFrame::kFar, ResidualFrame::kNear, ResidualFrame::kError}) {
        for (int k = 0; k < kBins; ++k) {
          f.re[which][static_cast<size_t>(k)] = DrawAwkwardFloat(random, 2e3f) - 1e3f;
          f.im[which][static_cast<size_t>(k)] = DrawAwkwardFloat(random, 2e3f) - 1e3f;
        }
      }
      const RuvoSplitComplex far = f.Spectrum(ResidualFrame::kFar);
      const RuvoSplitComplex near = f.Spectrum(ResidualFrame::kNear);
      const RuvoSplitComplex error = f.Spectrum(ResidualFrame::kError);
      std::vector<float> vector_de(kBins, -7.0f), vector_dx(kBins, -7.0f);
      std::vector<float> scalar_de(kBins, -7.0f), scalar_dx(kBins, -7.0f);
      RuvoResidualEcho_CoherenceRun(v, &far, &near, &error, n, vector_de.data(), vector_dx.data());
      for (int k = 0; k < n; ++k) {
        // CoherenceBin takes the values in near, error, far order, unlike the run's far, near,
        // error pointers.
        RuvoResidualEcho_CoherenceBin(s, k, near.re[k], near.im[k], error.re[k], error.im[k],
                                      far.re[k], far.im[k], &scalar_de[static_cast<size_t>(k)],
                                      &scalar_dx[static_cast<size_t>(k)]);
      }
      for (int k = 0; k < kBins; ++k) {
        const size_t i = static_cast<size_t>(k);
        EXPECT_TRUE(SameFloatOrBothNan(vector_de[i], scalar_de[i])) << n << " " << frame << " " << k;
        EXPECT_TRUE(SameFloatOrBothNan(vector_dx[i], scalar_dx[i])) << n << " " << frame << " " << k;
        EXPECT_TRUE(SameFloatOrBothNan(v->power_d[k], s->power_d[k])) << n << " " << k;
        EXPECT_TRUE(SameFloatOrBothNan(v->power_e[k], s->power_e[k])) << n << " " << k;
        EXPECT_TRUE(SameFloatOrBothNan(v->power_x[k], s->power_x[k])) << n << " " << k;
        EXPECT_TRUE(SameFloatOrBothNan(v->cross_de.re[k], s->cross_de.re[k])) << n << " " << k;
        EXPECT_TRUE(SameFloatOrBothNan(v->cross_de.im[k], s->cross_de.im[k])) << n << " " << k;
        EXPECT_TRUE(SameFloatOrBothNan(v->cross_dx.re[k], s->cross_dx.re[k])) << n << " " << k;
        EXPECT_TRUE(SameFloatOrBothNan(v->cross_dx.im[k], s->cross_dx.im[k])) << n << " " << k;
      }
    }
  }
}

TEST(RuvoResidualEchoEstimatorTest, LeakageStepShrinksWithTheErrorAndASilentBandEstimatesZero) {
  // Flat spectra: the error power and the echo-estimate power per bin. On
  // the first frame var = |dy|·μ (the smoothed echo is then 0.01·y), so μ
  // reads as var / (100·smoothed echo).
  struct Case {
    float error, echo, mu;
  };
  // Cases are a silent error, an error equal to the echo, and an error 100 times the echo.
  // Expected μ is 0.004 in the first two and 0.016·1e4/1e6 = 1.6e-4 in the third, so the step
  // shrinks as the error outgrows the echo.
  for (const Case& c : {Case{0.0f, 1e4f, 0.004f}, Case{1e4f, 1e4f, 0.004f},
                        Case{1e6f, 1e4f, 0.016f * 1e4f / 1e6f}}) {
    ResidualRig rig;
    ResidualFrame f(257);
    std::fill(f.power[ResidualFrame::kError].begin(), f.power[ResidualFrame::kError].end(),
              c.error);
    std::fill(f.power[ResidualFrame::kEcho].begin(), f.power[ResidualFrame::kEcho].end(),
              c.echo);
    rig.Run(f);
    const RuvoLeakageState& band = rig.get()->band_leakage;
    // Bands 10, 40 and 70 sample the grid's dense start, its middle and its upper part; the
    // tolerance is 1e-4 relative.
    for (int j : {10, 40, 70}) {
      EXPECT_NEAR(band.var[j] / (100.0f * band.echo_smoothed[j]), c.mu, c.mu * 1e-4f)
          << c.error << " band " << j;
      // A zero error power gives a band estimate of exactly 0; any positive error leaves a
      // positive one.
      if (c.error == 0.0f) {
        EXPECT_EQ(band.last[j], 0.0f);
      } else {
        EXPECT_GT(band.last[j], 0.0f);
      }
    }
  }
}

TEST(RuvoResidualEchoEstimatorTest, EchoScoreIsOneWithoutAFarScore) {
  // With far_score 0 the score is exactly 1 in every mode, whatever the spectra. Silence with
  // far_score 1 gives 0, because the output level stays zero.
  for (int mode : {-1, 0, 1, 2}) {
    ResidualRig rig;
    RuvoResidualEchoEstimator_SetMode(rig.get(), mode);
    ResidualFrame f(257);
    SignalRandom random(19);
    for (int i = 0; i < 30; ++i) {
      FillRandomResidualFrame(random, f);
      rig.Run(f, 1, 0.0f);
      float score = -1.0f;
      RuvoResidualEchoEstimator_GetEchoScore(rig.get(), &score);
      EXPECT_EQ(score, 1.0f) << mode << " frame " << i;
    }
  }
  // Silence with a far score: no output level, so no echo.
  ResidualRig rig;
  ResidualFrame silent(257);
  rig.Run(silent, 1, 1.0f);
  float score = -1.0f;
  RuvoResidualEchoEstimator_GetEchoScore(rig.get(), &score);
  EXPECT_EQ(score, 0.0f);
}

TEST(RuvoResidualEchoEstimatorTest, ModeZeroTakesTheScaledModelOnlyInTheFirst150FarActiveFrames) {
  ResidualRig rig;
  RuvoResidualEchoEstimator_SetMode(rig.get(), 0);
  ResidualFrame f(257);
  SignalRandom random(23);
  int raised_frames = 0;
  // Every fifth frame is far-inactive, so far_frames gains 4 in every 5 frames and reaches 151 at
  // frame index 187. From then on the residual must equal the bin leakage.
  for (int i = 0; i < 260; ++i) {
    // An echo estimate well under the error: the leakage stays small, the
    // scaled model does not.
    FillRandomResidualFrame(random, f);
    for (int k = 0; k < 257; ++k)
      f.power[ResidualFrame::kEcho][k] = 0.1f * f.power[ResidualFrame::kError][k];
    // Far-inactive frames now and then count nothing.
    const int far_active = i % 5 == 4 ? 0 : 1;
    const int far_before = rig.get()->far_frames;
    const std::vector<float>& r = rig.Run(f, far_active);
    const int far_frames = rig.get()->far_frames;
    ASSERT_EQ(far_frames, far_before + far_active);
    // bin_leakage.last holds this frame's per-bin leakage estimate. The residual is never below it
    // and rises above it only through the scaled model.
    const float* rk = rig.get()->bin_leakage.last;
    bool raised = false;
    for (int k = 0; k < 257; ++k) {
      ASSERT_GE(r[k], rk[k]);
      raised |= r[k] > rk[k];
      if (far_frames >= 151) {
        ASSERT_EQ(r[k], rk[k]) << "frame " << i << " bin " << k;
      }
    }
    raised_frames += raised;
  }
  // More than 150 raised frames shows that the scaled model acted in most of the early frames.
  EXPECT_GT(raised_frames, 150);
}

// Every shape, mode and jitter setting. The early phase is on for the first 100 frames, far
// activity flips every 40 frames, and the far score is a coin flip of 0 or 1.
TEST(RuvoResidualEchoEstimatorTest, EstimateStaysWithinTheErrorPowerInEveryMode) {
  for (int bins : {257, 513}) {
    for (int mode : {-1, 0, 1, 2}) {
      for (int jitter : {0, 1}) {
        ResidualRig rig(bins);
        RuvoResidualEchoEstimator_SetMode(rig.get(), mode);
        RuvoResidualEchoEstimator_SetJitter(rig.get(), jitter);
        ResidualFrame f(bins, bins == 513 ? 640 : 320);
        SignalRandom random(100 + mode * 2 + jitter);
        for (int i = 0; i < 300; ++i) {
          RuvoResidualEchoEstimator_SetEarlyPhase(rig.get(), i < 100);
          FillRandomResidualFrame(random, f);
          const std::vector<float>& r = rig.Run(f, (i / 40) % 2, random.Uniform() < 0.5f);
          const std::vector<float>& pe = f.power[ResidualFrame::kError];
          // The first bin outside [0, error power] stops the case and reports its shape, mode,
          // frame and values.
          for (int k = 0; k < bins; ++k) {
            ASSERT_TRUE(r[k] >= 0.0f && r[k] <= pe[k])
                << bins << " bins, mode " << mode << ", jitter " << jitter << ", frame " << i
                << ", bin " << k << ": " << r[k] << " over " << pe[k];
          }
          float score = -1.0f;
          RuvoResidualEchoEstimator_GetEchoScore(rig.get(), &score);
          ASSERT_TRUE(score >= 0.0f && score <= 1.0f) << score;
        }
      }
    }
  }
}

TEST(RuvoResidualEchoEstimatorTest, CoherenceTellsFarEchoFromNearSpeech) {
  SignalRandom random(5);
  {
    ResidualRig rig;
    ResidualScenario echo = FarOnlyEcho(random);
    // Summed over frames 30 … 69, 40 frames, each divided by 40, so late_gain is their mean gain.
    float late_gain = 0.0f;
    RunCoherence(rig.get(), echo, [&](int i, const RuvoResidualEchoCoherence& readings,
                                      const std::vector<float>& h, const std::vector<float>&) {
      EXPECT_EQ(rig.get()->near_state, 0) << i;
      EXPECT_LT(readings.far_incoherence, 0.75f) << i;
      if (i >= 30)
        late_gain += MeanGainOverCoherenceBins(h) / 40.0f;
    });
    EXPECT_LT(late_gain, 0.25f);
  }
  {
    ResidualRig rig;
    ResidualScenario speech = NearOnlySpeech(random, false);
    RunCoherence(rig.get(), speech, [&](int i, const RuvoResidualEchoCoherence&,
                                        const std::vector<float>& h, const std::vector<float>&) {
      // From frame 5 on, near speech alone must give near state 1 and gains above 0.95 in the
      // coherence bins.
      if (i >= 5) {
        EXPECT_EQ(rig.get()->near_state, 1) << i;
        EXPECT_GT(MeanGainOverCoherenceBins(h), 0.95f) << i;
      }
    });
  }
}

TEST(RuvoResidualEchoEstimatorTest, LowGainInTheCoherenceStatesIsTheirAverage) {
  SignalRandom random(13);
  struct Case {
    bool noisy_error;
    int near_state;
  };
  for (const Case& c : {Case{false, 1}, Case{true, 0}}) {
    ResidualRig rig;
    ResidualScenario scenario = NearOnlySpeech(random, c.noisy_error);
    int checked = 0;
    RunCoherence(rig.get(), scenario, [&](int i, const RuvoResidualEchoCoherence& readings,
                                          const std::vector<float>&, const std::vector<float>&) {
      const RuvoResidualEchoEstimator* est = rig.get();
      // low_gain_local_min holds 1 from the first frame on, in both cases.
      EXPECT_EQ(est->low_gain_local_min, 1.0f) << i;
      if (i < 10)
        return;
      // After 10 frames a clean error gives state 1 and a noisy error state 0. far_coh_min stays
      // 1, so the low gain equals the reading of the current state and overdrive stays 6; 60
      // frames are checked.
      ASSERT_EQ(est->near_state, c.near_state) << i;
      ASSERT_EQ(est->far_coh_min, 1.0f) << i;
      EXPECT_EQ(readings.low_gain,
                c.near_state == 1 ? readings.near_coherence : readings.far_incoherence)
          << i;
      EXPECT_EQ(est->overdrive, 6.0f);
      ++checked;
    });
    EXPECT_EQ(checked, 60);
  }
}

TEST(RuvoResidualEchoEstimatorTest, OverdriveFollowsTheLowGainMinimumFromAFloorOfSix) {
  // Echo alone leaves gains far under e^(−11.5/6) ≈ 0.15: the floor. Under
  // near noise the gains sit near 0.3, which shows once the local minimum
  // has risen past them from the start-up frame's (0.0004 per frame).
  SignalRandom random(29);
  struct Case {
    bool near_noise;
    bool above_floor;
  };
  for (const Case& c : {Case{false, false}, Case{true, true}}) {
    ResidualRig rig;
    ResidualScenario scenario = c.near_noise ? EchoUnderNearNoise(random) : FarOnlyEcho(random);
    float previous = rig.get()->overdrive;
    int recomputed = 0;
    RunCoherence(rig.get(), scenario, [&](int i, const RuvoResidualEchoCoherence&,
                                          const std::vector<float>& h,
                                          const std::vector<float>& h2) {
      const RuvoResidualEchoEstimator* est = rig.get();
      // From the reset value to the floor or above, once set.
      if (est->overdrive != 2.0f) {
        EXPECT_GE(est->overdrive, 6.0f) << i;
      }
      // Checked only on frames where overdrive moved while far_coh_min is below 1. For example,
      // low_gain_min 0.3 gives −11.5/ln 0.3 ≈ 9.55.
      if (est->overdrive != previous && est->far_coh_min < 1.0f) {
        ++recomputed;
        const float expected = std::max(
            -11.5f / (std::log(est->low_gain_min + 1e-10f) + 1e-10f), 6.0f);
        EXPECT_FLOAT_EQ(est->overdrive, expected) << i;
      }
      previous = est->overdrive;
      // The exponent is overdrive_smoothed·(1 + √(k/257)): 1 at bin 0 and about 1.998 at bin 256,
      // so high bins are suppressed harder.
      for (int k : {0, 40, 128, 256}) {
        const double exponent = est->overdrive_smoothed * (1.0 + std::sqrt(k / 257.0));
        EXPECT_NEAR(h2[k], std::pow(static_cast<double>(h[k]), exponent), 1e-5) << k;
      }
    });
    EXPECT_GT(recomputed, 0);
    if (c.above_floor) {
      EXPECT_GT(rig.get()->overdrive, 6.0f);
    } else {
      EXPECT_EQ(rig.get()->overdrive, 6.0f);
    }
  }
}

TEST(RuvoResidualEchoEstimatorTest, CoherenceOverOneGivesNoNegativeGain) {
  // Rounding can leave the far coherence a hair above one; here it is far
  // above, from a planted cross-spectrum, with the far coherence once low.
  ResidualRig rig;
  RuvoResidualEchoEstimator* est = rig.get();
  // far_coh_min is set below 1 as if the far coherence had once been low.
  est->far_coh_min = 0.5f;
  // A cross_dx of 100 in every bin against unit near and error spectra and a zero far spectrum.
  // The far coherence becomes far above one and a_dx goes negative; both gain arrays must still be
  // exactly 0.
  for (int k = 0; k < 257; ++k)
    est->cross_dx.re[k] = 100.0f;
  ResidualFrame f(257);
  std::fill(f.re[ResidualFrame::kNear].begin(), f.re[ResidualFrame::kNear].end(), 1.0f);
  std::fill(f.re[ResidualFrame::kError].begin(), f.re[ResidualFrame::kError].end(), 1.0f);
  const RuvoSplitComplex x = f.Spectrum(ResidualFrame::kFar);
  const RuvoSplitComplex d = f.Spectrum(ResidualFrame::kNear);
  const RuvoSplitComplex e = f.Spectrum(ResidualFrame::kError);
  std::vector<float> h(257);
  std::vector<float> h2(257);
  RuvoResidualEchoCoherence readings;
  RuvoResidualEcho_UpdateCoherence(est, &x, &d, &e, h.data(), h2.data(), &readings);
  ASSERT_LT(readings.far_incoherence, 0.0f);
  for (int k = 0; k < 257; ++k) {
    EXPECT_EQ(h[k], 0.0f) << k;
    EXPECT_EQ(h2[k], 0.0f) << k;
  }
}

TEST(RuvoResidualEchoEstimatorTest, ShapedGainBendsAroundOneHalf) {
  struct Case {
    float g;
    double expected;
  };
  // The exponent 2/3 is rounded to float first, as 2.0f/3.0f.
  const double two_thirds = static_cast<double>(2.0f / 3.0f);
  // Both branches and their meeting point: 0.25 gives 0.5·0.5^1.5 ≈ 0.177, and 0.75 gives 0.5 +
  // 0.5·0.5^(2/3) ≈ 0.815.
  for (const Case& c : {Case{0.0f, 0.0}, Case{0.25f, 0.5 * std::pow(0.5, 1.5)}, Case{0.5f, 0.5},
                        Case{0.75f, 0.5 + 0.5 * std::pow(0.5, two_thirds)}, Case{1.0f, 1.0}}) {
    EXPECT_NEAR(RuvoResidualEcho_ShapeGain(c.g), c.expected, 1e-6) << c.g;
  }
}

TEST(RuvoResidualEchoEstimatorTest, LowBinStatisticsCoverTheirModesBins) {
  struct Case {
    int mode;
    int bin;
    bool counted;
  };
  // One error bin of power 1000 in an otherwise silent frame shows whether sum_error counts it.
  // Modes 1 and 2 cover bins 4 … 48, modes 0 and −1 bins 0 … 95, at both bin counts.
  const Case kCases[] = {
      {1, 3, false},  {1, 4, true},  {1, 48, true},  {1, 49, false}, {2, 4, true},
      {2, 49, false}, {0, 0, true},  {0, 95, true},  {0, 96, false}, {-1, 0, true},
      {-1, 95, true}, {-1, 96, false},
  };
  for (int bins : {257, 513}) {
    for (const Case& c : kCases) {
      ResidualRig rig(bins);
      RuvoResidualEchoEstimator_SetMode(rig.get(), c.mode);
      ResidualFrame f(bins, bins == 513 ? 640 : 320);
      f.power[ResidualFrame::kError][c.bin] = 1000.0f;
      rig.Run(f);
      EXPECT_EQ(rig.get()->sum_error > 0.0f, c.counted)
          << bins << " bins, mode " << c.mode << ", bin " << c.bin;
    }
  }
}

TEST(RuvoResidualEchoEstimatorTest, NonlinearModelRunsInModesOneAndTwo) {
  // A loud echo-estimate waveform with no echo-estimate power: only the
  // nonlinear model sees it.
  struct Case {
    int mode;
    bool raised;
  };
  for (const Case& c : {Case{0, false}, Case{1, true}, Case{2, true}}) {
    double sums[2] = {0.0, 0.0};
    // The two runs use the same seed and differ only in the echo waveform, which is zeroed in the
    // quiet run. The echo power is zero in both, and the sums cover bins from bin_6000 to the end.
    for (int loud = 0; loud < 2; ++loud) {
      ResidualRig rig;
      RuvoResidualEchoEstimator_SetMode(rig.get(), c.mode);
      SignalRandom random(31);
      ResidualFrame f(257);
      for (int i = 0; i < 40; ++i) {
        FillRandomResidualFrame(random, f);
        std::fill(f.power[ResidualFrame::kEcho].begin(), f.power[ResidualFrame::kEcho].end(),
                  0.0f);
        if (!loud)
          std::fill(f.echo_frame.begin(), f.echo_frame.end(), 0.0f);
        const std::vector<float>& r = rig.Run(f);
        for (int k = rig.get()->bin_6000; k < 257; ++k)
          sums[loud] += r[k];
      }
    }
    if (c.raised) {
      EXPECT_GT(sums[1], sums[0]) << c.mode;
    } else {
      // In mode 0 the sums must be bit-identical, so the waveform reaches nothing there.
      EXPECT_EQ(sums[1], sums[0]) << c.mode;
    }
  }
}

TEST(RuvoResidualEchoEstimatorTest, ResetStartsTheCoherenceAndLeakageAfresh) {
  SignalRandom random(37);
  // Frames are drawn once and reused, so the used and fresh estimators see identical inputs.
  std::vector<ResidualFrame> frames(30, ResidualFrame(257));
  for (ResidualFrame& f : frames)
    FillRandomResidualFrame(random, f);
  ResidualRig used;
  RuvoResidualEchoEstimator_SetMode(used.get(), 1);
  for (ResidualFrame& f : frames)
    used.Run(f);
  // Reset after 30 frames in mode 1: the score reads 0 and the mode stays 1.
  RuvoResidualEchoEstimator_Reset(used.get());
  float score = -1.0f;
  RuvoResidualEchoEstimator_GetEchoScore(used.get(), &score);
  EXPECT_EQ(score, 0.0f);
  EXPECT_EQ(used.get()->mode, 1);
  ResidualRig fresh;
  RuvoResidualEchoEstimator_SetMode(fresh.get(), 1);
  // From here on every frame must give the same overdrive, near state, leak floor and leakage
  // estimates as a new estimator in mode 1.
  for (ResidualFrame& f : frames) {
    used.Run(f);
    fresh.Run(f);
    const RuvoResidualEchoEstimator* a = used.get();
    const RuvoResidualEchoEstimator* b = fresh.get();
    ASSERT_EQ(a->overdrive_smoothed, b->overdrive_smoothed);
    ASSERT_EQ(a->near_state, b->near_state);
    ASSERT_EQ(a->leak_floor, b->leak_floor);
    ASSERT_TRUE(std::equal(a->bin_leakage.last, a->bin_leakage.last + 257, b->bin_leakage.last));
    ASSERT_TRUE(std::equal(a->band_leakage.last, a->band_leakage.last + 72, b->band_leakage.last));
  }
}

}  // namespace
