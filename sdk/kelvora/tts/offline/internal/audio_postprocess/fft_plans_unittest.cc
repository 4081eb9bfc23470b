// The vocoder's real and complex FFT plans: which sizes make a plan, the
// unnormalised scaling on impulses and round trips, and agreement with
// numpy.fft on random signals from 32 to 4096 points.
#include <complex>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "sdk/kelvora/tts/offline/internal/audio_postprocess/complex_fft_plan.h"
#include "sdk/kelvora/tts/offline/internal/audio_postprocess/real_fft_plan.h"
#include "sdk/kelvora/tts/offline/internal/audio_postprocess/vocoder_dsp_oracle.h"
#include "src/common/ruvo_cpu.h"

namespace tamrel::kelvora::tts {
namespace {

using Complex = std::complex<double>;

// Bound for agreement between plan outputs and expected values. Round trips multiply it by n
// because their outputs are n times the input, so at 2048 points the bound is 0.2048.
constexpr double kSinglePrecisionTolerance = 1e-4;

// The real plan starts at 32; the complex plan would take 16, but the
// library's real FFT only makes multiples of 32, and the plan keeps that one
// backend.
TEST(FftPlansTest, ValidOnlyForPowersOfTwoTheLibraryTransforms) {
  struct Case {
    int32_t size;
    bool real_valid;
    bool complex_valid;
  };
  // Both plans refuse negative sizes, zero, sizes below 32, and sizes such as 48 and 96 that are
  // multiples of 16 or 32 but not powers of two. Both plans accept 32, 1024 and 4096.
  const Case kCases[] = {
      {-32, false, false}, {0, false, false},   {8, false, false},
      {16, false, false},  {31, false, false},  {32, true, true},
      {48, false, false},  {96, false, false},  {1024, true, true},
      {4096, true, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.size);
    RealFftPlan real(c.size);
    ComplexFftPlan complex(c.size);
    EXPECT_EQ(real.IsValid(), c.real_valid);
    EXPECT_EQ(complex.IsValid(), c.complex_valid);
    // Size() reports the requested size even for a refused plan, -32 included.
    EXPECT_EQ(real.Size(), c.size);
    EXPECT_EQ(complex.Size(), c.size);
    if (c.real_valid)
      continue;
    // Even inputs of the plan's own size are refused.
    const size_t n = c.size > 0 ? static_cast<size_t>(c.size) : 0;
    // The outputs start at lengths 3 and 2, so the size checks below show that a refused call
    // leaves them unresized.
    std::vector<Complex> spectrum(3, {7.0, 7.0});
    std::vector<double> signal(2, 7.0);
    EXPECT_FALSE(real.Forward(std::vector<double>(n), &spectrum));
    EXPECT_FALSE(real.Inverse(std::vector<Complex>(n / 2 + 1), &signal));
    EXPECT_FALSE(complex.Forward(std::vector<Complex>(n), &spectrum));
    EXPECT_FALSE(complex.Inverse(std::vector<Complex>(n), &spectrum));
    EXPECT_EQ(spectrum.size(), 3u);
    EXPECT_EQ(signal.size(), 2u);
  }
}

// At 64 points the real forward takes 64 reals, the real inverse 33 bins (n/2 + 1), and each
// complex direction 64 values. Any other length, or a null output, is refused with the outputs
// left empty.
TEST(FftPlansTest, RefusesWrongLengthsAndNullOutputs) {
  RealFftPlan real(64);
  ComplexFftPlan complex(64);
  std::vector<Complex> spectrum;
  std::vector<double> signal;
  EXPECT_FALSE(real.Forward(std::vector<double>(63), &spectrum));
  EXPECT_FALSE(real.Forward(std::vector<double>(64), nullptr));
  EXPECT_FALSE(real.Inverse(std::vector<Complex>(32), &signal));
  EXPECT_FALSE(real.Inverse(std::vector<Complex>(33), nullptr));
  EXPECT_FALSE(complex.Forward(std::vector<Complex>(33), &spectrum));
  EXPECT_FALSE(complex.Inverse(std::vector<Complex>(65), &spectrum));
  EXPECT_FALSE(complex.Forward(std::vector<Complex>(64), nullptr));
  EXPECT_TRUE(spectrum.empty());
  EXPECT_TRUE(signal.empty());
  // The same plans then accept correct lengths, so earlier refusals leave them usable.
  EXPECT_TRUE(real.Forward(std::vector<double>(64), &spectrum));
  EXPECT_TRUE(real.Inverse(std::vector<Complex>(33), &signal));
}

// A unit impulse has a flat spectrum, compared exactly because neither plan scales. The real plan
// gives n/2 + 1 = 17 bins, the complex plan all 32, and each bin equals the impulse's value.
TEST(FftPlansTest, ImpulsesGiveFlatUnscaledSpectra) {
  std::vector<double> impulse(32, 0.0);
  impulse[0] = 1.0;
  RealFftPlan real(32);
  std::vector<Complex> spectrum;
  ASSERT_TRUE(real.Forward(impulse, &spectrum));
  ASSERT_EQ(spectrum.size(), 17u);
  for (const Complex& bin : spectrum)
    EXPECT_EQ(bin, Complex(1.0, 0.0));

  std::vector<Complex> complex_impulse(32, {0.0, 0.0});
  complex_impulse[0] = {0.0, 1.0};
  ComplexFftPlan complex(32);
  ASSERT_TRUE(complex.Forward(complex_impulse, &spectrum));
  ASSERT_EQ(spectrum.size(), 32u);
  for (const Complex& bin : spectrum)
    EXPECT_EQ(bin, Complex(0.0, 1.0));
}

// Neither direction divides by n, so a round trip scales by n. The complex
// plan also transforms in place.
TEST(FftPlansTest, RoundTripsScaleByTheSize) {
  for (int32_t n : {32, 256, 2048}) {
    SCOPED_TRACE(n);
    std::vector<double> x(static_cast<size_t>(n));
    std::vector<Complex> z(static_cast<size_t>(n));
    for (int32_t t = 0; t < n; ++t) {
      x[t] = std::sin(0.3 * t) + 0.5 * std::cos(1.7 * t * t / n);
      z[t] = {std::cos(0.11 * t), std::sin(0.53 * t * t / n) - 0.2};
    }
    RealFftPlan real(n);
    std::vector<Complex> spectrum;
    std::vector<double> back;
    ASSERT_TRUE(real.Forward(x, &spectrum));
    // The edge bins of a real signal's spectrum are real: their imaginary
    // parts are not read.
    spectrum.front().imag(9.0);
    spectrum.back().imag(-9.0);
    ASSERT_TRUE(real.Inverse(spectrum, &back));
    ASSERT_EQ(back.size(), x.size());
    for (int32_t t = 0; t < n; ++t)
      EXPECT_NEAR(back[t], n * x[t], kSinglePrecisionTolerance * n);

    ComplexFftPlan complex(n);
    std::vector<Complex> work = z;
    ASSERT_TRUE(complex.Forward(work, &work));
    ASSERT_TRUE(complex.Inverse(work, &work));
    for (int32_t t = 0; t < n; ++t)
      EXPECT_LT(std::abs(work[t] - static_cast<double>(n) * z[t]), kSinglePrecisionTolerance * n);
  }
}

// Where the processor has AVX2 the complex plan's split and recombination
// take their AVX2 forms: forward and inverse give the baseline forms' bits.
TEST(FftPlansTest, Avx2AndBaselineFormsGiveTheSameBits) {
  for (int32_t n : {32, 64, 1024, 2048}) {
    SCOPED_TRACE(n);
    std::vector<Complex> z(static_cast<size_t>(n));
    for (int32_t t = 0; t < n; ++t)
      z[t] = {std::sin(0.7 * t) + 0.01 * t, std::cos(0.29 * t * t / n) - 0.3};
    // The first index selects the forms: 0 for the processor's own forms, 1 for the baseline
    // forms. The second selects the direction: 0 for forward, 1 for inverse.
    std::vector<Complex> results[2][2];
    for (int baseline = 0; baseline < 2; ++baseline) {
      RuvoCpu_SetBaselineOnly(baseline);
      // Each plan is built inside the loop, after the switch for that pass is set.
      ComplexFftPlan plan(n);
      EXPECT_TRUE(plan.Forward(z, &results[baseline][0]));
      // The inverse is applied to z itself, not to the forward result, so each direction is
      // compared on its own.
      EXPECT_TRUE(plan.Inverse(z, &results[baseline][1]));
    }
    // Cleared again so the tests that follow do not run with the baseline-only setting.
    RuvoCpu_SetBaselineOnly(0);
    for (int k = 0; k < 2; ++k) {
      ASSERT_EQ(results[0][k].size(), results[1][k].size());
      // memcmp checks for bit-identical outputs, not mere closeness.
      EXPECT_EQ(memcmp(results[0][k].data(), results[1][k].data(), sizeof(Complex) * n), 0)
          << (k ? "inverse" : "forward");
    }
  }
}

TEST(FftPlansTest, AgreeWithNumpyFromThirtyTwoToFourThousandPoints) {
  // One flat stream of doubles, consumed from the front by the Take helpers. For each size it
  // holds, in order: x (n reals), numpy's rfft of x (n/2 + 1 complex), z (n complex), then the fft
  // of z and the ifft of z times n (n complex each).
  const std::vector<double> oracle = test::VocoderDspOracleValues({"fft", "20261215"});
  ASSERT_FALSE(oracle.empty());
  std::span<const double> values(oracle);
  // Eight sizes: 32, 64, 128 and so on up to 4096.
  for (int32_t n = 32; n <= 4096; n *= 2) {
    SCOPED_TRACE(n);
    const size_t size = static_cast<size_t>(n);
    const std::vector<double> x = test::TakeReal(&values, size);
    const std::vector<Complex> rfft = test::TakeComplex(&values, size / 2 + 1);
    const std::vector<Complex> z = test::TakeComplex(&values, size);
    const std::vector<Complex> fft = test::TakeComplex(&values, size);
    // numpy's ifft divides by n, so the stream holds it multiplied back by n to match the
    // unnormalised inverse.
    const std::vector<Complex> ifft_times_n = test::TakeComplex(&values, size);
    ASSERT_EQ(ifft_times_n.size(), size);

    RealFftPlan real(n);
    ComplexFftPlan complex(n);
    std::vector<Complex> out;
    ASSERT_TRUE(real.Forward(x, &out));
    EXPECT_LT(test::ErrorRelativeToPeak(out, rfft), kSinglePrecisionTolerance);
    ASSERT_TRUE(complex.Forward(z, &out));
    EXPECT_LT(test::ErrorRelativeToPeak(out, fft), kSinglePrecisionTolerance);
    ASSERT_TRUE(complex.Inverse(z, &out));
    EXPECT_LT(test::ErrorRelativeToPeak(out, ifft_times_n), kSinglePrecisionTolerance);
  }
  // An emptied stream shows the test read exactly the layout the oracle holds.
  EXPECT_TRUE(values.empty());
}

}  // namespace
}  // namespace tamrel::kelvora::tts
