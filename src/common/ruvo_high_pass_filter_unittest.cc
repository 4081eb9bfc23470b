/*
 * Unit tests for the high-pass filter. They compare measured tone gains with the transfer function
 * evaluated in double, check that a constant input decays, and follow the switch to gain 0.95 and
 * pole 0.998 at 16 kHz sample by sample. They also check that block and per-sample calls give
 * identical bits, that reset keeps the delay elements, that other rates give silence, and that
 * every allocation failure in Create is handled.
 */
#include "src/common/ruvo_high_pass_filter.h"

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "testing/dsp/ruvo_allocations.h"
#include "testing/dsp/signal_measures.h"
#include "testing/dsp/test_signals.h"

namespace {

using namespace tamrel::test;

// |H(e^jω)| of p·(1 − z⁻¹)² / (1 − 2p·z⁻¹ + c·z⁻²), in double.
double HighPassMagnitude(double pole, double frequency, int rate) {
  // The denominator's z⁻² coefficient; at 16 kHz, 0.982² + 0.7·0.018² = 0.964324 + 0.0002268 =
  // 0.9645508.
  const double damping = pole * pole + 0.7 * (1 - pole) * (1 - pole);
  // z⁻¹ on the unit circle at angle −2πf/rate; for 1000 Hz at 16 kHz that is −π/8.
  const std::complex<double> z1 = std::polar(1.0, -2 * std::numbers::pi * frequency / rate);
  return std::abs(pole * (1.0 - z1) * (1.0 - z1) / (1.0 - 2 * pole * z1 + damping * z1 * z1));
}

// One Process call over the whole vector; `out` is sized first because Process writes exactly
// in.size() samples into it.
std::vector<float> HighPassRun(RuvoHighPassFilter* filter, const std::vector<float>& in) {
  std::vector<float> out(in.size());
  RuvoHighPassFilter_Process(filter, in.data(), static_cast<int>(in.size()), out.data());
  return out;
}

// One second is skipped before measuring so that the transient from the zero delay elements has
// died out. The amplitude divided by 1000 is the gain, compared with the formula within 0.01 dB.
TEST(RuvoHighPassFilterTest, MagnitudeFollowsItsTransferFunction) {
  struct Case {
    int rate;
    double pole;
  };
  const Case kCases[] = {{8000, 0.91}, {16000, 0.982}, {32000, 0.992}};
  for (const Case& c : kCases) {
    for (double frequency : {50.0, 200.0, 1000.0}) {
      RuvoHighPassFilter* filter = RuvoHighPassFilter_Create(c.rate);
      ASSERT_NE(filter, nullptr);
      const std::vector<float> out =
          HighPassRun(filter, Sine(c.rate, frequency, 1000, 2 * c.rate));
      RuvoHighPassFilter_Free(filter);
      const double measured =
          ToneAmplitude(std::span<const float>(out).subspan(c.rate), c.rate, frequency) / 1000;
      // The measured gain is compared with the formula as a dB ratio, so the 0.01 dB tolerance is
      // relative at every frequency.
      EXPECT_NEAR(20 * std::log10(measured / HighPassMagnitude(c.pole, frequency, c.rate)), 0.0,
                  0.01)
          << c.rate << " Hz, tone " << frequency;
    }
  }
}

TEST(RuvoHighPassFilterTest, ConstantInputSettlesToZero) {
  RuvoHighPassFilter* filter = RuvoHighPassFilter_Create(16000);
  const std::vector<float> out = HighPassRun(filter, std::vector<float>(16000, 1000.0f));
  RuvoHighPassFilter_Free(filter);
  // With the delay elements still zero, the first output is p·x = 0.982·1000 = 982.
  EXPECT_GT(std::fabs(out[0]), 900.0f);
  // Down to single-precision rounding: 100 dB below the input.
  EXPECT_LT(std::fabs(out.back()), 1e-2f);
}

// One sample per call, so that gain and pole can be read after every output. The call that yields
// the tenth clip must already report the new values.
TEST(RuvoHighPassFilterTest, SwitchesRightAfterTheTenthClip) {
  RuvoHighPassFilter* filter = RuvoHighPassFilter_Create(16000);
  // Edges of a 32000 square wave overshoot the output range while the input
  // stays inside it.
  const std::vector<float> in = Square(16000, 50, 32000, 16000);
  int clips = 0;
  for (size_t k = 0; k < in.size() && clips < 10; ++k) {
    float y;
    RuvoHighPassFilter_Process(filter, &in[k], 1, &y);
    // A clip is an output at or beyond the 16-bit limits, the same range the input stays inside.
    if (y >= 32767.0f || y <= -32768.0f)
      ++clips;
    const bool switched = clips == 10;
    EXPECT_FLOAT_EQ(RuvoHighPassFilter_Gain(filter), switched ? 0.95f : 1.0f) << k;
    EXPECT_FLOAT_EQ(RuvoHighPassFilter_Pole(filter), switched ? 0.998f : 0.982f) << k;
  }
  ASSERT_EQ(clips, 10);
  // Reset must restore gain 1 and the creation pole without the filter being recreated.
  RuvoHighPassFilter_Reset(filter);
  EXPECT_FLOAT_EQ(RuvoHighPassFilter_Gain(filter), 1.0f);
  EXPECT_FLOAT_EQ(RuvoHighPassFilter_Pole(filter), 0.982f);
  // The delay elements survive the reset: silence in still rings out.
  const float zero = 0.0f;
  float y = 0.0f;
  // The input is zero, so any nonzero output can only come from samples held in the delay
  // elements.
  RuvoHighPassFilter_Process(filter, &zero, 1, &y);
  EXPECT_NE(y, 0.0f);
  RuvoHighPassFilter_Free(filter);
}

// A block keeps its state in registers and switches poles mid-block: it
// gives the bits of sample-by-sample calls, in place too.
TEST(RuvoHighPassFilterTest, ABlockGivesTheBitsOfSingleSamples) {
  // The same clipping square wave, one second at 16 kHz, so that the switch falls inside a block.
  const std::vector<float> in = Square(16000, 50, 32000, 16000);
  RuvoHighPassFilter* single = RuvoHighPassFilter_Create(16000);
  RuvoHighPassFilter* block = RuvoHighPassFilter_Create(16000);
  std::vector<float> expected(in.size());
  for (size_t k = 0; k < in.size(); ++k)
    RuvoHighPassFilter_Process(single, &in[k], 1, &expected[k]);
  // This proves the switch happened, so the block run must cross it partway through a 320-sample
  // block.
  ASSERT_FLOAT_EQ(RuvoHighPassFilter_Gain(single), 0.95f);
  std::vector<float> out = in;
  // There are 50 in-place blocks of 320 samples (20 ms at 16 kHz), with `in` and `out` the same
  // array.
  for (size_t at = 0; at < out.size(); at += 320)
    RuvoHighPassFilter_Process(block, &out[at], 320, &out[at]);
  // Exact equality, not a tolerance: the block path must round the same way as single samples.
  EXPECT_EQ(out, expected);
  RuvoHighPassFilter_Free(single);
  RuvoHighPassFilter_Free(block);
}

// Noise at amplitude 1000 never clips, so gain and pole are unchanged. Equal outputs on the second
// block therefore show that the reset touched nothing else.
TEST(RuvoHighPassFilterTest, ResetKeepsTheDelayElements) {
  SignalRandom random(31);
  const std::vector<float> first = WhiteNoise(random, 320, 1000);
  const std::vector<float> second = WhiteNoise(random, 320, 1000);
  RuvoHighPassFilter* a = RuvoHighPassFilter_Create(16000);
  RuvoHighPassFilter* b = RuvoHighPassFilter_Create(16000);
  HighPassRun(a, first);
  HighPassRun(b, first);
  RuvoHighPassFilter_Reset(a);
  EXPECT_EQ(HighPassRun(a, second), HighPassRun(b, second));
  RuvoHighPassFilter_Free(a);
  RuvoHighPassFilter_Free(b);
  // Both calls must accept NULL without touching memory.
  RuvoHighPassFilter_Reset(nullptr);
  RuvoHighPassFilter_Free(nullptr);
}

TEST(RuvoHighPassFilterTest, OtherRatesOutputSilence) {
  SignalRandom random(32);
  RuvoHighPassFilter* filter = RuvoHighPassFilter_Create(48000);
  // 48 kHz is not one of the three rates, so the pole is 0, which zeroes the numerator p·(1 −
  // z⁻¹)².
  EXPECT_EQ(RuvoHighPassFilter_Pole(filter), 0.0f);
  std::vector<float> x = WhiteNoise(random, 960, 20000);
  RuvoHighPassFilter_Process(filter, x.data(), static_cast<int>(x.size()), x.data());
  EXPECT_EQ(x, std::vector<float>(960, 0.0f));
  RuvoHighPassFilter_Reset(filter);
  EXPECT_EQ(RuvoHighPassFilter_Pole(filter), 0.0f);
  RuvoHighPassFilter_Free(filter);
}

TEST(RuvoHighPassFilterTest, CreateFailsCleanly) {
  // The lambda frees whatever it made and reports whether Create succeeded; freeing NULL is
  // allowed, so a failed creation goes through the same path.
  ExpectEveryAllocationFailureHandled([] {
    RuvoHighPassFilter* filter = RuvoHighPassFilter_Create(16000);
    RuvoHighPassFilter_Free(filter);
    return filter != nullptr;
  });
}

}  // namespace
